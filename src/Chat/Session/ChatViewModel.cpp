// The view model's state: construction with the stored conversations' load, the setters that
// notify only on a change, the streaming reply's text, and the values derived from the state.
#include "ChatViewModel.h"

#include "ChatViewModelShared.h"
#include "ProviderSettingsStore.h"
#include "UnavailableBridgeBackend.h"
#include "UserDefaults.h"

#include <QPointer>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

// ---------------------------------------------------------------------------------------------
// Construction and state

const QStringList &ChatViewModel::draftImageTypes()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QStringList types{u"image/jpeg"_s, u"image/png"_s, u"image/webp"_s};
    return types;
}

const QSet<QString> &ChatViewModel::allToolIDs()
{
    // The spelling matters: `usableToolIDs` compares with "web_search" to apply its extra
    // condition.
    static const QSet<QString> ids{u"calculate"_s,        u"get_time"_s,     u"weather"_s,
                                   u"wikipedia_search"_s, u"arxiv_search"_s, u"web_search"_s};
    return ids;
}

// `configuration.defaults` is dereferenced without a check, so it must be set. The fields are
// written directly here, not through the setters, because nothing can be connected to the signals
// yet.
ChatViewModel::ChatViewModel(Configuration configuration, QObject *parent)
    : QObject(parent)
    , m_service(configuration.service ? std::move(configuration.service) : std::make_shared<UnavailableBridgeBackend>())
    , m_providerRegistry(std::move(configuration.providerRegistry))
    , m_providerRouter(std::move(configuration.providerRouter))
    , m_providerSettings(configuration.providerSettings)
    , m_availableProviders(std::move(configuration.availableProviders))
    , m_toolRegistry(std::move(configuration.toolRegistry))
    , m_toolExecutorOverride(std::move(configuration.toolExecutorOverride))
    , m_toolSettings(std::move(configuration.toolSettings))
    , m_remoteTools(std::move(configuration.remoteTools))
    , m_defaults(*configuration.defaults)
    , m_conversationStore(std::move(configuration.conversationStore))
    , m_clock(configuration.clock ? configuration.clock : &SystemClock::shared())
{
    m_requestExtendedThinking = m_defaults.optionalBool(extendedThinkingKey()).value_or(false);
    if (m_conversationStore) {
        // A save the store finishes later reports its failure here, as one that fails at once.
        const QPointer<ChatViewModel> self(this);
        // The handler holds the view model weakly: the store is shared and may report a late
        // failure after this object is gone.
        m_conversationStore->setSaveFailureHandler([self](std::exception_ptr error) {
            if (self)
                self->setErrorMessage(tessary::errorMessage(error));
        });
    }
    loadConversations();
    // The stored list comes newest first, so the newest conversation is the one that opens. This
    // has to follow the load, which fills the list.
    if (!m_conversations.isEmpty())
        m_activeConversationID = m_conversations.first().id;
    // Both selections are taken as saved, without checking that the model still exists.
    // `selectedModelDescriptor` looks the provider model up in the current list each time it is
    // asked.
    m_selectedModel = m_defaults.stringForKey(selectedModelKey()).value_or(QString());
    if (m_providerSettings)
        m_selectedProviderModelID = m_providerSettings->selectedChatModel();
}

ChatViewModel::~ChatViewModel()
{
    // The turn's task notices at its next step that the view model is gone; cancelling it
    // stops the stream now instead.
    if (m_generationTask)
        m_generationTask->cancel();
    // Done before the rest of the load is put in, so a failure found later by the store no longer
    // reaches this object.
    if (m_conversationStore)
        m_conversationStore->setSaveFailureHandler(nullptr);
    // The load reads through its store, which may go with this object. What was asked for
    // before its rest was in is kept: the rest is put in and those changes saved, no turn
    // started.
    m_closing = true;
    // Without waiting operations there is nothing to keep, and the rest of the load is simply
    // dropped below.
    if (m_pendingLoad && !m_afterLoad.empty())
        completeConversationLoad();
    // The worker may still be inside `decodeRest`, which reads the load and its store; neither may
    // be released before it returns.
    if (m_restDecoding)
        m_restDecoding->waitForFinished();
    m_pendingLoad.reset();
}

void ChatViewModel::setDraft(const QString &draft)
{
    if (m_draft == draft)
        return;
    m_draft = draft;
    Q_EMIT draftChanged();
}

void ChatViewModel::setModelPickerPresented(bool presented)
{
    if (m_isModelPickerPresented == presented)
        return;
    m_isModelPickerPresented = presented;
    Q_EMIT isModelPickerPresentedChanged();
}

void ChatViewModel::setRequestExtendedThinking(bool requested)
{
    // The value is stored even when it equals the current one. With no stored value the flag
    // starts as false, and setting false then still writes the choice down; only the signal is
    // skipped.
    const bool changed = m_requestExtendedThinking != requested;
    m_requestExtendedThinking = requested;
    m_defaults.setBool(extendedThinkingKey(), requested);
    if (changed)
        Q_EMIT requestExtendedThinkingChanged();
}

// The `return` leaves the setter that uses the macro, so code placed after it would not run when
// the value is unchanged. `value` is evaluated twice and must have no side effects. The do-while
// makes the whole a single statement.
#define TESSARY_ASSIGN(field, value, signal) \
    do {                                     \
        if ((field) == (value))              \
            return;                          \
        (field) = (value);                   \
        Q_EMIT signal();                     \
    } while (false)

void ChatViewModel::setErrorMessage(const std::optional<QString> &message)
{
    TESSARY_ASSIGN(m_errorMessage, message, errorMessageChanged);
}

void ChatViewModel::setLoadAnywayMessage(const std::optional<QString> &message)
{
    TESSARY_ASSIGN(m_loadAnywayMessage, message, loadAnywayMessageChanged);
}

void ChatViewModel::setActiveConversationID(const std::optional<QUuid> &id)
{
    TESSARY_ASSIGN(m_activeConversationID, id, activeConversationIDChanged);
}

void ChatViewModel::setSelectedModel(const QString &model)
{
    TESSARY_ASSIGN(m_selectedModel, model, selectedModelChanged);
}

void ChatViewModel::setSelectedProviderModelID(const std::optional<ModelID> &id)
{
    TESSARY_ASSIGN(m_selectedProviderModelID, id, selectedProviderModelIDChanged);
}

void ChatViewModel::setDraftAttachments(const QList<ChatImageAttachment> &attachments)
{
    TESSARY_ASSIGN(m_draftAttachments, attachments, draftAttachmentsChanged);
}

void ChatViewModel::setIsGenerating(bool value)
{
    TESSARY_ASSIGN(m_isGenerating, value, isGeneratingChanged);
}

void ChatViewModel::setIsStopping(bool value)
{
    TESSARY_ASSIGN(m_isStopping, value, isStoppingChanged);
}

void ChatViewModel::setCanRetryStop(bool value)
{
    TESSARY_ASSIGN(m_canRetryStop, value, canRetryStopChanged);
}

void ChatViewModel::setStopID(const std::optional<QUuid> &id)
{
    TESSARY_ASSIGN(m_stopID, id, stopIDChanged);
}

void ChatViewModel::setActiveGenerationID(const std::optional<QUuid> &id)
{
    TESSARY_ASSIGN(m_activeGenerationID, id, activeGenerationIDChanged);
}

void ChatViewModel::setActiveResponseID(const std::optional<QUuid> &id)
{
    // The finished reply is trimmed while the old id is still set, since `fitStreamedText` finds
    // the message by it. The conversation id must also still be set at this point: clearing that
    // one first would make the trimming do nothing. The buffer is then dropped, so the next reply
    // starts with its own.
    if (id != m_activeResponseID) {
        fitStreamedText();
        m_streamingText.reset();
    }
    TESSARY_ASSIGN(m_activeResponseID, id, activeResponseIDChanged);
}

std::optional<StreamingReplyText> ChatViewModel::streamingReplyText() const
{
    // There is no buffer until text is appended to the message that is already active, so a reply
    // whose first text has just arrived can still answer nothing here.
    if (!m_streamingText || !m_activeResponseID)
        return std::nullopt;
    // The result shares the buffer, so a view that keeps it sees later text too.
    return StreamingReplyText{*m_activeResponseID, m_streamingText};
}

// Adds streamed text to a reply at a cost that does not grow with the reply's length. For example,
// "Hel" arrives before the message is active and goes straight into its content; when "lo"
// follows, the buffer starts from "Hel", grows to "Hello", and the content shares it again.
void ChatViewModel::appendReplyText(ChatMessage &message, QStringView text)
{
    if (message.id != m_activeResponseID) {
        // The first text of a new message, which becomes the active response next.
        message.content += text;
        return;
    }
    // Starting from the content keeps what the message received before it became active.
    if (!m_streamingText)
        m_streamingText = std::make_shared<QString>(message.content);
    // The message lets go of the text while it grows, so that the growing copies nothing
    // unless someone else holds it; then it shares the text again.
    message.content = QString();
    m_streamingText->append(text);
    message.content = *m_streamingText;
}

void ChatViewModel::fitStreamedText()
{
    // Growing doubles the text's block; a reply that stops growing keeps only what it holds.
    // Shrunk in place while the message is its one holder; a holder of a copy would get a copy.
    if (!m_streamingText || m_streamingText->capacity() == m_streamingText->size() || !m_activeResponseID
        || !m_activeResponseConversationID)
        return;
    const qsizetype index = indexOfConversation(*m_activeResponseConversationID);
    if (index < 0)
        return;
    QList<ChatMessage> &messages = m_conversations[index].messages;
    // Searched from the end, where the streaming reply is normally found soonest.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (messages.at(i).id != *m_activeResponseID)
            continue;
        ChatMessage &message = messages[i];
        // A different data pointer means the content no longer shares the buffer, for instance
        // because it was replaced. Writing the buffer back would undo that, so the message is left
        // alone.
        if (message.content.constData() != m_streamingText->constData())
            return;
        // The message gives up its share first; otherwise the buffer would never count as detached
        // here and would not be squeezed.
        message.content = QString();
        if (m_streamingText->isDetached())
            m_streamingText->squeeze();
        // Put back whether or not it was squeezed, since the content was emptied above.
        message.content = *m_streamingText;
        return;
    }
}

QString ChatViewModel::activeResponseText() const
{
    // An empty string stands both for no active reply and for one without text yet; callers cannot
    // tell them apart.
    if (!m_activeResponseID || !m_activeResponseConversationID)
        return QString();
    const qsizetype index = indexOfConversation(*m_activeResponseConversationID);
    if (index < 0)
        return QString();
    for (const ChatMessage &message : m_conversations[index].messages)
        if (message.id == *m_activeResponseID)
            return message.content;
    return QString();
}

void ChatViewModel::setActiveResponseConversationID(const std::optional<QUuid> &id)
{
    TESSARY_ASSIGN(m_activeResponseConversationID, id, activeResponseConversationIDChanged);
}

void ChatViewModel::setPersistenceNotice(const std::optional<QString> &notice)
{
    TESSARY_ASSIGN(m_persistenceNotice, notice, persistenceNoticeChanged);
}

#undef TESSARY_ASSIGN

// These three notify on every write.
void ChatViewModel::setSavedConversationState(std::optional<SavedConversationState> state)
{
    m_savedConversationState = std::move(state);
    Q_EMIT savedConversationStateChanged();
}

void ChatViewModel::setGenerationCleanup(std::shared_ptr<LocalStreamCleanup> cleanup)
{
    m_generationCleanup = std::move(cleanup);
    Q_EMIT generationCleanupChanged();
}

void ChatViewModel::setPendingStop(std::optional<LocalTextStopPending> pending)
{
    m_pendingStop = std::move(pending);
    Q_EMIT pendingStopChanged();
}

void ChatViewModel::setGenerationTask(std::optional<TaskHandle> task)
{
    // Handles are not compared: replacing one task with another always notifies, and only going
    // from no task to no task stays silent.
    const bool changed = m_generationTask.has_value() || task.has_value();
    m_generationTask = std::move(task);
    if (changed)
        Q_EMIT generationTaskChanged();
}

void ChatViewModel::setConversations(QList<ChatConversation> conversations)
{
    // Replaced without comparing, so the signal is sent even for an equal list.
    m_conversations = std::move(conversations);
    Q_EMIT conversationsChanged();
}

// ---------------------------------------------------------------------------------------------
// Derived values

const ChatConversation *ChatViewModel::activeConversation() const
{
    if (!m_activeConversationID)
        return nullptr;
    const qsizetype index = indexOfConversation(*m_activeConversationID);
    // Points into `m_conversations`, so it is valid only until that list changes and must not be
    // kept across a wait. An id that is not in the list gives null, like no id.
    return index < 0 ? nullptr : &m_conversations[index];
}

std::optional<ModelDescriptor> ChatViewModel::selectedModelDescriptor() const
{
    return modelWithID(m_providerModels, m_selectedProviderModelID);
}

bool ChatViewModel::hasSelectedModel() const
{
    // With a registry, a saved model id is not enough: it must be among the models listed now, so
    // this is false until they are loaded.
    return m_providerRegistry ? selectedModelDescriptor().has_value() : !m_selectedModel.isEmpty();
}

std::optional<QString> ChatViewModel::selectedModelUnavailableReason() const
{
    // No reason is given when there is no registry, when nothing is selected, or when the selected
    // model is listed.
    if (!m_providerRegistry || !m_selectedProviderModelID || selectedModelDescriptor())
        return std::nullopt;
    const ProviderID provider = m_selectedProviderModelID->providerID();
    for (const ProviderWorkspaceAvailability &row : m_providerAvailability) {
        if (row.providerID == provider)
            return row.explanation.value_or(u"Selected model is unavailable"_s);
    }
    // No row for the provider. `isModelUnavailableMessage` recognises this wording, so the two
    // must change together.
    return u"Selected model is unavailable"_s;
}

bool ChatViewModel::supportsExtendedThinking(const ModelDescriptor &descriptor)
{
    switch (descriptor.id.providerID()) {
    case ProviderID::ollamaCloud:
    case ProviderID::openAI:
    case ProviderID::anthropic:
    case ProviderID::gemini:
    case ProviderID::mistral:
    case ProviderID::xAI:
        return true;
    // Here the answer depends on the model, not on the provider alone.
    case ProviderID::openRouter:
        return descriptor.capabilities.contains(ModelCapability::reasoningSummaries);
    default:
        return false;
    }
}

bool ChatViewModel::canChooseModel() const
{
    // Availability rows alone are enough, so the choice stays open when no provider lists a model.
    return !m_isGenerating && (!m_providerModels.isEmpty() || !m_providerAvailability.isEmpty());
}

bool ChatViewModel::canRetry() const
{
    if (m_isGenerating)
        return false;
    const ChatConversation *conversation = activeConversation();
    if (!conversation)
        return false;
    const bool hasUserMessage = std::any_of(conversation->messages.begin(), conversation->messages.end(),
                                            [](const ChatMessage &m) { return m.role == ChatMessage::Role::user; });
    if (!hasUserMessage)
        return false;
    // Any error line allows a retry, whatever the last message is, once the conversation has a
    // user message.
    if (m_errorMessage)
        return true;
    // The list cannot be empty here, as a user message was found in it.
    const ChatMessage &last = conversation->messages.last();
    // A reply that holds the no-reply text is not empty to `isEmptyReply`, so it is tested
    // separately.
    return last.role == ChatMessage::Role::assistant
           && (isEmptyReply(last) || last.content == chatViewModel::noReplyContent);
}

bool ChatViewModel::canLoadAnyway() const
{
    // The two texts must match: when another error replaces the one that made the offer, the offer
    // is gone, even though its message is still set.
    return canRetry() && m_loadAnywayMessage && m_errorMessage == m_loadAnywayMessage;
}

bool ChatViewModel::isEmptyReply(const ChatMessage &message)
{
    // The record's own fields first, the texts last: a save over a long history asks this of
    // every message, and reading each text would walk all of them. Views: trimming a QString
    // that ends in a space copies all of it.
    return message.role == ChatMessage::Role::assistant && message.toolCalls.isEmpty() && message.toolResults.isEmpty()
           && message.suggestions.isEmpty() && !message.usage && !message.grounding && !message.responseMetadata
           && QStringView(message.content).trimmed().isEmpty()
           && (!message.thinking || QStringView(*message.thinking).trimmed().isEmpty());
}

bool ChatViewModel::isPendingReply(const ChatMessage &message) const
{
    return isPendingReply(message, m_activeResponseID);
}

// Takes the active id as an argument and reads no member, so a save filter can hold a copy of the
// id and ask this on another thread. An empty reply that has a model name and is no longer active
// is not pending, and so is saved.
bool ChatViewModel::isPendingReply(const ChatMessage &message, const std::optional<QUuid> &activeResponseID)
{
    // A stored reply has its model's name: its text need not be read.
    return message.role == ChatMessage::Role::assistant && (!message.modelName || message.id == activeResponseID)
           && isEmptyReply(message);
}

bool ChatViewModel::isModelUnavailableMessage(const QString &text)
{
    // The phrase may stand anywhere and in any case, so an error that wraps it is recognised too:
    // "Request failed: Selected Model Is Unavailable" gives true.
    return text == chatViewModel::modelUnavailableError || text.startsWith(u"Selected model is unavailable"_s)
           || text.contains(u"selected model is unavailable"_s, Qt::CaseInsensitive);
}

} // namespace tessary
