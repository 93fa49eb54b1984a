/*
 * Builds the chat pane: a stack holding either the transcript or an empty state, above a
 * height-capped area with the error banner and the composer. Model signals lead to
 * showActiveConversation, which picks the page and hands the transcript its messages; during a
 * streamed reply conversationChanged defers that call to a single-shot frame timer. Layout and
 * resize events lead to updateControlsHeight and layoutChips, which write only values that differ,
 * since each write can cause another layout pass. Text scale, model choice and the speak action
 * are kept as members, so existing rows are updated in place and makeRow gives later rows the same
 * state.
 */
#include "ChatView.h"

#include "AccessibilityAnnouncement.h"
#include "AppTextSizeModifier.h"
#include "ArtifactChipSource.h"
#include "ArtifactRendererClassification.h"
#include "ChatViewModel.h"
#include "Composer.h"
#include "MessageRow.h"
#include "PimbrelAvatar.h"
#include "PimbrelTheme.h"
#include "ReadableMessageText.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"
#include "ToolMessageRow.h"
#include "TranscriptView.h"
#include "WordWrapLabel.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>

#include <cmath>

namespace tessary {

namespace {

// Plain text format keeps a "<" or "&" in the text from being read as markup. The optional weight
// is passed on as it is, so without one the text style decides.
QLabel *styledLabel(const QString &text, TextStyle style, QWidget *parent,
                    std::optional<QFont::Weight> weight = std::nullopt)
{
    auto *label = new WordWrapLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignHCenter);
    ScaledTextStyleFont::apply(*label, style, weight);
    return label;
}

// A scroll area whose content, once it has one, is as wide as the area; the content's height
// follows its width.
QScrollArea *verticalScrollArea(QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // An auto-filled viewport would cover the background that ChatView paints in paintEvent.
    area->viewport()->setAutoFillBackground(false);
    return area;
}

// The controls area: as tall as it is told, but free to shrink, so its height never becomes a
// minimum height of the window.
class ControlsScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    // Returning early on an equal height ends a loop: updateGeometry causes a layout pass, whose
    // events call updateControlsHeight, which comes back here with the same number and stops.
    void setTargetHeight(int height)
    {
        if (height == m_targetHeight)
            return;
        m_targetHeight = height;
        setMaximumHeight(height);
        updateGeometry();
    }
    int targetHeight() const { return m_targetHeight; }
    // The constructor gives the area a vertical policy of Maximum, which makes this hint the upper
    // bound in the parent layout. With the minimum hint of 0 below, the layout may choose any
    // height from 0 to the target.
    QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), m_targetHeight}; }
    QSize minimumSizeHint() const override { return {QScrollArea::minimumSizeHint().width(), 0}; }

private:
    int m_targetHeight = 0;
};

// Setting an alignment invalidates the layout even when nothing changes, and this runs on
// every layout request: an unconditional set would re-post the request for ever.
void setAlignmentOnce(QLayout &layout, QWidget *widget, Qt::Alignment alignment)
{
    // A widget that is not in the layout gives index -1, for which itemAt returns null, so the
    // call then does nothing.
    const int index = layout.indexOf(widget);
    if (QLayoutItem *item = layout.itemAt(index); item && item->alignment() != alignment)
        layout.setAlignment(widget, alignment);
}

} // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// and references to its entries stay valid.
const QList<ChatView::Suggestion> &ChatView::suggestions()
{
    static const QList<Suggestion> list{
        {QStringLiteral("Summarize a topic"), QStringLiteral("text.page")},
        {QStringLiteral("Compare sources"), QStringLiteral("arrow.left.arrow.right")},
        {QStringLiteral("Plan my research"), QStringLiteral("checklist")},
    };
    return list;
}

QString ChatView::announcementText(const QString &errorMessage)
{
    return QStringLiteral("Generation error. ") + errorMessage;
}

// The order matters: the chip source exists before any row is made, since makeRow dereferences it,
// and the empty state, the controls and the frame timer exist before the closing calls, which read
// the model's present state once because the signals tell only of later changes.
ChatView::ChatView(ChatViewModel &model, bool stackIsAvailable, std::function<void()> onSetUpLocalRuntime,
                   QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_stackIsAvailable(stackIsAvailable)
    , m_onSetUpLocalRuntime(std::move(onSetUpLocalRuntime))
{
    setObjectName(QStringLiteral("workspace-detail-chat"));
    setAccessibleName(QStringLiteral("Chat"));
    // The chips show the active conversation's visible artifacts with their classified labels;
    // opening the inspector sets the flag the inspector column follows.
    m_chipSource = new ArtifactChipSource(
        [](const ResearchArtifact &artifact) {
            const auto label = ArtifactRendererRegistry().classify(artifact).summaryLabel();
            return ArtifactChipSource::Summary{label.title, label.symbol};
        },
        [this](bool presented) {
            // The inspector flag belongs to a conversation, so without an active one there is
            // nothing to set.
            if (const std::optional<QUuid> active = m_model.activeConversationID())
                m_model.setInspectorPresented(*active, true, presented);
        },
        this);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_upper = new QStackedWidget(this);
    m_transcript = new TranscriptView(m_upper);
    m_transcript->setRowFactory(
        [this](const ChatMessage &message, bool isStreaming, QWidget *parent) {
            return makeRow(message, isStreaming, parent);
        },
        [this](QWidget *row, const ChatMessage &message, bool isStreaming) { updateRow(row, message, isStreaming); });
    m_transcript->setAccessibleName(QStringLiteral("Messages"));
    m_upper->addWidget(m_transcript);
    m_emptyScroll = verticalScrollArea(m_upper);
    m_emptyScroll->setFocusPolicy(Qt::NoFocus);
    // Placed in its area when first shown: with a conversation to show, the first frame needs
    // neither its layout nor its fonts.
    m_emptyState = buildEmptyState();
    // buildEmptyState returns a widget without a parent. Until showActiveConversation places it,
    // this parent owns it, so it is deleted with the view even if it is never shown.
    m_emptyState->setParent(m_emptyScroll);
    m_emptyState->hide();
    m_upper->addWidget(m_emptyScroll);
    // The stretch of 1 against 0 for the controls gives the stack all the height that the controls
    // do not take.
    root->addWidget(m_upper, 1);

    m_controls = buildControls();
    m_controlsScroll = new ControlsScrollArea(this);
    m_controlsScroll->setWidget(m_controls);
    m_controlsScroll->setWidgetResizable(true);
    m_controlsScroll->setFrameShape(QFrame::NoFrame);
    m_controlsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_controlsScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_controlsScroll->viewport()->setAutoFillBackground(false);
    // This has to come after setWidget, which turns the content's automatic background fill on;
    // set earlier, it would be undone.
    m_controls->setAutoFillBackground(false);
    m_controlsScroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    m_controlsScroll->setObjectName(QStringLiteral("chat-composer-scroll"));
    m_controlsScroll->setAccessibleName(QStringLiteral("Message composer"));
    // Its banner and composer hold the Tab stops; the area itself is not one.
    m_controlsScroll->setFocusPolicy(Qt::NoFocus);
    // The controls change height on their own, for example when the banner appears or its text
    // wraps, and the event filter is how the area around them learns of it.
    m_controls->installEventFilter(this);
    // Rests at the bottom: when the controls grow past the cap, the newest part stays visible.
    connect(m_controlsScroll->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int maximum) { m_controlsScroll->verticalScrollBar()->setValue(maximum); });
    root->addWidget(m_controlsScroll, 0);

    // Following is turned on again before the other conversation is handed over. The connections
    // below, for changes within a conversation, leave it as it is.
    connect(&m_model, &ChatViewModel::activeConversationIDChanged, this, [this] {
        m_transcript->setFollowing(true);
        showActiveConversation();
    });
    connect(&m_model, &ChatViewModel::conversationsChanged, this, &ChatView::showActiveConversation);
    connect(&m_model, &ChatViewModel::conversationChanged, this, &ChatView::conversationChanged);
    const auto feedChips = [this] {
        // Only when the cards changed: a reply's every token changes its conversation.
        const ChatConversation *active = m_model.activeConversation();
        const QList<ResearchArtifact> artifacts = active ? active->artifacts : QList<ResearchArtifact>();
        // Equal data pointer and size mean the same implicitly shared list, so no artifact is
        // compared. That holds because m_fedArtifacts keeps its own reference: the buffer cannot
        // be freed and reused, and a change to the conversation's list has to detach into a new
        // buffer. The first call always passes on its list, as nothing has been fed yet.
        if (m_fedArtifacts && artifacts.constData() == m_fedArtifacts->constData()
            && artifacts.size() == m_fedArtifacts->size())
            return;
        m_fedArtifacts = artifacts;
        m_chipSource->setVisibleArtifacts(undismissedArtifacts(artifacts));
    };
    connect(&m_model, &ChatViewModel::activeConversationIDChanged, this, feedChips);
    connect(&m_model, &ChatViewModel::conversationChanged, this, [this, feedChips](const QUuid &id) {
        if (m_model.activeConversationID() == id)
            feedChips();
    });
    feedChips();
    // Started only by conversationChanged and stopped by showActiveConversation, so at most one
    // deferred update is pending.
    m_frameUpdate = new QTimer(this);
    m_frameUpdate->setSingleShot(true);
    m_frameUpdate->setTimerType(Qt::PreciseTimer);
    connect(m_frameUpdate, &QTimer::timeout, this, &ChatView::showActiveConversation);
    connect(&m_model, &ChatViewModel::isGeneratingChanged, this, [this] {
        // The last text of the reply goes in while it still streams, as the message's own text.
        if (m_frameUpdate->isActive() || !m_model.isGenerating())
            showActiveConversation();
        // The transcript leaves its generating state only after the last text has gone in above.
        // The announcement comes last in this slot, and reads the error state to stay silent after
        // a failure.
        m_transcript->setGenerating(m_model.isGenerating());
        updateBanner();
        updateCanChooseModel();
        announceFinishedReply();
    });
    connect(&m_model, &ChatViewModel::errorMessageChanged, this, &ChatView::updateBanner);
    connect(&m_model, &ChatViewModel::loadAnywayMessageChanged, this, &ChatView::updateBanner);
    for (auto signal : {&ChatViewModel::providerModelsChanged, &ChatViewModel::providerAvailabilityChanged})
        connect(&m_model, signal, this, &ChatView::updateCanChooseModel);

    m_transcript->setGenerating(m_model.isGenerating());
    // Taken from the model, so that a reply already streaming when the view is made is still
    // announced when it ends.
    m_wasGenerating = m_model.isGenerating();
    m_canChooseModel = m_model.canChooseModel();
    showActiveConversation();
    updateBanner();
    updateOfflineNotice();
}

ChatView::~ChatView() = default;

// Also fills the members that layoutChips and updateOfflineNotice use: the notice, the chip
// container, its layout and the buttons. It must therefore run before either of them. The equal
// stretches at the top and bottom keep the contents vertically centred.
QWidget *ChatView::buildEmptyState()
{
    auto *state = new QWidget;
    state->setObjectName(QStringLiteral("chat-empty-state"));
    auto *layout = new QVBoxLayout(state);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(22);
    layout->addStretch(1);

    layout->addWidget(new PimbrelAvatar(76, state), 0, Qt::AlignHCenter);

    auto *greeting = new QVBoxLayout;
    greeting->setSpacing(8);
    QLabel *heading =
        styledLabel(QStringLiteral("What would you like to explore?"), TextStyle::title2, state, QFont::Bold);
    heading->setObjectName(QStringLiteral("chat-empty-heading"));
    greeting->addWidget(heading);
    QLabel *line = styledLabel(QStringLiteral("Choose a local model or connect a provider for this conversation."),
                               TextStyle::body, state);
    setSecondaryTextColor(line);
    greeting->addWidget(line);
    layout->addLayout(greeting);

    m_offlineNotice = new QWidget(state);
    m_offlineNotice->setObjectName(QStringLiteral("chat-offline-notice"));
    auto *notice = new QVBoxLayout(m_offlineNotice);
    notice->setContentsMargins(24, 0, 24, 0);
    notice->setSpacing(8);
    QLabel *offline =
        styledLabel(QStringLiteral("Kelvo is offline. Set up the local runtime to chat without cloud keys."),
                    TextStyle::callout, m_offlineNotice);
    setSecondaryTextColor(offline);
    notice->addWidget(offline);
    auto *setUp = new QPushButton(QStringLiteral("Set Up Local Runtime"), m_offlineNotice);
    setUp->setObjectName(QStringLiteral("chat-set-up-local-runtime"));
    setUp->setDefault(true);
    setUp->setAccessibleDescription(
        QStringLiteral("Installs Ollama if needed, pulls a default model, and starts Kelvo"));
    ScaledTextStyleFont::apply(*setUp, TextStyle::body);
    // The action is tested at the click because it may be empty; calling an empty std::function
    // throws.
    connect(setUp, &QPushButton::clicked, this, [this] {
        if (m_onSetUpLocalRuntime)
            m_onSetUpLocalRuntime();
    });
    notice->addWidget(setUp, 0, Qt::AlignHCenter);
    layout->addWidget(m_offlineNotice);

    m_chips = new QWidget(state);
    m_chips->setObjectName(QStringLiteral("chat-suggestion-chips"));
    m_chipsLayout = new QBoxLayout(QBoxLayout::LeftToRight, m_chips);
    m_chipsLayout->setContentsMargins(0, 0, 0, 0);
    m_chipsLayout->setSpacing(10);
    for (const Suggestion &suggestion : suggestions()) {
        auto *chip = new QPushButton(symbolIcon(suggestion.symbol), suggestion.title, m_chips);
        chip->setObjectName(QStringLiteral("chat-suggestion"));
        chip->setAutoDefault(false);
        ScaledTextStyleFont::apply(*chip, TextStyle::body);
        // A fixed size policy holds each chip at its size hint, which is what lets layoutChips
        // work out the width of the row by adding up the hints.
        chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(chip, &QPushButton::clicked, this, [this, title = suggestion.title] { putIntoDraft(title); });
        m_chipButtons.append(chip);
        m_chipsLayout->addWidget(chip);
    }
    layout->addWidget(m_chips, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    state->installEventFilter(this);
    return state;
}

QWidget *ChatView::buildControls()
{
    auto *controls = new QWidget;
    controls->setObjectName(QStringLiteral("chat-controls"));
    auto *layout = new QVBoxLayout(controls);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The banner is built complete, and updateBanner then shows or hides it as a whole, so its two
    // buttons need setting only while there is an error.
    m_banner = new QWidget(controls);
    m_banner->setObjectName(QStringLiteral("chat-error-banner"));
    auto *banner = new QHBoxLayout(m_banner);
    banner->setContentsMargins(20, 8, 20, 0);
    banner->setSpacing(10);
    m_errorIcon = new QLabel(m_banner);
    m_errorIcon->setAccessibleName(QString());
    banner->addWidget(m_errorIcon, 0, Qt::AlignTop);
    m_errorLabel = new QLabel(m_banner);
    m_errorLabel->setObjectName(QStringLiteral("chat-error-text"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    // A Tab stop, so the error can be found and read again from the keyboard.
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_errorLabel->setFocusPolicy(Qt::StrongFocus);
    ScaledTextStyleFont::apply(*m_errorLabel, TextStyle::caption);
    QPalette red = m_errorLabel->palette();
    red.setColor(QPalette::WindowText, QColor(0xff, 0x3b, 0x30));
    m_errorLabel->setPalette(red);
    banner->addWidget(m_errorLabel, 1, Qt::AlignTop);
    m_loadAnyway = new QPushButton(QStringLiteral("Load Anyway"), m_banner);
    m_loadAnyway->setObjectName(QStringLiteral("chat-load-anyway"));
    m_loadAnyway->setAutoDefault(false);
    m_loadAnyway->setAccessibleDescription(
        QStringLiteral("Sends the last prompt again and loads the model past the memory budget"));
    ScaledTextStyleFont::apply(*m_loadAnyway, TextStyle::caption);
    connect(m_loadAnyway, &QPushButton::clicked, this, [this] {
        // The state may have moved on since the banner was drawn.
        if (m_model.canLoadAnyway())
            m_model.retry(true);
    });
    banner->addWidget(m_loadAnyway, 0, Qt::AlignTop);
    m_retry = new QPushButton(QStringLiteral("Retry"), m_banner);
    m_retry->setObjectName(QStringLiteral("chat-retry"));
    m_retry->setAutoDefault(false);
    m_retry->setAccessibleName(QStringLiteral("Retry last message"));
    m_retry->setAccessibleDescription(QStringLiteral("Sends the last prompt again"));
    ScaledTextStyleFont::apply(*m_retry, TextStyle::caption);
    // The same model call as Load Anyway makes, with false for its argument.
    connect(m_retry, &QPushButton::clicked, this, [this] { m_model.retry(false); });
    banner->addWidget(m_retry, 0, Qt::AlignTop);
    layout->addWidget(m_banner);

    m_composer = new Composer(m_model, m_stackIsAvailable, controls);
    layout->addWidget(m_composer);
    return controls;
}

// A tool message gets a ToolMessageRow and every other role a MessageRow. The current scale and
// model choice are set here because applyTextScale and updateCanChooseModel reach only the rows
// that exist when they run.
QWidget *ChatView::makeRow(const ChatMessage &message, bool isStreaming, QWidget *parent)
{
    if (message.role == ChatMessage::Role::tool) {
        auto *row = new ToolMessageRow(message, *m_chipSource, parent);
        row->setTextScale(m_textScale);
        return row;
    }
    auto *row = new MessageRow(message, isStreaming, parent, m_transcript->streamingText(message.id));
    row->setTextScale(m_textScale);
    row->setCanChooseModel(m_canChooseModel);
    // The model is asked again at the click; the flag given to the row is only as recent as the
    // last signal.
    row->setOnChooseModel([this] {
        if (m_model.canChooseModel())
            m_model.setModelPickerPresented(true);
    });
    row->setOnSuggestion([this](const QString &text) { putIntoDraft(text); });
    // The row's text is asked for when the action runs, not when the row is made, so a row whose
    // message has since been updated is not spoken from an old copy.
    if (m_onSpeak)
        row->setOnSpeak([this, row] { m_onSpeak(row->text()); });
    return row;
}

// Rows read m_onSpeak through the view when they are used, so it is replaced first. Clearing it
// also clears the action of every existing row; otherwise a row could call an empty std::function.
// Rows made later are handled in makeRow.
void ChatView::setOnSpeak(std::function<void(const QString &content)> action)
{
    m_onSpeak = std::move(action);
    for (MessageRow *row : m_transcript->findChildren<MessageRow *>()) {
        if (m_onSpeak)
            row->setOnSpeak([this, row] { m_onSpeak(row->text()); });
        else
            row->setOnSpeak({});
    }
}

// The row keeps the class makeRow gave it; the casts find which one it is, and a widget of neither
// class is left alone.
void ChatView::updateRow(QWidget *row, const ChatMessage &message, bool isStreaming)
{
    if (auto *messageRow = qobject_cast<MessageRow *>(row))
        messageRow->setMessage(message, isStreaming, m_transcript->streamingText(message.id));
    else if (auto *toolRow = qobject_cast<ToolMessageRow *>(row))
        toolRow->setMessage(message);
}

// A suggestion only fills the draft and puts the cursor in the composer; nothing is sent from
// here.
void ChatView::putIntoDraft(const QString &text)
{
    m_model.setDraft(text);
    m_composer->focusField();
}

bool ChatView::isShowingTranscript() const
{
    return m_upper->currentWidget() == m_transcript;
}

// Safe to call at any time for a full refresh. Stopping the timer first drops a pending frame
// update, which this call makes needless. A conversation without messages and no conversation at
// all both lead to the empty state.
void ChatView::showActiveConversation()
{
    m_frameUpdate->stop();
    const ChatConversation *active = m_model.activeConversation();
    if (active && !active->messages.isEmpty()) {
        // The streaming reply is shown from the text it grows in, so no copy of it is kept.
        std::optional<StreamingReplyText> streaming;
        // A reply can be streaming into another conversation than the one shown, so generating
        // alone is not enough: the ids must match before its text is used.
        if (m_model.isGenerating() && m_model.activeResponseConversationID() == active->id)
            streaming = m_model.streamingReplyText();
        m_transcript->setConversation(active->id, active->messages, std::move(streaming));
        m_upper->setCurrentWidget(m_transcript);
    } else {
        // A long list the transcript still prepares, or holds, is not laid out behind the
        // empty state: a new conversation made as a long history comes in takes nothing of it.
        if (m_transcript->isPreparing() || !m_transcript->messages().isEmpty())
            m_transcript->setConversation(active ? active->id : QUuid(), {});
        // Runs once, on the first showing. setWidget moves the state under the area's viewport,
        // shows it and turns its automatic fill on, which is why the fill is switched off after
        // it.
        if (!m_emptyScroll->widget()) {
            m_emptyScroll->setWidget(m_emptyState);
            m_emptyState->setAutoFillBackground(false);
        }
        m_upper->setCurrentWidget(m_emptyScroll);
    }
    const QString title = navigationTitle();
    // This function runs on every streamed frame, so the signal is sent only when the title
    // differs from the last one sent.
    if (title != m_title) {
        m_title = title;
        Q_EMIT navigationTitleChanged(title);
    }
}

void ChatView::conversationChanged(const QUuid &id)
{
    if (m_model.activeConversationID() != id)
        return;
    // A streamed reply changes the conversation with every token: the transcript takes it once
    // a frame. It reads the reply from the text the view model grows, so taking it copies
    // nothing however long the reply is.
    if (m_model.isGenerating() && m_transcript->conversationID() == id && isShowingTranscript()) {
        // A running timer is not restarted: tokens that arrive faster than frames would otherwise
        // keep pushing the update back.
        if (!m_frameUpdate->isActive()) {
            const QScreen *screen = this->screen();
            // No screen, or a reported rate below 1, counts as 60 Hz. At 60 Hz the wait is 1000 /
            // 60 = 16.7, rounded to 17 ms; at 144 Hz it is 6.9, rounded to 7 ms.
            const qreal rate = screen && screen->refreshRate() >= 1 ? screen->refreshRate() : 60;
            m_frameUpdate->start(std::max(1, int(std::lround(1000.0 / rate))));
        }
        return;
    }
    showActiveConversation();
}

QString ChatView::navigationTitle() const
{
    const ChatConversation *active = m_model.activeConversation();
    return active ? active->title : QStringLiteral("New Conversation");
}

// Runs on changes of the error, the load-anyway message and the generating state, so it often sees
// an error it has already shown.
void ChatView::updateBanner()
{
    const std::optional<QString> &error = m_model.errorMessage();
    m_banner->setVisible(error.has_value());
    if (error) {
        m_errorLabel->setText(*error);
        m_errorLabel->setAccessibleName(*error);
        m_loadAnyway->setVisible(m_model.canLoadAnyway());
        m_retry->setVisible(m_model.canRetry());
    }
    // Each new error text is spoken once; clearing it says nothing.
    if (error && error != m_announcedError) {
        AccessibilityAnnouncement::post(*this, announcementText(*error));
        Q_EMIT announced(announcementText(*error));
    }
    // Stored even when there is no error, so clearing forgets the old text. The same error set
    // twice in a row is spoken once; set, cleared and set again, it is spoken twice.
    m_announcedError = error;
}

QString ChatView::finishedReplyAnnouncement(const ChatMessage &reply)
{
    return ReadableMessageText::entry(reply, announcedReplyCharacters);
}

void ChatView::announceFinishedReply()
{
    // The exchange comes before every return, so the stored state follows each change and only a
    // step from generating to not generating gets past the check below.
    const bool wasGenerating = std::exchange(m_wasGenerating, m_model.isGenerating());
    // A reply that failed is told by its error; one that ended without text says nothing.
    if (!wasGenerating || m_model.isGenerating() || m_model.errorMessage())
        return;
    const ChatConversation *active = m_model.activeConversation();
    if (!active || active->messages.isEmpty())
        return;
    const ChatMessage &reply = active->messages.last();
    if (reply.role != ChatMessage::Role::assistant || QStringView(reply.content).trimmed().isEmpty())
        return;
    const QString announcement = finishedReplyAnnouncement(reply);
    AccessibilityAnnouncement::post(*this, announcement);
    Q_EMIT announced(announcement);
}

void ChatView::setStackIsAvailable(bool available)
{
    if (available == m_stackIsAvailable)
        return;
    m_stackIsAvailable = available;
    m_composer->setStackIsAvailable(available);
    updateOfflineNotice();
}

// The notice is of use only with its button, so it needs both a missing stack and an action to
// run.
void ChatView::updateOfflineNotice()
{
    m_offlineNotice->setVisible(!m_stackIsAvailable && m_onSetUpLocalRuntime != nullptr);
}

void ChatView::updateCanChooseModel()
{
    // Read once and handed to every row alike.
    m_canChooseModel = m_model.canChooseModel();
    // A tool row, or a null from rowWidget, casts to null and is skipped.
    for (const ChatMessage &message : m_transcript->messages())
        if (auto *row = qobject_cast<MessageRow *>(m_transcript->rowWidget(message.id)))
            row->setCanChooseModel(m_canChooseModel);
}

// The layout's own direction is the only record of the arrangement; layoutChips is what changes
// it.
bool ChatView::chipsInRow() const
{
    return m_chipsLayout->direction() == QBoxLayout::LeftToRight;
}

// Runs on layout requests of the empty state, so each change below is made only when the value
// differs.
void ChatView::layoutChips()
{
    int rowWidth = 0;
    for (QPushButton *chip : std::as_const(m_chipButtons))
        rowWidth += chip->sizeHint().width();
    // Three chips of 150, 140 and 160 with a spacing of 10 need 450 + 2 * 10 = 470. With margins
    // of 40 on each side, a viewport of 600 offers 520 and they stay in a row; one of 540 offers
    // 460 and they become a column.
    rowWidth += int(m_chipButtons.size() - 1) * m_chipsLayout->spacing();
    const QMargins margins = m_emptyState->layout()->contentsMargins();
    // The viewport is measured, not the empty state: the area never makes its content narrower
    // than its minimum, and a row of fixed chips sets that minimum, so the state's own width would
    // seem to fit a row that is cut off.
    const int offered = m_emptyScroll->viewport()->width() - margins.left() - margins.right();
    const bool fits = rowWidth <= offered;
    const auto direction = fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (m_chipsLayout->direction() != direction)
        m_chipsLayout->setDirection(direction);
    // A row is centred; a column sits at the leading edge.
    setAlignmentOnce(*m_emptyState->layout(), m_chips, fits ? Qt::AlignHCenter : Qt::AlignLeading);
    for (QPushButton *chip : std::as_const(m_chipButtons))
        setAlignmentOnce(*m_chipsLayout, chip, fits ? Qt::AlignVCenter : Qt::AlignLeading);
}

// Gives the controls the height they need, up to a share of the view's height. With a cap of 300,
// contents of 180 get 180 and no scroll bar, while contents of 420 get 300 and scroll.
void ChatView::updateControlsHeight()
{
    // Measured at the area's whole width: below the cap there is no scroll bar to make room for.
    const int width = m_controlsScroll->width();
    // The height the scroll area gives its contents: never below their minimum, which can
    // exceed their height for the width (a word-wrapped banner, the composer's own minimum).
    QLayout *layout = m_controls->layout();
    const int natural =
        std::max(layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : m_controls->sizeHint().height(),
                 m_controls->minimumSizeHint().height());
    const int cap = int(std::floor(height() * controlsShare));
    // A scroll bar only once the cap cuts the contents; one shown "as needed" below the cap
    // narrows the contents, which then need more height, and flickers.
    const bool capped = natural > cap;
    const Qt::ScrollBarPolicy policy = capped ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    if (m_controlsScroll->verticalScrollBarPolicy() != policy)
        m_controlsScroll->setVerticalScrollBarPolicy(policy);
    // The cast holds because the constructor creates this object as a ControlsScrollArea.
    static_cast<ControlsScrollArea *>(m_controlsScroll)->setTargetHeight(std::max(0, std::min(natural, cap)));
}

double ChatView::textScale() const
{
    return AppTextSizeModifier::textScale(*this);
}

// Reaches the rows that exist now; later ones take m_textScale in makeRow, so it is stored before
// the loop.
void ChatView::applyTextScale(double scale)
{
    if (scale == m_textScale)
        return;
    m_textScale = scale;
    for (const ChatMessage &message : m_transcript->messages()) {
        QWidget *row = m_transcript->rowWidget(message.id);
        if (auto *messageRow = qobject_cast<MessageRow *>(row))
            messageRow->setTextScale(scale);
        else if (auto *toolRow = qobject_cast<ToolMessageRow *>(row))
            toolRow->setTextScale(scale);
    }
    // The chips' widths depend on their font, so whether they fit in a row is worked out again.
    layoutChips();
}

// A filter sees an event before the watched widget does, so the controls have not laid themselves
// out yet; the zero timer measures them once control is back in the event loop. Several queued
// calls do no harm, since an unchanged height is ignored. The event itself is passed on.
bool ChatView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_controls && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        QTimer::singleShot(0, this, &ChatView::updateControlsHeight);
    if (watched == m_emptyState && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        layoutChips();
    return QWidget::eventFilter(watched, event);
}

void ChatView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The cap is a share of this view's height and the chips depend on its width, so a resize can
    // change both.
    updateControlsHeight();
    layoutChips();
}

void ChatView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A view can be shown many times; the unique connection keeps repeated shows from adding
    // further calls. The scale is applied below even without a modifier, and covers changes made
    // while no connection existed.
    if (auto *modifier = AppTextSizeModifier::find(*this))
        connect(modifier, &AppTextSizeModifier::textScaleChanged, this, &ChatView::applyTextScale,
                Qt::UniqueConnection);
    applyTextScale(textScale());
    updateControlsHeight();
    // The composer takes the focus on the first showing only, so coming back to the view does not
    // move it.
    if (!m_appeared) {
        m_appeared = true;
        m_composer->focusField();
    }
}

void ChatView::paintEvent(QPaintEvent *)
{
    // The text background at 35 % over the window colour, mixed here: an opaque fill is a plain
    // copy, where a translucent one is blended, on Qt's painting threads, at every repaint.
    QPainter painter(this);
    painter.fillRect(rect(), mixedColor(palette().color(QPalette::Window), palette().color(QPalette::Base), 0.35f));
}

} // namespace tessary
