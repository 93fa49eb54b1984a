#pragma once

#include "ChatConversationStorageError.h"
#include "ChatConversationStoring.h"
#include "LocalDataTrash.h"

#include <QMutex>
#include <QSet>
#include <QString>
#include <QWaitCondition>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThreadPool;

namespace tessary {

// The saved conversations on disk, in one folder:
//   "conversations.json"  every conversation as one compact JSON array, image bytes left out
//   "Attachments/"        one "<lower-case attachment id>.blob" per image, its exact bytes
//   "Recovery/"           manifests that could not be used, moved aside unchanged, and other
//                         copies kept for the user; while it holds anything no blob is deleted
// Every file is replaced atomically and its folder synced, blobs before the manifest, so a
// crash never leaves a manifest naming a blob that was not written; a temporary manifest a
// crash left behind is removed at the next load. Files the store reads back must be regular
// files: a symbolic link is never followed, and every read is capped. Folders and files are
// private to the user; a load makes those of an older version private as well.
//
// `save` checks the state of the folder at once, then hands the list to a writer thread and
// returns: checking the images, leaving out the messages named, encoding a large library and
// syncing it to disk take longer than a window may stall (the list is implicitly shared, so
// the hand-over copies nothing). A save the writer refuses writes nothing. Saves are written in the order they were made; one waiting to be
// written is replaced by a newer one, since each save replaces the whole set. What fails in
// the writer goes to the save failure handler. `load` and `removeAll` first wait for the
// writer, and the store's destructor lets it finish.
class ChatConversationFileStore final : public ChatConversationStoring {
public:
    static constexpr qint64 defaultMaximumAttachmentBytes = 10'485'760;
    // The largest manifest read or written when no budget is configured.
    static constexpr qint64 manifestReadLimit = qint64(1) << 30;

    struct Limits {
        // The largest image, in bytes.
        qint64 maximumAttachmentBytes = defaultMaximumAttachmentBytes;
        // Optional budgets; none means no budget.
        std::optional<qint64> maximumConversationAttachmentBytes;
        std::optional<qint64> maximumTotalAttachmentBytes;
        std::optional<qint64> maximumManifestBytes;
    };

    ChatConversationFileStore(QString rootDirectory, LocalDataTrash trash);
    ChatConversationFileStore(QString rootDirectory, LocalDataTrash trash, Limits limits);
    ~ChatConversationFileStore() override;
    ChatConversationFileStore(const ChatConversationFileStore &) = delete;
    ChatConversationFileStore &operator=(const ChatConversationFileStore &) = delete;

    // The folder "Chat" inside the app's data folder (~/.local/share/Tessary/Chat).
    static QString defaultRootDirectory();

    QList<ChatConversation> load() override;
    // The newest conversation and the others' list fields; the rest is decoded by the load,
    // on any thread, while it holds the manifest mapped. Saving or erasing while a load is
    // open throws: what was not decoded yet would be lost. The store outlives its loads.
    std::shared_ptr<ChatConversationLoad> beginLoad() override;
    // Reads, on the calling thread and before any store exists, what a load of the manifest in
    // `rootDirectory` does first (the manifest mapped and split, the list fields read, the
    // newest conversation decoded): the app does it on a second thread while it starts. The
    // first load of that manifest takes it if the file is unchanged, waiting while it is being
    // read; a load begun before it leaves nothing to read. A manifest it cannot read is left
    // for the load to refuse.
    static void prepareLoad(const QString &rootDirectory);
    void save(const QList<ChatConversation> &conversations) override;
    void saveLeavingOut(const QList<ChatConversation> &conversations, MessageFilter leftOut) override;
    void removeAll() override;
    void setSaveFailureHandler(SaveFailureHandler handler) override;
    void whenWritten(std::function<void()> written) override;

    // Blocks until every save made so far is written. Throws the failure of the last one
    // written, if it failed (the handler hears of it too).
    void waitForPendingSaves();
    // Whether a save waits for the writer to take it. Safe from any thread.
    bool hasSaveWaiting() const;
    // Runs on the writer thread as it takes each save, before anything is written; it may
    // block or throw (a throw fails that save). Lets tests hold the writer at a known point.
    void setWriterHook(std::function<void()> hook);

    const QString &rootDirectory() const { return m_rootDirectory; }
    const LocalDataTrash &trash() const { return m_trash; }
    qint64 maximumAttachmentBytes() const { return m_limits.maximumAttachmentBytes; }
    std::optional<qint64> maximumConversationAttachmentBytes() const
    {
        return m_limits.maximumConversationAttachmentBytes;
    }
    std::optional<qint64> maximumTotalAttachmentBytes() const { return m_limits.maximumTotalAttachmentBytes; }
    std::optional<qint64> maximumManifestBytes() const { return m_limits.maximumManifestBytes; }

    QString manifestPath() const;
    QString attachmentsDirectory() const;
    QString recoveryDirectory() const;
    QString blobPath(const QUuid &attachmentID) const;
    static QString blobFileName(const QUuid &attachmentID);

private:
    class StagedLoad;
    struct PendingSave {
        QList<ChatConversation> conversations;
        MessageFilter leftOut;
        // Counts the saves made, from 1.
        quint64 number = 0;
    };
    struct CheckedImages {
        QSet<QUuid> referenced;
        std::vector<ChatImageAttachment> distinct;
    };
    struct WrittenHandler {
        quint64 saveNumber = 0;
        std::function<void()> handler;
    };

    // What a load refused or could not read leaves behind, and the error it throws.
    ChatConversationStorageError refuseManifest(ChatConversationStorageError::Case c, bool moveAside);
    ChatConversationStorageError unreadableManifest(const QString &reason);
    ChatConversationStorageError loadFailure(std::exception_ptr error);
    void throwIfLoadIsOpen() const;
    // Fills in a conversation's images from their blobs; reads only the configuration.
    void readAttachments(ChatConversation &conversation) const;
    void quarantineManifest() const;
    void throwIfManifestBlocked();
    void waitUntilIdle();
    void runWriter();
    // Main thread: runs the written handlers whose save is on disk.
    void deliverWritten();
    void removeTemporaryManifests() const;
    void restrictFolders() const;
    // Steps that run on the writer thread; they read only the configuration.
    // The manifest's size in bytes.
    qint64 write(const PendingSave &save) const;
    CheckedImages checkedImages(const QList<ChatConversation> &conversations) const;
    void throwIfManifestIsNotAFile() const;
    void pruneAttachments(const QSet<QUuid> &referenced) const;

    const QString m_rootDirectory;
    const LocalDataTrash m_trash;
    const Limits m_limits;
    // Main thread only. Set when a load refused the manifest and could not move it aside:
    // saving would replace the only copy, so saves are refused while it stays there.
    bool m_manifestBlocked = false;
    // Loads begun and not finished.
    int m_openLoads = 0;
    SaveFailureHandler m_saveFailureHandler;
    quint64 m_savesMade = 0;
    std::vector<WrittenHandler> m_writtenHandlers;
    // Lives on the main thread; failures found by the writer are delivered through it.
    std::unique_ptr<QObject> m_mainThreadContext;
    std::unique_ptr<QThreadPool> m_writerThread;

    // Shared with the writer.
    mutable QMutex m_mutex;
    QWaitCondition m_idle;
    bool m_writing = false;
    std::optional<PendingSave> m_queued;
    std::exception_ptr m_lastFailure;
    // The number of the newest save on disk; every save before it is on disk or replaced.
    quint64 m_lastWrittenSave = 0;
    std::function<void()> m_writerHook;
};

} // namespace tessary
