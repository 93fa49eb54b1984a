/*
 * Builds the widgets with which a user picks a writing model, has it rewrite an image prompt, and
 * sees or undoes the outcome. The three widget classes share one ImageGenerationViewModel, which
 * they hold by reference, so it has to outlive them. They follow the same cycle: the constructor
 * makes the child widgets, connects the model's fieldChanged to refresh and runs refresh once.
 * Clicks go to the model, and refresh copies the model's state back into the widgets. Only the
 * open steer field and the writer menu's signature are remembered on the widget side.
 */
#include "ImagePromptWriterControls.h"

#include "AccessibleText.h"

#include "DetachedTask.h"
#include "ImageGenerationViewModel.h"
#include "ImageModelOrdering.h"
#include "FlowLayout.h"
#include "ImageWritingAidTexts.h"
#include "ProviderSettingsStore.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"
#include "WordWrapLabel.h"
#include "WrappingCheckBox.h"
#include "WrappingPushButton.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

using namespace ImageStudio;

WordWrapLabel *writerNote(QWidget *parent, const QString &objectName)
{
    auto *label = new WordWrapLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    // Plain text keeps Qt from reading markup in a message: a note containing "<b>" shows those
    // characters instead of turning bold.
    label->setTextFormat(Qt::PlainText);
    ScaledTextStyleFont::apply(*label, TextStyle::caption);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

SymbolLabel *writerSymbol(QWidget *parent, const QString &symbol)
{
    return new SymbolLabel(symbol, 16, parent);
}

// Both undo rows use this button with the same visible text, so the accessible name is what tells
// a screen reader user which change would be undone.
QPushButton *linkButton(const QString &objectName, const QString &accessibleName, QWidget *parent)
{
    auto *button = new QPushButton(u"Undo"_s, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(accessibleName);
    ScaledTextStyleFont::apply(*button, TextStyle::caption);
    // The link colour is put into the ButtonText role of a copy of the button's palette, because a
    // push button paints its title with that role.
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
    button->setPalette(palette);
    return button;
}

bool imageRejectionRecoveryOn(const ImageGenerationViewModel &model)
{
    return model.imageRejectionRecoveryEnabled();
}

} // namespace

ImagePromptWriterMenu::ImagePromptWriterMenu(ImageGenerationViewModel &model, QWidget *parent)
    : QToolButton(parent)
    , m_model(model)
{
    setObjectName(u"image-writer-menu"_s);
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setMaximumWidth(160);
    ScaledTextStyleFont::apply(*this, TextStyle::caption);
    // The menu has to exist before the first refresh, which reads a property from it and fills it.
    setMenu(new QMenu(this));
    connect(&m_model, &ImageGenerationViewModel::fieldChanged, this, &ImagePromptWriterMenu::refresh);
    refresh();
}

// Runs on every fieldChanged. The label, help texts and enabled state are set each time, before
// the early return below, because the signature doesn't cover all of them: a rewrite that starts
// changes only the enabled state and would otherwise be missed.
void ImagePromptWriterMenu::refresh()
{
    const QList<ModelDescriptor> &writers = m_model.promptWriterModels();
    setVisible(!writers.isEmpty());
    const std::optional<ModelDescriptor> writer = m_model.selectedPromptWriter();
    const QString label = writerMenuLabel(writer);
    // Eliding at 120 pixels leaves 40 of the button's maximum width of 160 for its padding and
    // menu arrow. The full name stays available through the accessible name.
    setText(fontMetrics().elidedText(label, Qt::ElideRight, 120));
    setToolTip(writerHelpText(writer));
    accessibleText::setName(*this, writerMenuAccessibleName(writer));
    accessibleText::setDescription(*this, writerHelpText(writer));
    setEnabled(!m_model.isEnhancingPrompt());

    // The menu is built again only when its choices or the checked one changed.
    QStringList signature;
    // One entry per writer, id and label joined by a tab, then the selected id or an empty string.
    // Writers a and b with b selected give "a<tab>A", "b<tab>B" and "b" on three lines, so a
    // renamed, reordered or newly selected writer changes the key.
    for (const ModelDescriptor &model : writers)
        signature << model.id.rawValue() + u'\t' + writingModelLabel(model);
    signature << (m_model.selectedPromptWriterID() ? m_model.selectedPromptWriterID()->rawValue() : QString());
    const QString key = signature.join(u'\n');
    // With no writers and no selection the key is empty and equals the property that was never
    // set, so the menu stays unbuilt. The button is hidden in that case anyway.
    if (menu()->property("signature").toString() == key)
        return;
    menu()->setProperty("signature", key);
    menu()->clear();
    menu()->addSection(u"Write with"_s);
    auto *group = new QActionGroup(menu());
    for (const ModelDescriptor &model : writers) {
        QAction *action = menu()->addAction(writingModelLabel(model));
        action->setCheckable(true);
        // Without a selected writer the comparison is false for each model, and no entry is
        // checked.
        action->setChecked(m_model.selectedPromptWriterID() == model.id);
        group->addAction(action);
        // The lambda keeps its own copy of the id, since the loop variable refers into the model's
        // list, which may have changed by the time the entry is clicked.
        const ModelID id = model.id;
        connect(action, &QAction::triggered, this, [this, id] { m_model.choosePromptWriter(id); });
    }
}

ImagePromptWriterControls::ImagePromptWriterControls(ImageGenerationViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(u"image-writer-controls"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_stop = new QPushButton(this);
    m_stop->setObjectName(u"image-rewrite-stop"_s);
    m_stop->setFlat(true);
    m_stop->setToolTip(u"Stop and keep the current prompt"_s);
    m_stop->setAccessibleName(u"Stop rewriting the prompt"_s);
    auto *stopRow = new QHBoxLayout(m_stop);
    stopRow->setContentsMargins(6, 2, 6, 2);
    stopRow->setSpacing(6);
    m_stopProgress = new QProgressBar(m_stop);
    // A range of 0 to 0 makes Qt draw a busy indicator without a percentage; no progress value is
    // ever set on it.
    m_stopProgress->setRange(0, 0);
    m_stopProgress->setTextVisible(false);
    m_stopProgress->setFixedSize(48, 8);
    m_stopText = new QLabel(m_stop);
    m_stopText->setTextFormat(Qt::PlainText);
    stopRow->addWidget(m_stopProgress);
    stopRow->addWidget(m_stopText);
    stopRow->addStretch(1);
    // A push button takes its size hint from its own title and icon, which are empty here, and not
    // from the layout placed inside it. The height therefore comes from the label: a hint of 16
    // pixels gives 24, of which the layout margins use 4.
    m_stop->setMinimumHeight(m_stopText->sizeHint().height() + 8);
    connect(m_stop, &QPushButton::clicked, this, [this] { m_model.cancelPromptRewrite(); });
    layout->addWidget(m_stop);

    m_rewriteBlock = new QWidget(this);
    auto *block = new QVBoxLayout(m_rewriteBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(8);
    // The three buttons flow onto a second line when the column is too narrow for them.
    auto *rowHolder = new QWidget(m_rewriteBlock);
    auto *row = new FlowLayout(rowHolder, 6, 6);
    const auto rewriteButton = [rowHolder, row](ImagePromptRewrite::Kind kind, const QString &objectName) {
        // At a large text size a title wraps instead of being cut.
        auto *button = new WrappingPushButton(rowHolder);
        // The symbol is looked up with an empty direction, because at this point only the kind of
        // rewrite is known.
        button->setIcon(symbolIcon(rewriteSymbol(ImagePromptRewrite{kind, {}})));
        button->setText(rewriteTitle(kind));
        button->setObjectName(objectName);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        button->setAccessibleName(rewriteTitle(kind) + u" prompt"_s);
        ScaledTextStyleFont::apply(*button, TextStyle::callout);
        row->addWidget(button);
        return button;
    };
    m_enhance = rewriteButton(ImagePromptRewrite::Kind::enhance, u"image-enhance"_s);
    m_remix = rewriteButton(ImagePromptRewrite::Kind::remix, u"image-remix"_s);
    m_steer = rewriteButton(ImagePromptRewrite::Kind::steer, u"image-steer"_s);
    connect(m_enhance, &QPushButton::clicked, this, [this] { m_model.rewritePrompt(ImagePromptRewrite::enhance()); });
    connect(m_remix, &QPushButton::clicked, this, [this] { m_model.rewritePrompt(ImagePromptRewrite::remix()); });
    // Steering needs a direction from the user, so this button goes through steer() instead of
    // asking the model for a rewrite straight away.
    connect(m_steer, &QPushButton::clicked, this, &ImagePromptWriterControls::steer);
    block->addWidget(rowHolder);

    m_steerField = new QLineEdit(m_rewriteBlock);
    m_steerField->setObjectName(u"image-steer-field"_s);
    m_steerField->setPlaceholderText(u"Steer toward"_s);
    m_steerField->setAccessibleName(u"Direction to steer the prompt"_s);
    m_steerField->setAccessibleDescription(u"Return applies this direction to the prompt"_s);
    m_steerField->setVisible(false);
    // textEdited fires only for the user's typing, not for setText. The text that refresh writes
    // into the field is thus not sent back to the model.
    connect(m_steerField, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_model.setPromptSteerDirection(text); });
    connect(m_steerField, &QLineEdit::returnPressed, this, [this] { m_model.steerPrompt(); });
    block->addWidget(m_steerField);
    layout->addWidget(m_rewriteBlock);

    m_retryStop = new QPushButton(u"Retry Stop Writer"_s, this);
    m_retryStop->setObjectName(u"image-retry-writer-stop"_s);
    m_retryStop->setToolTip(u"Retry confirmed cleanup of the local text writer before another local operation."_s);
    connect(m_retryStop, &QPushButton::clicked, this, [this] {
        ImageRejectionWriterStop *stop = &m_model.imageRecoveryStop();
        startDetached(stop->stop());
    });
    // The stop object reports its state through its own signals, so they are connected here in
    // addition to the model's fieldChanged.
    connect(&m_model.imageRecoveryStop(), &ImageRejectionWriterStop::pendingChanged, this,
            &ImagePromptWriterControls::refresh);
    connect(&m_model.imageRecoveryStop(), &ImageRejectionWriterStop::isRetryingChanged, this,
            &ImagePromptWriterControls::refresh);
    layout->addWidget(m_retryStop, 0, Qt::AlignLeft);

    m_rejectionSwitch = new WrappingCheckBox(u"Rewrite rejected image prompts"_s, this);
    m_rejectionSwitch->setObjectName(u"image-rejection-switch"_s);
    ScaledTextStyleFont::apply(*m_rejectionSwitch, TextStyle::caption);
    m_rejectionSwitch->setToolTip(
        u"For new batches, use the selected writer to remove or reframe policy-rejected text, then retry this image "
        u"model at most twice. Writer and image requests may cost money. Reference-image refusals are not retried."_s);
    m_rejectionSwitch->setAccessibleDescription(
        u"Off by default. Applies to new batches and uses the selected writer; requests may cost money."_s);
    // The switch holds no setting itself. Refresh runs after the write and puts the check mark
    // back to what the model reports, also when there is no settings store and nothing was
    // written.
    connect(m_rejectionSwitch, &QCheckBox::toggled, this, [this](bool on) {
        if (ProviderSettingsStore *settings = m_model.providerSettings())
            settings->setImageRejectionRecoveryEnabled(on);
        refresh();
    });
    if (ProviderSettingsStore *settings = m_model.providerSettings())
        connect(settings, &ProviderSettingsStore::imageRejectionRecoveryEnabledChanged, this,
                &ImagePromptWriterControls::refresh);
    layout->addWidget(m_rejectionSwitch);

    connect(&m_model, &ImageGenerationViewModel::fieldChanged, this, &ImagePromptWriterControls::refresh);
    // Refresh touches every child widget created above, so it can run only once all of them exist.
    refresh();
}

// Works in two ways. With a direction such as "at night" it starts the rewrite at once; with an
// empty one, or one made of spaces only, it opens the field and waits for input.
void ImagePromptWriterControls::steer()
{
    if (!m_model.promptSteerDirection().trimmed().isEmpty()) {
        m_model.steerPrompt();
        return;
    }
    m_steerComposerIsOpen = true;
    // Refresh shows the field and sets its enabled state from the model. That has to come before
    // setFocus, which does nothing on a disabled widget.
    refresh();
    m_steerField->setFocus(Qt::OtherFocusReason);
}

void ImagePromptWriterControls::refresh()
{
    const bool enhancing = m_model.isEnhancingPrompt();
    const bool hasWriters = !m_model.promptWriterModels().isEmpty();
    const std::optional<ModelDescriptor> writer = m_model.selectedPromptWriter();
    const std::optional<ModelDescriptor> target = m_model.selectedProviderModel();
    const bool canRewrite = m_model.canRewritePrompt();

    m_stop->setVisible(enhancing);
    if (enhancing)
        m_stopText->setText(rewriteProgressText(m_model.promptRewriteKind()));
    // The stop button and this block exclude each other: during a rewrite only the stop button
    // shows, otherwise only the block. With no writers and no rewrite running, neither shows. The
    // steer field lies inside the block and disappears with it, even while it counts as open.
    m_rewriteBlock->setVisible(!enhancing && hasWriters);
    const std::pair<QPushButton *, ImagePromptRewrite::Kind> buttons[] = {
        {m_enhance, ImagePromptRewrite::Kind::enhance},
        {m_remix, ImagePromptRewrite::Kind::remix},
        {m_steer, ImagePromptRewrite::Kind::steer}};
    for (const auto &[button, kind] : buttons) {
        button->setEnabled(canRewrite);
        const QString help = rewriteHelpText(kind, writer, target);
        button->setToolTip(help);
        accessibleText::setDescription(*button, help);
    }
    m_steerField->setVisible(m_steerComposerIsOpen);
    m_steerField->setEnabled(canRewrite);
    // The text is replaced only when it differs, because setText moves the cursor to the end.
    // Typing in the middle of a direction updates the model first, so both texts already match
    // when refresh runs and the cursor stays put.
    if (m_steerField->text() != m_model.promptSteerDirection())
        m_steerField->setText(m_model.promptSteerDirection());

    const ImageRejectionWriterStop &stop = m_model.imageRecoveryStop();
    // This button sits outside the rewrite block, so a pending stop can be retried even when no
    // writer is available or a rewrite is running.
    m_retryStop->setVisible(!stop.pending().isEmpty());
    m_retryStop->setEnabled(!stop.isRetrying());

    m_rejectionSwitch->setVisible(showsRejectionSwitch(m_model.selectedProviderModelID()));
    const bool on = imageRejectionRecoveryOn(m_model);
    if (m_rejectionSwitch->isChecked() != on) {
        // Without the blocker, setChecked would emit toggled, whose handler writes the setting
        // again and calls refresh from within refresh.
        const QSignalBlocker blocker(m_rejectionSwitch);
        m_rejectionSwitch->setChecked(on);
    }
    // Without a settings store a change could not be saved, so the switch is disabled whatever the
    // writer and the current value are.
    m_rejectionSwitch->setEnabled(m_model.providerSettings() && rejectionSwitchEnabled(writer.has_value(), on));
}

ImagePromptRewriteStatus::ImagePromptRewriteStatus(ImageGenerationViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(u"image-rewrite-status"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    m_localNote = writerNote(this, u"image-local-rewrite-note"_s);
    // This text never changes, so refresh only shows or hides the note.
    m_localNote->setText(localRewriteNote());
    layout->addWidget(m_localNote);

    m_errorRow = new QWidget(this);
    auto *errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->addWidget(writerSymbol(m_errorRow, u"exclamationmark.triangle"_s), 0, Qt::AlignTop);
    m_error = writerNote(m_errorRow, u"image-rewrite-error"_s);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    m_error->setPalette(red);
    // writerNote selected the placeholder role for the text. The red was stored under WindowText,
    // so the label has to be switched to that role or the colour would not be used.
    m_error->setForegroundRole(QPalette::WindowText);
    errorLayout->addWidget(m_error, 1);
    layout->addWidget(m_errorRow);

    m_undoRow = new QWidget(this);
    auto *undoLayout = new QHBoxLayout(m_undoRow);
    undoLayout->setContentsMargins(0, 0, 0, 0);
    undoLayout->setSpacing(8);
    m_undoSymbol = writerSymbol(m_undoRow, u"wand.and.stars"_s);
    undoLayout->addWidget(m_undoSymbol);
    m_undoNote = writerNote(m_undoRow, u"image-rewrite-note"_s);
    undoLayout->addWidget(m_undoNote, 1);
    QPushButton *undo = linkButton(u"image-rewrite-undo"_s, u"Undo the prompt change"_s, m_undoRow);
    connect(undo, &QPushButton::clicked, this, [this] { m_model.revertPromptEnhancement(); });
    undoLayout->addWidget(undo);
    layout->addWidget(m_undoRow);

    m_reuseRow = new QWidget(this);
    auto *reuseLayout = new QHBoxLayout(m_reuseRow);
    reuseLayout->setContentsMargins(0, 0, 0, 0);
    reuseLayout->setSpacing(8);
    reuseLayout->addWidget(writerSymbol(m_reuseRow, u"square.and.pencil"_s), 0, Qt::AlignTop);
    m_reuseNote = writerNote(m_reuseRow, u"image-reuse-note"_s);
    reuseLayout->addWidget(m_reuseNote, 1);
    QPushButton *undoReuse = linkButton(u"image-reuse-undo"_s, u"Undo reusing settings"_s, m_reuseRow);
    undoReuse->setAccessibleDescription(u"Restores the prompt and settings you had before"_s);
    connect(undoReuse, &QPushButton::clicked, this, [this] { m_model.undoReuse(); });
    reuseLayout->addWidget(undoReuse, 0, Qt::AlignTop);
    layout->addWidget(m_reuseRow);

    connect(&m_model, &ImageGenerationViewModel::fieldChanged, this, &ImagePromptRewriteStatus::refresh);
    refresh();
}

// Decides separately for each row whether it shows, then hides the whole widget when none does, so
// that it takes no space in the surrounding layout.
void ImagePromptRewriteStatus::refresh()
{
    m_localNote->setVisible(showsLocalRewriteNote(m_model.isGenerating(), m_model.selectedPromptWriter()));

    const std::optional<QString> &error = m_model.promptEnhancementError();
    const std::optional<QString> &note = m_model.promptEnhancementNote();
    m_errorRow->setVisible(error.has_value());
    if (error)
        m_error->setText(*error);
    // An error takes precedence: if a note and a revertible change exist while an error is set,
    // only the error row shows. Requiring the note here also makes it valid to dereference it
    // below.
    const bool undoable = !error && m_model.canRevertPromptEnhancement() && note;
    m_undoRow->setVisible(undoable);
    if (undoable) {
        m_undoNote->setText(*note);
        // The symbol follows the kind of the rewrite, replacing the wand set in the constructor.
        m_undoSymbol->setSymbol(rewriteSymbol(m_model.promptRewriteKind()));
    }

    // The note is part of the condition, so the text is read only when there is one.
    const bool reuse = m_model.canUndoReuse() && m_model.reuseUndoChangesForm() && m_model.reuseNote();
    m_reuseRow->setVisible(reuse);
    if (reuse)
        m_reuseNote->setText(*m_model.reuseNote());
    // isVisibleTo ignores whether this widget itself is hidden; isVisible would not. If everything
    // was hidden and only the local note is now wanted, isVisible would still return false and the
    // widget would never come back.
    setVisible(m_localNote->isVisibleTo(this) || error || undoable || reuse);
}

} // namespace tessary
