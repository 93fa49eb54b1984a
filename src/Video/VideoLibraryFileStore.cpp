#include "VideoLibraryFileStore.h"

#include "FileDescriptor.h"
#include "FileSystemError.h"
#include "PrivateFiles.h"
#include "PropertyList.h"
#include "VideoError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

constexpr std::int64_t diskVersion = 2;

// The item at `path` opened for reading without following a link at its name, and what it is.
// A link is VideoError damagedLibrary; the system's other refusals are FileSystemError.
FileDescriptor openStoreFile(const QString &path, struct stat &st)
{
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP)
            throw VideoError(VideoError::Case::damagedLibrary);
        throw FileSystemError::fromErrno(u"read"_s, path, errno);
    }
    if (::fstat(fd.get(), &st) != 0)
        throw FileSystemError::fromErrno(u"read"_s, path, errno);
    return fd;
}

// The whole regular file at `path`, never through a link and never more than `maximumBytes`
// however it grows while it is read. `minimumBytes` and `maximumBytes` bound the size the
// file system reports; outside them is VideoError damagedLibrary.
QByteArray readBoundedFile(const QString &path, qint64 minimumBytes, qint64 maximumBytes)
{
    struct stat st {};
    const FileDescriptor fd = openStoreFile(path, st);
    if (!S_ISREG(st.st_mode) || st.st_size < minimumBytes || st.st_size > maximumBytes)
        throw VideoError(VideoError::Case::damagedLibrary);
    QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::read(fd.get(), bytes.data() + done, size_t(std::min<qsizetype>(bytes.size() - done, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw FileSystemError::fromErrno(u"read"_s, path, errno);
        if (n == 0)
            break;
        done += n;
    }
    // A file that changed size while it was read is not the file that was checked.
    if (done != st.st_size)
        throw VideoError(VideoError::Case::damagedLibrary);
    bytes.truncate(done);
    return bytes;
}

std::int64_t headerVersion(const PropertyList &root)
{
    return root.at(u"version"_s).toInteger();
}

void removeItem(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(encoded.constData(), &st) != 0)
        throw FileSystemError::fromErrno(u"remove"_s, path, errno);
    if (S_ISDIR(st.st_mode)) {
        // Links inside are removed, never followed.
        if (!QDir(path).removeRecursively())
            throw FileSystemError(u"remove"_s, path, u"The folder could not be emptied."_s);
        return;
    }
    if (::unlink(encoded.constData()) != 0)
        throw FileSystemError::fromErrno(u"remove"_s, path, errno);
}

} // namespace

QString VideoLibraryFileStore::defaultPath()
{
    return PrivateFiles::appDataFolder() + u"/Videos/library.plist"_s;
}

VideoLibraryFileStore::VideoLibraryFileStore(const QString &path, QUrl videoOrigin, qint64 maximumLibraryBytes,
                                             LocalDataTrash trash)
    : m_path(QDir::cleanPath(QFileInfo(path).absoluteFilePath()))
    , m_folder(QFileInfo(m_path).path())
    , m_videoOrigin(std::move(videoOrigin))
    , m_maximumLibraryBytes(maximumLibraryBytes)
    , m_trash(std::move(trash))
{}

void VideoLibraryFileStore::removeAll()
{
    m_trash.moveFolderToTrash(m_folder);
}

QString VideoLibraryFileStore::mediaFolder() const
{
    return m_folder + u"/Files"_s;
}

QString VideoLibraryFileStore::backupPath() const
{
    return m_folder + u"/library-v1-backup.plist"_s;
}

bool VideoLibraryFileStore::isMediaFileName(const QString &name)
{
    const QStringList pieces = name.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() != 2 || pieces.at(0).size() != 64)
        return false;
    for (const QChar c : pieces.at(0)) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return pieces.at(1) == u"png"_s || pieces.at(1) == u"mp4"_s;
}

void VideoLibraryFileStore::requireItemKind(const QString &path, ItemKind kind)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        throw FileSystemError::fromErrno(u"read"_s, path, errno);
    const bool matches = kind == ItemKind::folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    if (!matches)
        throw VideoError(VideoError::Case::damagedLibrary);
}

bool VideoLibraryFileStore::exists(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        return true;
    if (errno != ENOENT)
        throw FileSystemError::fromErrno(u"read"_s, path, errno);
    return false;
}

QByteArray VideoLibraryFileStore::readLibraryFile() const
{
    requireItemKind(m_path, ItemKind::regularFile);
    return readBoundedFile(m_path, 0, m_maximumLibraryBytes);
}

QByteArray VideoLibraryFileStore::readMediaFile(const QString &name, qint64 limit) const
{
    if (!isMediaFileName(name))
        throw VideoError(VideoError::Case::damagedLibrary);
    const QString path = mediaFolder() + u'/' + name;
    requireItemKind(path, ItemKind::regularFile);
    return readBoundedFile(path, 1, limit);
}

StoredFile VideoLibraryFileStore::keptMediaFile(const QString &name, qint64 limit,
                                                const std::function<bool(int fd, qint64 size)> &looksRight) const
{
    if (!isMediaFileName(name))
        throw VideoError(VideoError::Case::damagedLibrary);
    const QString path = mediaFolder() + u'/' + name;
    struct stat st {};
    const FileDescriptor fd = openStoreFile(path, st);
    if (!S_ISREG(st.st_mode) || st.st_size < 1 || st.st_size > limit || !looksRight(fd.get(), st.st_size))
        throw VideoError(VideoError::Case::damagedLibrary);
    return StoredFile{path, st.st_size};
}

std::optional<QString> VideoLibraryFileStore::keptFileName(const StoredFile &file) const
{
    const QFileInfo info(file.path);
    if (info.path() != mediaFolder())
        return std::nullopt;
    requireItemKind(file.path, ItemKind::regularFile);
    if (info.size() != file.size)
        throw VideoError(VideoError::Case::damagedLibrary);
    return info.fileName();
}

QString VideoLibraryFileStore::writeMediaFile(const QByteArray &bytes, const QString &extension) const
{
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) + u'.' + extension;
    const QString path = mediaFolder() + u'/' + name;
    if (exists(path)) {
        requireItemKind(path, ItemKind::regularFile);
        // Same name, same size: the same content. It is not read again.
        if (QFileInfo(path).size() != bytes.size())
            throw VideoError(VideoError::Case::damagedLibrary);
        return name;
    }
    PrivateFiles::writeAtomically(path, {QByteArrayView(bytes)});
    return name;
}

PropertyList VideoLibraryFileStore::makeDiskShot(const VideoShot &shot, QStringList &referenced) const
{
    VideoShot recipe = shot;
    recipe.image.clear();
    recipe.imageFile.reset();
    std::optional<QString> kept;
    if (shot.image.isEmpty() && shot.imageFile)
        kept = keptFileName(*shot.imageFile);
    const QString file =
        kept ? *kept
             : writeMediaFile(shot.image.isEmpty() && shot.imageFile ? shot.imageFile->read() : shot.image, u"png"_s);
    referenced.append(file);
    PropertyList diskShot;
    diskShot.insert(u"recipe"_s, recipe.toPropertyList());
    diskShot.insert(u"file"_s, PropertyList::string(file));
    return diskShot;
}

QString VideoLibraryFileStore::clipFileName(const VideoClip &clip) const
{
    if (clip.storageURL) {
        const QString stored = clip.storageURL->toLocalFile();
        if (clip.storageURL->isLocalFile() && QFileInfo(stored).path() == mediaFolder()) {
            requireItemKind(stored, ItemKind::regularFile);
            if (QFileInfo(stored).size() != clip.byteCount())
                throw VideoError(VideoError::Case::damagedLibrary);
            return QFileInfo(stored).fileName();
        }
    }
    // Bytes left in a file elsewhere are read to be stored here.
    return writeMediaFile(clip.data.isEmpty() && clip.dataFile ? clip.dataFile->read() : clip.data, u"mp4"_s);
}

VideoShot VideoLibraryFileStore::restoreShot(const PropertyList &diskShot, bool keepImageInFile) const
{
    VideoShot shot = VideoShot::fromPropertyList(diskShot.at(u"recipe"_s));
    const QString file = diskShot.at(u"file"_s).toString();
    if (!keepImageInFile) {
        shot.image = readMediaFile(file, maximumImageBytes);
        return shot;
    }
    // Only the header is read: what validation checks of a PNG it holds.
    shot.image.clear();
    shot.imageFile = keptMediaFile(file, maximumImageBytes, [](int fd, qint64) {
        QByteArray head(24, Qt::Uninitialized);
        return ::pread(fd, head.data(), size_t(head.size()), 0) == head.size() && VideoShot::hasAllowedPNGHeader(head);
    });
    return shot;
}

VideoClip VideoLibraryFileStore::restoreClip(const PropertyList &diskClip) const
{
    VideoClip clip;
    clip.id = diskClip.at(u"id"_s).toUuid();
    clip.shot = restoreShot(diskClip.at(u"shot"_s), true);
    const QString file = diskClip.at(u"file"_s).toString();
    // The bytes stay in the file; its boxes are checked by their headers alone.
    clip.dataFile = keptMediaFile(file, maximumClipBytes, [](int fd, qint64 size) {
        return isValidMP4Layout(size, [fd](qint64 offset, qsizetype count) {
            QByteArray bytes(count, Qt::Uninitialized);
            const ssize_t n = ::pread(fd, bytes.data(), size_t(count), off_t(offset));
            bytes.truncate(n < 0 ? 0 : qsizetype(n));
            return bytes;
        });
    });
    if (const PropertyList *cost = diskClip.find(u"cost"_s))
        clip.cost = cost->toReal();
    clip.createdAt = diskClip.at(u"createdAt"_s).toDate();
    clip.storageURL = QUrl::fromLocalFile(mediaFolder() + u'/' + file);
    return clip;
}

VideoLibrary VideoLibraryFileStore::load()
{
    try {
        if (!exists(m_path))
            return VideoLibrary{};
        return readLibrary();
    } catch (const std::exception &) {
        // Whatever the cause, the files stay as they are.
    }
    throw VideoError(VideoError::Case::damagedLibrary);
}

VideoLibrary VideoLibraryFileStore::readLibrary() const
{
    requireItemKind(m_folder, ItemKind::folder);
    const PropertyList root = PropertyList::fromBinary(readLibraryFile());
    VideoLibrary library;
    const std::int64_t version = headerVersion(root);
    if (version == diskVersion) {
        requireItemKind(mediaFolder(), ItemKind::folder);
        const auto listAt = [&root](const QString &key) -> const std::vector<PropertyList> & {
            const PropertyList &list = root.at(key);
            if (list.type() != PropertyList::Type::array)
                throw PropertyListError(u"expected an array"_s);
            return list.items();
        };
        const auto &shots = listAt(u"shots"_s);
        const auto &pending = listAt(u"pending"_s);
        const auto &clips = listAt(u"clips"_s);
        for (const PropertyList &diskShot : shots)
            library.shots.append(restoreShot(diskShot));
        for (const PropertyList &diskPending : pending) {
            PendingVideo task;
            task.id = diskPending.at(u"id"_s).toUuid();
            task.shot = restoreShot(diskPending.at(u"shot"_s));
            // The stored optionals read as in the keyed form.
            PropertyList keyed = diskPending;
            keyed.insert(u"shot"_s, task.shot.toPropertyList());
            const PendingVideo decoded = PendingVideo::fromPropertyList(keyed);
            task.resultURL = decoded.resultURL;
            task.cost = decoded.cost;
            task.state = decoded.state;
            task.trackingAbandoned = decoded.trackingAbandoned;
            library.pending.append(std::move(task));
        }
        for (const PropertyList &diskClip : clips)
            library.clips.append(restoreClip(diskClip));
    } else if (version == VideoLibrary::currentVersion) {
        library = VideoLibrary::fromPropertyList(root);
    } else {
        throw VideoError(VideoError::Case::damagedLibrary);
    }
    library.version = VideoLibrary::currentVersion;
    library.validate(m_videoOrigin);
    return library;
}

void VideoLibraryFileStore::save(const VideoLibrary &library)
{
    library.validate(m_videoOrigin);

    for (const QString &folder : {m_folder, mediaFolder()}) {
        if (exists(folder))
            requireItemKind(folder, ItemKind::folder);
        PrivateFiles::makeFolder(folder);
    }

    if (exists(m_path)) {
        const QByteArray current = readLibraryFile();
        const std::int64_t version = headerVersion(PropertyList::fromBinary(current));
        if (version == VideoLibrary::currentVersion && !exists(backupPath())) {
            PrivateFiles::writeAtomically(backupPath(), {QByteArrayView(current)});
            PrivateFiles::syncFolder(m_folder);
        }
    }

    QStringList referenced;
    PropertyList shots = PropertyList::array();
    for (const VideoShot &shot : library.shots)
        shots.append(makeDiskShot(shot, referenced));
    PropertyList pending = PropertyList::array();
    for (const PendingVideo &task : library.pending) {
        PropertyList diskPending = task.toPropertyList();
        diskPending.insert(u"shot"_s, makeDiskShot(task.shot, referenced));
        pending.append(std::move(diskPending));
    }
    PropertyList clips = PropertyList::array();
    for (const VideoClip &clip : library.clips) {
        PropertyList diskClip;
        diskClip.insert(u"id"_s, PropertyList::uuid(clip.id));
        diskClip.insert(u"shot"_s, makeDiskShot(clip.shot, referenced));
        const QString file = clipFileName(clip);
        referenced.append(file);
        diskClip.insert(u"file"_s, PropertyList::string(file));
        if (clip.cost)
            diskClip.insert(u"cost"_s, PropertyList::real(*clip.cost));
        diskClip.insert(u"createdAt"_s, PropertyList::date(clip.createdAt));
        clips.append(std::move(diskClip));
    }
    // The media the new file names survive a power cut before the file that names them.
    PrivateFiles::syncFolder(mediaFolder());

    PropertyList root;
    root.insert(u"version"_s, PropertyList::integer(diskVersion));
    root.insert(u"shots"_s, std::move(shots));
    root.insert(u"pending"_s, std::move(pending));
    root.insert(u"clips"_s, std::move(clips));
    const QByteArray bytes = root.toBinary();
    PrivateFiles::writeAtomically(m_path, {QByteArrayView(bytes)});
    PrivateFiles::syncFolder(m_folder);

    removeTemporaryFiles();
    pruneMedia(referenced);
}

void VideoLibraryFileStore::removeTemporaryFiles() const
{
    // A save killed between naming its complete temporary file and the rename leaves it.
    const QStringList names = QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QByteArray encoded = QFile::encodeName(name);
        for (const QString &target : {QFileInfo(m_path).fileName(), QFileInfo(backupPath()).fileName()}) {
            if (!PrivateFiles::isTemporaryFileFor(encoded, QFile::encodeName(target)))
                continue;
            const QByteArray path = QFile::encodeName(m_folder + u'/' + name);
            struct stat st {};
            if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
                ::unlink(path.constData());
        }
    }
}

void VideoLibraryFileStore::pruneMedia(const QStringList &referenced) const
{
    const QSet<QString> keep(referenced.cbegin(), referenced.cend());
    const QStringList entries =
        QDir(mediaFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (!keep.contains(entry))
            removeItem(mediaFolder() + u'/' + entry);
    }
}

VideoLibrary VolatileVideoLibraryStore::load()
{
    const std::lock_guard lock(m_lock);
    return m_library;
}

void VolatileVideoLibraryStore::save(const VideoLibrary &library)
{
    library.validate();
    const std::lock_guard lock(m_lock);
    m_library = library;
}

void VolatileVideoLibraryStore::removeAll()
{
    const std::lock_guard lock(m_lock);
    m_library = VideoLibrary();
}

std::shared_ptr<VideoLibraryStoring> makeVideoLibraryStore()
{
    if (qEnvironmentVariableIsSet("TESSARY_TEST_HARNESS"))
        return std::make_shared<VolatileVideoLibraryStore>();
    return std::make_shared<VideoLibraryFileStore>();
}

} // namespace tessary
