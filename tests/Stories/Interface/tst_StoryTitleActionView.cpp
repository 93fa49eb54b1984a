// The title sheet offscreen with a save the test answers when it chooses: what the save is
// given, when it may run, what a refusal or a failure shows, Cancel during a save, and the
// field's growth.
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include "AccessibilityAnnouncement.h"
#include "StoryTitleActionView.h"
#include "StoryTransferError.h"

#include <QLabel>
#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPushButton>
#include <QAccessible>
#include <QtTest>

#include <memory>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

class SaveAnswer final : public QObject {
    Q_OBJECT

public:
    std::optional<bool> saved;
    void give(std::optional<bool> answer)
    {
        saved = answer;
        Q_EMIT given();
    }

Q_SIGNALS:
    void given();
};

enum class SaveOutcome { saved, refused, failed };

// The focusable, shown controls of `window` that a screen reader would read without a name.
QStringList unnamedTitleControls(QWidget &window)
{
    QStringList unnamed;
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        if (widget->focusPolicy() == Qt::NoFocus || !widget->isVisibleTo(&window))
            continue;
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty())
            unnamed.append(widget->objectName() + u'/' + QString::fromUtf8(widget->metaObject()->className()));
    }
    return unnamed;
}

} // namespace

class tst_StoryTitleActionView : public QObject {
    Q_OBJECT

    std::unique_ptr<StoryTitleActionView> m_sheet;
    QStringList m_saves;
    QList<std::shared_ptr<SaveAnswer>> m_answers;
    int m_cancels = 0;

    StoryTitleActionView &open(const QString &title, bool canSave = true)
    {
        m_sheet.reset();
        m_saves.clear();
        m_answers.clear();
        m_cancels = 0;
        m_sheet = std::make_unique<StoryTitleActionView>(
            StoryTitleActionView::Texts{u"Rename story"_s, u"Save Name"_s, u"Changes the library title."_s}, title,
            canSave,
            [this](QString given) -> QCoro::Task<bool> {
                m_saves.append(given);
                auto answer = std::make_shared<SaveAnswer>();
                m_answers.append(answer);
                co_await qCoro(answer.get(), &SaveAnswer::given);
                if (!answer->saved)
                    throw StoryTransferError::invalid(u"Use a title of 1–500 characters."_s);
                co_return *answer->saved;
            },
            [this] { ++m_cancels; });
        m_sheet->show();
        return *m_sheet;
    }
    void answer(SaveOutcome outcome, int index = 0)
    {
        m_answers.at(index)->give(outcome == SaveOutcome::failed ? std::nullopt
                                                                 : std::optional(outcome == SaveOutcome::saved));
        QTest::qWait(0);
    }

private Q_SLOTS:
    // Saves still waiting end, so their frames do not outlive the test.
    void cleanup()
    {
        for (const auto &pending : std::as_const(m_answers)) {
            if (!pending->saved)
                pending->give(false);
        }
        QTest::qWait(0);
    }

    void theSaveIsGivenTheTrimmedTitle_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("given");
        QTest::newRow("as typed") << u"Harbour Lights"_s << u"Harbour Lights"_s;
        QTest::newRow("blanks before, a line break after") << u"   Harbour Lights\n"_s << u"Harbour Lights"_s;
        QTest::newRow("tabs and a trailing blank") << u"\tHarbour Lights \t"_s << u"Harbour Lights"_s;
        QTest::newRow("inner line break kept") << u"Harbour\nLights"_s << u"Harbour\nLights"_s;
    }
    void theSaveIsGivenTheTrimmedTitle()
    {
        QFETCH(QString, typed);
        QFETCH(QString, given);
        StoryTitleActionView &sheet = open(typed);
        sheet.saveButton()->click();
        QCOMPARE(m_saves, QStringList{given});
        QVERIFY(sheet.isSaving());
        QVERIFY(!sheet.saveButton()->isEnabled());
        // The field keeps what was typed, during the save and after a refusal.
        QCOMPARE(sheet.title(), typed);
        answer(SaveOutcome::refused);
        QCOMPARE(sheet.title(), typed);
    }

    void theButtonNeedsLeaveAndATitle_data()
    {
        QTest::addColumn<bool>("canSave");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("allowed") << true << u"Harbour"_s << true;
        QTest::newRow("not allowed") << false << u"Harbour"_s << false;
        QTest::newRow("only blanks and line breaks") << true << u"  \n\t "_s << false;
        QTest::newRow("empty") << true << QString() << false;
    }
    void theButtonNeedsLeaveAndATitle()
    {
        QFETCH(bool, canSave);
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        StoryTitleActionView &sheet = open(typed, canSave);
        QCOMPARE(sheet.saveButton()->isEnabled(), enabled);
        QVERIFY(sheet.cancelButton()->isEnabled());
        QVERIFY(sheet.titleField()->isEnabled());
        // Return in the field and the action itself refuse just as the button does.
        QTest::keyClick(sheet.titleField(), Qt::Key_Return);
        sheet.save();
        QCOMPARE(m_saves.size(), enabled ? 1 : 0);
        QCOMPARE(sheet.title(), typed);
    }

    void aFailedSaveKeepsTheSheetOpen_data()
    {
        QTest::addColumn<SaveOutcome>("outcome");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << SaveOutcome::refused << StoryTitleActionView::notSavedMessage();
        QTest::newRow("failed") << SaveOutcome::failed << u"Use a title of 1–500 characters."_s;
    }
    void aFailedSaveKeepsTheSheetOpen()
    {
        QFETCH(SaveOutcome, outcome);
        QFETCH(QString, message);
        StoryTitleActionView &sheet = open(u"Harbour "_s);
        QSignalSpy accepted(&sheet, &QDialog::accepted);
        sheet.saveButton()->click();
        answer(outcome);
        QVERIFY(sheet.isVisible());
        QVERIFY(!sheet.isSaving());
        QCOMPARE(sheet.errorLabel()->text(), message);
        QVERIFY(sheet.errorLabel()->isVisible());
        QCOMPARE(AccessibilityAnnouncement::lastText(sheet), message);
        QCOMPARE(sheet.title(), u"Harbour "_s);
        // The next click clears the message before it tries again.
        sheet.saveButton()->click();
        QVERIFY(!sheet.errorLabel()->isVisible());
        QCOMPARE(m_saves.size(), 2);
        answer(SaveOutcome::saved, 1);
        QCOMPARE(accepted.size(), 1);
        QVERIFY(!sheet.isVisible());
        QCOMPARE(m_cancels, 0);
    }

    void cancelDuringASaveDropsItsOutcome_data()
    {
        QTest::addColumn<SaveOutcome>("outcome");
        QTest::addColumn<bool>("escape");
        QTest::newRow("saved after Cancel") << SaveOutcome::saved << false;
        QTest::newRow("refused after Escape") << SaveOutcome::refused << true;
        QTest::newRow("failed after Cancel") << SaveOutcome::failed << false;
    }
    void cancelDuringASaveDropsItsOutcome()
    {
        QFETCH(SaveOutcome, outcome);
        QFETCH(bool, escape);
        StoryTitleActionView &sheet = open(u"Harbour"_s);
        QSignalSpy accepted(&sheet, &QDialog::accepted);
        sheet.saveButton()->click();
        if (escape)
            QTest::keyClick(sheet.titleField(), Qt::Key_Escape);
        else
            sheet.cancelButton()->click();
        QCOMPARE(m_cancels, 1);
        QVERIFY(!sheet.isVisible());
        answer(outcome);
        QVERIFY(sheet.errorLabel()->text().isEmpty());
        QCOMPARE(accepted.size(), 0);
        QCOMPARE(m_cancels, 1);
    }

    void returnTwiceSavesOnce_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    }
    void returnTwiceSavesOnce()
    {
        QFETCH(int, key);
        StoryTitleActionView &sheet = open(u"Harbour"_s);
        const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QTest::keyClick(sheet.titleField(), Qt::Key(key), modifiers);
        QTest::keyClick(sheet.titleField(), Qt::Key(key), modifiers);
        QCOMPARE(m_saves, QStringList{u"Harbour"_s});
        QCOMPARE(sheet.title(), u"Harbour"_s);
    }

    void aLongStartingTitleShowsAllItsLines()
    {
        StoryTitleActionView &sheet =
            open(u"The Lighthouse Keeper of Harbour Lights and the Knocking Below the Rocks at "
                 "Eleven Every Night "_s);
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QTest::qWait(50);
        QPlainTextEdit *field = sheet.titleField();
        const int lines = int(field->document()->documentLayout()->documentSize().height());
        QVERIFY(lines >= 2);
        QVERIFY(field->viewport()->height() >= lines * field->fontMetrics().lineSpacing());
        // ...and no blank line below them.
        QVERIFY2(field->viewport()->height() < (lines + 1) * field->fontMetrics().lineSpacing(),
                 qPrintable(u"%1 lines in %2 px"_s.arg(lines).arg(field->viewport()->height())));
        QCOMPARE(field->verticalScrollBar()->maximum(), 0);
    }

    void aLongTitleGrowsTheFieldToFourLines()
    {
        StoryTitleActionView &sheet = open(u"Harbour"_s);
        QTRY_VERIFY(sheet.titleField()->height() > 0);
        const int oneLine = sheet.titleField()->height();
        const int lineHeight = sheet.titleField()->fontMetrics().lineSpacing();
        sheet.titleField()->setPlainText(u"Harbour Lights and the Long Crossing "_s.repeated(3));
        QTRY_VERIFY(sheet.titleField()->height() >= oneLine + lineHeight);
        const int someLines = sheet.titleField()->height();
        sheet.titleField()->setPlainText(u"Harbour Lights and the Long Crossing "_s.repeated(40));
        QTRY_VERIFY(sheet.titleField()->height() > someLines);
        const int capped = sheet.titleField()->height();
        QVERIFY(capped <= oneLine + 3 * lineHeight + 2);
        sheet.titleField()->appendPlainText(u"More words still"_s.repeated(10));
        QTest::qWait(0);
        QCOMPARE(sheet.titleField()->height(), capped);
    }

    void everyControlIsNamed()
    {
        StoryTitleActionView &sheet = open(u"Harbour"_s);
        sheet.saveButton()->click();
        QCOMPARE(unnamedTitleControls(sheet), QStringList());
    }
};

QTEST_MAIN(tst_StoryTitleActionView)
#include "tst_StoryTitleActionView.moc"
