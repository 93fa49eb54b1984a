#include "StoryLibraryStore.h"

#include "BoundedStoryJSONReader.h"
#include "DetachedTask.h"
#include "EventLoop.h"
#include "FileSystemError.h"
#include "PrivateFiles.h"
#include "StoryCodingPath.h"
#include "StoryDocumentError.h"
#include "StoryMediaError.h"
#include "WorkElsewhere.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

using Case = StoryMediaError::Case;

QString uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The path with every link resolved as far as the path exists, and cleaned beyond that.
QString resolvedPath(const QString &path)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path.toStdString(), error);
    if (error)
        return {};
    return QDir::cleanPath(QString::fromStdString(resolved.string()));
}

bool isStrictlyInside(const QString &path, const QString &folder)
{
    return !folder.isEmpty() && path.startsWith(folder + u'/') && path.size() > folder.size() + 1;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The whole regular file `name` in the folder `folderFD`, never through a link, when it holds
// at most `maximumBytes`; nothing when it cannot be read or is not such a file.
std::optional<QByteArray> readOwnFile(int folderFD, const QByteArray &name, qint64 maximumBytes)
{
    const FileDescriptor file(::openat(folderFD, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_size > maximumBytes)
        return std::nullopt;
    QByteArray bytes;
    bytes.resize(qsizetype(status.st_size));
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::read(file.get(), bytes.data() + filled, size_t(bytes.size() - filled));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break; // it shrank while being read
        filled += count;
    }
    // A file that grew while being read is taken as far as its size said; the reader refuses a cut one.
    bytes.truncate(filled);
    return bytes;
}

// A story file's document, read as every story text from outside is read; throws what the
// reader or the validation finds.
StoryDocument readBackStory(const QByteArray &bytes)
{
    return StoryDocument::decodedStoryText(bytes);
}

std::optional<StoryDocument> storyFromFile(const QByteArray &bytes)
{
    try {
        return readBackStory(bytes);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void removeItem(const QString &path)
{
    std::error_code error;
    std::filesystem::remove_all(path.toStdString(), error);
    if (error)
        throw FileSystemError(QStringLiteral("remove"), path, QString::fromStdString(error.message()), error.value());
}

struct FileFacts {
    bool regular = false;
    qint64 size = -1;
};

std::optional<FileFacts> fileFacts(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return FileFacts{S_ISREG(status.st_mode), qint64(status.st_size)};
}

} // namespace

// The library's one writer: a thread that runs what it is given one job at a time, in order.
class StoryLibraryStore::Writer {
public:
    Writer()
        : m_thread([this] { run(); })
    {}
    ~Writer()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        // A forked child has no writer thread to wait for.
        if (::getpid() == m_process)
            m_thread.join();
        else
            m_thread.detach();
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // On the writer itself, or in a child forked since, where no writer thread runs: writes run
    // where they are asked for.
    bool writesHere() const { return std::this_thread::get_id() == m_thread.get_id() || ::getpid() != m_process; }

    // `job` must not throw.
    void post(std::function<void()> job)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                // What was asked for is written before the writer ends.
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    const pid_t m_process = ::getpid();
    std::thread m_thread; // last: it starts once the rest is there
};

void StoryLibraryStore::written(const std::function<void()> &write) const
{
    if (m_writer->writesHere()) {
        write();
        return;
    }
    // The promise is the job's own: the waiter may return before set_value does.
    const auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    m_writer->post([&write, done] {
        try {
            write();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    finished.get();
}

QCoro::Task<> StoryLibraryStore::inWriteOrder(std::function<void()> write)
{
    if (m_writer->writesHere()) {
        write();
        co_return;
    }
    // Named, not made inside the co_await: g++ 12 destroys what is made there twice.
    WorkElsewhere step([writer = m_writer.get()](std::function<void()> job) { writer->post(std::move(job)); },
                       std::move(write));
    co_await step;
}

void StoryLibraryStore::waitForWrites()
{
    written([] {});
}

QString StoryLibraryStore::defaultRootDirectory()
{
    return PrivateFiles::appDataFolder() + QStringLiteral("/Stories");
}

StoryLibraryStore::StoryLibraryStore(Configuration configuration)
    : m_configuration(std::move(configuration))
    , m_writer(std::make_unique<Writer>())
{
    m_configuration.rootDirectory = QDir::cleanPath(m_configuration.rootDirectory);
}

StoryLibraryStore::~StoryLibraryStore() = default;

QString StoryLibraryStore::mediaFolder(const QString &storyID) const
{
    return rootDirectory() + QStringLiteral("/Media/") + storyFileKey(storyID) + u'/';
}

QString StoryLibraryStore::storyFilePath(const QString &storyID) const
{
    return rootDirectory() + u'/' + storyFileKey(storyID) + QStringLiteral(".json");
}

QList<StoryDocument> StoryLibraryStore::loadStories()
{
    // In write order: the leftovers it removes are never those of a save in progress.
    QList<StoryDocument> listed;
    written([this, &listed] { listed = listStoryFiles(); });
    return listed;
}

QList<StoryDocument> StoryLibraryStore::listStoryFiles() const
{
    const QByteArray root = QFile::encodeName(rootDirectory());
    struct stat rootStatus {};
    if (::lstat(root.constData(), &rootStatus) != 0 && errno == ENOENT)
        return {};
    const int folderFD = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFD < 0)
        throw FileSystemError::fromErrno(QStringLiteral("read the folder"), rootDirectory(), errno);
    DIR *folder = ::fdopendir(folderFD);
    if (!folder) {
        const int error = errno;
        ::close(folderFD);
        throw FileSystemError::fromErrno(QStringLiteral("read the folder"), rootDirectory(), error);
    }
    QList<QByteArray> names;
    QList<QByteArray> leftoverTemporaries;
    errno = 0;
    while (const dirent *entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.'))
            continue;
        if (name.endsWith(".json")) {
            names.append(name);
        } else if (const qsizetype at = name.lastIndexOf(".json."); at > 0) {
            if (PrivateFiles::isTemporaryFileFor(name, name.first(at + 5)))
                leftoverTemporaries.append(name);
        }
        errno = 0;
    }
    const int listingError = errno;
    QList<StoryDocument> documents;
    if (listingError == 0) {
        for (const QByteArray &name : std::as_const(names)) {
            const std::optional<QByteArray> bytes = readOwnFile(::dirfd(folder), name, maximumStoryJSONBytes);
            if (!bytes)
                continue;
            if (std::optional<StoryDocument> document = storyFromFile(*bytes))
                documents.append(std::move(*document));
        }
        // What a save cut short by a crash left behind; only such names.
        for (const QByteArray &name : std::as_const(leftoverTemporaries))
            ::unlinkat(::dirfd(folder), name.constData(), 0);
    }
    ::closedir(folder);
    if (listingError != 0)
        throw FileSystemError::fromErrno(QStringLiteral("read the folder"), rootDirectory(), listingError);
    std::sort(documents.begin(), documents.end(), [](const StoryDocument &a, const StoryDocument &b) {
        if (a.updatedAt != b.updatedAt)
            return a.updatedAt > b.updatedAt;
        return a.id < b.id;
    });
    return documents;
}

void StoryLibraryStore::save(const StoryDocument &document)
{
    savePrepared(prepareSave(document));
}

PreparedStorySave StoryLibraryStore::prepareSave(StoryDocument document) const
{
    QByteArray text = document.encodedJSON();
    // What is written must list again: the listing reads with the bounded reader.
    StoryDocument::checkStoryText(text);
    return {std::move(document), std::move(text)};
}

void StoryLibraryStore::savePrepared(const PreparedStorySave &prepared)
{
    const auto writing = beginWrite();
    // Prepared by another store: this one's text is made here.
    if (prepared.text.isEmpty()) {
        save(prepared.document);
        return;
    }
    written([this, &prepared] {
        PrivateFiles::makeFolder(rootDirectory());
        PrivateFiles::writeAtomically(storyFilePath(prepared.document.id), {QByteArrayView(prepared.text)});
        PrivateFiles::syncFolder(rootDirectory());
    });
}

void StoryLibraryStore::deleteStory(const QString &storyID)
{
    const auto writing = beginWrite();
    written([this, &storyID] { deleteStoryFiles(storyID); });
}

void StoryLibraryStore::deleteStoryFiles(const QString &storyID) const
{
    const QString file = storyFilePath(storyID);
    if (::unlink(QFile::encodeName(file).constData()) != 0 && errno != ENOENT)
        throw FileSystemError::fromErrno(QStringLiteral("remove"), file, errno);
    const QString media = mediaFolder(storyID);
    struct stat status {};
    if (::lstat(QFile::encodeName(media.chopped(1)).constData(), &status) == 0)
        removeItem(media.chopped(1));
}

bool StoryLibraryStore::isInsideMediaFolder(const QUrl &url, const QString &storyID) const
{
    if (!url.isLocalFile())
        return false;
    const QString root = resolvedPath(rootDirectory());
    const QString media = resolvedPath(mediaFolder(storyID));
    const QString path = resolvedPath(url.toLocalFile());
    return isStrictlyInside(media, root) && isStrictlyInside(path, media);
}

void StoryLibraryStore::removeMedia(const QUrl &url, const QString &storyID)
{
    const auto writing = beginWrite();
    written([this, &url, &storyID] {
        if (!isInsideMediaFolder(url, storyID))
            throw StoryMediaError(Case::unsafeStoragePath);
        const QString path = QDir::cleanPath(url.toLocalFile());
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
            throw FileSystemError::fromErrno(QStringLiteral("remove"), path, errno);
    });
}

namespace {

// The story's media folder, opened without following a link; -1 when it is not there.
int openMediaFolder(const QString &folder)
{
    return ::open(QFile::encodeName(folder.chopped(1)).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

QStringList StoryLibraryStore::mediaNames(const QString &storyID) const
{
    QStringList names;
    const int folderFD = openMediaFolder(mediaFolder(storyID));
    if (folderFD < 0)
        return names;
    DIR *folder = ::fdopendir(folderFD);
    if (!folder) {
        ::close(folderFD);
        return names;
    }
    while (const dirent *entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        struct stat status {};
        if (name == "." || name == ".." || ::fstatat(::dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0
            || S_ISDIR(status.st_mode))
            continue;
        names.append(QFile::decodeName(name));
    }
    ::closedir(folder);
    return names;
}

void StoryLibraryStore::removeMediaNamed(const QString &storyID, const QString &name)
{
    const auto writing = beginWrite();
    written([this, &storyID, &name] { removeMediaFile(storyID, name); });
}

void StoryLibraryStore::removeMediaFile(const QString &storyID, const QString &name) const
{
    const QByteArray encoded = QFile::encodeName(name);
    if (encoded.isEmpty() || encoded.contains('/') || encoded == "." || encoded == "..")
        return;
    const int folderFD = openMediaFolder(mediaFolder(storyID));
    if (folderFD < 0)
        return;
    const auto closer = qScopeGuard([folderFD] { ::close(folderFD); });
    struct stat status {};
    // Folders are not pictures: only files and links go.
    if (::fstatat(folderFD, encoded.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(status.st_mode))
        return;
    if (::unlinkat(folderFD, encoded.constData(), 0) != 0 && errno != ENOENT)
        throw FileSystemError::fromErrno(QStringLiteral("remove"), mediaFolder(storyID) + name, errno);
}

void StoryLibraryStore::eraseAll()
{
    written([this] { m_configuration.trash.moveFolderToTrash(rootDirectory()); });
}

std::optional<QByteArray> StoryLibraryStore::mediaData(const QString &) const
{
    return std::nullopt;
}

bool StoryLibraryStore::holdsStory(const QString &storyID) const
{
    // Anything at either place counts, a link or a file we cannot read included; so does a
    // place we cannot look at.
    for (const QString &path : {storyFilePath(storyID), mediaFolder(storyID).chopped(1)}) {
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR))
            return true;
    }
    return false;
}

namespace {

enum class OwnMedia { file, none, unsure };

// What `name` is in `<root>/Media/<key>/`, looked at through the folders opened without following
// a link below the root, so resolving no link: the folder and the name being no links, the file
// is inside the media folder once links are resolved. A link on the way is unsure: only
// resolving it tells where it goes.
OwnMedia ownMediaFile(const QString &root, const QString &key, const QString &name, FileFacts &facts)
{
    const FileDescriptor rootFD(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFD.get() < 0)
        return OwnMedia::unsure;
    const FileDescriptor mediaFD(::openat(rootFD.get(), "Media", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (mediaFD.get() < 0)
        return errno == ENOENT ? OwnMedia::none : OwnMedia::unsure;
    const FileDescriptor storyFD(
        ::openat(mediaFD.get(), QFile::encodeName(key).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (storyFD.get() < 0)
        return errno == ENOENT ? OwnMedia::none : OwnMedia::unsure;
    struct stat status {};
    if (::fstatat(storyFD.get(), QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? OwnMedia::none : OwnMedia::unsure;
    if (S_ISLNK(status.st_mode))
        return OwnMedia::unsure;
    facts = FileFacts{S_ISREG(status.st_mode), qint64(status.st_size)};
    return OwnMedia::file;
}

} // namespace

std::optional<QUrl> StoryLibraryStore::mediaFileURL(const QString &path, const QString &storyID) const
{
    if (!path.startsWith(u'/'))
        return std::nullopt;
    const QString clean = QDir::cleanPath(path);
    // The views ask for every scene's picture whenever the story changes: a file right in the
    // story's media folder, as this store names them, is looked at without resolving any link.
    const QString folder = mediaFolder(storyID);
    if (clean.startsWith(folder) && !QStringView(clean).sliced(folder.size()).contains(u'/')) {
        FileFacts facts;
        switch (ownMediaFile(rootDirectory(), storyFileKey(storyID), clean.sliced(folder.size()), facts)) {
        case OwnMedia::none:
            return std::nullopt;
        case OwnMedia::file:
            if (!facts.regular || facts.size < 1 || facts.size > maximumStoryIllustrationBytes)
                return std::nullopt;
            return QUrl::fromLocalFile(clean);
        case OwnMedia::unsure:
            break;
        }
    }
    const QUrl url = QUrl::fromLocalFile(clean);
    if (!isInsideMediaFolder(url, storyID))
        return std::nullopt;
    const std::optional<FileFacts> facts = fileFacts(url.toLocalFile());
    if (!facts || !facts->regular || facts->size < 1 || facts->size > maximumStoryIllustrationBytes)
        return std::nullopt;
    return url;
}

DownloadedIllustration StoryLibraryStore::localIllustrationBytes(const QUrl &url) const
{
    // Only files of the app's own are read: an image URL from elsewhere may name any file.
    const QString path = resolvedPath(url.toLocalFile());
    QStringList folders{resolvedPath(rootDirectory() + QStringLiteral("/Media"))};
    for (const QString &folder : m_configuration.localImageFolders)
        folders.append(resolvedPath(folder));
    const bool own = std::any_of(folders.cbegin(), folders.cend(),
                                 [&path](const QString &folder) { return isStrictlyInside(path, folder); });
    if (path.isEmpty() || !own)
        throw StoryMediaError(Case::downloadFailed);
    const std::optional<FileFacts> facts = fileFacts(path);
    if (!facts)
        throw FileSystemError::fromErrno(QStringLiteral("read"), path, errno);
    if (!facts->regular || facts->size < 1 || facts->size > maximumStoryIllustrationBytes)
        throw StoryMediaError(Case::imageTooLarge);
    const qsizetype slash = path.lastIndexOf(u'/');
    const FileDescriptor folderFD(::open(QFile::encodeName(path.first(qMax<qsizetype>(slash, 1))).constData(),
                                         O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    errno = 0;
    std::optional<QByteArray> bytes =
        folderFD.get() < 0
            ? std::nullopt
            : readOwnFile(folderFD.get(), QFile::encodeName(path.sliced(slash + 1)), maximumStoryIllustrationBytes);
    if (!bytes) {
        if (errno != 0)
            throw FileSystemError::fromErrno(QStringLiteral("read"), path, errno);
        throw StoryMediaError(Case::imageTooLarge); // swapped for something else meanwhile
    }
    const QString fileName = url.fileName();
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return DownloadedIllustration{std::move(*bytes),
                                  dot < 0 ? std::nullopt : mimeTypeForImageExtension(fileName.sliced(dot + 1))};
}

QCoro::Task<DownloadedIllustration> StoryLibraryStore::illustrationBytes(const GeneratedImage &image) const
{
    if (image.data)
        co_return DownloadedIllustration{*image.data, image.mimeType};
    if (!image.url)
        throw StoryMediaError(Case::missingImageData);
    if (!image.url->isLocalFile()) {
        DownloadedIllustration downloaded = co_await downloadIllustration(*image.url, m_configuration.download);
        co_return downloaded;
    }
    co_return localIllustrationBytes(*image.url);
}

QCoro::Task<QUrl> StoryLibraryStore::storeIllustration(GeneratedImage image, QString storyID, QString sceneID)
{
    const auto writing = beginWrite();
    DownloadedIllustration illustration = co_await illustrationBytes(image);
    if (illustration.data.isEmpty() || illustration.data.size() > maximumStoryIllustrationBytes)
        throw StoryMediaError(Case::imageTooLarge);
    const QString extension = illustrationImageType(illustration.data, illustration.mimeType);
    const QString folder = mediaFolder(storyID);
    const QString finalPath = folder + storyFileKey(sceneID) + u'-' + uuidText() + u'.' + extension;
    // Written and synced on the writer; the picture's bytes go with the write. (Named, not made
    // inside the co_await: g++ 12 destroys what is made there twice.)
    std::function<void()> write = [folder, finalPath, data = std::move(illustration.data)] {
        PrivateFiles::makeFolder(folder.chopped(1));
        const QString temporaryPath = folder + u'.' + uuidText() + QStringLiteral(".tmp");
        PrivateFiles::writeAtomically(temporaryPath, {QByteArrayView(data)});
        PrivateFiles::moveWithoutReplacing(temporaryPath, finalPath, finalPath);
        PrivateFiles::syncFolder(folder.chopped(1));
    };
    QCoro::Task<> ordered = inWriteOrder(std::move(write));
    co_await std::move(ordered);
    if (!image.data && m_configuration.releaseBridgeRender) {
        if (const std::optional<BridgeRenderReference> render = bridgeRenderReference(*image.url)) {
            startDetached([release = m_configuration.releaseBridgeRender, render = *render]() -> QCoro::Task<> {
                try {
                    co_await release(render.jobID, render.baseURL);
                } catch (...) {
                }
            });
        }
    }
    co_return QUrl::fromLocalFile(finalPath);
}

} // namespace tessary
