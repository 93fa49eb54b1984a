// The stored conversations: the load at start and the rest it leaves for later, the older list
// kept in the user defaults, saving, and erasing the whole history.
#include "ChatViewModel.h"

#include "ChatConversationFileStore.h"
#include "FileSystemError.h"
#include "PrivateFiles.h"
#include "UserDefaults.h"

#include <QDateTime>
#include <QtConcurrent/QtConcurrentRun>
#include <QPointer>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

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
        m_shownTailCount = load->firstIsWhole() || loaded.isEmpty() ? 0 : loaded.first().messages.size();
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
    m_restDecoding->then(this, [this] { takeRestOfLoad(); });
}

bool ChatViewModel::deferUntilLoaded(std::function<void()> operation)
{
    if (!m_pendingLoad)
        return false;
    m_afterLoad.push_back(std::move(operation));
    loadRemainingConversations();
    return true;
}

void ChatViewModel::completeConversationLoad()
{
    if (!m_pendingLoad)
        return;
    if (m_restDecoding)
        m_restDecoding->waitForFinished();
    else
        m_pendingLoad->decodeRest();
    takeRestOfLoad();
}

void ChatViewModel::takeRestOfLoad()
{
    if (!m_pendingLoad)
        return;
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
        runDeferredOperations();
        return;
    }
    // Nothing changes the list before its load is finished, so the same conversations come
    // in the same order: each takes its place, and the shown one stays as it is.
    const bool samePlaces =
        all.size() == m_conversations.size()
        && std::equal(all.cbegin(), all.cend(), m_conversations.cbegin(),
                      [](const ChatConversation &a, const ChatConversation &b) { return a.id == b.id; });
    if (samePlaces) {
        // The first is kept as it is shown, with what was changed in it meanwhile. When it is
        // long it was shown with its last messages alone: the earlier ones go in front.
        const bool firstIsWhole = load->firstIsWhole();
        for (qsizetype i = 1; i < all.size(); ++i)
            m_conversations[i] = std::move(all[i]);
        if (!firstIsWhole && !m_conversations.isEmpty()) {
            ChatConversation &shown = m_conversations.first();
            QList<ChatMessage> messages = std::move(all.first().messages);
            const qsizetype earlier = std::max<qsizetype>(0, messages.size() - m_shownTailCount);
            messages.remove(earlier, messages.size() - earlier);
            messages.append(std::move(shown.messages));
            shown.messages = std::move(messages);
            Q_EMIT conversationChanged(shown.id);
        }
    } else {
        setConversations(std::move(all));
        if (m_activeConversationID && indexOfConversation(*m_activeConversationID) < 0)
            setActiveConversationID(m_conversations.isEmpty() ? std::nullopt
                                                              : std::optional(m_conversations.first().id));
    }
    Q_EMIT allConversationsLoaded();
    runDeferredOperations();
}

void ChatViewModel::runDeferredOperations()
{
    // In the order they were asked for; each now finds the whole list.
    const std::vector<std::function<void()>> operations = std::exchange(m_afterLoad, {});
    for (const std::function<void()> &operation : operations)
        operation();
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

QList<ChatConversation> ChatViewModel::persistableConversations() const
{
    QList<ChatConversation> list = m_conversations;
    const ChatConversationStoring::MessageFilter pending = pendingReplies();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QList<ChatMessage> &messages = std::as_const(list)[i].messages;
        if (std::any_of(messages.cbegin(), messages.cend(), pending))
            list[i].messages.removeIf(pending);
    }
    return list;
}

ChatConversationStoring::MessageFilter ChatViewModel::pendingReplies() const
{
    return [active = m_activeResponseID](const ChatMessage &message) { return isPendingReply(message, active); };
}

void ChatViewModel::persistConversations()
{
    // A save before the rest is in would write the list fields alone: it is made once the
    // rest is in (one for every save asked for until then).
    if (m_pendingLoad) {
        if (!std::exchange(m_saveAfterLoad, true))
            deferUntilLoaded([this] {
                m_saveAfterLoad = false;
                persistConversations();
            });
        return;
    }
    if (m_savedConversationState)
        return;
    // The folder is on its way to the Trash: a save would bring it back.
    if (refusedWhileHeld())
        return;
    if (m_conversationStore) {
        // The store leaves the pending replies out where it saves: a long history is not
        // walked here.
        try {
            m_conversationStore->saveLeavingOut(m_conversations, pendingReplies());
        } catch (...) {
            setErrorMessage(tessary::errorMessage(std::current_exception()));
        }
    } else {
        try {
            m_defaults.setData(storageKey(), json::encode(persistableConversations()));
        } catch (...) {
            // Nothing better to keep: the defaults hold the last list that could be written.
        }
    }
    if (!m_providerRegistry)
        m_defaults.setString(selectedModelKey(), m_selectedModel);
}

void ChatViewModel::eraseChatHistory()
{
    // The cleanup that erases needs the files gone when this returns, and a load still open
    // would keep the store from removing them: this one waits.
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

} // namespace tessary
