// The new-story set-up sheet and the story model pickers offscreen over the fake coordinator.
#include "PromptLibraryButton.h"
#include "PromptLibraryStore.h"
#include "ProviderModelPicker.h"
#include "StoriesInterfaceFixtures.h"
#include "StoryModelControls.h"
#include "StorySetupView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include <memory>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The display name matters beyond the list: choosing the model puts it in the draft's
// textModelLabel, which choosingAModelGoesToTheCoordinator checks.
ModelDescriptor model(ProviderID provider, const QString &identifier, const QString &name)
{
    ModelDescriptor descriptor;
    descriptor.id = ModelID(provider, identifier);
    descriptor.displayName = name;
    return descriptor;
}

// A coordinator whose begin can fail the way a failed save does.
class BeginningCoordinator final : public FakeStoryWorkspaceCoordinator {
public:
    using FakeStoryWorkspaceCoordinator::FakeStoryWorkspaceCoordinator;
    // Empty means begin behaves as in the base fake. Once set, it changes both errorMessage and
    // the result of beginStory, so a test can open the sheet first and make the next begin fail.
    std::optional<QString> beginFailure;
    std::optional<QString> errorMessage() const override
    {
        return beginFailure ? beginFailure : FakeStoryWorkspaceCoordinator::errorMessage();
    }
    // The base call still runs when a failure is set, so the attempt is carried out as usual and
    // only the answer changes. True needs both no failure and an idle coordinator afterwards.
    bool beginStory() override
    {
        FakeStoryWorkspaceCoordinator::beginStory();
        return !beginFailure && isIdle();
    }
};

// The defaults make draft(title, premise) a complete form, since Adventure needs no further text.
// The last argument counts only when the tone is Custom.
StorySetupDraft draft(QString title, QString premise, QString tone = u"Adventure"_s, QString custom = {})
{
    StorySetupDraft setup;
    setup.title = std::move(title);
    setup.premise = std::move(premise);
    setup.tone = std::move(tone);
    setup.customToneText = std::move(custom);
    return setup;
}

} // namespace

// Each test arranges the coordinator, opens the sheet over it, then acts on the widgets and reads
// the result back from the coordinator's draft, or the other way round. The sheet works on the
// coordinator's setup directly, so there is no separate copy to save.
class tst_StorySetupView : public QObject {
    Q_OBJECT

    std::unique_ptr<BeginningCoordinator> m_model;
    std::unique_ptr<PromptLibraryStore> m_prompts;
    std::unique_ptr<StorySetupView> m_sheet;

    // Set up whatever the sheet must show at first before calling this. The sheet is shown here
    // because isVisible is false for every child of a hidden window, which would make the
    // visibility checks meaningless.
    StorySetupView &open(bool startsDraft = false)
    {
        m_sheet = std::make_unique<StorySetupView>(*m_model, m_prompts.get(), startsDraft);
        m_sheet->show();
        return *m_sheet;
    }

private Q_SLOTS:
    // Runs before each test and again before each data row, so drafts, failures and saved prompts
    // don't carry over. One model of each kind is on offer; tests that need none clear the list
    // themselves.
    void init()
    {
        m_model = std::make_unique<BeginningCoordinator>(fixtureLibrary());
        m_model->offeredTextModels = {model(ProviderID::openAICompatible, u"narrator-1"_s, u"Narrator One"_s)};
        m_model->offeredImageModels = {model(ProviderID::runware, u"runware:100@1"_s, u"Painter"_s)};
        m_prompts = std::make_unique<PromptLibraryStore>(std::make_shared<AppFixturePromptLibraryStore>());
    }
    void cleanup()
    {
        // The sheet was given the coordinator by reference and the prompt store by plain pointer,
        // so it has to go before both.
        m_sheet.reset();
        m_prompts.reset();
        m_model.reset();
    }

    // A larger text size, then a narrower sheet: the premise takes the lines its text needs at
    // the width it is left with, up to seven, with nothing to scroll below that.
    void thePremiseFitsItsSizeAndWidth()
    {
        // Starts from the coordinator's present draft and changes only the premise, leaving the
        // other fields as they were.
        StorySetupDraft draft = m_model->setup();
        draft.premise = u"A keeper hears knocking from below the rocks every night at eleven."_s;
        m_model->setSetup(draft);
        StorySetupView &sheet = open();
        sheet.resize(1000, 900);
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QPlainTextEdit *premise = sheet.premiseField();
        QFont larger = sheet.font();
        larger.setPointSizeF(larger.pointSizeF() * 2);
        // Set on the sheet, not on the field, so the premise gets the larger size by inheritance,
        // as it would from a change of text size.
        sheet.setFont(larger);
        // The first width is the one the sheet already has, so that pass tests the larger text
        // alone. The next two leave less room for the same sentence, which then wraps onto as many
        // lines or more. A scroll maximum of 0 means the whole text is in view.
        for (const int width : {1000, 760, 640}) {
            sheet.resize(width, 900);
            QTRY_COMPARE(premise->verticalScrollBar()->maximum(), 0);
        }
        // Checked at the last width, 640. It shows that the field really grew past three lines,
        // and that the text did not simply fit in a short one.
        QVERIFY(premise->height() > 3 * premise->fontMetrics().lineSpacing());
    }

    void theHeading_data()
    {
        QTest::addColumn<bool>("startsDraft");
        QTest::addColumn<QString>("heading");
        QTest::newRow("new story") << false << u"Create a Story"_s;
        QTest::newRow("draft") << true << u"Review story setup"_s;
    }
    void theHeading()
    {
        QFETCH(bool, startsDraft);
        QFETCH(QString, heading);
        StorySetupView &sheet = open(startsDraft);
        QCOMPARE(sheet.heading()->text(), heading);
        QCOMPARE(sheet.beginButton()->text(), u"Begin Story"_s);
        QCOMPARE(sheet.cancelButton()->text(), u"Cancel"_s);
        // Being the default button is what lets Return in the title field begin the story, as
        // typingEditsTheDraft does.
        QVERIFY(sheet.beginButton()->isDefault());
    }

    void beginIsEnabledOnlyForACompleteForm_data()
    {
        QTest::addColumn<StorySetupDraft>("setup");
        QTest::addColumn<bool>("generating");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("complete") << draft(u"T"_s, u"P"_s) << false << true;
        // Spaces, tabs and line breaks alone count as empty, for the title here and for the
        // premise and custom tone below.
        QTest::newRow("blank title") << draft(u" \n\t"_s, u"P"_s) << false << false;
        QTest::newRow("blank premise") << draft(u"T"_s, u"\n  \n"_s) << false << false;
        QTest::newRow("custom, empty") << draft(u"T"_s, u"P"_s, u"Custom"_s) << false << false;
        QTest::newRow("custom, blanks") << draft(u"T"_s, u"P"_s, u"Custom"_s, u" \n "_s) << false << false;
        QTest::newRow("custom, written") << draft(u"T"_s, u"P"_s, u"Custom"_s, u" gothic "_s) << false << true;
        // The comparison with Custom respects case, so this value is an ordinary tone and its
        // empty custom text does not block the button.
        QTest::newRow("lower-case custom is a tone") << draft(u"T"_s, u"P"_s, u"custom"_s) << false << true;
        // The same entries as the complete row: only the running work disables the button.
        QTest::newRow("busy") << draft(u"T"_s, u"P"_s) << true << false;
    }
    void beginIsEnabledOnlyForACompleteForm()
    {
        QFETCH(StorySetupDraft, setup);
        QFETCH(bool, generating);
        QFETCH(bool, enabled);
        m_model->generating = generating;
        m_model->setSetup(setup);
        StorySetupView &sheet = open();
        QCOMPARE(sheet.beginButton()->isEnabled(), enabled);
        // Asks the rule directly as well as through the button, so the two can't drift apart. The
        // first argument is whether the coordinator is free, hence the negation: the busy row
        // calls canBegin(false, setup).
        QCOMPARE(StorySetupView::canBegin(!generating, setup), enabled);
    }

    void theToneRows_data()
    {
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("tone");
        QTest::addColumn<bool>("customField");
        QTest::addColumn<bool>("explicitNote");
        QTest::newRow("preset") << 1 << u"Mystery"_s << false << false;
        QTest::newRow("explicit") << 5 << u"Explicit (NSFW)"_s << false << true;
        // The option is the row's index in the picker. The row between Explicit (NSFW) and Custom…
        // counts too, so Custom… is 7, not 6. The draft stores the tone without the ellipsis that
        // the list shows.
        QTest::newRow("custom") << 7 << u"Custom"_s << true << false;
    }
    void theToneRows()
    {
        QFETCH(int, option);
        QFETCH(QString, tone);
        QFETCH(bool, customField);
        QFETCH(bool, explicitNote);
        StorySetupView &sheet = open();
        QComboBox *tones = sheet.tonePicker();
        QStringList texts;
        for (int i = 0; i < tones->count(); ++i)
            texts.append(tones->itemText(i));
        QCOMPARE(texts, (QStringList{u"Adventure"_s, u"Mystery"_s, u"Wonder"_s, u"Suspense"_s, u"Comedy"_s,
                                     u"Explicit (NSFW)"_s, QString(), u"Custom…"_s}));
        tones->setFocus();
        tones->setCurrentIndex(option);
        // Setting the index from code does not make QComboBox send activated, which it keeps for a
        // choice by the user, so the test sends it by hand.
        Q_EMIT tones->activated(option);
        QCOMPARE(m_model->setup().tone, tone);
        QCOMPARE(sheet.customToneField()->isVisible(), customField);
        QCOMPARE(sheet.explicitNote()->isVisible(), explicitNote);
        QCOMPARE(sheet.explicitNote()->text(),
                 u"Asks the text model for adult content. The selected model or provider may still refuse."_s);
        QCOMPARE(sheet.customToneField()->placeholderText(), u"For example: cozy gothic romance"_s);
        QCOMPARE(sheet.customToneField()->accessibleDescription(), u"Describe the tone the narrator should use"_s);
    }

    void typingEditsTheDraft()
    {
        StorySetupView &sheet = open();
        QTest::keyClicks(sheet.titleField(), u"Harbour"_s);
        QTest::keyClicks(sheet.premiseField(), u"Fog"_s);
        QCOMPARE(m_model->setup().title, u"Harbour"_s);
        QCOMPARE(m_model->setup().premise, u"Fog"_s);
        QVERIFY(sheet.beginButton()->isEnabled());
        // Return reaches the default button. The begin succeeds, so the call is logged with the
        // typed title and the sheet closes as accepted.
        QTest::keyClick(sheet.titleField(), Qt::Key_Return);
        QCOMPARE(m_model->calls.last(), u"beginStory Harbour"_s);
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        QVERIFY(!sheet.isVisible());
    }

    void theIllustrationSwitchHidesAndRestoresItsRows()
    {
        // Turned on before the sheet opens, so the rewrite switch has to start checked. The
        // setting is read from the coordinator and not from the draft.
        m_model->setImageRejectionRecoveryEnabled(true);
        StorySetupView &sheet = open();
        QCOMPARE(sheet.imagePicker()->objectName(), u"story-setup-image-model"_s);
        QCOMPARE(sheet.narratorPicker()->objectName(), u"story-setup-narrator-model"_s);
        QVERIFY(sheet.imagePicker()->isVisible());
        QVERIFY(sheet.rewriteSwitch()->isVisible());
        QVERIFY(sheet.rewriteSwitch()->isChecked());
        QCOMPARE(sheet.rewriteSwitch()->toolTip(),
                 u"Uses the selected story text model. Removes or reframes rejected text and retries the same image "
                 "model at most twice. Off by default; requests may cost money."_s);
        QVERIFY(!sheet.noImageModelNote()->isVisible());
        sheet.illustrateSwitch()->click();
        QVERIFY(!m_model->setup().generatesImages);
        QVERIFY(!sheet.imagePicker()->isVisible());
        QVERIFY(!sheet.rewriteSwitch()->isVisible());
        sheet.illustrateSwitch()->click();
        QVERIFY(sheet.imagePicker()->isVisible());
        // Hiding the row must not clear its setting: turning illustrations off and on again brings
        // the switch back still checked.
        QVERIFY(sheet.rewriteSwitch()->isChecked());
        sheet.rewriteSwitch()->click();
        QVERIFY(!m_model->imageRejectionRecoveryEnabled());
    }

    void noImageModelNote_data()
    {
        QTest::addColumn<bool>("illustrates");
        QTest::addColumn<bool>("shown");
        QTest::newRow("illustrated") << true << true;
        QTest::newRow("not illustrated") << false << false;
    }
    void noImageModelNote()
    {
        QFETCH(bool, illustrates);
        QFETCH(bool, shown);
        // Emptied before the sheet opens, so both rows start without an image model and only the
        // draft's illustration setting differs.
        m_model->offeredImageModels.clear();
        StorySetupDraft setup;
        setup.generatesImages = illustrates;
        m_model->setSetup(setup);
        StorySetupView &sheet = open();
        QCOMPARE(sheet.noImageModelNote()->isVisible(), shown);
        QCOMPARE(sheet.noImageModelNote()->text(),
                 u"No image model is ready. You can still play without illustrations."_s);
        // The note is shown in addition to the picker and does not replace it: the picker stays
        // while illustrations are on, even with nothing to choose.
        QCOMPARE(sheet.imagePicker()->picker()->isVisible(), illustrates);
    }

    void aRefusedBeginKeepsTheEntries()
    {
        m_model->setSetup(draft(u"Harbour"_s, u"Fog"_s, u"Custom"_s, u"wry"_s));
        StorySetupView &sheet = open();
        QVERIFY(!sheet.errorLabel()->isVisible());
        // Set only after the sheet is open and its error label has been seen hidden, so the label
        // can appear only as a result of the click.
        m_model->beginFailure = u"The story could not be saved."_s;
        sheet.beginButton()->click();
        QVERIFY(sheet.isVisible());
        QVERIFY(sheet.errorLabel()->isVisible());
        QCOMPARE(sheet.errorLabel()->text(), u"The story could not be saved."_s);
        QCOMPARE(sheet.titleField()->text(), u"Harbour"_s);
        QCOMPARE(sheet.customToneField()->text(), u"wry"_s);
        // Compares the whole draft too, since the fields could still show the entries after the
        // coordinator had lost them.
        QCOMPARE(m_model->setup(), draft(u"Harbour"_s, u"Fog"_s, u"Custom"_s, u"wry"_s));
    }

    void aLibraryPromptReplacesThePremise()
    {
        // Saved before the sheet opens, and under the story category, which is the one the sheet's
        // button must ask for.
        QVERIFY(m_prompts->savePrompt(u"Lighthouse"_s, u"A keeper hears knocking."_s, PromptLibraryCategory::story));
        m_model->setSetup(draft(u"T"_s, u"Old premise"_s));
        StorySetupView &sheet = open();
        PromptLibraryButton *button = sheet.promptLibraryButton();
        QVERIFY(button);
        QCOMPARE(button->category(), PromptLibraryCategory::story);
        button->setPresented(true);
        button->popover()->insert(m_prompts->promptsInCategory(PromptLibraryCategory::story).first().id);
        // The exact text shows that the prompt takes the place of the old premise and is not added
        // to it. The field must follow the draft as well.
        QCOMPARE(m_model->setup().premise, u"A keeper hears knocking."_s);
        QCOMPARE(sheet.premiseField()->toPlainText(), u"A keeper hears knocking."_s);
    }

    void choosingAModelGoesToTheCoordinator()
    {
        StorySetupView &sheet = open();
        // The name is read from the focus proxy because that widget receives the keyboard focus in
        // the picker's place, so it is the one a screen reader announces.
        QCOMPARE(sheet.narratorPicker()->focusProxy()->accessibleName(), u"Story narrator model"_s);
        QCOMPARE(sheet.imagePicker()->focusProxy()->accessibleName(), u"Story image model"_s);
        m_model->selectNarratorModel(ModelID(ProviderID::openAICompatible, u"narrator-1"_s));
        QCOMPARE(m_model->setup().textModelLabel, u"Narrator One"_s);
        // The only image model on offer is runware:100@1, so this identifier matches nothing. The
        // open sheet has to show the refusal although none of its own controls was used.
        m_model->selectImageModel(ModelID(ProviderID::runware, u"missing"_s));
        QCOMPARE(sheet.errorLabel()->text(),
                 u"This image model is unavailable. Choose an available model from the browser."_s);
    }

    // The reader's pair of pickers.

    void theScopeCaption_data()
    {
        // An empty optional means that the story gets no such key at all, which differs from
        // holding false.
        QTest::addColumn<std::optional<JSONValue>>("illustrates");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QString>("caption");
        const QString shorter = u"Model choices apply across Stories. Running work keeps its model."_s;
        const QString longer =
            u"Images are off for this story. Model choices apply across Stories; running work keeps its model."_s;
        QTest::newRow("no story") << std::optional<JSONValue>() << false << shorter;
        // Only a JSON false on the selected story gives the longer caption. A missing key, or the
        // text "false" in the last row, counts as illustrated.
        QTest::newRow("false") << std::optional(JSONValue(false)) << true << longer;
        QTest::newRow("true") << std::optional(JSONValue(true)) << true << shorter;
        QTest::newRow("missing") << std::optional<JSONValue>() << true << shorter;
        QTest::newRow("the text false") << std::optional(JSONValue(u"false"_s)) << true << shorter;
    }
    void theScopeCaption()
    {
        QFETCH(std::optional<JSONValue>, illustrates);
        QFETCH(bool, selected);
        QFETCH(QString, caption);
        StoryDocument story = fixtureStory(u"s"_s, u"S"_s, u"P"_s, u"Adventure"_s, 1);
        if (illustrates)
            story.extensions.insert(u"tessaryIllustrates"_s, *illustrates);
        // The library has to hold the story before it can be selected by its identifier, and the
        // controls are made last so that they start from that selection.
        m_model->setLibrary({story});
        if (selected)
            m_model->selectStory(u"s"_s);
        StoryModelControls controls(*m_model);
        QCOMPARE(controls.caption()->text(), caption);
    }

    void thePickersStackWhenNarrow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("sideBySide");
        QTest::newRow("narrow") << 200 << false;
        QTest::newRow("wide") << 1200 << true;
    }
    void thePickersStackWhenNarrow()
    {
        QFETCH(int, width);
        QFETCH(bool, sideBySide);
        // With no image model on offer the image column must still be there, in either
        // arrangement.
        m_model->offeredImageModels.clear();
        StoryModelControls controls(*m_model);
        controls.resize(width, 400);
        controls.show();
        // The geometry below is only meaningful once the window is up and its layout has run at
        // the requested width.
        QVERIFY(QTest::qWaitForWindowExposed(&controls));
        QCOMPARE(controls.isSideBySide(), sideBySide);
        QWidget *narrator = controls.narratorColumn();
        QWidget *image = controls.imageColumn();
        QVERIFY(image->isVisible());
        if (sideBySide) {
            QCOMPARE(narrator->geometry().top(), image->geometry().top());
            // QRect::right is the last column inside the rectangle, so one more is taken off to
            // get the gap. A narrator column at 0 and 592 wide has right() 591; with the image
            // column at 608 the gap is 608 - 591 - 1 = 16.
            QCOMPARE(image->geometry().left() - narrator->geometry().right() - 1, 16);
        } else {
            QCOMPARE(narrator->geometry().left(), image->geometry().left());
            // The same arithmetic downwards: a narrator column 100 high from 0 has bottom() 99,
            // and an image column at 112 leaves 12.
            QCOMPARE(image->geometry().top() - narrator->geometry().bottom() - 1, 12);
        }
        // The reader's pickers have object names of their own, apart from the story-setup ones in
        // the sheet, so a search by name tells the two pairs apart.
        auto *picker = controls.findChild<StoryModelPicker *>(u"story-reader-image-model"_s);
        QVERIFY(picker);
        QCOMPARE(controls.findChild<StoryModelPicker *>(u"story-reader-narrator-model"_s)->role(),
                 StoryModelRole::narrator);
    }
};

// Supplies main with a GUI application for the widgets. The moc output is included after it
// because a class with Q_OBJECT that is declared in a .cpp file needs its generated code in the
// same unit.
QTEST_MAIN(tst_StorySetupView)
#include "tst_StorySetupView.moc"
