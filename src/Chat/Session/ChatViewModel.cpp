#include "ChatViewModel.h"

#include "ArtifactDeriver.h"
#include "ChatConversationFileStore.h"
#include "ConversationTitles.h"
#include "DetachedTask.h"
#include "EventLoop.h"
#include "FileSystemError.h"
#include "InferenceError.h"
#include "LocalAdmissionRefusal.h"
#include "LocalCleanupSignal.h"
#include "LocalMemoryBudget.h"
#include "PinnedReference.h"
#include "PrivateFiles.h"
#include "ProviderRegistry.h"
#include "ProviderRouter.h"
#include "ProviderSettingsStore.h"
#include "ToolExecutor.h"
#include "ToolOrchestrator.h"
#include "UnavailableBridgeBackend.h"
#include "UserDefaults.h"
#include "appendPlanItem.h"
#include "trimmedHistory.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QtConcurrent/QtConcurrentRun>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

const QString newConversationTitle = u"New conversation"_s;
const QString noReplyContent = u"No reply was returned."_s;
const QString noReplyError = u"The model finished without a reply. Retry or choose another model."_s;
const QString modelUnavailableError = u"The selected model is unavailable. Choose a replacement before sending."_s;
const QString noProviderReadyError = u"No enabled chat provider is ready. Check provider credentials in Settings."_s;
const QString messageTooLongError = u"The message exceeds the 256 KB request limit."_s;
const QString visionRefusalError =
    u"The selected model does not support image attachments. Choose a vision-capable model or remove the images."_s;
const QString historyTooLargeError =
    u"The message is too large to send. Shorten it or remove some images, then try again."_s;
const QString imageOnlyContent = u"Describe this image."_s;
const QString excerptMarker = u"\n[Excerpt truncated]"_s;

bool isLocalTool(const QString &id)
{
    return id == u"calculate" || id == u"get_time";
}

// The model's own identifier: the text after the first ":".
QString ownModelName(const QString &modelIDText)
{
    const qsizetype colon = modelIDText.indexOf(u':');
    return colon < 0 ? modelIDText : modelIDText.mid(colon + 1);
}

ChatMessage *messageWithID(ChatConversation &conversation, const QUuid &id)
{
    // The message a turn works on is nearly always the last one.
    for (qsizetype i = conversation.messages.size() - 1; i >= 0; --i) {
        if (conversation.messages[i].id == id)
            return &conversation.messages[i];
    }
    return nullptr;
}

// Suspends until the event loop comes round again, so a task never changes state inside
// the call that started it.
struct NextEventLoopTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { resumeFromEventLoop(handle); }
    void await_resume() const noexcept {}
};

// Load Anyway helps only with memory: a busy gate is not something loading anyway overrides.
bool offersLoadAnyway(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LocalAdmissionRefusal &refusal) {
        return refusal.canLoadAnyway() && !refusal.isBusy();
    } catch (...) {
    }
    return errorOffersLoadAnyway(error);
}

// Writes `data` atomically into `folder` (made when missing) and syncs the folder, so the
// copy survives a crash right after.
bool writeRecoveryCopy(const QString &folder, const QString &fileName, const QByteArray &data)
{
    try {
        PrivateFiles::makeFolder(folder);
        PrivateFiles::writeAtomically(folder + u'/' + fileName, {QByteArrayView(data)});
        PrivateFiles::syncFolder(folder);
    } catch (const FileSystemError &) {
        return false;
    }
    return true;
}

} // namespace

// How far a stop has got: set once the cancelled task has ended and its cleanups have run.
struct ChatViewModel::StopProgress {
    bool finished = false;
    std::exception_ptr error;
    std::vector<LocalCleanupSignal> watchers;

    void complete(std::exception_ptr failure)
    {
        finished = true;
        error = std::move(failure);
        for (const LocalCleanupSignal &watcher : std::exchange(watchers, {}))
            watcher.finish();
    }
};

namespace {

QCoro::Task<> confirmStop(std::optional<TaskHandle> task, std::shared_ptr<LocalStreamCleanup> cleanup,
                          std::shared_ptr<ChatViewModel::StopProgress> progress);

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and state

const QStringList &ChatViewModel::draftImageTypes()
{
    static const QStringList types{u"image/jpeg"_s, u"image/png"_s, u"image/webp"_s};
    return types;
}

const QSet<QString> &ChatViewModel::allToolIDs()
{
    static const QSet<QString> ids{u"calculate"_s,        u"get_time"_s,     u"weather"_s,
                                   u"wikipedia_search"_s, u"arxiv_search"_s, u"web_search"_s};
    return ids;
}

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
        m_conversationStore->setSaveFailureHandler([self](std::exception_ptr error) {
            if (self)
                self->setErrorMessage(tessary::errorMessage(error));
        });
    }
    loadConversations();
    if (!m_conversations.isEmpty())
        m_activeConversationID = m_conversations.first().id;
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
    if (m_conversationStore)
        m_conversationStore->setSaveFailureHandler(nullptr);
    // The load reads through its store, which may go with this object.
    if (m_restDecoding)
        m_restDecoding->waitForFinished();
    m_pendingLoad.reset();
}

void ChatViewModel::loadConversations()
{
    if (!m_conversationStore) {
        m_conversations = legacyConversations(m_defaults, storageKey());
        return;
    }
    auto failed = [this](std::exception_ptr error) {
        const QString message = tessary::errorMessage(error);
        m_conversations.clear();
        m_persistenceNotice = message;
        m_errorMessage = message;
    };
    std::shared_ptr<ChatConversationLoad> load;
    try {
        load = m_conversationStore->beginLoad();
    } catch (...) {
        failed(std::current_exception());
        return;
    }
    QList<ChatConversation> loaded = load->firstPart();
    if (!load->isComplete()) {
        // The rest comes later; nothing is ever written before it is in.
        m_pendingLoad = std::move(load);
        m_conversations = std::move(loaded);
        return;
    }
    if (loaded.isEmpty()) {
        QList<ChatConversation> legacy = legacyConversations(m_defaults, storageKey());
        if (!legacy.isEmpty()) {
            // Move the older list into the store; it stays in the defaults until the store
            // has written it, not merely taken it. A failed write reaches the save failure
            // handler, and the next start moves the list again.
            try {
                m_conversationStore->save(legacy);
            } catch (...) {
                failed(std::current_exception());
                return;
            }
            m_conversationStore->whenWritten([defaults = QPointer<UserDefaults>(&m_defaults), key = storageKey()] {
                if (defaults)
                    defaults->removeObject(key);
            });
            m_conversations = std::move(legacy);
            return;
        }
    }
    m_conversations = std::move(loaded);
}

void ChatViewModel::loadRemainingConversations()
{
    if (!m_pendingLoad || m_restDecoding)
        return;
    // The load owns what it decodes and stays here, where the list takes it: it goes only
    // once its decoding has finished.
    auto decode = [load = m_pendingLoad.get()] { load->decodeRest(); };
    m_loadThread = std::make_unique<QThreadPool>();
    m_loadThread->setMaxThreadCount(1);
    m_restDecoding = QtConcurrent::run(m_loadThread.get(), std::move(decode));
    m_restDecoding->then(this, [this] { completeConversationLoad(); });
}

void ChatViewModel::completeConversationLoad()
{
    if (!m_pendingLoad)
        return;
    if (m_restDecoding)
        m_restDecoding->waitForFinished();
    else
        m_pendingLoad->decodeRest();
    const std::shared_ptr<ChatConversationLoad> load = std::exchange(m_pendingLoad, nullptr);
    QList<ChatConversation> all;
    try {
        all = load->finish();
    } catch (...) {
        // What was shown is not what is stored: nothing of it stays, and nothing is saved
        // over the file (the store refuses until it is dealt with).
        const QString message = tessary::errorMessage(std::current_exception());
        setConversations({});
        setActiveConversationID(std::nullopt);
        setPersistenceNotice(message);
        setErrorMessage(message);
        Q_EMIT allConversationsLoaded();
        return;
    }
    // Nothing changes the list before its load is finished, so the same conversations come
    // in the same order: each takes its place, and the shown one stays as it is.
    const bool samePlaces =
        all.size() == m_conversations.size()
        && std::equal(all.cbegin(), all.cend(), m_conversations.cbegin(),
                      [](const ChatConversation &a, const ChatConversation &b) { return a.id == b.id; });
    if (samePlaces) {
        for (qsizetype i = 1; i < all.size(); ++i)
            m_conversations[i] = std::move(all[i]);
    } else {
        setConversations(std::move(all));
        if (m_activeConversationID && indexOfConversation(*m_activeConversationID) < 0)
            setActiveConversationID(m_conversations.isEmpty() ? std::nullopt
                                                              : std::optional(m_conversations.first().id));
    }
    Q_EMIT allConversationsLoaded();
}

QList<ChatConversation> ChatViewModel::legacyConversations(UserDefaults &defaults, const QString &key)
{
    const std::optional<QByteArray> data = defaults.dataForKey(key);
    if (!data)
        return {};
    QList<ChatConversation> conversations;
    try {
        conversations = json::decode<QList<ChatConversation>>(*data);
    } catch (...) {
        return {};
    }
    for (ChatConversation &conversation : conversations) {
        conversation.messages.removeIf(
            [](const ChatMessage &message) { return isEmptyReply(message) && !message.modelName; });
    }
    std::stable_sort(conversations.begin(), conversations.end(),
                     [](const ChatConversation &a, const ChatConversation &b) { return a.updatedAt > b.updatedAt; });
    return conversations;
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
    const bool changed = m_requestExtendedThinking != requested;
    m_requestExtendedThinking = requested;
    m_defaults.setBool(extendedThinkingKey(), requested);
    if (changed)
        Q_EMIT requestExtendedThinkingChanged();
}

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
    if (id != m_activeResponseID)
        m_streamingText.reset();
    TESSARY_ASSIGN(m_activeResponseID, id, activeResponseIDChanged);
}

std::optional<StreamingReplyText> ChatViewModel::streamingReplyText() const
{
    if (!m_streamingText || !m_activeResponseID)
        return std::nullopt;
    return StreamingReplyText{*m_activeResponseID, m_streamingText};
}

void ChatViewModel::appendReplyText(ChatMessage &message, QStringView text)
{
    if (message.id != m_activeResponseID) {
        // The first text of a new message, which becomes the active response next.
        message.content += text;
        return;
    }
    if (!m_streamingText)
        m_streamingText = std::make_shared<QString>(message.content);
    // The message lets go of the text while it grows, so that the growing copies nothing
    // unless someone else holds it; then it shares the text again.
    message.content = QString();
    m_streamingText->append(text);
    message.content = *m_streamingText;
}

QString ChatViewModel::activeResponseText() const
{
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
    const bool changed = m_generationTask.has_value() || task.has_value();
    m_generationTask = std::move(task);
    if (changed)
        Q_EMIT generationTaskChanged();
}

void ChatViewModel::setConversations(QList<ChatConversation> conversations)
{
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
    return index < 0 ? nullptr : &m_conversations[index];
}

std::optional<ModelDescriptor> ChatViewModel::selectedModelDescriptor() const
{
    return modelWithID(m_providerModels, m_selectedProviderModelID);
}

bool ChatViewModel::hasSelectedModel() const
{
    return m_providerRegistry ? selectedModelDescriptor().has_value() : !m_selectedModel.isEmpty();
}

std::optional<QString> ChatViewModel::selectedModelUnavailableReason() const
{
    if (!m_providerRegistry || !m_selectedProviderModelID || selectedModelDescriptor())
        return std::nullopt;
    const ProviderID provider = m_selectedProviderModelID->providerID();
    for (const ProviderWorkspaceAvailability &row : m_providerAvailability) {
        if (row.providerID == provider)
            return row.explanation.value_or(u"Selected model is unavailable"_s);
    }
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
    case ProviderID::openRouter:
        return descriptor.capabilities.contains(ModelCapability::reasoningSummaries);
    default:
        return false;
    }
}

bool ChatViewModel::canChooseModel() const
{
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
    if (m_errorMessage)
        return true;
    const ChatMessage &last = conversation->messages.last();
    return last.role == ChatMessage::Role::assistant && (isEmptyReply(last) || last.content == noReplyContent);
}

bool ChatViewModel::canLoadAnyway() const
{
    return canRetry() && m_loadAnywayMessage && m_errorMessage == m_loadAnywayMessage;
}

bool ChatViewModel::isEmptyReply(const ChatMessage &message)
{
    // Views: trimming a QString that ends in a space copies all of it.
    return message.role == ChatMessage::Role::assistant && QStringView(message.content).trimmed().isEmpty()
           && (!message.thinking || QStringView(*message.thinking).trimmed().isEmpty()) && message.toolCalls.isEmpty()
           && message.toolResults.isEmpty() && message.suggestions.isEmpty() && !message.usage && !message.grounding
           && !message.responseMetadata;
}

bool ChatViewModel::isPendingReply(const ChatMessage &message) const
{
    return isEmptyReply(message) && (!message.modelName || message.id == m_activeResponseID);
}

bool ChatViewModel::isModelUnavailableMessage(const QString &text)
{
    return text == modelUnavailableError || text.startsWith(u"Selected model is unavailable"_s)
           || text.contains(u"selected model is unavailable"_s, Qt::CaseInsensitive);
}

// ---------------------------------------------------------------------------------------------
// Models

QCoro::Task<> ChatViewModel::start()
{
    QPointer<ChatViewModel> self(this);
    loadRemainingConversations();
    co_await refreshModels(false);
    if (!self)
        co_return;
    // A load that fails in its second part leaves its notice as one that failed at once.
    if (m_pendingLoad && m_restDecoding) {
        const QFuture<void> decoding = *m_restDecoding;
        co_await decoding;
        if (!self)
            co_return;
        completeConversationLoad();
    }
    const std::optional<QString> notice = m_persistenceNotice;
    const std::optional<QString> refreshMessage = m_errorMessage;
    if (m_conversations.isEmpty())
        createConversation();
    if (notice) {
        setErrorMessage(notice);
        setPersistenceNotice(std::nullopt);
    } else if (refreshMessage && !m_errorMessage) {
        setErrorMessage(refreshMessage);
    }
}

QCoro::Task<> ChatViewModel::refreshModels(bool forceRefresh)
{
    QPointer<ChatViewModel> self(this);
    const qint64 epoch = ++m_refreshEpoch;
    Q_EMIT refreshEpochChanged();
    auto stale = [&self, epoch] { return !self || self->m_refreshEpoch != epoch; };

    const std::shared_ptr<ProviderRegistry> registry = m_providerRegistry;
    const QPointer<ProviderSettingsStore> settings = m_providerSettings;
    if (!registry || !settings) {
        const std::shared_ptr<InferenceBackend> service = m_service;
        QList<LocalModel> models;
        std::exception_ptr failure;
        try {
            models = co_await service->listModels();
        } catch (...) {
            failure = std::current_exception();
        }
        if (stale())
            co_return;
        if (failure) {
            m_availableModels.clear();
            Q_EMIT availableModelsChanged();
            if (m_selectedModel.isEmpty())
                setErrorMessage(tessary::errorMessage(failure));
            co_return;
        }
        if (m_availableModels != models) {
            m_availableModels = models;
            Q_EMIT availableModelsChanged();
        }
        const bool listed = std::any_of(models.begin(), models.end(),
                                        [this](const LocalModel &m) { return m.name == m_selectedModel; });
        if (!listed)
            setSelectedModel(models.isEmpty() ? QString() : models.first().name);
        m_defaults.setString(selectedModelKey(), m_selectedModel);
        co_return;
    }

    if (forceRefresh) {
        // The local catalogues, which change without the app: the bridge's, and that of the
        // user's own server (a model started there since).
        for (const ProviderID provider : {ProviderID::localKelvo, ProviderID::openAICompatible}) {
            try {
                co_await registry->refreshModels(provider);
            } catch (...) {
                // A failed live discovery leaves the cached catalogue in use.
            }
            if (stale())
                co_return;
        }
    }
    if (stale())
        co_return;
    const QList<ModelDescriptor> models = co_await registry->availableModels(ModelCapability::chat);
    if (stale() || !settings)
        co_return;
    const ProviderSettingsSnapshot snapshot = co_await settings->snapshot();
    if (stale())
        co_return;

    const QList<ProviderWorkspaceAvailability> rows =
        ProviderWorkspaceAvailability::evaluate(ModelCapability::chat, snapshot, models, m_availableProviders);
    QSet<ProviderID> available;
    for (const ProviderWorkspaceAvailability &row : rows) {
        if (row.isAvailable)
            available.insert(row.providerID);
    }
    QList<ModelDescriptor> kept;
    for (const ModelDescriptor &model : models) {
        if (available.contains(model.id.providerID()))
            kept.append(model);
    }
    if (m_providerModels != kept) {
        m_providerModels = kept;
        Q_EMIT providerModelsChanged();
    }
    if (m_providerAvailability != rows) {
        m_providerAvailability = rows;
        Q_EMIT providerAvailabilityChanged();
    }

    // A stored or current choice is kept even when it is not listed: never replaced silently.
    std::optional<ModelID> selection = snapshot.selectedChatModel;
    if (!selection)
        selection = m_selectedProviderModelID;
    if (!selection) {
        for (const ModelDescriptor &model : std::as_const(kept)) {
            if (model.id.providerID() == ProviderID::localKelvo) {
                selection = model.id;
                break;
            }
        }
        if (!selection && !kept.isEmpty())
            selection = kept.first().id;
    }
    setSelectedProviderModelID(selection);
    setSelectedModel(selection ? ownModelName(selection->rawValue()) : QString());

    QList<LocalModel> names;
    for (const ModelDescriptor &model : std::as_const(kept))
        names.append(LocalModel{model.id.rawValue(), std::nullopt});
    if (m_availableModels != names) {
        m_availableModels = names;
        Q_EMIT availableModelsChanged();
    }

    const bool selectionListed = selection && std::any_of(kept.begin(), kept.end(), [&](const ModelDescriptor &m) {
                                     return m.id == *selection;
                                 });
    // With nothing listed and nothing chosen, the line stays empty until the user sends: a
    // first start greets with the choices, not with an error.
    if (!selection || (!kept.isEmpty() && selectionListed))
        setErrorMessage(std::nullopt);
    else
        setErrorMessage(modelUnavailableError);
}

void ChatViewModel::selectProviderModel(const std::optional<ModelID> &model)
{
    if (!m_providerRegistry)
        return;
    if (model && std::none_of(m_providerModels.begin(), m_providerModels.end(), [&](const ModelDescriptor &m) {
            return m.id == *model;
        }))
        return;
    setSelectedProviderModelID(model);
    setSelectedModel(model ? ownModelName(model->rawValue()) : QString());
    if (m_providerSettings)
        m_providerSettings->setSelectedChatModel(model);
    if (model && m_errorMessage && isModelUnavailableMessage(*m_errorMessage))
        setErrorMessage(std::nullopt);
}

bool ChatViewModel::addDraftAttachment(const QByteArray &data, const QString &mimeType)
{
    const QString type = mimeType.toLower();
    const std::optional<ModelDescriptor> descriptor = selectedModelDescriptor();
    if (!descriptor || !descriptor->capabilities.contains(ModelCapability::vision))
        return false;
    if (!draftImageTypes().contains(type))
        return false;
    if (data.size() > maximumDraftImageBytes)
        return false;
    if (m_draftAttachments.size() >= maximumDraftImages)
        return false;
    qint64 total = data.size();
    for (const ChatImageAttachment &attachment : std::as_const(m_draftAttachments))
        total += attachment.data.size();
    if (total > maximumDraftBytes)
        return false;
    ChatImageAttachment attachment;
    attachment.id = QUuid::createUuid();
    attachment.mimeType = type;
    attachment.data = data;
    m_draftAttachments.append(std::move(attachment));
    Q_EMIT draftAttachmentsChanged();
    return true;
}

void ChatViewModel::removeDraftAttachment(const QUuid &id)
{
    if (m_draftAttachments.removeIf([&](const ChatImageAttachment &a) { return a.id == id; }) > 0)
        Q_EMIT draftAttachmentsChanged();
}

// ---------------------------------------------------------------------------------------------
// Conversations

qsizetype ChatViewModel::indexOfConversation(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_conversations.size(); ++i) {
        if (m_conversations[i].id == id)
            return i;
    }
    return -1;
}

void ChatViewModel::createConversation()
{
    completeConversationLoad();
    cancelGeneration();
    const Timestamp createdAt = Timestamp::now();
    const Timestamp updatedAt = Timestamp::now();
    ChatConversation conversation(newConversationTitle, {}, createdAt, updatedAt);
    const QUuid id = conversation.id;
    m_conversations.prepend(std::move(conversation));
    Q_EMIT conversationsChanged();
    setActiveConversationID(id);
    setErrorMessage(std::nullopt);
    persistConversations();
}

void ChatViewModel::selectConversation(const QUuid &id)
{
    completeConversationLoad();
    if (indexOfConversation(id) < 0)
        return;
    cancelGeneration();
    setActiveConversationID(id);
    setErrorMessage(std::nullopt);
}

bool ChatViewModel::renameConversation(const QUuid &id, const QString &title)
{
    completeConversationLoad();
    const std::optional<QString> normalized = normalizedConversationTitle(title);
    const qsizetype index = indexOfConversation(id);
    if (!normalized || index < 0)
        return false;
    m_conversations[index].title = *normalized;
    m_conversations[index].hasCustomTitle = true;
    Q_EMIT conversationChanged(id);
    persistConversations();
    return true;
}

void ChatViewModel::deleteConversation(const QUuid &id)
{
    completeConversationLoad();
    if (m_activeConversationID == id)
        cancelGeneration();
    if (m_conversations.removeIf([&](const ChatConversation &c) { return c.id == id; }) > 0)
        Q_EMIT conversationsChanged();
    setActiveConversationID(m_conversations.isEmpty() ? std::nullopt : std::optional(m_conversations.first().id));
    if (m_conversations.isEmpty())
        createConversation();
    persistConversations();
}

void ChatViewModel::deleteAllConversations()
{
    completeConversationLoad();
    cancelGeneration();
    setConversations({});
    setActiveConversationID(std::nullopt);
    createConversation();
}

void ChatViewModel::updateConversation(const QUuid &id, bool save, const ConversationChange &change)
{
    completeConversationLoad();
    const qsizetype index = indexOfConversation(id);
    if (index < 0)
        return;
    ChatConversation &conversation = m_conversations[index];
    change(conversation);
    conversation.updatedAt = Timestamp::now();
    Q_EMIT conversationChanged(id);
    if (save)
        persistConversations();
}

void ChatViewModel::setInspectorPresented(const QUuid &id, bool save, bool presented)
{
    updateConversation(id, save, [presented](ChatConversation &c) { c.isInspectorPresented = presented; });
}

void ChatViewModel::setClusterExpanded(const QUuid &id, bool save, bool expanded, const QString &clusterID)
{
    updateConversation(id, save, [&](ChatConversation &c) {
        if (expanded)
            c.expandedClusterIDs.insert(clusterID);
        else
            c.expandedClusterIDs.remove(clusterID);
    });
}

void ChatViewModel::addPlanItem(const QUuid &id, bool save, const QString &text)
{
    updateConversation(id, save, [&](ChatConversation &c) { appendPlanItem(c, text); });
}

void ChatViewModel::markArtifactsCancelled(const QUuid &id, bool save)
{
    completeConversationLoad();
    const qsizetype index = indexOfConversation(id);
    if (index < 0)
        return;
    const auto &artifacts = m_conversations[index].artifacts;
    // Stopping is also asked for when nothing runs (selecting, creating a conversation);
    // a conversation that did not change keeps its date, and so its place in the library.
    if (std::none_of(artifacts.begin(), artifacts.end(),
                     [](const ResearchArtifact &a) { return a.status == ArtifactStatus::running; }))
        return;
    updateConversation(id, save, [](ChatConversation &c) { cancelRunningArtifacts(c.artifacts); });
}

void ChatViewModel::truncateMessages(const QUuid &id, bool save, qsizetype index)
{
    updateConversation(id, save, [index](ChatConversation &c) {
        if (index >= 0 && index < c.messages.size())
            c.messages.remove(index, c.messages.size() - index);
    });
}

QList<ChatConversation> ChatViewModel::persistableConversations() const
{
    QList<ChatConversation> list = m_conversations;
    for (ChatConversation &conversation : list) {
        const bool hasPending = std::any_of(conversation.messages.cbegin(), conversation.messages.cend(),
                                            [this](const ChatMessage &m) { return isPendingReply(m); });
        if (hasPending)
            conversation.messages.removeIf([this](const ChatMessage &m) { return isPendingReply(m); });
    }
    return list;
}

void ChatViewModel::persistConversations()
{
    completeConversationLoad();
    if (m_savedConversationState)
        return;
    // The folder is on its way to the Trash: a save would bring it back.
    if (refusedWhileHeld())
        return;
    const QList<ChatConversation> list = persistableConversations();
    if (m_conversationStore) {
        try {
            m_conversationStore->save(list);
        } catch (...) {
            setErrorMessage(tessary::errorMessage(std::current_exception()));
        }
    } else {
        try {
            m_defaults.setData(storageKey(), json::encode(list));
        } catch (...) {
            // Nothing better to keep: the defaults hold the last list that could be written.
        }
    }
    if (!m_providerRegistry)
        m_defaults.setString(selectedModelKey(), m_selectedModel);
}

void ChatViewModel::eraseChatHistory()
{
    completeConversationLoad();
    // Stop the turn without saving anything of it.
    setActiveGenerationID(std::nullopt);
    std::optional<TaskHandle> task = m_generationTask;
    if (task)
        task->cancel();
    setGenerationTask(std::nullopt);
    setActiveResponseID(std::nullopt);
    setActiveResponseConversationID(std::nullopt);
    beginStop(task, m_generationCleanup);

    // The older list kept in the defaults goes only once a copy of it is safe.
    bool removeLegacy = true;
    const std::optional<QByteArray> legacy = m_defaults.dataForKey(storageKey());
    if (legacy && !legacy->isEmpty() && m_conversationStore) {
        removeLegacy = false;
        if (auto *fileStore = dynamic_cast<ChatConversationFileStore *>(m_conversationStore.get())) {
            const QString name = u"legacy-chatConversations-"_s + QString::number(QDateTime::currentSecsSinceEpoch())
                                 + u'-' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".json"_s;
            removeLegacy = writeRecoveryCopy(fileStore->recoveryDirectory(), name, *legacy);
        }
    }

    if (m_conversationStore)
        m_conversationStore->removeAll();

    setConversations({});
    setActiveConversationID(std::nullopt);
    setDraft(QString());
    setDraftAttachments({});
    // The conversations private mode set aside were erased as well: leaving must not bring
    // them back, or the next save would write them again.
    if (m_savedConversationState)
        setSavedConversationState(SavedConversationState{});
    if (removeLegacy)
        m_defaults.removeObject(storageKey());
    setPersistenceNotice(std::nullopt);
    setErrorMessage(std::nullopt);
    createConversation();
}

bool ChatViewModel::refusedWhileHeld()
{
    const std::optional<QString> held = m_cleanupHold.refusal();
    if (held)
        setErrorMessage(*held);
    return bool(held);
}

void ChatViewModel::setHeldByCleanup(bool held)
{
    m_cleanupHold.setHeld(held);
    if (!held) {
        if (m_errorMessage == m_cleanupHold.refusalText())
            setErrorMessage(std::nullopt);
        return;
    }
    if (auto *fileStore = dynamic_cast<ChatConversationFileStore *>(m_conversationStore.get())) {
        try {
            fileStore->waitForPendingSaves();
        } catch (...) {
            // The failure handler has shown it; the removal goes on with what is on disk.
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Private mode

void ChatViewModel::enterPrivateMode()
{
    completeConversationLoad();
    if (m_savedConversationState)
        return;
    // Stopped first, so what the stop saves still reaches the store.
    if (m_isGenerating)
        cancelGeneration();
    setSavedConversationState(SavedConversationState{m_conversations, m_activeConversationID, m_draft});
    setConversations({});
    setActiveConversationID(std::nullopt);
    setDraft(QString());
    setDraftAttachments({});
    setErrorMessage(std::nullopt);
    createConversation();
}

void ChatViewModel::leavePrivateMode()
{
    completeConversationLoad();
    if (!m_savedConversationState)
        return;
    if (m_isGenerating)
        cancelGeneration();
    SavedConversationState saved = *m_savedConversationState;
    setConversations(std::move(saved.conversations));
    setActiveConversationID(saved.activeConversationID);
    setDraft(saved.draft);
    setDraftAttachments({});
    setErrorMessage(std::nullopt);
    setSavedConversationState(std::nullopt);
}

std::optional<QString> ChatViewModel::privateModeDiscardDescription() const
{
    if (!m_savedConversationState)
        return std::nullopt;
    const auto count = std::count_if(m_conversations.begin(), m_conversations.end(),
                                     [](const ChatConversation &c) { return !c.messages.isEmpty(); });
    if (count == 0)
        return std::nullopt;
    if (count == 1)
        return u"1 conversation"_s;
    return QString::number(count) + u" conversations"_s;
}

// ---------------------------------------------------------------------------------------------
// Sending a turn

void ChatViewModel::send()
{
    const QString text = m_draft.trimmed();
    const QList<ChatImageAttachment> images = m_draftAttachments;
    if (validateSubmission(text, images))
        submit(text, images, true, false);
}

bool ChatViewModel::validateSubmission(const QString &text, const QList<ChatImageAttachment> &images)
{
    if (text.isEmpty() && images.isEmpty())
        return false;
    if (m_isGenerating || refusedWhileHeld())
        return false;
    if (text.toUtf8().size() > maximumMessageBytes) {
        setErrorMessage(messageTooLongError);
        return false;
    }
    if (!hasSelectedModel()) {
        if (!m_providerRegistry)
            setErrorMessage(InferenceError::noModels().message());
        else
            setErrorMessage(m_selectedProviderModelID ? modelUnavailableError : noProviderReadyError);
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

void ChatViewModel::submit(const QString &text, const QList<ChatImageAttachment> &images, bool clearDraft,
                           bool loadAnyway)
{
    completeConversationLoad();
    startTurn(text, images, clearDraft, loadAnyway, std::nullopt);
}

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
        messages.insert(hasSystem ? 1 : 0, ChatMessage(ChatMessage::Role::user, *block));
    }
    return trimmedHistory(std::move(messages), historyByteLimit, historyMessageLimit);
}

std::shared_ptr<ToolExecuting> ChatViewModel::turnToolExecutor(QSet<QString> &toolIDs)
{
    if (m_toolExecutorOverride)
        return m_toolExecutorOverride;
    std::shared_ptr<RemoteToolExecuting> remote;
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

void ChatViewModel::startTurn(const QString &text, const QList<ChatImageAttachment> &images, bool clearDraft,
                              bool loadAnyway, std::optional<qsizetype> truncateFrom)
{
    if (refusedWhileHeld())
        return;
    if (!m_activeConversationID)
        createConversation();
    if (!m_activeConversationID)
        return;
    const QUuid conversationID = *m_activeConversationID;

    const std::optional<ModelDescriptor> descriptor = selectedModelDescriptor();
    const std::optional<ModelID> modelID = descriptor ? std::optional(descriptor->id) : std::nullopt;
    const QString modelName = descriptor ? ownModelName(descriptor->id.rawValue()) : m_selectedModel;
    const QString modelDisplayName = descriptor ? descriptor->displayName : m_selectedModel;

    ChatMessage userMessage(ChatMessage::Role::user, text.isEmpty() && !images.isEmpty() ? imageOnlyContent : text);
    userMessage.attachments = images;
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
        ChatConversation upcoming = m_conversations[index];
        if (truncateFrom && *truncateFrom < upcoming.messages.size())
            upcoming.messages.remove(*truncateFrom, upcoming.messages.size() - *truncateFrom);
        upcoming.messages.append(userMessage);
        messages = requestHistory(upcoming);
    } else {
        messages = trimmedHistory({userMessage}, historyByteLimit, historyMessageLimit);
    }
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
    setActiveResponseID(replyID);
    setActiveResponseConversationID(conversationID);
    updateConversation(conversationID, true, [&](ChatConversation &c) {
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
    inputs.toolsSupported =
        m_providerRegistry ? (descriptor && descriptor->capabilities.contains(ModelCapability::tools)) : true;
    inputs.loadAnyway = loadAnyway;
    inputs.extendedThinking = m_requestExtendedThinking && descriptor && supportsExtendedThinking(*descriptor);
    inputs.cleanup = std::make_shared<LocalStreamCleanup>();
    inputs.service = m_service;
    inputs.router = m_providerRouter;
    inputs.clock = m_clock;

    setActiveGenerationID(inputs.generationID);
    setGenerationCleanup(inputs.cleanup);
    const QPointer<ChatViewModel> self(this);
    TaskHandle task = TaskHandle::start(
        [self, inputs](CancellationToken token) { return runGeneration(self, inputs, std::move(token)); });
    setGenerationTask(std::move(task));
}

// ---------------------------------------------------------------------------------------------
// The generation task

bool ChatViewModel::isCurrent(const QPointer<ChatViewModel> &self, const CancellationToken &token,
                              const QUuid &generationID)
{
    return self && !token.isCancelled() && self->m_activeGenerationID == generationID;
}

QCoro::Task<> ChatViewModel::runGeneration(QPointer<ChatViewModel> self, GenerationInputs inputs,
                                           CancellationToken token)
{
    // The send step finishes (and stores this task's handle) before anything here runs.
    co_await NextEventLoopTurn{};
    if (!isCurrent(self, token, inputs.generationID))
        co_return;

    if (!inputs.toolExecutor) {
        // A turn started before the keyring answered would otherwise go without web search.
        const std::shared_ptr<ChatToolSettings> settings = self->m_toolSettings;
        co_await settings->settled();
        if (!isCurrent(self, token, inputs.generationID))
            co_return;
        QSet<QString> toolIDs = usableToolIDs(allToolIDs(), *settings);
        inputs.toolExecutor = self->turnToolExecutor(toolIDs);
        inputs.toolRegistry = ToolRegistry{toolIDs};
    }

    const GenerationContext context{inputs.extendedThinking, inputs.cleanup, token};
    std::exception_ptr failure;

    std::shared_ptr<InferenceBackend> backend = inputs.service;
    if (inputs.router && inputs.modelID) {
        try {
            backend = co_await inputs.router->chatBackend(*inputs.modelID, inputs.loadAnyway, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_await failGeneration(self, failure, inputs, token);
            co_return;
        }
        if (!isCurrent(self, token, inputs.generationID))
            co_return;
    }

    {
        // Released before the cleanups run, so they find the stream already let go.
        std::optional<ToolOrchestrator> orchestrator;
        std::optional<AsyncStream<InferenceEvent>> stream;
        try {
            ToolOrchestrator::Limits limits;
            limits.maximumToolRounds = 4;
            limits.outputLimit = 102400;
            limits.maximumCallsPerRound = 8;
            limits.maximumTotalCalls = 16;
            limits.maximumTranscriptBytes = 50331648;
            limits.maximumWallTime = std::chrono::seconds(120);
            orchestrator.emplace(backend, inputs.toolExecutor, inputs.toolRegistry, limits, inputs.clock);
            // The reply's text is held once, in its message; the tool loop reads it from there.
            stream.emplace(orchestrator->stream(inputs.messages, inputs.modelName, inputs.toolsSupported, context,
                                                [self] { return self ? self->activeResponseText() : QString(); }));
        } catch (...) {
            failure = std::current_exception();
        }
        while (!failure) {
            std::optional<InferenceEvent> event;
            try {
                event = co_await stream->next(token);
            } catch (...) {
                failure = std::current_exception();
                break;
            }
            if (!event)
                break;
            if (!isCurrent(self, token, inputs.generationID))
                co_return;
            self->applyGenerationEvent(*event, inputs);
        }
    }

    if (failure) {
        co_await failGeneration(self, failure, inputs, token);
        co_return;
    }
    if (!isCurrent(self, token, inputs.generationID))
        co_return;
    co_await finishAfterCleanups(self, inputs, token);
}

QCoro::Task<> ChatViewModel::finishAfterCleanups(QPointer<ChatViewModel> self, GenerationInputs inputs,
                                                 CancellationToken token)
{
    const std::exception_ptr failure = (co_await runCleanupsApart(inputs.cleanup)).failure;
    // A stop that came while the cleanups ran owns the state now, and runs them again.
    if (!isCurrent(self, token, inputs.generationID))
        co_return;
    if (failure)
        self->recordCleanupFailure(failure, inputs.cleanup);
    else
        self->finishGeneration(inputs);
}

QCoro::Task<> ChatViewModel::failGeneration(QPointer<ChatViewModel> self, std::exception_ptr error,
                                            GenerationInputs inputs, CancellationToken token)
{
    if (!isCurrent(self, token, inputs.generationID))
        co_return;
    const QString message = tessary::errorMessage(error);
    self->setErrorMessage(message);
    self->setLoadAnywayMessage(offersLoadAnyway(error) ? std::optional(message) : std::nullopt);
    self->updateConversation(inputs.conversationID, true, [&](ChatConversation &c) {
        removeEmptyReply(c, inputs.replyID);
        // The turn is over: a tool card left "running" would stay so for good.
        cancelRunningArtifacts(c.artifacts);
    });
    if (!isCurrent(self, token, inputs.generationID))
        co_return;
    co_await finishAfterCleanups(self, inputs, token);
}

void ChatViewModel::applyGenerationEvent(const InferenceEvent &event, const GenerationInputs &inputs)
{
    using Kind = InferenceEvent::Kind;
    const QUuid conversationID = inputs.conversationID;

    // The change goes into the message receiving the reply, made when there is none.
    auto intoResponse = [&](const std::function<void(ChatMessage &)> &apply) {
        bool created = false;
        QUuid responseID;
        updateConversation(conversationID, false, [&](ChatConversation &c) {
            responseID = ensureResponseMessage(c, inputs.modelDisplayName, inputs.modelID, created);
            if (ChatMessage *message = messageWithID(c, responseID))
                apply(*message);
        });
        if (created) {
            setActiveResponseID(responseID);
            setActiveResponseConversationID(conversationID);
        }
    };

    switch (event.kind()) {
    case Kind::token:
        intoResponse([&](ChatMessage &m) { appendReplyText(m, event.text()); });
        break;
    case Kind::thinkingDelta:
        intoResponse([&](ChatMessage &m) {
            if (!m.thinking)
                m.thinking = QString();
            *m.thinking += event.text();
        });
        break;
    case Kind::toolCallCompleted:
        intoResponse([&](ChatMessage &m) {
            const ToolCall &call = event.toolCall();
            if (std::none_of(m.toolCalls.begin(), m.toolCalls.end(),
                             [&](const ToolCall &c) { return c.id == call.id; }))
                m.toolCalls.append(call);
        });
        break;
    case Kind::toolStarted:
    case Kind::toolCancelled: {
        const ToolCall &call = event.toolCall();
        const QUuid source = m_activeResponseID.value_or(inputs.replyID);
        const bool started = event.kind() == Kind::toolStarted;
        updateConversation(conversationID, true, [&](ChatConversation &c) {
            upsertToolArtifact(c, call, started ? ArtifactStatus::running : ArtifactStatus::cancelled,
                               started ? call.arguments : ResearchArtifact::cancelledPayload(), source);
        });
        break;
    }
    case Kind::toolResult:
        updateConversation(conversationID, true,
                           [&](ChatConversation &c) { appendToolResultMessage(c, event.toolResultPayload()); });
        // Text after a tool round starts a new message below the tool message.
        setActiveResponseID(std::nullopt);
        break;
    case Kind::usage:
        if (!m_activeResponseID)
            break;
        updateConversation(conversationID, false, [&](ChatConversation &c) {
            if (ChatMessage *message = messageWithID(c, *m_activeResponseID))
                message->usage = event.usagePayload();
        });
        break;
    case Kind::grounding:
        intoResponse([&](ChatMessage &m) { m.grounding = event.groundingPayload(); });
        break;
    case Kind::responseMetadata:
        intoResponse([&](ChatMessage &m) { m.responseMetadata = event.responseMetadataPayload(); });
        break;
    case Kind::toolCallDelta:
    case Kind::providerTurnState:
    case Kind::completed:
        break;
    }
}

QUuid ChatViewModel::ensureResponseMessage(ChatConversation &conversation, const QString &displayName,
                                           const std::optional<ModelID> &modelID, bool &created)
{
    if (m_activeResponseID && messageWithID(conversation, *m_activeResponseID))
        return *m_activeResponseID;
    ChatMessage message(ChatMessage::Role::assistant, QString());
    message.modelName = displayName;
    message.modelID = modelID;
    if (modelID)
        message.providerID = modelID->providerID();
    const QUuid id = message.id;
    conversation.messages.append(std::move(message));
    created = true;
    return id;
}

void ChatViewModel::upsertToolArtifact(ChatConversation &conversation, const ToolCall &call, ArtifactStatus status,
                                       const QString &payload, const QUuid &sourceMessageID)
{
    // Keyed like the derived result of the same call, so the finished card replaces this one.
    const QUuid id = ArtifactDeriver::stableID(u"tool-result:"_s + call.id);
    for (ResearchArtifact &artifact : conversation.artifacts) {
        if (artifact.id == id) {
            artifact.status = status;
            artifact.payload = payload;
            return;
        }
    }
    ResearchArtifact artifact;
    artifact.id = id;
    artifact.kind = ResearchArtifact::Kind::toolResult;
    artifact.sourceMessageID = sourceMessageID;
    // The same category the derived card will carry, so the card keeps its group.
    artifact.toolCategory = ArtifactDeriver::toolCategory(call.name);
    artifact.title = call.name;
    artifact.payload = payload;
    artifact.status = status;
    artifact.createdAt = Timestamp::now();
    artifact.isPinned = false;
    artifact.isDismissed = false;
    artifact.provenance = ResearchArtifact::Provenance::derived;
    conversation.artifacts.append(std::move(artifact));
}

void ChatViewModel::appendToolResultMessage(ChatConversation &conversation, const ToolResult &result)
{
    ChatMessage message(ChatMessage::Role::tool, result.error ? *result.error : result.content);
    message.toolResults = {result};
    const QList<ResearchArtifact> derivedArtifacts = ArtifactDeriver::deriveArtifacts(message);
    conversation.messages.append(std::move(message));
    for (const ResearchArtifact &artifact : derivedArtifacts) {
        auto stored = std::find_if(conversation.artifacts.begin(), conversation.artifacts.end(),
                                   [&](const ResearchArtifact &a) { return a.id == artifact.id; });
        if (stored == conversation.artifacts.end()) {
            conversation.artifacts.append(artifact);
            continue;
        }
        // What the user did to the card stays.
        ResearchArtifact replacement = artifact;
        replacement.isPinned = stored->isPinned;
        replacement.isDismissed = stored->isDismissed;
        *stored = std::move(replacement);
    }
}

bool ChatViewModel::removeEmptyReply(ChatConversation &conversation, const QUuid &messageID)
{
    for (qsizetype i = conversation.messages.size() - 1; i >= 0; --i) {
        if (conversation.messages[i].id != messageID)
            continue;
        if (!isEmptyReply(conversation.messages[i]))
            return false;
        conversation.messages.removeAt(i);
        return true;
    }
    return false;
}

void ChatViewModel::finishGeneration(const GenerationInputs &inputs)
{
    finishEmptyReply(inputs.replyID, inputs.conversationID);
    if (m_activeResponseID && *m_activeResponseID != inputs.replyID)
        finishEmptyReply(*m_activeResponseID, inputs.conversationID);
    setIsGenerating(false);
    if (m_generationTask)
        setGenerationTask(std::nullopt);
    setGenerationCleanup(nullptr);
    setActiveGenerationID(std::nullopt);
    setActiveResponseID(std::nullopt);
    setActiveResponseConversationID(std::nullopt);
    persistConversations();
}

void ChatViewModel::finishEmptyReply(const QUuid &messageID, const QUuid &conversationID)
{
    bool filled = false;
    updateConversation(conversationID, true, [&](ChatConversation &c) {
        for (ChatMessage &message : c.messages) {
            if (message.id != messageID)
                continue;
            if (isEmptyReply(message)) {
                message.content = noReplyContent;
                filled = true;
            }
            break;
        }
    });
    if (filled && !m_errorMessage)
        setErrorMessage(noReplyError);
}

void ChatViewModel::recordCleanupFailure(std::exception_ptr error, std::shared_ptr<LocalStreamCleanup> cleanup)
{
    const LocalTextStopPending pending = stopPendingAfter(std::move(error), std::move(cleanup));
    setPendingStop(pending);
    setCanRetryStop(true);
    setIsStopping(true);
    setErrorMessage(pending.message());
}

// ---------------------------------------------------------------------------------------------
// Stop, Retry Stop and retry

void ChatViewModel::cancelGeneration()
{
    const std::optional<QUuid> conversationID =
        m_activeResponseConversationID ? m_activeResponseConversationID : m_activeConversationID;
    if (conversationID)
        markArtifactsCancelled(*conversationID, true);
    if (m_isStopping) {
        if (m_canRetryStop)
            requestBackendStop();
        return;
    }
    // From here on the running task ignores every event and error it still gets.
    setActiveGenerationID(std::nullopt);
    std::optional<TaskHandle> task = m_generationTask;
    const std::shared_ptr<LocalStreamCleanup> cleanup = m_generationCleanup;
    if (task)
        task->cancel();
    setGenerationTask(std::nullopt);
    if (m_activeResponseID && m_activeResponseConversationID) {
        const QUuid responseID = *m_activeResponseID;
        updateConversation(*m_activeResponseConversationID, true,
                           [&](ChatConversation &c) { removeEmptyReply(c, responseID); });
    }
    setActiveResponseID(std::nullopt);
    setActiveResponseConversationID(std::nullopt);
    persistConversations();
    beginStop(std::move(task), cleanup);
}

void ChatViewModel::beginStop(std::optional<TaskHandle> task, std::shared_ptr<LocalStreamCleanup> cleanup)
{
    if (!task) {
        if (!m_isStopping)
            setIsGenerating(false);
        return;
    }
    setIsGenerating(true);
    const QUuid stopID = QUuid::createUuid();
    setStopID(stopID);
    setIsStopping(true);
    setCanRetryStop(false);
    startDetached(awaitStop(QPointer<ChatViewModel>(this), *task, std::move(cleanup), stopID, m_clock));
}

namespace {

QCoro::Task<> confirmStop(std::optional<TaskHandle> task, std::shared_ptr<LocalStreamCleanup> cleanup,
                          std::shared_ptr<ChatViewModel::StopProgress> progress)
{
    if (task)
        co_await task->waitFinished();
    const LocalCleanupOutcome outcome = co_await runCleanupsApart(std::move(cleanup));
    progress->complete(outcome.failure);
}

QCoro::Task<> sleepThenFinish(AsyncClock *clock, AsyncClock::Duration duration, LocalCleanupSignal wake,
                              CancellationToken token)
{
    co_await clock->sleep(duration, token);
    wake.finish();
}

// Waits for the stop to be confirmed, at most `timeout` when one is given; answers whether
// it was.
QCoro::Task<bool> waitForStop(std::shared_ptr<ChatViewModel::StopProgress> progress, AsyncClock *clock,
                              std::optional<AsyncClock::Duration> timeout)
{
    if (progress->finished)
        co_return true;
    const LocalCleanupSignal wake;
    progress->watchers.push_back(wake);
    TaskHandle timer;
    if (timeout) {
        const AsyncClock::Duration duration = *timeout;
        timer = TaskHandle::start([clock, duration, wake](CancellationToken token) {
            return sleepThenFinish(clock, duration, wake, std::move(token));
        });
    }
    co_await wake.wait();
    timer.cancel();
    co_await timer.waitFinished();
    co_return progress->finished;
}

// Retry Stop for a stop that took too long: wait for it once more, then run the cleanups
// again when they had failed.
QCoro::Task<> retryUnconfirmedStop(std::shared_ptr<ChatViewModel::StopProgress> progress,
                                   std::shared_ptr<LocalStreamCleanup> cleanup, AsyncClock *clock)
{
    const bool confirmed = co_await waitForStop(progress, clock, ChatViewModel::stopConfirmationTimeout);
    if (!confirmed)
        throw LocalTextStopPending(nullptr, false);
    if (!progress->error)
        co_return;
    const LocalCleanupOutcome outcome = co_await runCleanupsApart(std::move(cleanup));
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
}

} // namespace

QCoro::Task<> ChatViewModel::awaitStop(QPointer<ChatViewModel> self, TaskHandle task,
                                       std::shared_ptr<LocalStreamCleanup> cleanup, QUuid stopID, AsyncClock *clock)
{
    co_await NextEventLoopTurn{};
    auto progress = std::make_shared<StopProgress>();
    const std::optional<TaskHandle> stoppedTask = task;
    startDetached([stoppedTask, cleanup, progress] { return confirmStop(stoppedTask, cleanup, progress); });

    bool confirmed = co_await waitForStop(progress, clock, stopConfirmationTimeout);
    if (!confirmed) {
        if (!self || self->m_stopID != stopID)
            co_return;
        // Nothing has confirmed the stop in time: say so and offer Retry Stop, which waits
        // again; the stop still finishes by itself if the confirmation comes later.
        self->recordPendingStop(LocalTextStopPending(
            [progress, cleanup, clock] { return retryUnconfirmedStop(progress, cleanup, clock); }, false));
        confirmed = co_await waitForStop(progress, clock, std::nullopt);
        if (!self || self->m_stopID != stopID)
            co_return;
        // A Retry Stop that is running settles the outcome itself.
        if (self->m_pendingStop && !self->m_canRetryStop)
            co_return;
    }
    if (!self || self->m_stopID != stopID)
        co_return;
    if (progress->error)
        self->recordPendingStop(stopPendingAfter(progress->error, cleanup));
    else
        self->finishStop();
}

void ChatViewModel::recordPendingStop(LocalTextStopPending pending)
{
    const QString message = pending.message();
    setPendingStop(std::move(pending));
    setCanRetryStop(true);
    setErrorMessage(message);
}

void ChatViewModel::requestBackendStop()
{
    if (!m_canRetryStop || !m_pendingStop)
        return;
    setCanRetryStop(false);
    startDetached(retryStop(QPointer<ChatViewModel>(this), *m_pendingStop, m_stopID));
}

QCoro::Task<> ChatViewModel::retryStop(QPointer<ChatViewModel> self, LocalTextStopPending pending,
                                       std::optional<QUuid> stopID)
{
    // Runs after the click that asked for it, never inside it.
    co_await NextEventLoopTurn{};
    std::exception_ptr failure;
    if (pending.retry()) {
        try {
            co_await pending.retry()();
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        failure = std::make_exception_ptr(pending);
    }
    if (!self || self->m_stopID != stopID)
        co_return;
    if (!failure) {
        self->finishStop();
        co_return;
    }
    self->setCanRetryStop(true);
    self->setErrorMessage(pending.message());
}

void ChatViewModel::finishStop()
{
    const std::optional<QString> pendingMessage =
        m_pendingStop ? std::optional(m_pendingStop->message()) : std::nullopt;
    if (m_errorMessage == pendingMessage)
        setErrorMessage(std::nullopt);
    setActiveGenerationID(std::nullopt);
    setGenerationTask(std::nullopt);
    setActiveResponseID(std::nullopt);
    setActiveResponseConversationID(std::nullopt);
    setStopID(std::nullopt);
    setPendingStop(std::nullopt);
    setGenerationCleanup(nullptr);
    setIsStopping(false);
    setCanRetryStop(false);
    setIsGenerating(false);
}

void ChatViewModel::retry(bool loadAnyway)
{
    completeConversationLoad();
    if (m_isGenerating)
        return;
    // The chosen model is no longer listed: its catalogue may have changed since (a model
    // started on the user's own server), so it is read again before the turn is sent.
    if (m_providerRegistry && m_selectedProviderModelID && !selectedModelDescriptor()) {
        startDetached([self = QPointer<ChatViewModel>(this), loadAnyway]() -> QCoro::Task<> {
            if (!self)
                co_return;
            co_await self->refreshModels(true);
            if (self)
                self->retryLastMessage(loadAnyway);
        });
        return;
    }
    retryLastMessage(loadAnyway);
}

void ChatViewModel::retryLastMessage(bool loadAnyway)
{
    if (m_isGenerating)
        return;
    const ChatConversation *conversation = activeConversation();
    if (!conversation)
        return;
    qsizetype index = conversation->messages.size() - 1;
    while (index >= 0 && conversation->messages[index].role != ChatMessage::Role::user)
        --index;
    if (index < 0)
        return;
    const QString text = conversation->messages[index].content;
    const QList<ChatImageAttachment> images = conversation->messages[index].attachments;
    if (!validateSubmission(text, images))
        return;
    startTurn(text, images, false, loadAnyway, index);
}

} // namespace tessary
