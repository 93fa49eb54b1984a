/*
 * Builds the set-up form once, then keeps its widgets in step with the draft the coordinator
 * holds. A user's edit to that draft goes through editSetup(), which reads the whole draft,
 * changes one field, writes it back and calls refresh(). The coordinator's changed signal calls
 * refresh() too, so one edit may cause more than one pass. refresh() copies model state into the
 * widgets, decides which rows show and whether Begin is enabled, and speaks a new error. This does
 * not loop, because the handlers listen to signals of user action or, for the premise, compare
 * with the model before writing.
 */
#include "StorySetupView.h"
#include "StorySheetErrorRow.h"

#include "AccessibilityAnnouncement.h"
#include "AccessibleText.h"
#include "PimbrelTheme.h"
#include "PlainTextFieldHeight.h"
#include "PromptLibraryButton.h"
#include "ScaledTextStyleFont.h"
#include "StoryModelControls.h"
#include "StoryWorkspaceCoordinating.h"
#include "WrappingCheckBox.h"
#include "WrappingPushButton.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QAbstractTextDocumentLayout>
#include <QEvent>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

QLabel *secondaryNote(const QString &text, const QString &name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ScaledTextStyleFont::apply(*label, TextStyle::caption);
    setSecondaryTextColor(label);
    return label;
}

} // namespace

// Each string is at once the text shown, the value stored in the draft's tone and the key
// refresh() looks up. The last one has to stay equal to explicitTone(), or choosing it would not
// show the explicit note.
const QStringList &StorySetupView::tonePresets()
{
    static const QStringList presets{u"Adventure"_s, u"Mystery"_s, u"Wonder"_s,
                                     u"Suspense"_s,  u"Comedy"_s,  u"Explicit (NSFW)"_s};
    return presets;
}

// A tone of "Custom" with the text " cozy gothic " gives "cozy gothic"; with only spaces it gives
// an empty string, which canBegin() refuses. A preset is returned as it stands, whatever custom
// text is still in the draft.
QString StorySetupView::effectiveTone(const StorySetupDraft &draft)
{
    return draft.tone == customTone() ? draft.customToneText.trimmed() : draft.tone;
}

// Trimming serves only the test: a title of two spaces counts as empty, while the draft keeps what
// was typed.
bool StorySetupView::canBegin(bool isIdle, const StorySetupDraft &draft)
{
    return isIdle && !draft.title.trimmed().isEmpty() && !draft.premise.trimmed().isEmpty()
           && !effectiveTone(draft).isEmpty();
}

// The closing refresh() uses nearly every widget without a null check, so it has to come after all
// of them are made; only the library button may be absent. startsDraft changes the heading and the
// window title, not the form.
StorySetupView::StorySetupView(StoryWorkspaceCoordinating &model, PromptLibraryStore *promptLibrary, bool startsDraft,
                               QWidget *parent)
    : QDialog(parent)
    , m_model(model)
    , m_startsDraft(startsDraft)
{
    setObjectName(u"story-setup-sheet"_s);
    const QString headingText = startsDraft ? u"Review story setup"_s : u"Create a Story"_s;
    setWindowTitle(headingText);
    setWindowModality(Qt::WindowModal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);

    m_heading = new QLabel(headingText, this);
    m_heading->setObjectName(u"story-setup-heading"_s);
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setWordWrap(true);
    ScaledTextStyleFont::apply(*m_heading, TextStyle::title2, QFont::Bold);
    layout->addWidget(m_heading);

    auto *form = new QFormLayout;
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const auto rowLabel = [this](const QString &text, QWidget *buddy) {
        auto *label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setBuddy(buddy);
        return label;
    };

    m_title = new QLineEdit(this);
    m_title->setObjectName(u"story-setup-title"_s);
    m_title->setAccessibleName(u"Title"_s);
    // textEdited is not emitted by setText(), so refresh() can fill the field without coming back
    // here. The edit may hold the text by reference because editSetup() runs it before returning.
    connect(m_title, &QLineEdit::textEdited, this,
            [this](const QString &text) { editSetup([&text](StorySetupDraft &draft) { draft.title = text; }); });
    form->addRow(rowLabel(u"Title"_s, m_title), m_title);

    auto *premiseRow = new QWidget(this);
    auto *premiseLayout = new QHBoxLayout(premiseRow);
    premiseLayout->setContentsMargins(0, 0, 0, 0);
    premiseLayout->setSpacing(6);
    m_premise = new QPlainTextEdit(premiseRow);
    m_premise->setObjectName(u"story-setup-premise"_s);
    m_premise->setAccessibleName(u"Premise"_s);
    m_premise->setTabChangesFocus(true);
    m_premise->setPlaceholderText(u"Premise"_s);
    // Its height follows its lines as they wrap and the text size as it changes.
    connect(m_premise->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &StorySetupView::fitPremiseHeight);
    // A plain text editor has no signal for user edits alone, so text set by refresh() arrives
    // here as well. It then equals the model's premise and the comparison stops it from being
    // written back.
    connect(m_premise, &QPlainTextEdit::textChanged, this, [this] {
        fitPremiseHeight();
        const QString text = m_premise->toPlainText();
        if (text != m_model.setup().premise)
            editSetup([&text](StorySetupDraft &draft) { draft.premise = text; });
    });
    premiseLayout->addWidget(m_premise, 1, Qt::AlignTop);
    if (promptLibrary) {
        // The button reads and writes the premise through the draft, not through the editor; the
        // refresh() inside editSetup() then puts the chosen text into the field.
        m_library = new PromptLibraryButton(
            *promptLibrary, PromptLibraryCategory::story,
            {[this] { return m_model.setup().premise; },
             [this](const QString &text) { editSetup([&text](StorySetupDraft &draft) { draft.premise = text; }); }},
            premiseRow);
        m_library->setObjectName(u"story-setup-prompt-library"_s);
        m_library->setFocusPolicy(Qt::TabFocus);
        premiseLayout->addWidget(m_library, 0, Qt::AlignTop);
    }
    form->addRow(rowLabel(u"Premise"_s, m_premise), premiseRow);

    m_tone = new QComboBox(this);
    m_tone->setObjectName(u"story-setup-tone"_s);
    m_tone->setAccessibleName(u"Tone"_s);
    for (const QString &preset : tonePresets())
        m_tone->addItem(preset, preset);
    // The separator takes an index of its own: the six presets are 0 to 5, the separator is 6 and
    // Custom is 7. That is why tones are found by item data and not by position in tonePresets().
    m_tone->insertSeparator(m_tone->count());
    m_tone->addItem(u"Custom…"_s, customTone());
    // activated reports only a choice made by the user, so setCurrentIndex() in refresh() does not
    // write the tone again.
    connect(m_tone, &QComboBox::activated, this, [this](int index) {
        const QString tone = m_tone->itemData(index).toString();
        editSetup([&tone](StorySetupDraft &draft) { draft.tone = tone; });
    });
    form->addRow(rowLabel(u"Tone"_s, m_tone), m_tone);

    m_customTone = new QLineEdit(this);
    m_customTone->setObjectName(u"story-setup-custom-tone"_s);
    m_customTone->setPlaceholderText(u"For example: cozy gothic romance"_s);
    m_customTone->setAccessibleName(u"Custom tone"_s);
    m_customTone->setAccessibleDescription(u"Describe the tone the narrator should use"_s);
    // The text is stored untrimmed. If it were trimmed here, refresh() would remove the space just
    // typed between two words.
    connect(m_customTone, &QLineEdit::textEdited, this, [this](const QString &text) {
        editSetup([&text](StorySetupDraft &draft) { draft.customToneText = text; });
    });
    m_customToneLabel = rowLabel(u"Custom tone"_s, m_customTone);
    form->addRow(m_customToneLabel, m_customTone);

    m_explicitNote =
        secondaryNote(u"Asks the text model for adult content. The selected model or provider may still refuse."_s,
                      u"story-setup-explicit-note"_s, this);
    form->addRow(m_explicitNote);

    m_narrator = new StoryModelPicker(m_model, StoryModelRole::narrator, this);
    m_narrator->setObjectName(u"story-setup-narrator-model"_s);
    form->addRow(rowLabel(u"Narrator model"_s, m_narrator), m_narrator);

    m_illustrate = new WrappingCheckBox(u"Illustrate scenes"_s, this);
    m_illustrate->setObjectName(u"story-setup-illustrate"_s);
    // clicked, unlike toggled, stays silent when refresh() calls setChecked().
    connect(m_illustrate, &QCheckBox::clicked, this,
            [this](bool on) { editSetup([on](StorySetupDraft &draft) { draft.generatesImages = on; }); });
    form->addRow(m_illustrate);

    m_image = new StoryModelPicker(m_model, StoryModelRole::image, this);
    m_image->setObjectName(u"story-setup-image-model"_s);
    m_imageLabel = rowLabel(u"Image model"_s, m_image);
    form->addRow(m_imageLabel, m_image);

    m_rewrite = new WrappingCheckBox(u"Rewrite rejected image prompts"_s, this);
    m_rewrite->setObjectName(u"story-setup-rewrite-rejected"_s);
    m_rewrite->setToolTip(u"Uses the selected story text model. Removes or reframes rejected text and retries the "
                          "same image model at most twice. Off by default; requests may cost money."_s);
    m_rewrite->setAccessibleDescription(m_rewrite->toolTip());
    // This setting is not part of the draft, so it goes straight to the coordinator and bypasses
    // editSetup().
    connect(m_rewrite, &QCheckBox::clicked, this, [this](bool on) { m_model.setImageRejectionRecoveryEnabled(on); });
    form->addRow(m_rewrite);

    m_noImageModel = secondaryNote(u"No image model is ready. You can still play without illustrations."_s,
                                   u"story-setup-no-image-model"_s, this);
    form->addRow(m_noImageModel);
    layout->addLayout(form);

    // Made without a parent because makeStorySheetErrorRow() puts it under the row.
    m_error = new QLabel;
    m_error->setObjectName(u"story-setup-error"_s);
    // The message arrives from the coordinator at run time; as plain text, angle brackets in it
    // are shown and not read as markup.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorRow = makeStorySheetErrorRow(m_error, this);
    layout->addWidget(m_errorRow);
    layout->addStretch(1);

    auto *buttons = new QHBoxLayout;
    m_cancel = new QPushButton(u"Cancel"_s, this);
    m_cancel->setObjectName(u"story-setup-cancel"_s);
    // An auto-default button becomes the dialog's default while it has the focus; turning this off
    // leaves Begin Story as the one that Return presses from a line field.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    m_begin = new QPushButton(u"Begin Story"_s, this);
    m_begin->setObjectName(u"story-setup-begin"_s);
    m_begin->setDefault(true);
    connect(m_begin, &QPushButton::clicked, this, &StorySetupView::begin);
    buttons->addWidget(m_begin);
    layout->addLayout(buttons);

    // The focus chain in screen order: the library button was made inside the premise row.
    QList<QWidget *> chain{m_title, m_premise};
    if (m_library)
        chain.append(m_library);
    // Rows that are hidden now stay in the chain: Qt passes over hidden widgets when Tab is
    // pressed, so the order need not be rebuilt when refresh() shows them.
    chain << m_tone << m_customTone << m_narrator << m_illustrate << m_image << m_rewrite << m_cancel << m_begin;
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);

    resize(560, 650);
    connect(&m_model, &StoryWorkspaceCoordinating::changed, this, &StorySetupView::refresh);
    refresh();
    fitPremiseHeight();
}

void StorySetupView::editSetup(const std::function<void(StorySetupDraft &)> &edit)
{
    // Starting from the coordinator's current draft, not from the widgets, keeps the fields this
    // edit does not touch.
    StorySetupDraft draft = m_model.setup();
    edit(draft);
    m_model.setSetup(draft);
    // A coordinator that does not signal the write still gets the form in step.
    refresh();
}

void StorySetupView::refresh()
{
    const StorySetupDraft draft = m_model.setup();
    // Fields are written only when they differ. Setting the same text again would move the cursor
    // to the end on each keystroke, so typing in the middle of a title would lose its place; for
    // the premise it would also clear the undo history.
    if (m_title->text() != draft.title)
        m_title->setText(draft.title);
    if (m_premise->toPlainText() != draft.premise)
        m_premise->setPlainText(draft.premise);
    if (m_library)
        m_library->textChanged();
    // A tone that is not in the list gives -1, which leaves the picker with no selection while the
    // draft keeps its value.
    const int toneIndex = m_tone->findData(draft.tone);
    if (m_tone->currentIndex() != toneIndex)
        m_tone->setCurrentIndex(toneIndex);
    if (m_customTone->text() != draft.customToneText)
        m_customTone->setText(draft.customToneText);

    // The form is not kept in a member, so it is looked up among the dialog's children. A row is
    // named by its field, and hiding it hides its label too.
    auto *form = findChild<QFormLayout *>();
    const bool custom = draft.tone == customTone();
    form->setRowVisible(m_customTone, custom);
    form->setRowVisible(m_explicitNote, draft.tone == explicitTone());
    m_illustrate->setChecked(draft.generatesImages);
    form->setRowVisible(m_image, draft.generatesImages);
    m_rewrite->setChecked(m_model.imageRejectionRecoveryEnabled());
    form->setRowVisible(m_rewrite, draft.generatesImages);
    form->setRowVisible(m_noImageModel, draft.generatesImages && m_model.imageModels().isEmpty());

    const std::optional<QString> error = m_model.errorMessage();
    m_errorRow->setVisible(error.has_value());
    if (error && m_error->text() != *error)
        m_error->setText(*error);
    // refresh() runs on every change, so an unchanged error is spoken once. One that is already
    // there while the sheet is being built is recorded below without being spoken, as the sheet is
    // not yet visible.
    if (error && *error != m_lastAnnouncedError && isVisible())
        AccessibilityAnnouncement::post(*this, *error);
    // With no error this becomes empty, so the same message is spoken again if it returns after
    // being cleared.
    m_lastAnnouncedError = error.value_or(QString());

    const bool beginnable = canBegin(m_model.isIdle(), draft);
    m_begin->setEnabled(beginnable);
    accessibleText::setDescription(*m_begin, beginnable ? QString() : u"Fill in a title, a premise and a tone first"_s);
}

void StorySetupView::fitPremiseHeight()
{
    // Grows from 3 to 7 lines with its text, then scrolls.
    fitPlainTextFieldHeight(*m_premise, 3, 7);
}

void StorySetupView::begin()
{
    // begin() can be called without the button, so the state is tested again here against the
    // coordinator's present draft.
    if (!canBegin(m_model.isIdle(), m_model.setup()))
        return;
    // On failure the sheet stays open, and refresh() shows whatever error the coordinator now
    // holds.
    if (m_model.beginStory())
        accept();
    else
        refresh();
}

void StorySetupView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // This focus reason does not select the title, as a Tab would, so the first key typed does not
    // replace a title already in the draft.
    m_title->setFocus(Qt::OtherFocusReason);
}

} // namespace tessary
