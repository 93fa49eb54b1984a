#include "ChatConversationFileStore.h"

#include "FileIdentity.h"
#include "FreedMemory.h"
#include "FileSystemError.h"
#include "PrivateFiles.h"
#include "conversationOutline.h"
#include "parallelIndexes.h"
#include "jsonArrayElements.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <iterator>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tessary {

namespace {

using StorageCase = ChatConversationStorageError::Case;

[[noreturn]] void refuse(StorageCase c)
{
    throw ChatConversationStorageError(c);
}

// The manifest of the store in `root`, for a store and for a load read ahead of it.
QString manifestIn(const QString &root)
{
    return root + QStringLiteral("/conversations.json");
}

// lstat: the entry itself, never what a link points to. Empty with errno set on failure.
std::optional<struct stat> entryStatus(const QByteArray &path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return std::nullopt;
    return st;
}

bool isMissingError(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

bool entryExists(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Opens a file the store wrote, refusing anything but the regular file `expected` describes
// (a link or a file swapped in since is not read), and checks it still has that size.
int openStoredFile(const QString &path, const struct stat &expected)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw FileSystemError::fromErrno(QStringLiteral("read"), path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != expected.st_dev || st.st_ino != expected.st_ino
        || st.st_size != expected.st_size) {
        ::close(fd);
        throw FileSystemError(QStringLiteral("read"), path, QStringLiteral("the file changed while it was read"));
    }
    // An older version left its files readable by others.
    PrivateFiles::restrictFile(fd);
    return fd;
}

QByteArray readStoredFile(const QString &path, const struct stat &expected)
{
    const int fd = openStoredFile(path, expected);
    QByteArray bytes(qsizetype(expected.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : 0;
            ::close(fd);
            if (error)
                throw FileSystemError::fromErrno(QStringLiteral("read"), path, error);
            throw FileSystemError(QStringLiteral("read"), path, QStringLiteral("the file ended early"));
        }
        done += n;
    }
    ::close(fd);
    return bytes;
}

// A read-only mapping of a whole stored file.
class MappedFile {
public:
    MappedFile(const QString &path, const struct stat &expected)
    {
        const int fd = openStoredFile(path, expected);
        m_size = qsizetype(expected.st_size);
        void *address = ::mmap(nullptr, size_t(m_size), PROT_READ, MAP_PRIVATE, fd, 0);
        const int error = errno;
        ::close(fd);
        if (address == MAP_FAILED)
            throw FileSystemError::fromErrno(QStringLiteral("read"), path, error);
        m_data = static_cast<const char *>(address);
    }
    ~MappedFile() { ::munmap(const_cast<char *>(m_data), size_t(m_size)); }
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    QByteArrayView bytes() const { return QByteArrayView(m_data, m_size); }

    // Gives back the memory of the whole pages before `end` that are not given back yet: they
    // are read again from the file if touched. Safe from any thread, called in order.
    void releaseBefore(const char *end) const
    {
        const qsizetype page = pageSize();
        const qsizetype upTo = qsizetype(end - m_data) / page * page;
        qsizetype from = m_released.load();
        while (from < upTo && !m_released.compare_exchange_weak(from, upTo)) {
        }
        if (from < upTo)
            ::madvise(const_cast<char *>(m_data) + from, size_t(upTo - from), MADV_DONTNEED);
    }

private:
    static qsizetype pageSize()
    {
        static const qsizetype size = qsizetype(::sysconf(_SC_PAGESIZE));
        return size;
    }

    mutable std::atomic<qsizetype> m_released{0};
    const char *m_data = nullptr;
    qsizetype m_size = 0;
};

qint64 saturatingAdd(qint64 a, qint64 b)
{
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

// Lists a folder's entry names as the system gives them (bytes), "." and ".." left out.
QList<QByteArray> folderEntries(const QByteArray &folder)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        throw FileSystemError::fromErrno(QStringLiteral("list"), QFile::decodeName(folder), errno);
    QList<QByteArray> names;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            const int error = errno;
            ::closedir(dir);
            if (error)
                throw FileSystemError::fromErrno(QStringLiteral("list"), QFile::decodeName(folder), error);
            return names;
        }
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
}

// Deletes an entry; a folder with everything in it, without following links inside.
void removeEntry(const QByteArray &path)
{
    const auto status = entryStatus(path);
    if (!status) {
        if (isMissingError(errno))
            return;
        throw FileSystemError::fromErrno(QStringLiteral("remove"), QFile::decodeName(path), errno);
    }
    if (S_ISDIR(status->st_mode)) {
        for (const QByteArray &name : folderEntries(path))
            removeEntry(path + '/' + name);
        if (::rmdir(path.constData()) != 0)
            throw FileSystemError::fromErrno(QStringLiteral("remove"), QFile::decodeName(path), errno);
        return;
    }
    if (::unlink(path.constData()) != 0 && !isMissingError(errno))
        throw FileSystemError::fromErrno(QStringLiteral("remove"), QFile::decodeName(path), errno);
}

// The manifest's form of a conversation: every image's bytes left out, and the lists a message
// leaves empty left out as well (reading takes a missing one as empty). Handed to `sink` a part
// at a time when there is one (and nothing returned), else returned whole.
QByteArray encodeForManifest(const ChatConversation &conversation, const std::function<void(QByteArrayView)> &sink = {})
{
    const bool hasImages = std::any_of(conversation.messages.cbegin(), conversation.messages.cend(),
                                       [](const ChatMessage &m) { return !m.attachments.isEmpty(); });
    std::optional<ChatConversation> stripped;
    if (hasImages) {
        stripped = conversation;
        for (ChatMessage &message : stripped->messages) {
            for (ChatImageAttachment &attachment : message.attachments)
                attachment.data = QByteArray();
        }
    }
    json::JsonWriter writer;
    if (sink)
        writer.setSink(sink);
    json::JsonCoding<ChatConversation>::writeStored(writer, stripped ? *stripped : conversation);
    writer.flush();
    return writer.take();
}

// A conversation with this much text is written to the manifest as it is encoded, never held
// encoded whole: a reply at the wire's cap encodes to some 9 MB, which grow by doubling.
constexpr qint64 streamedConversationCharacters = 1 << 20;

qint64 contentCharacters(const ChatConversation &conversation)
{
    qint64 characters = 0;
    for (const ChatMessage &message : conversation.messages)
        characters += message.content.size();
    return characters;
}

// A manifest from this size on leaves enough freed memory behind to be worth giving back.
constexpr qint64 trimAfterManifestBytes = 1 << 20;

// About the bytes a list encodes to: its messages' text, which most of a manifest is.
qint64 contentBytes(const QList<ChatConversation> &conversations)
{
    qint64 bytes = 0;
    for (const ChatConversation &conversation : conversations)
        bytes += contentCharacters(conversation);
    return bytes;
}

// The list without the messages `leftOut` names: a conversation with none of them is shared
// as it is, and one with some is copied without them.
QList<ChatConversation> withoutLeftOut(const QList<ChatConversation> &conversations,
                                       const ChatConversationStoring::MessageFilter &leftOut)
{
    if (!leftOut)
        return conversations;
    QList<ChatConversation> kept = conversations;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const QList<ChatMessage> &messages = std::as_const(kept)[i].messages;
        const auto first = std::find_if(messages.cbegin(), messages.cend(), leftOut);
        if (first == messages.cend())
            continue;
        QList<ChatMessage> without;
        without.reserve(messages.size() - 1);
        without.append(messages.cbegin(), first);
        std::copy_if(first + 1, messages.cend(), std::back_inserter(without),
                     [&leftOut](const ChatMessage &message) { return !leftOut(message); });
        kept[i].messages = std::move(without);
    }
    return kept;
}

} // namespace

ChatConversationFileStore::ChatConversationFileStore(QString rootDirectory, LocalDataTrash trash)
    : ChatConversationFileStore(std::move(rootDirectory), std::move(trash), Limits{})
{}

ChatConversationFileStore::ChatConversationFileStore(QString rootDirectory, LocalDataTrash trash, Limits limits)
    : m_rootDirectory(QDir::cleanPath(rootDirectory))
    , m_trash(std::move(trash))
    , m_limits(limits)
    , m_mainThreadContext(std::make_unique<QObject>())
    , m_writerThread(std::make_unique<QThreadPool>())
{
    m_writerThread->setMaxThreadCount(1);
}

ChatConversationFileStore::~ChatConversationFileStore()
{
    // The last change the user made must reach the disk, and whoever waits for it hears so:
    // the event loop may not run again to deliver it.
    waitUntilIdle();
    m_writerThread->waitForDone();
    deliverWritten();
}

QString ChatConversationFileStore::defaultRootDirectory()
{
    return PrivateFiles::appDataFolder() + QStringLiteral("/Chat");
}

QString ChatConversationFileStore::manifestPath() const
{
    return manifestIn(m_rootDirectory);
}

QString ChatConversationFileStore::attachmentsDirectory() const
{
    return m_rootDirectory + QStringLiteral("/Attachments");
}

QString ChatConversationFileStore::recoveryDirectory() const
{
    return m_rootDirectory + QStringLiteral("/Recovery");
}

QString ChatConversationFileStore::blobFileName(const QUuid &attachmentID)
{
    return attachmentID.toString(QUuid::WithoutBraces).toLower() + QStringLiteral(".blob");
}

QString ChatConversationFileStore::blobPath(const QUuid &attachmentID) const
{
    return attachmentsDirectory() + u'/' + blobFileName(attachmentID);
}

// ---- load ----

namespace {

// One conversation of the manifest on its way in.
struct DecodeSlot {
    QByteArrayView text;
    // The list fields alone, read before the whole conversation is decoded.
    std::optional<ChatConversation> outline;
    std::optional<ChatConversation> conversation;
    // The conversation holds its last messages alone; the rest decodes it whole.
    bool partial = false;
    bool imagesRead = false;
    std::exception_ptr error;
    std::exception_ptr imageError;
};

ChatConversation listFieldsOf(const ChatConversation &whole)
{
    ChatConversation outline(whole.title, {}, whole.createdAt, whole.updatedAt, whole.id);
    outline.hasCustomTitle = whole.hasCustomTitle;
    return outline;
}

// The messages of a long newest conversation decoded before the window shows it: more than a
// window holds, few enough to take no time.
constexpr qsizetype shownFirstMessages = 200;

// What a load does before it needs its store: the manifest mapped and split, every
// conversation's list fields read and the newest one decoded. Throws what the manifest is
// refused for.
struct FirstStage {
    FirstStage(const QString &path, const struct stat &status)
        : status(status)
        , file(path, status)
    {}
    const struct stat status;
    const MappedFile file;
    std::vector<DecodeSlot> slots;
    // Indices into slots, newest `updatedAt` first (the manifest's order among equals).
    std::vector<size_t> order;
};

std::unique_ptr<FirstStage> readFirstStage(const QString &path, const struct stat &status)
{
    auto stage = std::make_unique<FirstStage>(path, status);
    const auto elements = jsonArrayElements(stage->file.bytes());
    if (!elements)
        refuse(StorageCase::corruptManifest);
    std::vector<DecodeSlot> &slots = stage->slots;
    slots.resize(size_t(elements->size()));
    // Kept for the newest, which is not known until every outline is read.
    std::vector<std::optional<QList<StoredMember>>> members(slots.size());
    for (qsizetype i = 0; i < elements->size(); ++i) {
        DecodeSlot &slot = slots[size_t(i)];
        slot.text = elements->at(i);
        members[size_t(i)] = storedConversationMembers(slot.text);
        // A conversation whose list fields cannot be read alone is read whole.
        if (members[size_t(i)])
            slot.outline = conversationOutline(*members[size_t(i)]);
        if (!slot.outline)
            slot.conversation.emplace(decodeStoredConversation(slot.text));
    }
    const auto updatedAt = [&slots](size_t i) {
        const DecodeSlot &slot = slots[i];
        return slot.outline ? slot.outline->updatedAt : slot.conversation->updatedAt;
    };
    std::vector<size_t> &order = stage->order;
    order.resize(slots.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&updatedAt](size_t a, size_t b) { return updatedAt(a) > updatedAt(b); });
    if (!order.empty()) {
        DecodeSlot &newest = slots[order.front()];
        if (!newest.conversation) {
            newest.conversation = storedConversationTail(newest.text, *members[order.front()], shownFirstMessages);
            newest.partial = newest.conversation.has_value();
        }
        if (!newest.conversation)
            newest.conversation.emplace(decodeStoredConversation(newest.text));
    }
    return stage;
}

// The first stage `prepareLoad` read for a manifest, waiting for the first load of it.
class PreparedFirstStages {
public:
    // False when a load of the manifest has begun already: nobody would take it.
    bool beginPreparing(const QString &manifest)
    {
        const std::lock_guard lock(m_mutex);
        if (m_loaded.contains(manifest) || m_preparing.contains(manifest))
            return false;
        m_preparing.insert(manifest);
        return true;
    }

    void finishPreparing(const QString &manifest, std::unique_ptr<FirstStage> stage)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_preparing.remove(manifest);
            try {
                if (stage)
                    m_ready.emplace(manifest, std::move(stage));
            } catch (...) {
                // Nothing kept: the load reads the manifest itself.
            }
        }
        // Always, so that a load waiting for this never waits for ever.
        m_prepared.notify_all();
    }

    // What was prepared for `manifest`, if anything; waits while it is being prepared. Every
    // load asks, so nothing prepared outlives the first; later loads find nothing.
    std::unique_ptr<FirstStage> take(const QString &manifest)
    {
        std::unique_lock lock(m_mutex);
        m_loaded.insert(manifest);
        m_prepared.wait(lock, [&] { return !m_preparing.contains(manifest); });
        const auto found = m_ready.find(manifest);
        if (found == m_ready.end())
            return nullptr;
        std::unique_ptr<FirstStage> stage = std::move(found->second);
        m_ready.erase(found);
        return stage;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_prepared;
    QSet<QString> m_loaded;
    QSet<QString> m_preparing;
    std::map<QString, std::unique_ptr<FirstStage>> m_ready;
};

PreparedFirstStages &preparedFirstStages()
{
    static PreparedFirstStages stages;
    return stages;
}

} // namespace

// The first stage read, the newest conversation's images next.
class ChatConversationFileStore::StagedLoad final : public ChatConversationLoad {
public:
    explicit StagedLoad(ChatConversationFileStore &store)
        : m_store(store)
    {}
    ~StagedLoad() override
    {
        if (m_open)
            --m_store.m_openLoads;
    }
    StagedLoad(const StagedLoad &) = delete;
    StagedLoad &operator=(const StagedLoad &) = delete;

    // Throws what the newest conversation's images are refused for.
    void begin(std::unique_ptr<FirstStage> stage)
    {
        m_stage = std::move(stage);
        std::vector<DecodeSlot> &slots = m_stage->slots;
        const std::vector<size_t> &order = m_stage->order;
        m_firstPart.reserve(qsizetype(order.size()));
        for (size_t i = 0; i < order.size(); ++i) {
            DecodeSlot &slot = slots[order[i]];
            if (i == 0) {
                m_store.readAttachments(*slot.conversation);
                slot.imagesRead = true;
                m_firstPart.append(*slot.conversation);
            } else {
                m_firstPart.append(slot.outline ? *slot.outline : listFieldsOf(*slot.conversation));
            }
        }
        m_firstWhole = order.empty() || !slots[order.front()].partial;
        m_complete = slots.size() <= 1 && m_firstWhole;
        if (!m_complete) {
            m_open = true;
            ++m_store.m_openLoads;
        }
    }

    void decodeRest() override
    {
        if (m_complete || std::exchange(m_decoded, true))
            return;
        std::vector<DecodeSlot> &slots = m_stage->slots;
        const int threads = threadsFor(m_stage->file.bytes().size());
        // The text of the conversations decoded goes as they are: the decoded list and the
        // whole file are not held at once. Slots are in the file's order; the text up to the
        // first one not decoded yet is given back.
        std::vector<std::atomic<bool>> done(slots.size());
        for (size_t i = 0; i < slots.size(); ++i)
            done[i] = slots[i].conversation && !slots[i].partial;
        std::mutex frontierLock;
        size_t frontier = 0;
        const auto advance = [&] {
            const std::lock_guard lock(frontierLock);
            while (frontier < slots.size() && done[frontier])
                ++frontier;
            const QByteArrayView file = m_stage->file.bytes();
            m_stage->file.releaseBefore(frontier < slots.size() ? slots[frontier].text.data()
                                                                : file.data() + file.size());
        };
        const auto decode = [&](DecodeSlot &slot) {
            try {
                slot.conversation.emplace(decodeStoredConversation(slot.text));
                slot.imagesRead = false;
            } catch (...) {
                slot.error = std::current_exception();
            }
            done[size_t(&slot - slots.data())] = true;
            advance();
        };
        // A partial one is long and spreads its messages over the threads itself, which it
        // cannot do on one of them; the others share them.
        std::vector<DecodeSlot *> undecoded;
        for (DecodeSlot &slot : slots) {
            if (slot.partial)
                decode(slot);
            else if (!slot.conversation)
                undecoded.push_back(&slot);
        }
        forEachIndex(qsizetype(undecoded.size()), threads,
                     [&undecoded, &decode](qsizetype i) { decode(*undecoded[size_t(i)]); });
        // A manifest that does not decode is refused whatever its images are.
        if (std::any_of(slots.cbegin(), slots.cend(), [](const DecodeSlot &slot) { return bool(slot.error); }))
            return;
        std::vector<DecodeSlot *> withoutImages;
        for (DecodeSlot &slot : slots) {
            if (!slot.imagesRead)
                withoutImages.push_back(&slot);
        }
        forEachIndex(qsizetype(withoutImages.size()), threads, [this, &withoutImages](qsizetype i) {
            DecodeSlot &slot = *withoutImages[size_t(i)];
            try {
                m_store.readAttachments(*slot.conversation);
                slot.imagesRead = true;
            } catch (...) {
                slot.imageError = std::current_exception();
            }
        });
        // The parsed text each thread let go of stays with its heap until given back: as much
        // again as the history at times.
        returnFreedMemory();
    }

    QList<ChatConversation> finish() override
    {
        if (m_complete)
            return m_firstPart;
        // Never taken for a refusal: that would move the manifest aside.
        if (!m_decoded || !m_open)
            throw std::logic_error("A conversation load was finished before the rest was decoded.");
        m_open = false;
        --m_store.m_openLoads;
        const auto refused = [this](std::exception_ptr error) { return m_store.loadFailure(std::move(error)); };
        std::vector<DecodeSlot> &slots = m_stage->slots;
        for (const DecodeSlot &slot : slots) {
            if (slot.error)
                throw refused(std::make_exception_ptr(ChatConversationStorageError(StorageCase::corruptManifest)));
        }
        for (const DecodeSlot &slot : slots) {
            if (slot.imageError)
                throw refused(slot.imageError);
        }
        QList<ChatConversation> conversations;
        conversations.reserve(qsizetype(m_stage->order.size()));
        for (const size_t i : m_stage->order)
            conversations.append(std::move(*slots[i].conversation));
        m_stage.reset();
        m_store.m_manifestBlocked = false;
        return conversations;
    }

private:
    ChatConversationFileStore &m_store;
    std::unique_ptr<FirstStage> m_stage;
    bool m_open = false;
    bool m_decoded = false;
};

// The image bytes come from the blobs; a blob that is gone drops its image.
void ChatConversationFileStore::readAttachments(ChatConversation &conversation) const
{
    const qint64 maximumBytes = m_limits.maximumAttachmentBytes;
    for (ChatMessage &message : conversation.messages) {
        if (message.attachments.isEmpty())
            continue;
        QList<ChatImageAttachment> loaded;
        for (const ChatImageAttachment &attachment : std::as_const(message.attachments)) {
            const QString path = blobPath(attachment.id);
            const QByteArray encodedPath = QFile::encodeName(path);
            const auto blob = entryStatus(encodedPath);
            if (!blob) {
                const int error = errno;
                if (isMissingError(error))
                    continue;
                if (PrivateFiles::isReadFailure(error))
                    throw FileSystemError::fromErrno(QStringLiteral("read"), path, error);
                refuse(StorageCase::attachmentTooLarge);
            }
            if (S_ISLNK(blob->st_mode)) {
                struct stat target {};
                if (::stat(encodedPath.constData(), &target) != 0 && isMissingError(errno))
                    continue;
            }
            if (!S_ISREG(blob->st_mode) || blob->st_size <= 0 || blob->st_size > maximumBytes)
                refuse(StorageCase::attachmentTooLarge);
            loaded.append(ChatImageAttachment{
                .id = attachment.id, .mimeType = attachment.mimeType, .data = readStoredFile(path, *blob)});
        }
        message.attachments = std::move(loaded);
    }
}

// Every refused manifest goes to "Recovery" (a folder standing in its place stays), and saves
// stay blocked while it cannot be moved, so nothing the user had is overwritten.
ChatConversationStorageError ChatConversationFileStore::refuseManifest(StorageCase c, bool moveAside)
{
    if (moveAside) {
        try {
            quarantineManifest();
        } catch (...) {
            // The refusal is what the user needs to hear; the manifest stays and blocks saves.
        }
    }
    m_manifestBlocked = entryExists(QFile::encodeName(manifestPath()));
    return ChatConversationStorageError(c);
}

// Not being able to read the manifest or an image says nothing of what they hold: they stay,
// and saves stay blocked while the manifest is there.
ChatConversationStorageError ChatConversationFileStore::unreadableManifest(const QString &reason)
{
    m_manifestBlocked = true;
    return ChatConversationStorageError(StorageCase::manifestUnreadable, reason);
}

ChatConversationStorageError ChatConversationFileStore::loadFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(std::move(error));
    } catch (const ChatConversationStorageError &refused) {
        return refuseManifest(refused.errorCase(), true);
    } catch (...) {
        if (const std::optional<FileSystemError> failure = PrivateFiles::readFailureIn(std::current_exception()))
            return unreadableManifest(failure->reason());
        return refuseManifest(StorageCase::corruptManifest, true);
    }
}

QList<ChatConversation> ChatConversationFileStore::load()
{
    const std::shared_ptr<ChatConversationLoad> staged = beginLoad();
    staged->decodeRest();
    return staged->finish();
}

std::shared_ptr<ChatConversationLoad> ChatConversationFileStore::beginLoad()
{
    waitUntilIdle();
    restrictFolders();
    removeTemporaryManifests();
    const QString manifest = manifestPath();
    // Taken whatever this load finds, so that a refused manifest's is freed as well.
    std::unique_ptr<FirstStage> prepared = preparedFirstStages().take(manifest);

    const auto status = entryStatus(QFile::encodeName(manifest));
    if (!status) {
        const int error = errno;
        if (isMissingError(error)) {
            m_manifestBlocked = false;
            return ChatConversationLoad::complete({});
        }
        if (PrivateFiles::isReadFailure(error))
            throw unreadableManifest(FileSystemError::fromErrno(QStringLiteral("read"), manifest, error).reason());
        throw refuseManifest(StorageCase::corruptManifest, true);
    }
    if (S_ISDIR(status->st_mode))
        throw refuseManifest(StorageCase::manifestNotRegularFile, false);
    if (!S_ISREG(status->st_mode) || status->st_size <= 0)
        throw refuseManifest(StorageCase::manifestNotRegularFile, true);
    if (status->st_size > m_limits.maximumManifestBytes.value_or(manifestReadLimit))
        throw refuseManifest(StorageCase::manifestTooLarge, true);

    std::shared_ptr<StagedLoad> load;
    try {
        std::unique_ptr<FirstStage> stage = prepared && identityOf(prepared->status) == identityOf(*status)
                                                ? std::move(prepared)
                                                : readFirstStage(manifest, *status);
        load = std::make_shared<StagedLoad>(*this);
        load->begin(std::move(stage));
    } catch (...) {
        load.reset();
        throw loadFailure(std::current_exception());
    }
    if (load->isComplete())
        m_manifestBlocked = false;
    return load;
}

void ChatConversationFileStore::prepareLoad(const QString &rootDirectory)
{
    const QString manifest = manifestIn(rootDirectory);
    PreparedFirstStages &stages = preparedFirstStages();
    if (!stages.beginPreparing(manifest))
        return;
    std::unique_ptr<FirstStage> stage;
    // What cannot be read ahead is left to the load, which tells the user why.
    try {
        const auto status = entryStatus(QFile::encodeName(manifest));
        if (status && S_ISREG(status->st_mode) && status->st_size > 0 && status->st_size <= manifestReadLimit)
            stage = readFirstStage(manifest, *status);
    } catch (...) {
    }
    stages.finishPreparing(manifest, std::move(stage));
}

void ChatConversationFileStore::restrictFolders() const
{
    for (const QString &folder : {m_rootDirectory, attachmentsDirectory(), recoveryDirectory()})
        PrivateFiles::restrictFolder(folder);
}

// A save killed between naming its temporary manifest and the rename leaves that file. Only
// regular files with exactly the names the writer gives are removed.
void ChatConversationFileStore::removeTemporaryManifests() const
{
    const QByteArray root = QFile::encodeName(m_rootDirectory);
    const auto folder = entryStatus(root);
    if (!folder || !S_ISDIR(folder->st_mode))
        return;
    const QByteArray manifestName = QFile::encodeName(manifestPath().section(u'/', -1));
    QList<QByteArray> names;
    try {
        names = folderEntries(root);
    } catch (const FileSystemError &) {
        // Reading the manifest reports what is wrong with the folder.
        return;
    }
    for (const QByteArray &name : std::as_const(names)) {
        if (!PrivateFiles::isTemporaryFileFor(name, manifestName))
            continue;
        const QByteArray path = root + '/' + name;
        const auto status = entryStatus(path);
        if (status && S_ISREG(status->st_mode))
            ::unlink(path.constData());
    }
}

void ChatConversationFileStore::quarantineManifest() const
{
    const QByteArray source = QFile::encodeName(manifestPath());
    if (!entryExists(source))
        return;
    const QString recovery = recoveryDirectory();
    PrivateFiles::makeFolder(recovery);
    const QString name = QStringLiteral("conversations-corrupt-%1-%2.json")
                             .arg(QDateTime::currentSecsSinceEpoch())
                             .arg(json::uuidText(QUuid::createUuid()));
    // Never replace an earlier copy, whatever name it has.
    PrivateFiles::moveWithoutReplacing(manifestPath(), recovery + u'/' + name, manifestPath());
    PrivateFiles::syncFolder(recovery);
    PrivateFiles::syncFolder(m_rootDirectory);
}

// ---- save ----

void ChatConversationFileStore::throwIfManifestBlocked()
{
    if (m_manifestBlocked && !entryExists(QFile::encodeName(manifestPath())))
        m_manifestBlocked = false;
    // A refused manifest still in place is the only copy of its conversations.
    if (m_manifestBlocked)
        refuse(StorageCase::manifestBlocked);
    throwIfManifestIsNotAFile();
}

void ChatConversationFileStore::throwIfManifestIsNotAFile() const
{
    // Replacing a link, a folder or a device would lose what the user keeps there.
    const auto status = entryStatus(QFile::encodeName(manifestPath()));
    if (status && !S_ISREG(status->st_mode))
        refuse(StorageCase::manifestBlocked);
}

void ChatConversationFileStore::throwIfLoadIsOpen() const
{
    // The list a caller holds is not the whole set until its load is finished.
    if (m_openLoads > 0)
        throw std::logic_error("The conversations are still being loaded.");
}

void ChatConversationFileStore::save(const QList<ChatConversation> &conversations)
{
    saveLeavingOut(conversations, {});
}

// Only what takes no walk over the messages is checked here; the images, their budgets and
// the messages left out are the writer's, which refuses the save before it writes anything.
void ChatConversationFileStore::saveLeavingOut(const QList<ChatConversation> &conversations, MessageFilter leftOut)
{
    throwIfLoadIsOpen();
    throwIfManifestBlocked();

    PendingSave pending{conversations, std::move(leftOut), ++m_savesMade};
    const QMutexLocker lock(&m_mutex);
    m_queued = std::move(pending);
    if (!m_writing) {
        m_writing = true;
        m_writerThread->start([this] { runWriter(); });
    }
}

void ChatConversationFileStore::runWriter()
{
    for (;;) {
        std::optional<PendingSave> next;
        std::function<void()> hook;
        {
            const QMutexLocker lock(&m_mutex);
            if (!m_queued) {
                m_writing = false;
                m_idle.wakeAll();
                return;
            }
            next = std::exchange(m_queued, std::nullopt);
            hook = m_writerHook;
        }
        const quint64 number = next->number;
        std::exception_ptr failure;
        qint64 written = 0;
        try {
            if (hook)
                hook();
            written = write(*next);
        } catch (...) {
            failure = std::current_exception();
        }
        // The list may hold much memory; let it go before the next one is taken.
        next.reset();
        // The manifest's pieces were freed into this thread's heap, which keeps their pages (as
        // much again as a long reply); given back once the write is done.
        if (written >= trimAfterManifestBytes)
            returnFreedMemory();
        {
            const QMutexLocker lock(&m_mutex);
            m_lastFailure = failure;
            if (!failure)
                m_lastWrittenSave = number;
        }
        if (failure) {
            QMetaObject::invokeMethod(
                m_mainThreadContext.get(),
                [this, failure] {
                    if (m_saveFailureHandler)
                        m_saveFailureHandler(failure);
                    else
                        qWarning("Saving the conversations failed: %s", qUtf8Printable(errorMessage(failure)));
                },
                Qt::QueuedConnection);
        } else {
            QMetaObject::invokeMethod(
                m_mainThreadContext.get(), [this] { deliverWritten(); }, Qt::QueuedConnection);
        }
    }
}

void ChatConversationFileStore::deliverWritten()
{
    quint64 written = 0;
    {
        const QMutexLocker lock(&m_mutex);
        written = m_lastWrittenSave;
    }
    std::vector<std::function<void()>> due;
    std::erase_if(m_writtenHandlers, [&](WrittenHandler &entry) {
        if (entry.saveNumber > written)
            return false;
        due.push_back(std::move(entry.handler));
        return true;
    });
    for (const std::function<void()> &handler : due)
        handler();
}

void ChatConversationFileStore::whenWritten(std::function<void()> written)
{
    quint64 lastWritten = 0;
    {
        const QMutexLocker lock(&m_mutex);
        lastWritten = m_lastWrittenSave;
    }
    if (m_savesMade <= lastWritten) {
        written();
        return;
    }
    m_writtenHandlers.push_back(WrittenHandler{m_savesMade, std::move(written)});
}

bool ChatConversationFileStore::hasSaveWaiting() const
{
    const QMutexLocker lock(&m_mutex);
    return m_queued.has_value();
}

void ChatConversationFileStore::setWriterHook(std::function<void()> hook)
{
    const QMutexLocker lock(&m_mutex);
    m_writerHook = std::move(hook);
}

void ChatConversationFileStore::waitUntilIdle()
{
    QMutexLocker lock(&m_mutex);
    while (m_writing)
        m_idle.wait(&m_mutex);
}

void ChatConversationFileStore::waitForPendingSaves()
{
    std::exception_ptr failure;
    {
        QMutexLocker lock(&m_mutex);
        while (m_writing)
            m_idle.wait(&m_mutex);
        failure = std::exchange(m_lastFailure, nullptr);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void ChatConversationFileStore::setSaveFailureHandler(SaveFailureHandler handler)
{
    m_saveFailureHandler = std::move(handler);
}

// Every image within its limit and the budgets, each counted where it is named; the distinct
// images in the order they are first named. Throws the refusal.
ChatConversationFileStore::CheckedImages
ChatConversationFileStore::checkedImages(const QList<ChatConversation> &conversations) const
{
    CheckedImages checked;
    qint64 total = 0;
    for (const ChatConversation &conversation : conversations) {
        qint64 conversationBytes = 0;
        for (const ChatMessage &message : conversation.messages) {
            for (const ChatImageAttachment &attachment : message.attachments) {
                const qint64 size = attachment.data.size();
                if (size < 1 || size > m_limits.maximumAttachmentBytes)
                    refuse(StorageCase::attachmentTooLarge);
                conversationBytes = saturatingAdd(conversationBytes, size);
                total = saturatingAdd(total, size);
                if (m_limits.maximumConversationAttachmentBytes
                    && *m_limits.maximumConversationAttachmentBytes < conversationBytes)
                    refuse(StorageCase::conversationAttachmentLimit);
                if (m_limits.maximumTotalAttachmentBytes && *m_limits.maximumTotalAttachmentBytes < total)
                    refuse(StorageCase::totalAttachmentLimit);
                if (!checked.referenced.contains(attachment.id)) {
                    checked.referenced.insert(attachment.id);
                    checked.distinct.push_back(attachment);
                }
            }
        }
    }
    return checked;
}

qint64 ChatConversationFileStore::write(const PendingSave &save) const
{
    const QList<ChatConversation> conversations = withoutLeftOut(save.conversations, save.leftOut);
    // Nothing is written when an image is refused.
    const CheckedImages images = checkedImages(conversations);

    // The manifest, one conversation per piece; the array's brackets and commas are added
    // when it is written. A long one is only measured here, and encoded again as it is written.
    std::vector<QByteArray> pieces(size_t(conversations.size()));
    std::vector<qint64> streamedBytes(pieces.size(), -1);
    std::vector<std::exception_ptr> encodeErrors(pieces.size());
    forEachIndex(conversations.size(), threadsFor(contentBytes(conversations)), [&](qsizetype i) {
        const ChatConversation &conversation = conversations.at(i);
        try {
            if (contentCharacters(conversation) >= streamedConversationCharacters) {
                qint64 bytes = 0;
                encodeForManifest(conversation, [&bytes](QByteArrayView part) { bytes += part.size(); });
                streamedBytes[size_t(i)] = bytes;
            } else {
                pieces[size_t(i)] = encodeForManifest(conversation);
            }
        } catch (...) {
            encodeErrors[size_t(i)] = std::current_exception();
        }
    });
    for (const std::exception_ptr &error : encodeErrors) {
        if (error)
            std::rethrow_exception(error);
    }
    qint64 manifestBytes = 2 + std::max<qint64>(0, qint64(pieces.size()) - 1);
    for (size_t i = 0; i < pieces.size(); ++i)
        manifestBytes += streamedBytes[i] >= 0 ? streamedBytes[i] : pieces[i].size();

    // The manifest's budget; without one, no larger than a load reads back.
    if (manifestBytes > m_limits.maximumManifestBytes.value_or(manifestReadLimit))
        refuse(StorageCase::manifestTooLarge);
    throwIfManifestIsNotAFile();

    // New images to their blobs. An existing blob is never read or rewritten: an
    // attachment's bytes are fixed for its id.
    const QString attachments = attachmentsDirectory();
    PrivateFiles::makeFolder(attachments);
    struct PendingBlob {
        QString path;
        QByteArray data;
        std::exception_ptr error;
    };
    std::vector<PendingBlob> blobs;
    for (const ChatImageAttachment &attachment : images.distinct) {
        const QString path = blobPath(attachment.id);
        if (!entryExists(QFile::encodeName(path)))
            blobs.push_back(PendingBlob{path, attachment.data, {}});
    }
    qint64 blobBytes = 0;
    for (const PendingBlob &blob : blobs)
        blobBytes += blob.data.size();
    forEachIndex(qsizetype(blobs.size()), threadsFor(blobBytes), [&blobs](qsizetype i) {
        PendingBlob &blob = blobs[size_t(i)];
        try {
            PrivateFiles::writeAtomically(blob.path, {QByteArrayView(blob.data)});
        } catch (...) {
            blob.error = std::current_exception();
        }
    });
    if (!blobs.empty())
        PrivateFiles::syncFolder(attachments);
    for (const PendingBlob &blob : blobs) {
        if (blob.error)
            std::rethrow_exception(blob.error);
    }

    // The manifest, replaced atomically: a failure leaves the previous one.
    PrivateFiles::makeFolder(m_rootDirectory);
    PrivateFiles::writeAtomically(manifestPath(), [&](const PrivateFiles::ChunkWriter &out) {
        out(QByteArrayView("[", 1));
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                out(QByteArrayView(",", 1));
            if (streamedBytes[i] >= 0)
                encodeForManifest(conversations.at(qsizetype(i)), out);
            else
                out(pieces[i]);
        }
        out(QByteArrayView("]", 1));
    });
    PrivateFiles::syncFolder(m_rootDirectory);

    // Blobs no conversation names any more.
    pruneAttachments(images.referenced);
    return manifestBytes;
}

void ChatConversationFileStore::pruneAttachments(const QSet<QUuid> &referenced) const
{
    // While anything waits in "Recovery", a quarantined manifest may still need its images.
    const QByteArray recovery = QFile::encodeName(recoveryDirectory());
    struct stat st {};
    if (::stat(recovery.constData(), &st) == 0) {
        if (!folderEntries(recovery).isEmpty())
            return;
    }

    const QByteArray attachments = QFile::encodeName(attachmentsDirectory());
    const auto folder = entryStatus(attachments);
    if (!folder)
        return;
    // Never delete through a link: its target is not the store's folder.
    if (S_ISLNK(folder->st_mode))
        return;

    QSet<QByteArray> keep;
    keep.reserve(referenced.size());
    for (const QUuid &id : referenced)
        keep.insert(QFile::encodeName(blobFileName(id)));
    for (const QByteArray &name : folderEntries(attachments)) {
        if (name.startsWith('.') || keep.contains(name))
            continue;
        removeEntry(attachments + '/' + name);
    }
}

// ---- removeAll ----

void ChatConversationFileStore::removeAll()
{
    throwIfLoadIsOpen();
    // A save still waiting would bring back what is being erased.
    {
        QMutexLocker lock(&m_mutex);
        m_queued.reset();
        while (m_writing)
            m_idle.wait(&m_mutex);
        // Whatever an earlier save ran into is moot once everything is erased.
        m_lastFailure = nullptr;
    }
    m_trash.moveFolderToTrash(m_rootDirectory);
    m_manifestBlocked = false;
    // What they waited for is erased.
    m_writtenHandlers.clear();
}

} // namespace tessary
