#include "StoryLibraryStore.h"

#include "BoundedStoryJSONReader.h"
#include "DetachedTask.h"
#include "FileSystemError.h"
#include "PrivateFiles.h"
#include "StoryCodingPath.h"
#include "StoryDocumentError.h"
#include "StoryMediaError.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <cerrno>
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
    const JSONValue story(parseStoryJSONObject(bytes));
    StoryDocument document = json::JsonCoding<StoryDocument>::read(story, StoryCodingPath());
    QList<StoryValidationIssue> issues = document.validationIssues();
    if (!issues.isEmpty())
        throw StoryDocumentError::invalid(std::move(issues));
    return document;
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

QString StoryLibraryStore::defaultRootDirectory()
{
    return PrivateFiles::appDataFolder() + QStringLiteral("/Stories");
}

StoryLibraryStore::StoryLibraryStore(Configuration configuration)
    : m_configuration(std::move(configuration))
{
    m_configuration.rootDirectory = QDir::cleanPath(m_configuration.rootDirectory);
}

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
    readBackStory(text);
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
    PrivateFiles::makeFolder(rootDirectory());
    PrivateFiles::writeAtomically(storyFilePath(prepared.document.id), {QByteArrayView(prepared.text)});
    PrivateFiles::syncFolder(rootDirectory());
}

void StoryLibraryStore::deleteStory(const QString &storyID)
{
    const auto writing = beginWrite();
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
    if (!isInsideMediaFolder(url, storyID))
        throw StoryMediaError(Case::unsafeStoragePath);
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw FileSystemError::fromErrno(QStringLiteral("remove"), path, errno);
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
    m_configuration.trash.moveFolderToTrash(rootDirectory());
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

std::optional<QUrl> StoryLibraryStore::mediaFileURL(const QString &path, const QString &storyID) const
{
    if (!path.startsWith(u'/'))
        return std::nullopt;
    const QUrl url = QUrl::fromLocalFile(QDir::cleanPath(path));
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
    PrivateFiles::makeFolder(folder.chopped(1));
    const QString finalPath = folder + storyFileKey(sceneID) + u'-' + uuidText() + u'.' + extension;
    const QString temporaryPath = folder + u'.' + uuidText() + QStringLiteral(".tmp");
    PrivateFiles::writeAtomically(temporaryPath, {QByteArrayView(illustration.data)});
    PrivateFiles::moveWithoutReplacing(temporaryPath, finalPath, finalPath);
    PrivateFiles::syncFolder(folder.chopped(1));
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
