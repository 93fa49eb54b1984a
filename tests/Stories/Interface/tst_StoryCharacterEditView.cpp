// The character editor sheet offscreen: its boxes per character and kind of edit, the portrait
// choice, the checks as the player types, Guard topics, the save's outcomes and Cancel while a
// save runs; then the sheet as the workspace opens it over the fake coordinator.
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include "AccessibilityAnnouncement.h"
#include "StoriesInterfaceFixtures.h"
#include "StoriesView.h"
#include "StoryCharacterEditView.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

using Scope = StoryCharacterValueEdit::Scope;

namespace {

// The fields are filled by position, so this argument order has to match the order of members in
// StoryAxisPresentation. An empty `value` means nothing is recorded, which the sheet shows as a
// blank field.
StoryAxisPresentation axis(const QString &key, const QString &label, std::optional<double> value, double minimum,
                           double maximum, bool allowsClear)
{
    return {key, label, value, minimum, maximum, allowsClear};
}

// The tests rely on these exact values. Mood has whole bounds and no Clear, so "11" falls outside
// 0 to 10. Luck has no value, fractional bounds and a Clear, so "2.5" lands on its upper bound.
// The one stored Guard topic is "Fear". Changing a number here changes expectations in several
// tests below.
StoryCharacterPresentation castMember()
{
    StoryCharacterPresentation mara;
    mara.id = u"character-mara"_s;
    mara.sourceName = u"Mara Vale"_s;
    mara.name = u"Mara Vale"_s;
    mara.caption = u"Captain of the Gull"_s;
    mara.profile = {{u"hair"_s, u"Copper red"_s}, {u"look"_s, u"A scar above the brow"_s}};
    mara.personal = {axis(u"mood"_s, u"Mood"_s, 5, 0, 10, false), axis(u"luck"_s, u"Luck"_s, {}, -0.5, 2.5, true)};
    mara.towardPlayer = {axis(u"trust"_s, u"Trust"_s, 40, 0, 100, true)};
    mara.fromPlayer = {axis(u"affection"_s, u"Affection"_s, 10, 0, 100, false)};
    mara.guardScopes = {axis(u"Fear"_s, u"Fear"_s, 20, 0, 100, true)};
    mara.portraitReference = u"media/mara.png"_s;
    return mara;
}

// Leaves out the caption, the portrait, both relationship lists and any Guard topic, so the sheet
// has to cope with these being empty. The sheet's heading is built from `name`, "You", and not
// from `sourceName`. The stored specialLabel must not get a row of its own.
StoryCharacterPresentation protagonist()
{
    StoryCharacterPresentation you;
    you.id = u"__you__"_s;
    you.sourceName = u"Ada"_s;
    you.name = u"You"_s;
    you.isProtagonist = true;
    you.profile = {{u"specialLabel"_s, u"Gust"_s}};
    you.personal = {axis(u"mood"_s, u"Mood"_s, 5, 0, 10, false)};
    return you;
}

// Lets a test end each save when it chooses: saved, not saved or failed.
class SaveGate final : public QObject {
    Q_OBJECT

public:
    // No value stands for a save that throws; true and false are the two results of a save that
    // ran to its end.
    std::optional<bool> saved;
    QString error;
    // Filled as soon as a save starts, before its outcome is known, so its size also counts the
    // saves begun.
    QList<StoryCharacterEditDraft> drafts;
    // Stores the outcome before emitting, because the waiting coroutine reads `saved` and `error`
    // when the signal resumes it. With no save waiting, the signal has no listener and nothing
    // else happens.
    void finish(std::optional<bool> outcome, const QString &failure = {})
    {
        saved = outcome;
        error = failure;
        Q_EMIT finished();
    }

Q_SIGNALS:
    void finished();
};

// Both parameters are taken by value so that they live in the coroutine's frame. The gate and the
// draft then outlast the suspension, even if the caller's own copies are gone by the time the save
// ends.
QCoro::Task<bool> gatedSave(std::shared_ptr<SaveGate> gate, StoryCharacterEditDraft draft)
{
    gate->drafts.append(draft);
    // The signal is not remembered: finish() has to come after a save has reached this line, or
    // the save goes on waiting.
    co_await qCoro(gate.get(), &SaveGate::finished);
    if (!gate->saved)
        throw StoryTransferError::invalid(gate->error);
    co_return *gate->saved;
}

// Members are destroyed in reverse order, so the view goes first, while the counter its cancel
// callback writes to and the gate still exist. Keep `view` last.
struct Sheet {
    std::shared_ptr<SaveGate> gate = std::make_shared<SaveGate>();
    int cancels = 0;
    std::unique_ptr<StoryCharacterEditView> view;
};

// Returns the Sheet on the heap because the cancel callback keeps a plain pointer to it. Moving
// the unique_ptr to the caller leaves the Sheet's address unchanged, whereas returning the struct
// by value could leave that pointer dangling.
std::unique_ptr<Sheet> openSheet(const StoryCharacterPresentation &character, bool canSave = true,
                                 bool editsStartingSetup = false)
{
    auto sheet = std::make_unique<Sheet>();
    // The save callback owns a share of the gate through this copy and so needs nothing from the
    // Sheet itself.
    std::shared_ptr<SaveGate> gate = sheet->gate;
    Sheet *raw = sheet.get();
    sheet->view = std::make_unique<StoryCharacterEditView>(
        character, canSave, editsStartingSetup,
        [gate](StoryCharacterEditDraft draft) { return gatedSave(gate, std::move(draft)); }, [raw] { ++raw->cancels; });
    // Several tests compare QApplication::focusWidget(), which is meaningful once the window is
    // active. A window that stays inactive gives a warning and not a failure here, so tests that
    // don't look at the focus can still pass.
    sheet->view->show();
    sheet->view->activateWindow();
    if (!QTest::qWaitForWindowActive(sheet->view.get()))
        qWarning("The sheet did not become active.");
    return sheet;
}

// Titles come in the order of the object tree, and hidden boxes are listed too. A comparison with
// this list therefore checks which boxes were built and in what order, not whether they are
// visible.
QStringList groupTitles(const StoryCharacterEditView &view)
{
    QStringList titles;
    for (const QGroupBox *box : view.findChildren<QGroupBox *>())
        titles.append(box->title());
    return titles;
}

// The fake, keeping the drafts it was asked to save.
class DraftKeepingCoordinator final : public FakeStoryWorkspaceCoordinator {
public:
    using FakeStoryWorkspaceCoordinator::FakeStoryWorkspaceCoordinator;
    // Holds copies, so a test can still read what was saved after the workspace has closed the
    // sheet.
    QList<StoryCharacterEditDraft> drafts;

    // Records the draft and then hands over to the fake, whose result or exception passes through
    // unchanged. A draft the fake refuses is therefore in the list as well.
    QCoro::Task<bool> saveCharacterEdit(const StoryCharacterEditDraft &draft, QUuid revision) override
    {
        drafts.append(draft);
        const bool saved = co_await FakeStoryWorkspaceCoordinator::saveCharacterEdit(draft, revision);
        co_return saved;
    }
};

// Tabs until `target` has the focus; false when the chain comes round without it.
bool tabTo(QWidget *target)
{
    // The focus widget is read again on each step because every Tab moves it. The limit of 200
    // ends the loop when the target can't be reached, and a target that already has the focus
    // takes no key press.
    for (int step = 0; step < 200 && QApplication::focusWidget() != target; ++step)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    return QApplication::focusWidget() == target;
}

// Returns an empty string for a hidden label, so comparing with QString() asserts that no message
// is shown. isVisibleTo() asks about the label relative to the sheet and doesn't depend on the
// sheet itself being on screen.
QString shownValidation(const StoryCharacterEditView &view)
{
    return view.validationLabel()->isVisibleTo(&view) ? view.validationLabel()->text() : QString();
}

} // namespace

class tst_StoryCharacterEditView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The two flags act separately: the relationship boxes depend on the character being a cast
    // member, and the Guard box on the edit going forward from a scene. The four rows cover every
    // combination.
    void boxesFollowTheCharacterAndTheKindOfEdit_data()
    {
        QTest::addColumn<bool>("isProtagonist");
        QTest::addColumn<bool>("editsStartingSetup");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("subtitle");
        const QString forward =
            u"From this scene forward. Earlier scenes, starting setup and saved copies stay independent."_s;
        const QString setup = u"Starting setup for this draft. Saved copies and other stories stay independent."_s;
        QTest::newRow("cast member, from this scene")
            << false << false
            << QStringList{u"Identity and appearance"_s, u"Personal state"_s, u"Mara Vale toward you"_s,
                           u"You toward Mara Vale"_s, u"Guard by topic"_s}
            << forward;
        QTest::newRow("cast member, starting setup")
            << false << true
            << QStringList{u"Identity and appearance"_s, u"Personal state"_s, u"Mara Vale toward you"_s,
                           u"You toward Mara Vale"_s}
            << setup;
        QTest::newRow("protagonist, from this scene")
            << true << false << QStringList{u"Identity and appearance"_s, u"Personal state"_s, u"Guard by topic"_s}
            << forward;
        QTest::newRow("protagonist, starting setup")
            << true << true << QStringList{u"Identity and appearance"_s, u"Personal state"_s} << setup;
    }
    void boxesFollowTheCharacterAndTheKindOfEdit()
    {
        QFETCH(bool, isProtagonist);
        QFETCH(bool, editsStartingSetup);
        QFETCH(QStringList, boxes);
        QFETCH(QString, subtitle);
        const StoryCharacterPresentation character = isProtagonist ? protagonist() : castMember();
        auto sheet = openSheet(character, true, editsStartingSetup);
        StoryCharacterEditView &view = *sheet->view;
        QCOMPARE(view.objectName(), u"story-character-editor"_s);
        QCOMPARE(view.heading()->text(), u"Edit "_s + character.name);
        QCOMPARE(view.subtitle()->text(), subtitle);
        // The list is compared with its order, so moving a box in the sheet fails this as much as
        // adding or dropping one.
        QCOMPARE(groupTitles(view), boxes);
        // Hair has a row for the protagonist too, whose profile stores no hair: rows follow the
        // editable fields and not the stored ones.
        QVERIFY(view.profileField(u"hair"_s));
        QCOMPARE(view.profileField(u"look"_s)->accessibleName(), u"Appearance"_s);
        // QMap::value() gives an empty string for a missing key, so for the protagonist this
        // expects an empty Appearance box.
        QCOMPARE(view.profileField(u"look"_s)->toPlainText(), character.profile.value(u"look"_s));
        // One row per editable field; the protagonist's Special texts are edited with the Special.
        for (const QString &field : sheet->view->draft().editableFields())
            QVERIFY2(view.profileField(field), qPrintable(field));
        if (isProtagonist) {
            QVERIFY(!view.profileField(u"specialLabel"_s));
            QVERIFY(!view.profileField(u"specialDesc"_s));
        }
        // Looks for the label object itself: for the protagonist it must not exist at all, which
        // is stricter than being hidden.
        QCOMPARE(view.findChild<QLabel *>(u"story-character-caption"_s) != nullptr, !isProtagonist);
        QVERIFY(!view.validationLabel()->isVisibleTo(&view));
        QVERIFY(view.saveButton()->isEnabled());
    }

    // The scope travels as an int and is cast back in the test. The rows take in all four scopes,
    // and an axis that can't be cleared has neither a Clear button nor the "blank means not
    // recorded" part of its range line.
    void valueRowsAreNamedAndRanged_data()
    {
        QTest::addColumn<int>("scope");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("clear"); // empty: no Clear button
        QTest::addColumn<QString>("range");
        QTest::newRow("personal, whole bounds")
            << int(Scope::personal) << u"mood"_s << u"5"_s << u"Mood, personal state"_s << QString() << u"0 to 10"_s;
        // Luck starts without a value, so its text is blank from the start and clicking Clear must
        // still leave the key in the draft.
        QTest::newRow("personal, fractional bounds, clearable")
            << int(Scope::personal) << u"luck"_s << QString() << u"Luck, personal state"_s
            << u"Clear Luck, personal state"_s << u"-0.5 to 2.5; blank means not recorded"_s;
        QTest::newRow("toward you") << int(Scope::towardPlayer) << u"trust"_s << u"40"_s
                                    << u"Trust, Mara Vale toward you"_s << u"Clear Trust, Mara Vale toward you"_s
                                    << u"0 to 100; blank means not recorded"_s;
        QTest::newRow("you toward") << int(Scope::fromPlayer) << u"affection"_s << u"10"_s
                                    << u"Affection, you toward Mara Vale"_s << QString() << u"0 to 100"_s;
        QTest::newRow("Guard topic") << int(Scope::topicGuard) << u"Fear"_s << u"20"_s << u"Fear, Guard topic"_s
                                     << u"Clear Fear, Guard topic"_s << u"0 to 100; blank means not recorded"_s;
    }
    void valueRowsAreNamedAndRanged()
    {
        QFETCH(int, scope);
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(QString, clear);
        QFETCH(QString, range);
        auto sheet = openSheet(castMember());
        StoryCharacterEditView &view = *sheet->view;
        QLineEdit *field = view.valueField(Scope(scope), key);
        QVERIFY(field);
        QCOMPARE(field->text(), text);
        QCOMPARE(field->placeholderText(), u"Not recorded"_s);
        QCOMPARE(field->accessibleName(), name);
        QCOMPARE(view.rangeLine(Scope(scope), key)->text(), range);
        // Null for an axis that doesn't allow clearing. The next comparison turns null into an
        // empty string, which matches the empty `clear` column, so one line checks both the
        // button's absence and its name.
        QPushButton *clearButton = view.clearButton(Scope(scope), key);
        QCOMPARE(clearButton ? clearButton->accessibleName() : QString(), clear);
        // The fallback "absent" tells a missing key from a key with empty text, which value()
        // would otherwise return alike. There is no branch for fromPlayer, because its one row has
        // no Clear button and never gets here.
        if (clearButton) {
            clearButton->click();
            QCOMPARE(field->text(), QString());
            // The key stays, with the empty text: not recorded.
            QCOMPARE(scope == int(Scope::topicGuard) ? view.draft().guardScopes.value(key, u"absent"_s)
                     : scope == int(Scope::personal) ? view.draft().personal.value(key, u"absent"_s)
                                                     : view.draft().towardPlayer.value(key, u"absent"_s),
                     QString());
        }
    }

    void typedTextIsCheckedWithoutBecomingAnError_data()
    {
        QTest::addColumn<int>("scope");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message"); // empty: accepted
        QTest::newRow("letters") << int(Scope::personal) << u"mood"_s << u"abc"_s
                                 << u"Enter a finite number for Mood."_s;
        // Some number parsers accept "inf" as a double, so parsing alone isn't enough: the value
        // has to be finite as well, and this message comes before any talk of the range.
        QTest::newRow("infinity") << int(Scope::towardPlayer) << u"trust"_s << u"inf"_s
                                  << u"Enter a finite number for Trust."_s;
        QTest::newRow("outside the range")
            << int(Scope::personal) << u"mood"_s << u"11"_s << u"Mood must be between 0 and 10."_s;
        // 2.5 is exactly Luck's maximum, so this row also fixes that the bounds are inclusive.
        QTest::newRow("fraction inside") << int(Scope::personal) << u"luck"_s << u"2.5"_s << QString();
        QTest::newRow("blank where it clears") << int(Scope::towardPlayer) << u"trust"_s << QString() << QString();
    }
    void typedTextIsCheckedWithoutBecomingAnError()
    {
        QFETCH(int, scope);
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        auto sheet = openSheet(castMember());
        StoryCharacterEditView &view = *sheet->view;
        QLineEdit *field = view.valueField(Scope(scope), key);
        // setText() emits textChanged but not textEdited, so the sheet's checks have to respond to
        // the former for this test to see them.
        field->setText(typed);
        QCOMPARE(shownValidation(view), message);
        QCOMPARE(view.saveButton()->isEnabled(), message.isEmpty());
        // The label can show two kinds of message: the result of checking the current text, and a
        // stored error such as a failed save. Refused typing shows the first and must leave the
        // second empty.
        QVERIFY(!view.errorMessage());
        if (message.isEmpty())
            return;
        QCOMPARE(AccessibilityAnnouncement::lastText(view), message);
        // The player's Return does nothing while the input is refused.
        view.save();
        // Calling save() directly goes round the disabled button, so save() has to check the input
        // itself. An empty draft list proves that the save callback was not reached.
        QVERIFY(!view.isSaving());
        QVERIFY(sheet->gate->drafts.isEmpty());
        // 3 lies within both 0 to 10 and 0 to 100, so it is valid for each field used by the
        // refused rows.
        field->setText(u"3"_s);
        QCOMPARE(shownValidation(view), QString());
        QVERIFY(view.saveButton()->isEnabled());
    }

    void guardTopicsAreAddedDistinctAndInOrder()
    {
        // Stored topics may differ in case only; the sheet lets no new such pair in.
        StoryCharacterPresentation mara = castMember();
        // "Fear" and "fear" are stored side by side, so the sheet must keep both as separate keys
        // even though a newly typed topic is compared without regard to case.
        mara.guardScopes.append(axis(u"fear"_s, u"fear"_s, {}, 0, 100, true));
        auto sheet = openSheet(mara);
        StoryCharacterEditView &view = *sheet->view;
        // Spaces alone count as no topic. In the next step " Trust " becomes the key "Trust", so
        // the surrounding spaces are dropped before the topic is stored.
        view.newTopicField()->setText(u"   "_s);
        QVERIFY(!view.addTopicButton()->isEnabled());
        view.newTopicField()->setText(u" Trust "_s);
        QVERIFY(view.addTopicButton()->isEnabled());
        view.addTopicButton()->click();
        QCOMPARE(view.draft().guardScopes.value(u"Trust"_s, u"absent"_s), QString());
        QCOMPARE(view.newTopicField()->text(), QString());
        QVERIFY(!view.errorMessage());
        QCOMPARE(view.valueField(Scope::topicGuard, u"Trust"_s)->text(), QString());
        // The order is by character code, with capitals before small letters: F, T, then f. A
        // case-insensitive sort would put both spellings of fear before Trust.
        QCOMPARE(view.guardTopicsShown(), (QStringList{u"Fear"_s, u"Trust"_s, u"fear"_s}));
        QCOMPARE(view.rangeLine(Scope::topicGuard, u"Trust"_s)->text(), u"0 to 100; blank means not recorded"_s);
        // The emptied field's button disables itself: the focus moves to the new topic's value.
        QCOMPARE(QApplication::focusWidget(), view.valueField(Scope::topicGuard, u"Trust"_s));

        // Differs from the topic just added in case alone. The refusal leaves the typed text in
        // the field for correction and the draft at three topics: Fear, fear and Trust.
        view.newTopicField()->setText(u"trust"_s);
        view.addTopicButton()->click();
        QCOMPARE(view.errorMessage(), std::optional(u"Use a distinct Guard topic of 1 to 60 characters."_s));
        QCOMPARE(shownValidation(view), u"Use a distinct Guard topic of 1 to 60 characters."_s);
        QCOMPARE(AccessibilityAnnouncement::lastText(view), u"Use a distinct Guard topic of 1 to 60 characters."_s);
        QCOMPARE(view.newTopicField()->text(), u"trust"_s);
        QCOMPARE(view.draft().guardScopes.size(), 3);
        // Typing a topic keeps the message; a topic added removes it.
        view.newTopicField()->setText(u"Pride"_s);
        QVERIFY(view.errorMessage());
        view.addTopicButton()->click();
        QVERIFY(!view.errorMessage());
        QCOMPARE(view.guardTopicsShown(), (QStringList{u"Fear"_s, u"Pride"_s, u"Trust"_s, u"fear"_s}));

        // 61 characters is one over the limit, and the message is the same as for a duplicate.
        view.newTopicField()->setText(QString(61, u'x'));
        view.addTopicButton()->click();
        QCOMPARE(view.errorMessage(), std::optional(u"Use a distinct Guard topic of 1 to 60 characters."_s));
        // Editing a value removes it too; clearing a topic keeps the topic.
        view.valueField(Scope::topicGuard, u"Fear"_s)->setText(u"12"_s);
        // The stored error belongs to the topic line, yet a change to an unrelated value field
        // clears it too.
        QVERIFY(!view.errorMessage());
        view.clearButton(Scope::topicGuard, u"Fear"_s)->click();
        QCOMPARE(view.draft().guardScopes.value(u"Fear"_s, u"absent"_s), QString());
    }

    // All three rows expect the message about the limit, though two of the texts would also fail
    // for another reason. The count therefore has to be checked before the duplicate and length
    // rules.
    void theSeventeenthTopicIsRefusedWhateverItsText_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::newRow("valid") << u"Pride"_s;
        QTest::newRow("taken") << u"topic 1"_s;
        QTest::newRow("too long") << QString(61, u'x');
    }
    void theSeventeenthTopicIsRefusedWhateverItsText()
    {
        QFETCH(QString, topic);
        StoryCharacterPresentation mara = castMember();
        // Without this, "Fear" would stay and the loop would make seventeen topics. With it there
        // are exactly sixteen, "topic 1" to "topic 16", and the first of them is what the "taken"
        // row types again.
        mara.guardScopes.clear();
        for (int n = 1; n <= 16; ++n)
            mara.guardScopes.append(axis(u"topic %1"_s.arg(n), u"topic %1"_s.arg(n), {}, 0, 100, true));
        auto sheet = openSheet(mara);
        StoryCharacterEditView &view = *sheet->view;
        view.newTopicField()->setText(topic);
        view.addTopicButton()->click();
        QCOMPARE(view.errorMessage(), std::optional(u"A character can have at most 16 Guard topics."_s));
        QCOMPARE(view.draft().guardScopes.size(), 16);
        QCOMPARE(view.newTopicField()->text(), topic);
    }

    void thePortraitIsChosenAndKeptOrRemoved_data()
    {
        QTest::addColumn<bool>("hasPortrait");
        QTest::newRow("stored portrait") << true;
        QTest::newRow("no portrait") << false;
    }
    void thePortraitIsChosenAndKeptOrRemoved()
    {
        QFETCH(bool, hasPortrait);
        StoryCharacterPresentation mara = castMember();
        if (!hasPortrait)
            mara.portraitReference.reset();
        auto sheet = openSheet(mara);
        StoryCharacterEditView &view = *sheet->view;
        // With no stored portrait there is nothing to remove, so the toggle is hidden, though the
        // object still exists and can be asked for its state further down.
        QCOMPARE(view.removePortraitToggle()->isVisibleTo(&view), hasPortrait);
        QVERIFY(!view.selectedPortraitLabel()->isVisibleTo(&view));

        // The click has to return while the picker is open, or the test could not go on to reject
        // it. The picker must therefore be opened without a blocking exec().
        view.choosePortraitButton()->click();
        QFileDialog *picker = view.portraitPicker();
        QVERIFY(picker);
        // Qt's own dialog is made of widgets, so the test process can find and drive it. A native
        // one would be outside its reach, and the keyboard test below types into this dialog.
        QVERIFY(picker->testOption(QFileDialog::DontUseNativeDialog));
        // Closed without a choice: nothing changes, nothing is said.
        picker->reject();
        QVERIFY(!view.errorMessage());
        QVERIFY(!view.draft().portraitFileURL);
        QVERIFY(!view.selectedPortraitLabel()->isVisibleTo(&view));
        // Leaves an error behind on purpose, so that the successful pick below has something to
        // clear.
        view.portraitPickFailed(u"The folder could not be read."_s);
        QCOMPARE(view.errorMessage(), std::optional(u"The folder could not be read."_s));

        // Turns removal on first, so the pick has to turn it off again both in the draft and on
        // the toggle. Picking and removing exclude each other, and the last one chosen wins.
        if (hasPortrait)
            view.removePortraitToggle()->setChecked(true);
        view.portraitPicked(QUrl::fromLocalFile(u"/home/ada/Pictures/face.webp"_s));
        QVERIFY(!view.errorMessage());
        QVERIFY(!view.draft().removesPortrait);
        QVERIFY(!view.removePortraitToggle()->isChecked());
        QCOMPARE(view.draft().portraitFileURL, std::optional(QUrl::fromLocalFile(u"/home/ada/Pictures/face.webp"_s)));
        // The label shows the file's name without its folder and says that the import waits for
        // Save; until then the draft carries just the URL.
        QCOMPARE(view.selectedPortraitLabel()->text(), u"Selected face.webp; imported on Save"_s);
        QVERIFY(view.keepPortraitButton()->isVisibleTo(&view));
        view.keepPortraitButton()->click();
        QVERIFY(!view.draft().portraitFileURL);
        QVERIFY(!view.selectedPortraitLabel()->isVisibleTo(&view));
        // The Keep button is hidden by its own click and would take the focus with it, so the
        // sheet hands the focus to the button that opens the picker.
        QCOMPARE(QApplication::focusWidget(), view.choosePortraitButton());
        if (!hasPortrait)
            return;
        // Turning removal on drops a picked file.
        view.portraitPicked(QUrl::fromLocalFile(u"/tmp/face.webp"_s));
        view.removePortraitToggle()->setChecked(true);
        QVERIFY(view.draft().removesPortrait);
        QVERIFY(!view.draft().portraitFileURL);
        QVERIFY(!view.keepPortraitButton()->isVisibleTo(&view));
    }

    // The column type is optional<bool> to match SaveGate: true closes the sheet, false and no
    // value both keep it open. They differ in the message, which is the sheet's own for false and
    // the exception's text for a failure.
    void theSaveOutcomeDecidesWhatTheSheetShows_data()
    {
        QTest::addColumn<std::optional<bool>>("saved"); // none: the save fails
        QTest::addColumn<QString>("message");           // empty: the sheet closes
        QTest::newRow("saved") << std::optional(true) << QString();
        QTest::newRow("not saved") << std::optional(false)
                                   << u"The changes were not saved. Your draft is still here."_s;
        QTest::newRow("failed") << std::optional<bool>() << u"This copy is read-only."_s;
    }
    void theSaveOutcomeDecidesWhatTheSheetShows()
    {
        QFETCH(std::optional<bool>, saved);
        QFETCH(QString, message);
        auto sheet = openSheet(castMember());
        StoryCharacterEditView &view = *sheet->view;
        QSignalSpy accepted(&view, &QDialog::accepted);
        view.profileField(u"hair"_s)->setPlainText(u"Silver"_s);
        view.valueField(Scope::personal, u"mood"_s)->setText(u"7"_s);
        view.saveButton()->click();
        // No event loop has run since the click, so the save has to start within it and be waiting
        // at the gate by now.
        QVERIFY(view.isSaving());
        QVERIFY(!view.saveButton()->isEnabled());
        QVERIFY(view.progress()->isVisibleTo(&view));
        // One save at a time; the fields stay editable and Cancel available.
        view.save();
        // Still one draft after the second save() call, which shows that the call was ignored and
        // not queued.
        QCOMPARE(sheet->gate->drafts.size(), 1);
        QCOMPARE(sheet->gate->drafts.first().profile.value(u"hair"_s), u"Silver"_s);
        QCOMPARE(sheet->gate->drafts.first().personal.value(u"mood"_s), u"7"_s);
        QVERIFY(view.valueField(Scope::personal, u"mood"_s)->isEnabled());
        QVERIFY(view.cancelButton()->isEnabled());

        // The text is passed for every row, but gatedSave() uses it just when `saved` is empty;
        // the other rows ignore it.
        sheet->gate->finish(saved, u"This copy is read-only."_s);
        QTRY_VERIFY(!view.isSaving());
        // A successful save ends the dialog through accepted() and must not also call the cancel
        // callback, since the caller would then hear of two endings.
        QCOMPARE(accepted.size(), message.isEmpty() ? 1 : 0);
        QCOMPARE(sheet->cancels, 0);
        if (message.isEmpty())
            return;
        QVERIFY(view.isVisible());
        QCOMPARE(shownValidation(view), message);
        // The label is shared between checks and errors, and its object name tells which of the
        // two it is showing.
        QCOMPARE(view.validationLabel()->objectName(), u"story-character-save-error"_s);
        QCOMPARE(AccessibilityAnnouncement::lastText(view), message);
        QCOMPARE(view.profileField(u"hair"_s)->toPlainText(), u"Silver"_s);
        QCOMPARE(view.draft().personal.value(u"mood"_s), u"7"_s);
        QVERIFY(view.saveButton()->isEnabled());
        QVERIFY(!view.progress()->isVisibleTo(&view));
        // Editing removes the stored message.
        view.profileField(u"hair"_s)->setPlainText(u"Silver grey"_s);
        QCOMPARE(shownValidation(view), QString());
    }

    // The rows go through every outcome of the gate, since after Cancel not even a successful save
    // may turn the closed dialog into an accepted one.
    void cancelWhileSavingDropsTheOutcome_data()
    {
        QTest::addColumn<std::optional<bool>>("saved");
        QTest::newRow("fails later") << std::optional<bool>();
        QTest::newRow("not saved later") << std::optional(false);
        QTest::newRow("saved later") << std::optional(true);
    }
    void cancelWhileSavingDropsTheOutcome()
    {
        QFETCH(std::optional<bool>, saved);
        auto sheet = openSheet(castMember());
        StoryCharacterEditView &view = *sheet->view;
        QSignalSpy accepted(&view, &QDialog::accepted);
        view.profileField(u"hair"_s)->setPlainText(u"Silver"_s);
        view.saveButton()->click();
        QVERIFY(view.isSaving());
        view.cancelButton()->click();
        QCOMPARE(sheet->cancels, 1);
        QVERIFY(!view.isVisible());
        QCOMPARE(view.result(), int(QDialog::Rejected));
        // Escape after Cancel tells the caller nothing more.
        view.reject();
        // The callback has run once for two rejections: the Cancel button and then reject(), the
        // call Escape makes on a QDialog.
        QCOMPARE(sheet->cancels, 1);
        // `sheet` still owns the view here, so the late outcome reaches a closed but living
        // object. The expectations below are about the sheet ignoring it.
        sheet->gate->finish(saved, u"This copy is read-only."_s);
        // Gives a pending resumption its chance to run. There is no change to wait for, as the
        // point is that nothing happens, so a QTRY macro would have nothing to watch.
        QCoreApplication::processEvents();
        QVERIFY(!view.errorMessage());
        QVERIFY(!view.isSaving());
        QCOMPARE(accepted.size(), 0);
        QCOMPARE(view.result(), int(QDialog::Rejected));
    }

    // Each reason has its own label, identified by object name. The name in `note` must match the
    // label shown, and with no note both labels stay hidden.
    void aSheetThatCannotSaveSaysWhy_data()
    {
        QTest::addColumn<bool>("canSave");
        QTest::addColumn<bool>("policy");
        QTest::addColumn<QString>("note"); // the object name of the note shown
        QTest::newRow("ready") << true << true << QString();
        QTest::newRow("not current") << false << true << u"story-character-not-ready"_s;
        QTest::newRow("policy unavailable") << true << false << u"story-character-policy-unavailable"_s;
    }
    void aSheetThatCannotSaveSaysWhy()
    {
        QFETCH(bool, canSave);
        QFETCH(bool, policy);
        QFETCH(QString, note);
        auto sheet = openSheet(castMember(), canSave);
        StoryCharacterEditView &view = *sheet->view;
        view.setPolicyAvailable(policy);
        QCOMPARE(view.saveButton()->isEnabled(), note.isEmpty());
        // Compares two booleans: the label is visible exactly when the row names it. An empty note
        // matches neither object name.
        QCOMPARE(view.notReadyLabel()->isVisibleTo(&view), note == view.notReadyLabel()->objectName());
        QCOMPARE(view.policyLabel()->isVisibleTo(&view), note == view.policyLabel()->objectName());
        QCOMPARE(view.notReadyLabel()->text(), u"This edit is no longer ready to save. Return to the story and reopen "
                                               "it after any current work finishes."_s);
        QCOMPARE(view.policyLabel()->text(),
                 u"The shared character edit policy is unavailable. Reopen the app before saving changes."_s);
        // The button covers the policy; a save asked for anyway is not refused for it.
        view.save();
        // The two reasons weigh differently. With canSave false, save() refuses and no draft
        // arrives; with the policy missing, just the button is disabled and a direct save() still
        // reaches the callback.
        QCOMPARE(sheet->gate->drafts.size(), canSave ? 1 : 0);
        // Ends the save that may be waiting, so the coroutine isn't left suspended when the sheet
        // is destroyed. In the "not current" row nothing is waiting and the call has no effect.
        sheet->gate->finish(false);
    }

    void theButtonsStackWhenTheyDoNotFit_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("stacked");
        QTest::newRow("wide") << 620 << false;
        QTest::newRow("narrow") << 230 << true;
    }
    void theButtonsStackWhenTheyDoNotFit()
    {
        QFETCH(int, width);
        QFETCH(bool, stacked);
        auto sheet = openSheet(castMember());
        StoryCharacterEditView &view = *sheet->view;
        view.resize(width, 650);
        // A window can't be narrower than its minimum size hint, so the 230 of the narrow row may
        // be raised to that hint; the expected width allows for it.
        QTRY_COMPARE(view.width(), std::max(width, view.minimumSizeHint().width()));
        // Lets pending layout events run before positions are read; otherwise the rectangles could
        // still describe the old width.
        QTest::qWait(0);
        // Both rectangles are mapped into the sheet's coordinates, so they can be compared
        // whichever parent widgets hold the buttons.
        const QRect cancel(view.cancelButton()->mapTo(&view, QPoint()), view.cancelButton()->size());
        const QRect save(view.saveButton()->mapTo(&view, QPoint()), view.saveButton()->size());
        QCOMPARE(save.top() > cancel.bottom(), stacked);
        // Both keep their whole titles; stacked, they line up at the trailing edge.
        QVERIFY(view.saveButton()->width() >= view.saveButton()->sizeHint().width());
        QVERIFY(view.cancelButton()->width() >= view.cancelButton()->sizeHint().width());
        if (stacked)
            QCOMPARE(cancel.right(), save.right());
        else
            QCOMPARE(save.top(), cancel.top());
        // The new topic's line follows the same rule.
        const QPoint field = view.newTopicField()->mapTo(&view, QPoint());
        const QPoint add = view.addTopicButton()->mapTo(&view, QPoint());
        // Half the field's height is the threshold because a button beside the field may sit a few
        // pixels higher or lower. For a field at y 100 that is 30 high, the button counts as
        // stacked from y 116 on.
        QCOMPARE(add.y() > field.y() + view.newTopicField()->height() / 2, stacked);
    }

    void numberFieldTextsWriteEachValue()
    {
        const QMap<QString, QString> texts = StoryCharacterEditView::numberFieldTexts(
            {axis(u"a"_s, u"A"_s, 5, 0, 9, false), axis(u"b"_s, u"B"_s, 2.5, 0, 9, false),
             axis(u"c"_s, u"C"_s, {}, 0, 9, true)});
        // A whole value is written without a decimal part, 5 as "5", and a missing value gives an
        // empty text under its key. The key is kept so that the draft can tell "not recorded" from
        // "no such axis".
        QCOMPARE(texts, (QMap<QString, QString>{{u"a"_s, u"5"_s}, {u"b"_s, u"2.5"_s}, {u"c"_s, QString()}}));
        QVERIFY(StoryCharacterEditView::numberFieldTexts({}).isEmpty());
    }

    // Some labels are not derived from the key: "look" becomes "Appearance" and "specialDesc"
    // becomes "Ability description". Otherwise "bodyType" is split with a small second word, while
    // words already separated by a space each get a capital and small letters after it, as "eye
    // COLOUR" shows.
    void profileFieldLabels_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("label");
        QTest::newRow("look") << u"look"_s << u"Appearance"_s;
        QTest::newRow("bodyType") << u"bodyType"_s << u"Body type"_s;
        QTest::newRow("specialDesc") << u"specialDesc"_s << u"Ability description"_s;
        QTest::newRow("one word") << u"role"_s << u"Role"_s;
        QTest::newRow("words") << u"eye COLOUR"_s << u"Eye Colour"_s;
    }
    void profileFieldLabels()
    {
        QFETCH(QString, field);
        QFETCH(QString, label);
        QCOMPARE(StoryCharacterEditView::profileFieldLabel(field), label);
    }

    // Inside the workspace.

    void theWorkspaceOpensTheEditorForItsStory_data()
    {
        QTest::addColumn<QString>("story");
        QTest::addColumn<bool>("editsStartingSetup");
        QTest::newRow("story with scenes") << u"moon"_s << false;
        QTest::newRow("draft without scenes") << u"orchard"_s << true;
    }
    void theWorkspaceOpensTheEditorForItsStory()
    {
        QFETCH(QString, story);
        QFETCH(bool, editsStartingSetup);
        FakeStoryWorkspaceCoordinator model(fixtureLibrary());
        StoriesView view(model, StoriesView::Environment{});
        view.resize(1100, 800);
        view.show();
        // The story has to be selected before the editor opens, since the kind of edit depends on
        // whether that story has scenes.
        model.selectStory(story);
        view.editCharacter(castMember());
        auto *sheet = qobject_cast<StoryCharacterEditView *>(view.sheetDialog());
        QVERIFY(sheet);
        QCOMPARE(sheet->editsStartingSetup(), editsStartingSetup);
        QCOMPARE(sheet->groupBox(u"Guard by topic"_s) != nullptr, !editsStartingSetup);
        // Read now because the active sheet is gone once the save succeeds. The save must carry
        // this same revision, which is compared with what the fake recorded.
        const QUuid revision = view.activeSheet()->revision;
        QVERIFY(sheet->saveButton()->isEnabled());

        // Work in flight withdraws the save; its end gives it back.
        model.generatingImage = true;
        // Setting the flag on the fake tells nobody; the workspace looks at the model again when
        // changed() is emitted, and then updates the open sheet.
        Q_EMIT model.changed();
        QVERIFY(!sheet->saveButton()->isEnabled());
        QVERIFY(sheet->notReadyLabel()->isVisibleTo(sheet));
        model.generatingImage = false;
        Q_EMIT model.changed();
        QVERIFY(sheet->saveButton()->isEnabled());

        sheet->profileField(u"hair"_s)->setPlainText(u"Silver"_s);
        sheet->saveButton()->click();
        // The save is a coroutine, so the sheet may close a little later than the click; hence the
        // retrying check.
        QTRY_VERIFY(!view.activeSheet());
        QCOMPARE(model.calls.count(u"saveCharacterEdit"_s), 1);
        QCOMPARE(model.savedRevisions, QList<QUuid>{revision});
        // The announcement is looked up on the workspace view, because the sheet that did the
        // saving is closed by then.
        QCOMPARE(AccessibilityAnnouncement::lastText(view), u"Character saved."_s);
    }

    void theKeyboardAloneEditsACharacter()
    {
        QTemporaryDir pictures;
        // The picker needs a file that exists under this name. Its content doesn't matter to the
        // test, which checks the name shown and the URL in the draft.
        QFile face(pictures.filePath(u"face.webp"_s));
        QVERIFY(face.open(QIODevice::WriteOnly));
        face.write("RIFF");
        // Closing flushes the bytes, so the file is complete on disk before the picker looks for
        // it.
        face.close();
        DraftKeepingCoordinator model(fixtureLibrary());
        StoriesView view(model, StoriesView::Environment{});
        view.resize(1100, 800);
        view.show();
        model.selectStory(u"moon"_s);
        view.editCharacter(castMember());
        auto *sheet = qobject_cast<StoryCharacterEditView *>(view.sheetDialog());
        QVERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        QVERIFY(QApplication::focusWidget());

        // Once round the Tab chain: every stop is named.
        QList<QWidget *> stops;
        // Stops at the first widget seen before, or after 200 stops if the chain never repeats, so
        // a broken chain can't hang the test.
        while (!stops.contains(QApplication::focusWidget()) && stops.size() < 200) {
            QWidget *focused = QApplication::focusWidget();
            stops.append(focused);
            QVERIFY2(!QAccessible::queryAccessibleInterface(focused)->text(QAccessible::Name).isEmpty(),
                     qPrintable(focused->objectName()));
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        // The casts give the list one element type, QWidget *, which a braced list in a range-for
        // needs. Finding these controls among the stops shows that each can be reached with Tab
        // alone.
        for (QWidget *control :
             {static_cast<QWidget *>(sheet->profileField(u"hair"_s)),
              static_cast<QWidget *>(sheet->valueField(Scope::personal, u"mood"_s)),
              static_cast<QWidget *>(sheet->clearButton(Scope::topicGuard, u"Fear"_s)),
              static_cast<QWidget *>(sheet->choosePortraitButton()),
              static_cast<QWidget *>(sheet->removePortraitToggle()), static_cast<QWidget *>(sheet->newTopicField()),
              static_cast<QWidget *>(sheet->cancelButton()), static_cast<QWidget *>(sheet->saveButton())})
            QVERIFY2(stops.contains(control), qPrintable(control->accessibleName()));

        QVERIFY(tabTo(sheet->profileField(u"hair"_s)));
        // Selects the stored "Copper red" so that typing replaces it; without this the new text
        // would be inserted into the old.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), u"Silver, cropped"_s);
        QVERIFY(tabTo(sheet->newTopicField()));
        QTest::keyClicks(QApplication::focusWidget(), u"Trust"_s);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Add is a Tab stop here because the field holds a topic. Later, with the field empty, the
        // same Tab goes on to Cancel.
        QCOMPARE(QApplication::focusWidget(), sheet->addTopicButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(QApplication::focusWidget(), sheet->valueField(Scope::topicGuard, u"Trust"_s));
        QTest::keyClicks(QApplication::focusWidget(), u"30"_s);
        QTRY_VERIFY(sheet->clearButton(Scope::topicGuard, u"Trust"_s)->isVisible());
        // The new topic's row sits in the Tab chain where it is shown, before the next topic.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), sheet->clearButton(Scope::topicGuard, u"Trust"_s));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The chain from the new row is its value, its Clear, the new topic field and then Cancel.
        // Add is left out because it is disabled while the field is empty.
        QCOMPARE(QApplication::focusWidget(), sheet->newTopicField());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), sheet->cancelButton());

        QVERIFY(tabTo(sheet->choosePortraitButton()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QFileDialog *picker = sheet->portraitPicker();
        QVERIFY(picker);
        QVERIFY(QTest::qWaitForWindowActive(picker));
        // Typing before the focus has moved into the picker would send the path to the sheet, so
        // the test waits for it.
        QTRY_VERIFY(picker->isAncestorOf(QApplication::focusWidget()));
        // The full path is typed, so the result doesn't depend on the folder the picker opens in.
        QTest::keyClicks(QApplication::focusWidget(), pictures.filePath(u"face.webp"_s));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(sheet->selectedPortraitLabel()->isVisible());
        QCOMPARE(sheet->selectedPortraitLabel()->text(), u"Selected face.webp; imported on Save"_s);

        // The sheet takes the keyboard back itself, with or without a window manager; Return in a
        // field saves.
        QVERIFY(!picker || !picker->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        // Puts the focus in a single-line field, where Return reaches the dialog's save. In a
        // multi-line QPlainTextEdit it would insert a line break.
        sheet->valueField(Scope::personal, u"mood"_s)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!view.activeSheet());
        QCOMPARE(model.drafts.size(), 1);
        // A reference into the coordinator's list, which lives until the end of the test, so it
        // stays valid although the sheet is gone.
        const StoryCharacterEditDraft &saved = model.drafts.first();
        QCOMPARE(saved.profile.value(u"hair"_s), u"Silver, cropped"_s);
        QCOMPARE(saved.guardScopes.value(u"Trust"_s), u"30"_s);
        QCOMPARE(saved.portraitFileURL, std::optional(QUrl::fromLocalFile(pictures.filePath(u"face.webp"_s))));
    }

    void aRefusedSaveInTheWorkspaceKeepsTheSheet()
    {
        FakeStoryWorkspaceCoordinator model(fixtureLibrary());
        // Set before the sheet opens, so its Save button is disabled from the start.
        model.readOnly = true;
        StoriesView view(model, StoriesView::Environment{});
        view.show();
        model.selectStory(u"moon"_s);
        view.editCharacter(castMember());
        auto *sheet = qobject_cast<StoryCharacterEditView *>(view.sheetDialog());
        QVERIFY(sheet);
        QVERIFY(!sheet->saveButton()->isEnabled());
        // The gate refuses whatever the button says.
        sheet->setCanSave(true);
        // With the sheet told that it can save, the call goes all the way to the coordinator, and
        // the message checked below is the coordinator's refusal and not the sheet's own check.
        sheet->save();
        QTRY_VERIFY(!sheet->isSaving());
        QCOMPARE(sheet->errorMessage(), std::optional(u"This copy is read-only."_s));
        QVERIFY(view.activeSheet());
        // A failed save leaves the sheet open and usable, so Cancel still has to close it and
        // clear the workspace's active sheet, and to do so at once.
        sheet->cancelButton()->click();
        QVERIFY(!view.activeSheet());
    }
};

// Creates the QApplication the widgets need and runs the private slots as tests, each once per row
// of its _data slot. The .moc include has to follow because classes with Q_OBJECT, SaveGate among
// them, are defined in a source file and not in a header.
QTEST_MAIN(tst_StoryCharacterEditView)
#include "tst_StoryCharacterEditView.moc"
