// The Special ability editor offscreen: the fields a definition opens with, when Save is
// enabled, the typed counts through validation, a refused save kept on the sheet; then the
// sheet as the workspace opens it over the fake coordinator.
#include "AccessibilityAnnouncement.h"
#include "StoriesInterfaceFixtures.h"
#include "StoriesView.h"
#include "StorySpecialEditView.h"
#include "SymbolLabel.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

std::optional<JSONValue> definition(const QByteArray &text)
{
    if (text.isEmpty())
        return std::nullopt;
    return json::decode<JSONValue>(text);
}

// A host whose save validates the draft as the coordinator does and records what it stored.
struct SpecialHost {
    QList<std::optional<JSONValue>> stored;
    int saves = 0;
    std::optional<bool> answer = true; // none: validation decides

    StorySpecialEditView::Save save()
    {
        return [this](StorySpecialEditDraft draft) -> QCoro::Task<bool> {
            ++saves;
            stored.append(draft.validated(u"gust"_s));
            co_return answer.value_or(true);
        };
    }
};

std::unique_ptr<StorySpecialEditView> openSpecial(SpecialHost &host, const QByteArray &special,
                                                  bool needsObservedUpgrade = false, bool canSave = true)
{
    auto view = std::make_unique<StorySpecialEditView>(canSave, needsObservedUpgrade, host.save(),
                                                       StorySpecialEditDraft(definition(special)));
    view->show();
    return view;
}

QString storedText(const std::optional<JSONValue> &value)
{
    return value ? QString::fromUtf8(json::encode(*value, json::compactSortedForm)) : u"none"_s;
}

} // namespace

class tst_StorySpecialEditView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theFieldsShowTheDefinition_data()
    {
        QTest::addColumn<QByteArray>("special"); // empty: the story has none
        QTest::addColumn<QStringList>("texts");  // name, description, uses, cooldown
        QTest::newRow("no Special") << QByteArray() << QStringList{QString(), QString(), QString(), u"0"_s};
        QTest::newRow("fraction dropped")
            << QByteArray(R"({"id":"gust","label":"Gust","desc":"Wind","maxUses":4.9,"cooldownTurns":2})")
            << QStringList{u"Gust"_s, u"Wind"_s, u"4"_s, u"2"_s};
        QTest::newRow("digits in a string")
            << QByteArray(R"({"id":"gust","label":"Gust","maxUses":"12","cooldownTurns":null})")
            << QStringList{u"Gust"_s, QString(), QString(), u"0"_s};
        // Beyond any 64-bit count: its digits, so that a save refuses it instead of changing it.
        QTest::newRow("beyond 64 bits") << QByteArray(
            R"({"id":"gust","label":"Gust","maxUses":1e300,"cooldownTurns":-1e300})")
                                        << QStringList{u"Gust"_s, QString(), QString::number(1e300, 'f', 0),
                                                       QString::number(-1e300, 'f', 0)};
    }
    void theFieldsShowTheDefinition()
    {
        QFETCH(QByteArray, special);
        QFETCH(QStringList, texts);
        SpecialHost host;
        auto view = openSpecial(host, special);
        QCOMPARE(view->objectName(), u"story-special-editor"_s);
        QCOMPARE((QStringList{view->nameField()->text(), view->descriptionField()->toPlainText(),
                              view->usesField()->text(), view->cooldownField()->text()}),
                 texts);
        QCOMPARE(view->nameField()->accessibleName(), u"Special name"_s);
        QCOMPARE(view->usesField()->placeholderText(), u"Uses per refill · blank is unlimited"_s);
        QCOMPARE(view->cooldownField()->accessibleName(), u"Special cooldown in saved turns"_s);
        QVERIFY(!view->refillToggle()->isChecked());
        QVERIFY(!view->clearCooldownToggle()->isChecked());
        QVERIFY(!view->trackToggle());
        QVERIFY(!view->saveButton()->isEnabled());
        QVERIFY(!view->errorRow()->isVisibleTo(view.get()));
    }

    void whatEnablesSave_data()
    {
        QTest::addColumn<bool>("needsUpgrade");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("enabledWhenTracked");
        QTest::newRow("nothing") << false << u"nothing"_s << false << false;
        QTest::newRow("trailing blank") << false << u"uses 3 "_s << true << true;
        QTest::newRow("refill") << false << u"refill"_s << true << true;
        QTest::newRow("clear cooldown") << false << u"clear"_s << true << true;
        QTest::newRow("upgrade, a change") << true << u"name Squall"_s << false << true;
        QTest::newRow("upgrade, nothing") << true << u"nothing"_s << false << false;
    }
    void whatEnablesSave()
    {
        QFETCH(bool, needsUpgrade);
        QFETCH(QString, edit);
        QFETCH(bool, enabled);
        QFETCH(bool, enabledWhenTracked);
        SpecialHost host;
        auto view =
            openSpecial(host, R"({"id":"gust","label":"Gust","desc":"","maxUses":3,"cooldownTurns":0})", needsUpgrade);
        QCOMPARE(view->upgradeNotice() != nullptr, needsUpgrade);
        if (edit.startsWith(u"uses "_s))
            view->usesField()->setText(edit.mid(5));
        else if (edit.startsWith(u"name "_s))
            view->nameField()->setText(edit.mid(5));
        else if (edit == u"refill"_s)
            view->refillToggle()->click();
        else if (edit == u"clear"_s)
            view->clearCooldownToggle()->click();
        QCOMPARE(view->saveButton()->isEnabled(), enabled);
        if (!needsUpgrade)
            return;
        QCOMPARE(view->upgradeNotice()->text(), u"Earlier setup edits were not recorded. Saving starts from this "
                                                "observed legacy setup; it does not reconstruct the past."_s);
        // The switch that Save waits for says so where Tab reaches it, until it is on.
        QCOMPARE(view->trackToggle()->accessibleDescription(),
                 u"Saving needs this switch on: earlier setup edits were not recorded."_s);
        view->trackToggle()->click();
        QVERIFY(view->draft().trackFutureEdits);
        QCOMPARE(view->saveButton()->isEnabled(), enabledWhenTracked);
        QCOMPARE(view->trackToggle()->accessibleDescription(), QString());
    }

    void aHostThatCannotSaveKeepsSaveDisabled()
    {
        SpecialHost host;
        auto view = openSpecial(host, QByteArray(), false, false);
        view->refillToggle()->click();
        QVERIFY(!view->saveButton()->isEnabled());
        view->save();
        QCOMPARE(host.saves, 0);
    }

    void typedCountsAreSavedOrRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("uses");
        QTest::addColumn<QString>("cooldown");
        QTest::addColumn<bool>("refill");
        QTest::addColumn<QString>("outcome"); // the stored definition, or "!" and the message shown
        const QString counts = u"!Uses and cooldown must be whole numbers from 0 to 9999."_s;
        QTest::newRow("plus sign") << u"Gust"_s << u"+5"_s << u"0"_s << false
                                   << uR"({"cooldownTurns":0,"desc":"","id":"gust","label":"Gust","maxUses":5})"_s;
        QTest::newRow("leading zeros") << u"Gust"_s << u"0005"_s << u"0"_s << false
                                       << uR"({"cooldownTurns":0,"desc":"","id":"gust","label":"Gust","maxUses":5})"_s;
        QTest::newRow("trimmed name, unlimited") << u"  Squall "_s << QString() << u"2"_s << false
                                                 << uR"({"cooldownTurns":2,"desc":"","id":"gust","label":"Squall",)"
                                                    uR"("maxUses":null})"_s;
        QTest::newRow("trailing blank") << u"Gust"_s << u"5 "_s << u"0"_s << false << counts;
        QTest::newRow("10000") << u"Gust"_s << u"10000"_s << u"0"_s << false << counts;
        QTest::newRow("-1") << u"Gust"_s << u"3"_s << u"-1"_s << false << counts;
        QTest::newRow("beyond 64 bits") << u"Squall"_s << QString::number(1e300, 'f', 0) << u"0"_s << false << counts;
        QTest::newRow("blank name removes") << u"   "_s << u"abc"_s << u"0"_s << false << u"none"_s;
        QTest::newRow("blank name with a refill")
            << u" "_s << u"3"_s << u"0"_s << true << u"!Name the Special before requesting recovery."_s;
    }
    void typedCountsAreSavedOrRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, uses);
        QFETCH(QString, cooldown);
        QFETCH(bool, refill);
        QFETCH(QString, outcome);
        SpecialHost host;
        auto view = openSpecial(host, R"({"id":"gust","label":"Gust","desc":"","maxUses":3,"cooldownTurns":0})");
        QSignalSpy accepted(view.get(), &QDialog::accepted);
        view->nameField()->setText(name);
        view->usesField()->setText(uses);
        view->cooldownField()->setText(cooldown);
        view->refillToggle()->setChecked(refill);
        QVERIFY(view->saveButton()->isEnabled());
        QTest::keyClick(view->usesField(), Qt::Key_Return);
        QCOMPARE(host.saves, 1);
        if (!outcome.startsWith(u'!')) {
            QCOMPARE(storedText(host.stored.value(0)), outcome);
            QCOMPARE(accepted.size(), 1);
            return;
        }
        const QString message = outcome.mid(1);
        QCOMPARE(accepted.size(), 0);
        QVERIFY(view->isVisible());
        QCOMPARE(view->error(), std::optional(message));
        QCOMPARE(view->errorLabel()->text(), message);
        QVERIFY(view->errorRow()->isVisibleTo(view.get()));
        QCOMPARE(view->errorRow()->findChild<SymbolLabel *>()->symbol(), u"exclamationmark.triangle"_s);
        QCOMPARE(AccessibilityAnnouncement::lastText(*view), message);
        // The draft stays as typed; editing keeps the message until the next save.
        QCOMPARE(view->draft().uses, uses);
        QCOMPARE(view->draft().label, name);
        view->nameField()->setText(u"Gust"_s);
        QVERIFY(view->errorRow()->isVisibleTo(view.get()));
        view->usesField()->setText(u"4"_s);
        view->cooldownField()->setText(u"1"_s);
        view->saveButton()->click();
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(storedText(host.stored.value(0)),
                 uR"({"cooldownTurns":1,"desc":"","id":"gust","label":"Gust","maxUses":4})"_s);
    }

    void aSaveAnsweredFalseLeavesTheSheetAsItWas()
    {
        SpecialHost host;
        host.answer = false;
        auto view = openSpecial(host, QByteArray());
        QSignalSpy finished(view.get(), &QDialog::finished);
        view->nameField()->setText(u"Gust"_s);
        view->saveButton()->click();
        QCOMPARE(host.saves, 1);
        QCOMPARE(finished.size(), 0);
        QVERIFY(!view->errorRow()->isVisibleTo(view.get()));
        QVERIFY(view->saveButton()->isEnabled());
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(host.saves, 1);
    }

    // Inside the workspace.

    void theWorkspaceOpensTheSpecialOfItsStory_data()
    {
        QTest::addColumn<QString>("story");
        QTest::addColumn<bool>("history");
        QTest::addColumn<bool>("needsUpgrade");
        QTest::newRow("legacy story with scenes") << u"moon"_s << false << true;
        QTest::newRow("story with an edit history") << u"moon"_s << true << false;
        QTest::newRow("draft without scenes") << u"orchard"_s << false << false;
    }
    void theWorkspaceOpensTheSpecialOfItsStory()
    {
        QFETCH(QString, story);
        QFETCH(bool, history);
        QFETCH(bool, needsUpgrade);
        QList<StoryDocument> library = fixtureLibrary();
        for (StoryDocument &document : library) {
            document.facts.special =
                definition(R"({"id":"gust","label":"Gust","desc":"Wind","maxUses":3,"cooldownTurns":1})");
            if (history)
                document.extensions.insert(u"narvex.editHistory.v1"_s, JSONValue(JSONValue::Object()));
        }
        FakeStoryWorkspaceCoordinator model(library);
        StoriesView view(model, StoriesView::Environment{});
        view.resize(1100, 800);
        view.show();
        model.selectStory(story);
        view.presentSpecialSettings();
        auto *sheet = qobject_cast<StorySpecialEditView *>(view.sheetDialog());
        QVERIFY(sheet);
        QCOMPARE(sheet->needsObservedUpgrade(), needsUpgrade);
        QCOMPARE(sheet->nameField()->text(), u"Gust"_s);
        QCOMPARE(sheet->usesField()->text(), u"3"_s);
        const QUuid revision = view.activeSheet()->revision;
        sheet->refillToggle()->click();
        if (needsUpgrade)
            sheet->trackToggle()->click();
        sheet->saveButton()->click();
        QVERIFY(!view.activeSheet());
        QCOMPARE(model.calls.count(u"saveSpecialSettings"_s), 1);
        QCOMPARE(model.savedRevisions, QList<QUuid>{revision});
        QTRY_COMPARE(AccessibilityAnnouncement::lastText(view), u"Special saved."_s);

        // A blank name removes it, and says so.
        view.presentSpecialSettings();
        sheet = qobject_cast<StorySpecialEditView *>(view.sheetDialog());
        QVERIFY(sheet);
        sheet->nameField()->clear();
        if (needsUpgrade)
            sheet->trackToggle()->click();
        sheet->saveButton()->click();
        QVERIFY(!view.activeSheet());
        QTRY_COMPARE(AccessibilityAnnouncement::lastText(view), u"Special removed."_s);
    }

    void theKeyboardAloneEditsTheSpecial()
    {
        FakeStoryWorkspaceCoordinator model(fixtureLibrary());
        StoriesView view(model, StoriesView::Environment{});
        view.show();
        model.selectStory(u"moon"_s);
        view.presentSpecialSettings();
        auto *sheet = qobject_cast<StorySpecialEditView *>(view.sheetDialog());
        QVERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        QCOMPARE(QApplication::focusWidget(), sheet->nameField());
        QList<QWidget *> stops;
        while (!stops.contains(QApplication::focusWidget()) && stops.size() < 100) {
            QWidget *focused = QApplication::focusWidget();
            stops.append(focused);
            QVERIFY2(!QAccessible::queryAccessibleInterface(focused)->text(QAccessible::Name).isEmpty(),
                     qPrintable(focused->objectName()));
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        const QList<QWidget *> expected{sheet->nameField(),     sheet->descriptionField(), sheet->usesField(),
                                        sheet->cooldownField(), sheet->refillToggle(),     sheet->clearCooldownToggle(),
                                        sheet->trackToggle(),   sheet->cancelButton()};
        QCOMPARE(stops, expected);

        QTest::keyClicks(sheet->nameField(), u"Gust"_s);
        QTest::keyClick(sheet->nameField(), Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), u"Knocks a foe over."_s);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), u"3"_s);
        // The legacy story asks for the tracking first.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(view.activeSheet());
        sheet->trackToggle()->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(sheet->draft().trackFutureEdits);
        sheet->usesField()->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!view.activeSheet());
        QCOMPARE(model.calls.count(u"saveSpecialSettings"_s), 1);
    }

    void aRefusedSaveInTheWorkspaceStaysOnTheSheet()
    {
        FakeStoryWorkspaceCoordinator model(fixtureLibrary());
        StoriesView view(model, StoriesView::Environment{});
        view.show();
        model.selectStory(u"orchard"_s);
        view.presentSpecialSettings();
        auto *sheet = qobject_cast<StorySpecialEditView *>(view.sheetDialog());
        QVERIFY(sheet);
        // The gate sees work that began after the sheet opened.
        model.generating = true;
        sheet->nameField()->setText(u"Gust"_s);
        sheet->saveButton()->click();
        QVERIFY(view.activeSheet());
        QCOMPARE(sheet->error(),
                 std::optional(u"Finish generation and acknowledged cleanup before changing this story."_s));
        QCOMPARE(sheet->nameField()->text(), u"Gust"_s);
        QVERIFY(model.savedRevisions.isEmpty());
    }
};

QTEST_MAIN(tst_StorySpecialEditView)
#include "tst_StorySpecialEditView.moc"
