/*
 * Builds the message composer and keeps it in step with the chat view model, which holds the
 * draft, the attachments and the generation state. What the user types or picks goes into the
 * model; the model's change signals come back through refresh(), which derives the widgets' state
 * afresh from it. The single submit button is Send or Stop depending on whether a reply is being
 * generated, and the shortcuts press that button instead of acting on their own. Static functions
 * work out the send condition, the status line and the dictation owner from a model passed to
 * them.
 */
#include "Composer.h"

#include "AccessibilityAnnouncement.h"
#include "ImageGalleryLightbox.h"
#include "AppTextSizeModifier.h"
#include "ChatViewModel.h"
#include "ComposerDraftImageStrip.h"
#include "ComposerStatusLayout.h"
#include "PromptLibraryButton.h"
#include "ComposerSymbols.h"
#include "ComposerTextField.h"
#include "PimbrelTheme.h"
#include "ScaledTextStyleFont.h"
#include "SystemSecurityScopedResourceAccess.h"
#include "TessaryError.h"
#include "WordWrapLabel.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QToolButton>

#include <cmath>

namespace tessary {

namespace {

// The red of the Stop button.
const QColor stopTint(255, 59, 48);

// A wrapping label whose natural width is its text on one line, so a layout can tell whether
// the text fits unwrapped.
class NaturalWidthLabel : public WordWrapLabel {
public:
    // Plain text keeps the measured string and the drawn string the same; text taken for markup
    // would be drawn without its tags and the width in sizeHint() would no longer match.
    explicit NaturalWidthLabel(QWidget *parent)
        : WordWrapLabel(parent)
    {
        setTextFormat(Qt::PlainText);
    }

    // The width is the whole text on one line, rounded up with one pixel to spare so that
    // fractional glyph widths never force a wrap: an advance of 100.3 gives 102 before margins.
    // The height is then the one for that width.
    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        const int width = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1 + margins.left()
                          + margins.right() + 2 * margin();
        return {width, heightForWidth(width)};
    }
};

// The keyboard hint: wraps where the column is narrower than its line, but only between its
// parts ("Return to send ·" over "Alt+Return for newline"), never a word to a line.
class KeyboardHintLabel final : public NaturalWidthLabel {
public:
    using NaturalWidthLabel::NaturalWidthLabel;

    // The minimum width is the widest part between the dots, each measured with its trailing dot,
    // because that is how a wrapped line ends. A narrower minimum would let the layout squeeze the
    // label until single words wrap.
    QSize minimumSizeHint() const override
    {
        const QFontMetricsF metrics(font());
        qreal widest = 0;
        for (const QString &part : text().split(QStringLiteral(" \u00B7 ")))
            widest = std::max(widest, metrics.horizontalAdvance(part + QStringLiteral(" \u00B7")));
        const QMargins margins = contentsMargins();
        return {int(std::ceil(widest)) + 1 + margins.left() + margins.right() + 2 * margin(),
                NaturalWidthLabel::minimumSizeHint().height()};
    }
};

// The rounded field behind the editor row, outlined by a faint line.
class EditorRowFrame : public QWidget {
public:
    explicit EditorRowFrame(QWidget *parent)
        : QWidget(parent)
    {}

protected:
    // The rectangle is inset by half a pixel on each side so the 1 wide pen runs along pixel
    // centres: a 100 wide row is outlined from 0.5 to 99.5, and no part of the line is cut off at
    // the widget's edge.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor stroke = palette().color(QPalette::Text);
        stroke.setAlphaF(0.1);
        painter.setPen(QPen(stroke, 1));
        painter.setBrush(palette().color(QPalette::Window));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
};

// The colours are written with their alpha, which the disabled state needs: it is the same tint at
// 35 % opacity. The pressed state is the tint with its brightness divided by 1.2.
QString tintedButtonStyle(const QColor &tint)
{
    QColor disabled = tint;
    disabled.setAlphaF(0.35);
    const QColor pressed = tint.darker(120);
    return QStringLiteral("QToolButton { background-color: %1; border: none; border-radius: 6px; padding: 4px 9px; }"
                          "QToolButton:pressed { background-color: %2; }"
                          "QToolButton:disabled { background-color: %3; }")
        .arg(tint.name(QColor::HexArgb), pressed.name(QColor::HexArgb), disabled.name(QColor::HexArgb));
}

} // namespace

// Children are built first, then the model's signals are connected, and the first refresh comes
// last, since it touches nearly all of the widgets built here. The model is held by reference and
// has to outlive the composer.
Composer::Composer(ChatViewModel &model, ReferenceImageFileLoader referenceLoader, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_referenceLoader(std::move(referenceLoader))
{
    setObjectName(QStringLiteral("chat-composer"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    // Never taller than it needs, but as tall as its rows need at its width: a layout holds a
    // widget of a Maximum policy to its preferred height, whatever its rows wrap to.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    // The padded column, at most 900 wide, centred in the full width.
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_column = new QWidget(this);
    m_column->setMaximumWidth(maximumWidth);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The column has the only stretch factor, so it takes the full width until it reaches its
    // maximum; what remains is then shared by the two empty sides. At 1100 wide, a 900 column has
    // 100 on either side.
    outer->addStretch(0);
    outer->addWidget(m_column, 1);
    outer->addStretch(0);

    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(20, 14, 20, 14);
    m_columnLayout->setSpacing(8);
    // Height beyond the natural one stays above the content, which keeps to the bottom.
    m_columnLayout->addStretch(1);

    m_divider = new QFrame(m_column);
    m_divider->setObjectName(QStringLiteral("chat-composer-divider"));
    m_divider->setFrameShape(QFrame::HLine);
    m_divider->setFrameShadow(QFrame::Plain);
    setSecondaryTextColor(m_divider);
    m_columnLayout->addWidget(m_divider);

    m_images = new ComposerDraftImageStrip(m_column);
    m_columnLayout->addWidget(m_images);
    // The strip does not remove the image itself. It shows what the model holds, and refresh()
    // hands it the new list.
    connect(m_images, &ComposerDraftImageStrip::removeRequested, this,
            [this](const QUuid &id) { m_model.removeDraftAttachment(id); });
    connect(m_images, &ComposerDraftImageStrip::viewRequested, this, &Composer::showLightbox);

    // The editor row: attach, the field, send or stop, bottom-aligned.
    m_editorRow = new EditorRowFrame(m_column);
    m_editorRow->setObjectName(QStringLiteral("chat-composer-editor"));
    // The vertical Maximum policy keeps the row at its preferred height, so extra height goes to
    // the stretch at the top of the column instead of inflating the field.
    m_editorRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *row = new QHBoxLayout(m_editorRow);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);

    m_attach = new QToolButton(m_editorRow);
    m_attach->setObjectName(QStringLiteral("chat-composer-attach"));
    m_attach->setAutoRaise(true);
    m_attach->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_attach->setText(QStringLiteral("Attach image"));
    m_attach->setAccessibleName(QStringLiteral("Attach image"));
    m_attach->setAccessibleDescription(QStringLiteral("Attach a PNG, JPEG, or WebP image for vision models"));
    connect(m_attach, &QToolButton::clicked, this, &Composer::chooseAttachment);
    row->addWidget(m_attach, 0, Qt::AlignBottom);

    m_field = new ComposerTextField(m_editorRow);
    m_field->setPlaceholderText(QStringLiteral("Message Pimbrel"));
    m_field->setAccessibleName(QStringLiteral("Message Pimbrel"));
    m_field->setAccessibleDescription(QStringLiteral("Press Return to send. Press Alt+Return for a new line."));
    ScaledTextStyleFont::apply(*m_field, TextStyle::body);
    connect(m_field, &ComposerTextField::submitRequested, this, &Composer::submit);
    // Typing writes through to the model. The draftChanged that follows ends in
    // syncDraftFromModel(), which finds equal texts and stops, so the two do not chase each other.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] { m_model.setDraft(m_field->toPlainText()); });
    row->addWidget(m_field, 1, Qt::AlignBottom);

    m_submit = new QToolButton(m_editorRow);
    m_submit->setObjectName(QStringLiteral("chat-composer-submit"));
    m_submit->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The app shell's layout-frame registry finds the button under this name.
    m_submit->setProperty("workspaceLayoutFrame", QStringLiteral("chat-submit"));
    // The branch follows m_showsStop, the kind of button last drawn, so a click does what the
    // button says. Sending has no check of its own here: refreshSubmitButton() keeps the button
    // disabled while canSubmit() is false.
    connect(m_submit, &QToolButton::clicked, this, [this] {
        if (m_showsStop)
            m_model.cancelGeneration();
        else
            m_model.send();
    });
    row->addWidget(m_submit, 0, Qt::AlignBottom);
    m_columnLayout->addWidget(m_editorRow);

    // The status row: checkbox, where the model runs, the keyboard hint.
    auto *statusRow = new QWidget(m_column);
    statusRow->setObjectName(QStringLiteral("chat-composer-status-row"));
    m_statusLayout = new ComposerStatusLayout(statusRow);
    m_extendedThinking = new QCheckBox(QStringLiteral("Extended thinking"), statusRow);
    m_extendedThinking->setObjectName(QStringLiteral("chat-composer-extended-thinking"));
    m_extendedThinking->setAccessibleDescription(
        QStringLiteral("Asks supporting providers for deeper reasoning when available"));
    ScaledTextStyleFont::apply(*m_extendedThinking, TextStyle::caption2);
    setSecondaryTextColor(m_extendedThinking);
    // User toggles go to the model; refresh() sets the box from the model with signals blocked, so
    // this runs for real toggles.
    connect(m_extendedThinking, &QCheckBox::toggled, this,
            [this](bool checked) { m_model.setRequestExtendedThinking(checked); });
    m_status = new NaturalWidthLabel(statusRow);
    m_status->setObjectName(QStringLiteral("chat-composer-provider-status"));
    ScaledTextStyleFont::apply(*m_status, TextStyle::caption2);
    setSecondaryTextColor(m_status);
    // Wraps where the composer is narrower than the line (large text beside the research column).
    m_hint = new KeyboardHintLabel(statusRow);
    m_hint->setText(QStringLiteral("Return to send \u00B7 Alt+Return for newline"));
    m_hint->setObjectName(QStringLiteral("chat-composer-hint"));
    ScaledTextStyleFont::apply(*m_hint, TextStyle::caption2);
    setSecondaryTextColor(m_hint);
    m_statusLayout->addWidget(m_extendedThinking);
    m_statusLayout->addWidget(m_status);
    m_statusLayout->addWidget(m_hint);
    m_columnLayout->addWidget(statusRow);

    // Qt treats the main Return key and the keypad's Enter as different keys, so sending needs a
    // shortcut for each.
    m_sendShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    m_sendEnterShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
    m_stopShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period), this);
    // Window context lets the shortcuts work wherever the focus is in the window, not just inside
    // the composer.
    for (QShortcut *shortcut : {m_sendShortcut, m_sendEnterShortcut, m_stopShortcut})
        shortcut->setContext(Qt::WindowShortcut);
    connect(m_sendShortcut, &QShortcut::activated, this, &Composer::pressSendShortcut);
    connect(m_sendEnterShortcut, &QShortcut::activated, this, &Composer::pressSendShortcut);
    connect(m_stopShortcut, &QShortcut::activated, this, &Composer::pressStopShortcut);

    // One handler serves these signals because refresh() reads the current state from the model
    // instead of relying on what the signal carries. Several signals for one change, in whatever
    // order, end in the same result.
    const auto update = [this] { refresh(); };
    connect(&m_model, &ChatViewModel::isGeneratingChanged, this, update);
    connect(&m_model, &ChatViewModel::isStoppingChanged, this, update);
    connect(&m_model, &ChatViewModel::canRetryStopChanged, this, update);
    connect(&m_model, &ChatViewModel::draftAttachmentsChanged, this, update);
    connect(&m_model, &ChatViewModel::providerModelsChanged, this, update);
    connect(&m_model, &ChatViewModel::providerAvailabilityChanged, this, update);
    connect(&m_model, &ChatViewModel::selectedProviderModelIDChanged, this, update);
    connect(&m_model, &ChatViewModel::selectedModelChanged, this, update);
    connect(&m_model, &ChatViewModel::requestExtendedThinkingChanged, this, update);
    connect(&m_model, &ChatViewModel::activeConversationIDChanged, this, update);
    connect(&m_model, &ChatViewModel::savedConversationStateChanged, this, update);
    // Of what refresh() updates, only the submit button depends on the draft's text, so a
    // keystroke skips the rest. The field is synced as well, for drafts set from elsewhere, such
    // as the prompt library.
    connect(&m_model, &ChatViewModel::draftChanged, this, [this] {
        syncDraftFromModel();
        refreshSubmitButton();
    });

    // Signals report later changes only, so the state the model already has is pulled in once
    // here.
    syncDraftFromModel();
    updateSymbolSizes();
    refresh();
}

// Delegates with a file loader limited to maximumReferenceBytes per image. The availability is set
// in the body, when the widgets exist, because setting it may call refresh().
Composer::Composer(ChatViewModel &model, bool stackIsAvailable, QWidget *parent)
    : Composer(model,
               ReferenceImageFileLoader(std::make_shared<SystemSecurityScopedResourceAccess>(), maximumReferenceBytes),
               parent)
{
    setStackIsAvailable(stackIsAvailable);
}

Composer::~Composer() = default;

void Composer::setStackIsAvailable(bool available)
{
    if (m_stackIsAvailable == available)
        return;
    m_stackIsAvailable = available;
    refresh();
}

// Takes over the widget by making it a child of the column; passing null just removes the present
// one. The replaced widget is deleted once control is back in the event loop, so a call that
// started from one of its own signals can still finish. Passing the same widget again changes
// nothing.
void Composer::setDictationControls(QWidget *controls)
{
    if (m_dictationControls == controls)
        return;
    if (m_dictationControls) {
        m_columnLayout->removeWidget(m_dictationControls);
        m_dictationControls->deleteLater();
    }
    m_dictationControls = controls;
    if (controls) {
        // Right below the divider.
        controls->setParent(m_column);
        m_columnLayout->insertWidget(m_columnLayout->indexOf(m_divider) + 1, controls);
        // Changing a widget's parent hides it, so it has to be shown again.
        controls->show();
    }
}

// The dictation state enters canSubmit() and nothing else that refresh() computes, so updating the
// submit button is enough.
void Composer::setDictationState(DictationState state)
{
    if (m_dictationState == state)
        return;
    m_dictationState = state;
    refreshSubmitButton();
}

// Joins conversation, model, saved-state flag and generating flag into one key. Without a
// conversation, and with no saved state or reply under way, it reads "new|", the model's name,
// then "|false|false". A change in any of the four parts gives a different key, which
// updateOwner() reports.
QString Composer::dictationOwner(const ChatViewModel &model)
{
    const std::optional<QUuid> &conversation = model.activeConversationID();
    const QString conversationPart =
        conversation ? conversation->toString(QUuid::WithoutBraces).toUpper() : QStringLiteral("new");
    const std::optional<ModelID> &providerModel = model.selectedProviderModelID();
    const QString modelPart = providerModel ? providerModel->rawValue() : model.selectedModel();
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    return conversationPart + u'|' + modelPart + u'|' + flag(model.savedConversationState().has_value()) + u'|'
           + flag(model.isGenerating());
}

QString Composer::dictationOwner() const
{
    return dictationOwner(m_model);
}

// Dictation must be idle, the model must be ready and selected, and there must be something to
// send. A draft of blanks and newlines counts as empty: alone it gives false, but with one
// attached image the result is true.
bool Composer::canSubmit(const ChatViewModel &model, DictationState dictation, bool stackIsAvailable)
{
    if (dictation != DictationState::idle)
        return false;
    // A cloud model is ready as it is; anything else needs the local runtime.
    const std::optional<ModelDescriptor> descriptor = model.selectedModelDescriptor();
    // The test is simply "not localKelvo", so a compatible server on this computer also counts as
    // cloud here and does not need the stack. Without a descriptor the result is false and the
    // stack decides.
    const bool cloud = descriptor && descriptor->id.providerID() != ProviderID::localKelvo;
    const bool ready = cloud || stackIsAvailable;
    if (!ready)
        return false;
    if (!model.hasSelectedModel())
        return false;
    if (!model.draft().trimmed().isEmpty())
        return true;
    return !model.draftAttachments().isEmpty();
}

bool Composer::canSubmit() const
{
    return canSubmit(m_model, m_dictationState, m_stackIsAvailable);
}

bool Composer::offersExtendedThinking(const std::optional<ModelDescriptor> &descriptor)
{
    // Offered exactly where the session will ask for it.
    return descriptor && ChatViewModel::supportsExtendedThinking(*descriptor);
}

// The first matching case wins. A known reason for unavailability comes before everything else;
// providers other than localKelvo return their own line early, so the offline text at the end can
// replace the line only for localKelvo or for no descriptor at all.
QString Composer::providerStatus(const ChatViewModel &model, bool stackIsAvailable)
{
    const std::optional<QString> reason = model.selectedModelUnavailableReason();
    const std::optional<ModelID> &selected = model.selectedProviderModelID();
    // Both values are needed: the reason gives the text and the selected identifier gives the
    // provider's name.
    if (reason && selected)
        return displayName(selected->providerID()) + QStringLiteral(" unavailable: ") + *reason;

    const std::optional<ModelDescriptor> descriptor = model.selectedModelDescriptor();
    QString base;
    if (!descriptor) {
        base = QStringLiteral("Private and local");
    } else if (descriptor->id.providerID() == ProviderID::openAICompatible
               && descriptor->routingPolicy == ModelRoutingPolicy::local) {
        // The user's own server on this computer: nothing leaves it, and the bridge plays no part.
        return QStringLiteral("Runs locally on this computer");
    } else if (descriptor->id.providerID() != ProviderID::localKelvo) {
        const QString name = displayName(descriptor->id.providerID());
        // A fallback catalog gets its own line, so the user knows the list of models may be out of
        // date until it is refreshed.
        if (descriptor->provenance == CatalogProvenance::fallback)
            return QStringLiteral("Using ") + name + QStringLiteral(" offline catalog \u00B7 refresh when online");
        return QStringLiteral("Using ") + name + QStringLiteral(" \u00B7 API key stays in keyring");
    } else {
        base = QStringLiteral("Runs locally on this computer");
    }
    return stackIsAvailable ? base : QStringLiteral("Kelvo is offline");
}

// Return in the field arrives here whatever the button's state, so the condition is checked again
// before sending.
void Composer::submit()
{
    if (canSubmit())
        m_model.send();
}

void Composer::focusField()
{
    m_field->setFocus(Qt::OtherFocusReason);
}

// The chooser opens without blocking, and its result arrives in the finished handler below. While
// one is open, m_chooser makes further clicks do nothing.
void Composer::chooseAttachment()
{
    if (m_chooser)
        return;
    auto *chooser = new QFileDialog(this, QString(), QString(), QStringLiteral("Images (*.png *.jpg *.jpeg *.webp)"));
    chooser->setObjectName(QStringLiteral("chat-composer-file-chooser"));
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setWindowModality(Qt::WindowModal);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    // The selection is read while the dialog still exists, and m_chooser is cleared before the
    // import so a new chooser can be opened. Cancelling gives an empty list, which
    // importAttachment() ignores silently.
    connect(chooser, &QFileDialog::finished, this, [this, chooser](int result) {
        const QStringList files = result == QDialog::Accepted ? chooser->selectedFiles() : QStringList();
        m_chooser = nullptr;
        importAttachment(files);
    });
    m_chooser = chooser;
    chooser->open();
}

// Takes the first file of the list. Success and failure are both announced, since a screen reader
// user would not otherwise notice the change in the strip.
void Composer::importAttachment(const QStringList &files)
{
    if (files.isEmpty())
        return;
    // The images of one draft share a budget of maximumDraftBytes. With 3,000,000 bytes already
    // attached, the loader is given that maximum less 3,000,000 as the limit for the new one.
    qint64 used = 0;
    for (const ChatImageAttachment &attachment : m_model.draftAttachments())
        used += attachment.data.size();
    ImageReference image;
    try {
        image = m_referenceLoader.load(files.first(), maximumDraftBytes - used);
    } catch (...) {
        // Whatever the loader throws is turned into the model's error message here, because an
        // exception must not travel on through Qt's signal delivery.
        const QString description = errorMessage(std::current_exception());
        m_model.setErrorMessage(description);
        announce(QStringLiteral("Image was not attached. ") + description);
        return;
    }
    // The model has the last word: a file that loaded can still be refused, and the announcement
    // follows its answer.
    const bool added = m_model.addDraftAttachment(image.data, image.mimeType);
    announce(added ? QStringLiteral("Image attached") : QStringLiteral("Image was not attached"));
}

// Data that does not decode as an image opens nothing, and since this is tested first, a lightbox
// already open stays. Otherwise the new one replaces it.
void Composer::showLightbox(const ChatImageAttachment &attachment)
{
    if (QImage::fromData(attachment.data).isNull())
        return;
    if (m_lightbox)
        m_lightbox->close();
    // The one image alone, with nothing to reuse or remove.
    GeneratedImage image;
    image.id = attachment.id;
    image.data = attachment.data;
    image.mimeType = attachment.mimeType;
    m_lightbox = ImageGalleryLightbox::openSingleImage(*this, image, QStringLiteral("Attached image"),
                                                       QStringLiteral("chat-composer-lightbox"));
}

void Composer::announce(const QString &text)
{
    AccessibilityAnnouncement::post(*this, text);
    Q_EMIT announced(text);
}

// Pressing the button, not calling the model, keeps shortcut and click on one path. While the
// button shows Stop this does nothing, so the send keys cannot cancel a reply.
void Composer::pressSendShortcut()
{
    if (!m_showsStop && m_submit->isEnabled())
        m_submit->click();
}

// The counterpart for Stop: it has no effect while the button shows Send, or while a stop is under
// way and the button is disabled.
void Composer::pressStopShortcut()
{
    if (m_showsStop && m_submit->isEnabled())
        m_submit->click();
}

// Takes effect once; later calls return at once and keep the first library. The button reads and
// writes the draft through the model, so an inserted prompt reaches the field by way of
// draftChanged and syncDraftFromModel().
void Composer::setPromptLibrary(PromptLibraryStore &library)
{
    if (m_promptLibrary)
        return;
    m_promptLibrary = new PromptLibraryButton(
        library, PromptLibraryCategory::chat,
        {[this] { return m_model.draft(); }, [this](const QString &text) { m_model.setDraft(text); }}, m_editorRow);
    m_promptLibrary->setFocusPolicy(Qt::TabFocus);
    static_cast<QHBoxLayout *>(m_editorRow->layout())->insertWidget(0, m_promptLibrary, 0, Qt::AlignBottom);
    setTabOrder(m_promptLibrary, m_attach);
    connect(&m_model, &ChatViewModel::draftChanged, m_promptLibrary, &PromptLibraryButton::textChanged);
    // The new button missed the sizing done at construction, so it gets its icon size now.
    updateSymbolSizes();
}

// Equal texts return early, which matters while typing: setting the text again would throw away
// the cursor position and the undo history. When the text does differ, signals are blocked so it
// is not written back to the model, and the cursor goes to the end because setPlainText() leaves
// it at the start.
void Composer::syncDraftFromModel()
{
    if (m_field->toPlainText() == m_model.draft())
        return;
    const QSignalBlocker blocker(m_field);
    m_field->setPlainText(m_model.draft());
    m_field->moveCursor(QTextCursor::End);
}

// May be called at any time and repeatedly, as it copies the model's state into the widgets
// without changing the model.
void Composer::refresh()
{
    const std::optional<ModelDescriptor> descriptor = m_model.selectedModelDescriptor();

    // The attach button is hidden unless the selected model accepts images. Where it shows, it is
    // disabled during a reply and once the draft holds maximumDraftImages; with one fewer it is
    // enabled again.
    m_attach->setVisible(descriptor && descriptor->capabilities.contains(ModelCapability::vision));
    m_attach->setEnabled(!m_model.isGenerating() && m_model.draftAttachments().size() < maximumDraftImages);

    m_images->setAttachments(m_model.draftAttachments());

    const bool offered = offersExtendedThinking(descriptor);
    m_extendedThinking->setVisible(offered);
    {
        // Without the blocker, setChecked() would emit toggled and send the model's own value back
        // to it.
        const QSignalBlocker blocker(m_extendedThinking);
        m_extendedThinking->setChecked(m_model.requestExtendedThinking());
    }
    const QString status = providerStatus(m_model, m_stackIsAvailable);
    if (m_status->text() != status) {
        m_status->setText(status);
        // A new text has a new natural width, so the row must be measured and arranged again.
        m_statusLayout->invalidate();
    }

    refreshSubmitButton();
    // Comes last, so listeners to dictationOwnerChanged find the widgets already up to date.
    updateOwner();
}

void Composer::refreshSubmitButton()
{
    const bool generating = m_model.isGenerating();
    // An empty style sheet marks the first run, when the Send look must be applied although the
    // kind has not changed. After that, style and icon are replaced only on a switch between Send
    // and Stop, not on each keystroke.
    const bool changedKind = m_showsStop != generating || m_submit->styleSheet().isEmpty();
    m_showsStop = generating;
    if (generating) {
        const bool retry = m_model.canRetryStop();
        const bool stopping = m_model.isStopping();
        // A possible retry takes precedence over a stop in progress, in the text and in the
        // accessible name alike.
        m_submit->setText(retry      ? QStringLiteral("Retry Stop")
                          : stopping ? QStringLiteral("Stopping\u2026")
                                     : QStringLiteral("Stop"));
        m_submit->setAccessibleName(retry      ? QStringLiteral("Retry Stop")
                                    : stopping ? QStringLiteral("Stopping")
                                               : QStringLiteral("Stop"));
        // Disabled only while stopping with no retry on offer: stopping alone gives false,
        // stopping with retry gives true, and a plain running reply gives true.
        m_submit->setEnabled(!(stopping && !retry));
    } else {
        m_submit->setText(QStringLiteral("Send"));
        m_submit->setAccessibleName(QStringLiteral("Send"));
        m_submit->setEnabled(canSubmit());
    }
    if (changedKind) {
        m_submit->setStyleSheet(tintedButtonStyle(generating ? stopTint : PimbrelTheme::accent()));
        m_submit->setIcon(
            composerSymbol(generating ? ComposerSymbol::stopFill : ComposerSymbol::arrowUp, QColor(Qt::white)));
    }
}

// Emits only when the key differs from the last one, which is stored first so that a listener
// calling back in does not trigger it again. The emission during construction has no outside
// listeners yet; they get the starting value from dictationOwner().
void Composer::updateOwner()
{
    const QString owner = dictationOwner();
    if (owner == m_owner)
        return;
    m_owner = owner;
    Q_EMIT dictationOwnerChanged(owner);
}

// Sizes follow the text: a body font of 15 pixels gives a 15 pixel submit glyph and 19 pixels for
// the attach and library buttons. The attach icon is drawn anew as well, because its colour comes
// from the palette.
void Composer::updateSymbolSizes()
{
    // The glyphs are as tall as the body text at the window's text size.
    const int side = ScaledTextStyleFont::font(TextStyle::body, AppTextSizeModifier::textScale(*this)).pixelSize();
    m_submit->setIconSize(QSize(side, side));
    m_attach->setIconSize(QSize(side + 4, side + 4));
    m_attach->setIcon(composerSymbol(ComposerSymbol::photoOnRectangle, palette().color(QPalette::PlaceholderText)));
    if (m_promptLibrary)
        m_promptLibrary->setIconSize(QSize(side + 4, side + 4));
}

void Composer::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Setting up the composer changes its palette before its buttons exist.
    if (!m_submit)
        return;
    // A new parent can mean another window with another text scale, so it counts here just like a
    // change of font or palette.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ParentChange
        || event->type() == QEvent::PaletteChange)
        updateSymbolSizes();
}

} // namespace tessary
