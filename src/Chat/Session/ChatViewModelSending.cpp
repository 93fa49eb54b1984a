// Sending a turn: the checks before anything changes, the request history with its pinned
// references, the turn's tools, and the start of the generation task.
#include "ChatViewModel.h"

#include "ChatViewModelShared.h"
#include "ConversationTitles.h"
#include "InferenceError.h"
#include "PinnedReference.h"
#include "ToolExecutor.h"
#include "trimmedHistory.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

const QString noProviderReadyError = u"No enabled chat provider is ready. Check provider credentials in Settings."_s;
const QString messageTooLongError = u"The message exceeds the 256 KB request limit."_s;
const QString visionRefusalError =
    u"The selected model does not support image attachments. Choose a vision-capable model or remove the images."_s;
const QString historyTooLargeError =
    u"The message is too large to send. Shorten it or remove some images, then try again."_s;
const QString imageOnlyContent = u"Describe this image."_s;
const QString excerptMarker = u"\n[Excerpt truncated]"_s;

// These two run without a remote executor, so turnToolExecutor keeps them when there is none.
bool isLocalTool(const QString &id)
{
    return id == u"calculate" || id == u"get_time";
}

} // namespace

void ChatViewModel::send()
{
    const QString text = m_draft.trimmed();
    const QList<ChatImageAttachment> images = m_draftAttachments;
    if (validateSubmission(text, images))
        submit(text, images, true, false);
}

// Refuses before anything is changed. Empty input and a running turn are refused silently; the
// other refusals set the error line. It is called again for a deferred submission, since the state
// may have changed during the wait.
bool ChatViewModel::validateSubmission(const QString &text, const QList<ChatImageAttachment> &images)
{
    if (text.isEmpty() && images.isEmpty())
        return false;
    if (m_isGenerating || refusedWhileHeld())
        return false;
    // Measured in UTF-8 bytes, not characters: "é" counts as two.
    if (text.toUtf8().size() > maximumMessageBytes) {
        setErrorMessage(messageTooLongError);
        return false;
    }
    if (!hasSelectedModel()) {
        // Without a registry the backend simply has no model. With one, a chosen model that cannot
        // be used is told apart from no choice at all.
        if (!m_providerRegistry)
            setErrorMessage(InferenceError::noModels().message());
        else
            setErrorMessage(m_selectedProviderModelID ? chatViewModel::modelUnavailableError : noProviderReadyError);
        return false;
    }
    if (!images.isEmpty()) {
        const std::optional<ModelDescriptor> descriptor = selectedModelDescriptor();
        if (!descriptor || !descriptor->capabilities.contains(ModelCapability::vision)) {
            setErrorMessage(visionRefusalError);
            return false;
        }
    }
    return true;
}

// The caller must have validated the input, because the direct path goes straight to startTurn.
// The deferred path captures text and images by value, as the caller's references may be gone when
// it runs.
void ChatViewModel::submit(const QString &text, const QList<ChatImageAttachment> &images, bool clearDraft,
                           bool loadAnyway)
{
    // The turn's history is the whole conversation: it starts once the rest is in, checked
    // again then (an earlier one may be running), and clears the draft only if it still holds
    // what was sent.
    const bool deferred = deferUntilLoaded([this, text, images, clearDraft, loadAnyway] {
        if (m_closing || !validateSubmission(text, images))
            return;
        const bool draftIsTheMessage = m_draft.trimmed() == text && m_draftAttachments == images;
        startTurn(text, images, clearDraft && draftIsTheMessage, loadAnyway, std::nullopt);
    });
    if (!deferred)
        startTurn(text, images, clearDraft, loadAnyway, std::nullopt);
}

// Builds what the model is sent: the messages without empty replies, then the pinned references
// fitted to a budget, then the trimming. Trimming comes last so that the reference block counts
// towards the limits too.
QList<ChatMessage> ChatViewModel::requestHistory(const ChatConversation &conversation) const
{
    QList<ChatMessage> messages;
    messages.reserve(conversation.messages.size() + 1);
    for (const ChatMessage &message : conversation.messages) {
        if (!isEmptyReply(message))
            messages.append(message);
    }
    const std::optional<ModelDescriptor> descriptor = selectedModelDescriptor();
    const qint64 budget = pinnedReferenceBudget(descriptor ? descriptor->contextWindow : std::nullopt, messages);
    if (const std::optional<QString> block =
            pinnedReferencesPromptBlock(conversation, budget, pinnedExcerptLimit, excerptMarker)) {
        // Ahead of the history, but behind a leading system message: that one must stay
        // first, or trimming would no longer keep it.
        const bool hasSystem = !messages.isEmpty() && messages.first().role == ChatMessage::Role::system;
        // A history of system, user becomes system, references, user; one that starts with a user
        // message gets the references at the front.
        messages.insert(hasSystem ? 1 : 0, ChatMessage(ChatMessage::Role::user, *block));
    }
    return trimmedHistory(std::move(messages), historyByteLimit, historyMessageLimit);
}

// Narrows toolIDs in place, so the caller must build the turn's registry from the set after this
// call, not before. An override is returned at once and leaves the set as it was.
std::shared_ptr<ToolExecuting> ChatViewModel::turnToolExecutor(QSet<QString> &toolIDs)
{
    if (m_toolExecutorOverride)
        return m_toolExecutorOverride;
    std::shared_ptr<RemoteToolExecuting> remote;
    // When tool settings exist they alone decide: if they give no remote executor, m_remoteTools
    // is not tried.
    if (m_toolSettings)
        remote = m_toolSettings->remoteTools();
    else if (m_remoteTools)
        remote = m_remoteTools();
    // A tool the turn could not run is not offered to the model at all.
    if (!remote)
        toolIDs.removeIf([](const QString &id) { return !isLocalTool(id); });
    auto executor = std::make_shared<ToolExecutor>();
    executor->registry = ToolRegistry{toolIDs};
    executor->local.now = [] { return QDateTime::currentDateTimeUtc(); };
    executor->remote = std::move(remote);
    executor->timeout = std::chrono::seconds(30);
    executor->outputLimit = 102400;
    executor->sleeper = m_clock;
    return executor;
}

// Works in two phases. First the request is built on a copy of the conversation and may be
// refused; then the draft, the list and the active ids are changed and the task is started. With
// truncateFrom, the messages from that index on are replaced by the new turn.
void ChatViewModel::startTurn(const QString &text, const QList<ChatImageAttachment> &images, bool clearDraft,
                              bool loadAnyway, std::optional<qsizetype> truncateFrom)
{
    if (refusedWhileHeld())
        return;
    if (!m_activeConversationID)
        createConversation();
    // Checked again because the turn cannot go on if creating a conversation left none active.
    if (!m_activeConversationID)
        return;
    const QUuid conversationID = *m_activeConversationID;

    const std::optional<ModelDescriptor> descriptor = selectedModelDescriptor();
    const std::optional<ModelID> modelID = descriptor ? std::optional(descriptor->id) : std::nullopt;
    const QString modelName = descriptor ? chatViewModel::ownModelName(descriptor->id.rawValue()) : m_selectedModel;
    const QString modelDisplayName = descriptor ? descriptor->displayName : m_selectedModel;

    ChatMessage userMessage(ChatMessage::Role::user, text.isEmpty() && !images.isEmpty() ? imageOnlyContent : text);
    userMessage.attachments = images;
    // The reply goes into the list empty, and its id ties the running generation to it. It is not
    // part of the request, which ends with the user message.
    ChatMessage reply(ChatMessage::Role::assistant, QString());
    reply.modelName = modelDisplayName;
    reply.modelID = modelID;
    if (modelID)
        reply.providerID = modelID->providerID();
    const QUuid replyID = reply.id;

    // The history is built from the conversation as it is about to stand. A turn whose own
    // message would not reach the model is refused before anything changes.
    QList<ChatMessage> messages;
    const qsizetype index = indexOfConversation(conversationID);
    if (index >= 0) {
        // A copy, so a refusal below leaves the stored conversation untouched. With six messages
        // and truncateFrom 4, the first four stay and the new one becomes the fifth.
        ChatConversation upcoming = m_conversations[index];
        if (truncateFrom && *truncateFrom < upcoming.messages.size())
            upcoming.messages.remove(*truncateFrom, upcoming.messages.size() - *truncateFrom);
        upcoming.messages.append(userMessage);
        messages = requestHistory(upcoming);
    } else {
        messages = trimmedHistory({userMessage}, historyByteLimit, historyMessageLimit);
    }
    // Trimming can drop the new message itself when it does not fit. The last id then differs, or
    // the list is empty, and sending would answer an older message or nothing.
    if (messages.isEmpty() || messages.last().id != userMessage.id) {
        setErrorMessage(historyTooLargeError);
        return;
    }

    if (truncateFrom)
        truncateMessages(conversationID, false, *truncateFrom);
    if (clearDraft) {
        setDraft(QString());
        setDraftAttachments({});
    }
    setErrorMessage(std::nullopt);
    setLoadAnywayMessage(std::nullopt);
    // Set before the empty reply enters the list: pendingReplies hands this id to the filter that
    // decides which replies a save leaves out.
    setActiveResponseID(replyID);
    setActiveResponseConversationID(conversationID);
    updateConversation(conversationID, true, [&](ChatConversation &c) {
        // Taken before the appends, since only the first turn names the conversation, and a title
        // the user set is kept.
        const bool wasEmpty = c.messages.isEmpty();
        c.messages.append(userMessage);
        c.messages.append(reply);
        if (wasEmpty && !c.hasCustomTitle)
            c.title = automaticConversationTitle(text.isEmpty() ? u"Image"_s : text);
    });
    setIsGenerating(true);

    GenerationInputs inputs;
    // Tool settings that still wait for the keyring are read once it has answered, by the turn.
    if (!m_toolSettings || m_toolSettings->isSettled()) {
        QSet<QString> toolIDs =
            m_toolSettings ? usableToolIDs(allToolIDs(), *m_toolSettings) : m_toolRegistry.enabledIDs;
        // Must come before the registry is built, because it may remove remote tools from toolIDs.
        inputs.toolExecutor = turnToolExecutor(toolIDs);
        inputs.toolRegistry = ToolRegistry{toolIDs};
    }
    inputs.generationID = QUuid::createUuid();
    inputs.conversationID = conversationID;
    inputs.replyID = replyID;
    inputs.modelDisplayName = modelDisplayName;
    inputs.modelID = modelID;
    inputs.messages = std::move(messages);
    inputs.modelName = modelName;
    // Without a provider registry there is no descriptor to ask, so tools are taken as supported.
    inputs.toolsSupported =
        m_providerRegistry ? (descriptor && descriptor->capabilities.contains(ModelCapability::tools)) : true;
    inputs.loadAnyway = loadAnyway;
    inputs.extendedThinking = m_requestExtendedThinking && descriptor && supportsExtendedThinking(*descriptor);
    inputs.cleanup = std::make_shared<LocalStreamCleanup>();
    inputs.service = m_service;
    inputs.router = m_providerRouter;
    inputs.clock = m_clock;

    // The generation id and cleanup are in place before the task starts, so the generation finds
    // them from its first step, and eraseChatHistory can stop it by them.
    setActiveGenerationID(inputs.generationID);
    setGenerationCleanup(inputs.cleanup);
    // The task holds only a weak pointer, so it does not keep the view model alive, and it has its
    // own copy of the inputs.
    const QPointer<ChatViewModel> self(this);
    TaskHandle task = TaskHandle::start(
        [self, inputs](CancellationToken token) { return runGeneration(self, inputs, std::move(token)); });
    setGenerationTask(std::move(task));
}

} // namespace tessary
