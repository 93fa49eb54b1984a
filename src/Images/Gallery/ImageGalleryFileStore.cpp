#include "ImageGalleryFileStore.h"

#include "BackgroundWorkPool.h"
#include "FileDescriptor.h"
#include "FileSystemError.h"
#include "PrivateFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUrl>
#include <QtConcurrentMap>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

using Case = ImageGalleryStorageError::Case;
using Manifest = ImageGalleryManifest;

// Closes a descriptor when it goes out of scope.

// Closes a folder listing when it goes out of scope.
class Listing {
public:
    explicit Listing(DIR *dir)
        : m_dir(dir)
    {}
    ~Listing()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;
    DIR *get() const { return m_dir; }

private:
    DIR *m_dir;
};

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// The item itself (a link is not followed); absent when nothing is there.
std::optional<struct stat> itemStatus(const QString &path)
{
    struct stat st {};
    if (::lstat(encoded(path).constData(), &st) == 0)
        return st;
    if (errno == ENOENT)
        return std::nullopt;
    throw FileSystemError::fromErrno(QStringLiteral("read the attributes of"), path, errno);
}

// Throws unless the path is a folder and not a symbolic link.
void requireDirectory(const QString &path)
{
    const std::optional<struct stat> st = itemStatus(path);
    if (!st || !S_ISDIR(st->st_mode))
        throw ImageGalleryStorageError(Case::corruptManifest);
}

// How a store file that is not what it should be is refused.
struct FileRules {
    Case link;
    Case missing;
    Case wrongKind;
    qint64 maximumBytes;
};

// A regular file's bytes, never through a link and never more than the cap, however the
// file changes while it is read. Failures of the system are FileSystemError.
QByteArray readStoreFile(int directory, const QByteArray &name, const QString &path, const FileRules &rules)
{
    const FileDescriptor fd(::openat(directory, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 && errno == ELOOP)
        throw ImageGalleryStorageError(rules.link);
    if (fd.get() < 0 && (errno == ENOENT || errno == ENOTDIR))
        throw ImageGalleryStorageError(rules.missing);
    if (fd.get() < 0)
        throw FileSystemError::fromErrno(QStringLiteral("read"), path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("read"), path, errno);
    if (!S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > rules.maximumBytes)
        throw ImageGalleryStorageError(rules.wrongKind);
    // One byte more than the size, so a file that grew is noticed; a short read of a regular
    // file is its end.
    QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qsizetype wanted = bytes.size() - done;
        const ssize_t n = ::read(fd.get(), bytes.data() + done, size_t(wanted));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw FileSystemError::fromErrno(QStringLiteral("read"), path, errno);
        done += n;
        if (n < wanted)
            break;
    }
    if (done == 0 || done > rules.maximumBytes)
        throw ImageGalleryStorageError(rules.wrongKind);
    bytes.truncate(done);
    return bytes;
}

// Every name in a folder but "." and "..", hidden ones only when asked.
QStringList folderEntries(const QString &folder, bool hidden)
{
    const Listing dir(::opendir(encoded(folder).constData()));
    if (!dir.get())
        throw FileSystemError::fromErrno(QStringLiteral("list"), folder, errno);
    QStringList names;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                throw FileSystemError::fromErrno(QStringLiteral("list"), folder, errno);
            break;
        }
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (!hidden && name[0] == '.')
            continue;
        names << QFile::decodeName(name);
    }
    return names;
}

std::optional<QUrl> parsedURL(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// The allocation behind the bytes; reading it does not detach them.
const QByteArray::DataPointer &bufferOf(const QByteArray &bytes)
{
    return const_cast<QByteArray &>(bytes).data_ptr();
}

bool isValidContentSize(const QByteArray &bytes)
{
    return !bytes.isEmpty() && bytes.size() <= imageGalleryMaximumContentBytes;
}

} // namespace

QString ImageGalleryFileStore::defaultRootDirectory()
{
    return PrivateFiles::appDataFolder() + u"/Images/Gallery"_s;
}

ImageGalleryFileStore::ImageGalleryFileStore(QString rootDirectory, LocalDataTrash trash)
    : m_rootDirectory(QDir::cleanPath(rootDirectory.isEmpty() ? defaultRootDirectory() : rootDirectory))
    , m_trash(std::move(trash))
{}

QString ImageGalleryFileStore::manifestPath() const
{
    return m_rootDirectory + u'/' + manifestFileName();
}

QString ImageGalleryFileStore::filesDirectory() const
{
    return m_rootDirectory + u'/' + filesFolderName();
}

QString ImageGalleryFileStore::recoveryDirectory() const
{
    return m_rootDirectory + u'/' + recoveryFolderName();
}

QList<ImageGalleryEntry> ImageGalleryFileStore::load()
{
    const QString path = manifestPath();
    if (!itemStatus(path)) {
        m_blocked.reset();
        return {};
    }
    requireDirectory(m_rootDirectory);
    if (itemStatus(filesDirectory()))
        requireDirectory(filesDirectory());
    removeTemporaryManifests();

    Case failure = Case::corruptManifest;
    try {
        const QByteArray bytes = readStoreFile(
            AT_FDCWD, encoded(path), path,
            {Case::corruptManifest, Case::corruptManifest, Case::corruptManifest, Manifest::maximumBytes});
        // The content files the bytes name are read while the manifest is decoded.
        ContentReads contents;
        contents.directory = openFilesDirectory();
        QSet<QString> named;
        QByteArray carry;
        collectImageGalleryContentNames(bytes, carry, named);
        for (const QString &name : std::as_const(named))
            contents.note(name);
        QFuture<void> reading =
            QtConcurrent::map(backgroundWorkPool(), contents.files,
                              [this, &contents](ContentRead &read) { fill(contents.directory, read); });
        auto stopReading = qScopeGuard([&reading] {
            reading.cancel();
            reading.waitForFinished();
        });
        const Manifest manifest = Manifest::read(bytes);
        reading.waitForFinished();
        stopReading.dismiss();
        readContentFiles(manifest, contents);
        QList<ImageGalleryEntry> entries;
        entries.reserve(manifest.entries.size());
        SharedTexts texts;
        for (const Manifest::PersistedEntry &entry : manifest.entries)
            entries << restoreEntry(entry, contents, texts);
        m_blocked.reset();
        return entries;
    } catch (const ImageGalleryStorageError &error) {
        failure = error.errorCase();
    } catch (const TessaryError &) {
        // Not being able to read a file says nothing of what it holds: everything stays.
        if (const std::optional<FileSystemError> unreadable = PrivateFiles::readFailureIn(std::current_exception())) {
            m_blocked = ImageGalleryStorageError(Case::historyUnreadable, unreadable->reason());
            throw *m_blocked;
        }
        failure = Case::corruptManifest;
    }
    QString recoveryName;
    try {
        recoveryName = preserveDamagedManifest();
    } catch (const TessaryError &) {
        // Told below: the manifest stays where it is and holds off every save.
    }
    if (itemStatus(path)) {
        m_blocked = ImageGalleryStorageError(Case::corruptManifestKeptInPlace);
        throw *m_blocked;
    }
    m_blocked.reset();
    throw ImageGalleryStorageError(failure, recoveryName);
}

ImageGalleryFileStore::ContentRead &ImageGalleryFileStore::ContentReads::note(const QString &name)
{
    if (!index.contains(name)) {
        index.insert(name, qsizetype(files.size()));
        files.push_back(ContentRead{name, false, 0, std::nullopt, {}});
    }
    return files[std::size_t(index.value(name))];
}

void ImageGalleryFileStore::fill(const FileDescriptor &directory, ContentRead &read) const
{
    try {
        if (read.needsBytes) {
            read.bytes = readContentFile(directory, read.name);
            read.size = read.bytes->size();
        } else {
            read.size = contentFileSize(directory, read.name);
        }
    } catch (...) {
        read.error = std::current_exception();
    }
}

void ImageGalleryFileStore::readContentFiles(const Manifest &manifest, ContentReads &reads) const
{
    // Each distinct file once. The checks run side by side: with thousands of small files the
    // time goes into the system calls. Only names the earlier scan of the bytes missed
    // (written with escapes), and the reference images, whose bytes the recipes hold, are
    // left to read here.
    for (const Manifest::PersistedEntry &entry : manifest.entries) {
        if (entry.imageFile)
            reads.note(*entry.imageFile);
        for (const Manifest::PersistedReference &reference : entry.recipe.references)
            reads.note(reference.file).needsBytes = true;
    }
    std::vector<ContentRead *> left;
    for (ContentRead &read : reads.files) {
        if (!read.error && (read.size == 0 || (read.needsBytes && !read.bytes)))
            left.push_back(&read);
    }
    QtConcurrent::blockingMap(backgroundWorkPool(), left,
                              [this, &reads](ContentRead *read) { fill(reads.directory, *read); });
}

QString ImageGalleryFileStore::SharedTexts::shared(const QString &text)
{
    const auto known = texts.constFind(text);
    if (known != texts.cend())
        return *known;
    texts.insert(text);
    return text;
}

std::optional<QString> ImageGalleryFileStore::SharedTexts::shared(const std::optional<QString> &text)
{
    return text ? std::optional(shared(*text)) : std::nullopt;
}

GeneratedImageRecipe::Model ImageGalleryFileStore::SharedTexts::shared(const GeneratedImageRecipe::Model &model)
{
    if (const QString *local = model.localName())
        return GeneratedImageRecipe::Model::local(shared(*local));
    const ModelID &id = *model.providerModel();
    const auto known = models.constFind(id);
    if (known != models.cend())
        return GeneratedImageRecipe::Model::provider(*known);
    models.insert(id);
    return model;
}

ImageGalleryEntry ImageGalleryFileStore::restoreEntry(const Manifest::PersistedEntry &entry,
                                                      const ContentReads &contents, SharedTexts &texts) const
{
    // The first failure in manifest order decides, as if the files were read one by one.
    const auto contentOf = [&contents](const QString &name) -> const ContentRead & {
        const ContentRead &read = contents.files[std::size_t(contents.index.value(name))];
        if (read.error)
            std::rethrow_exception(read.error);
        return read;
    };
    // Made with its id: a fresh one drawn for every entry of a large history costs a system
    // random draw each.
    ImageGalleryEntry restored{GeneratedImage{entry.id}, {}};
    if (entry.imageFile)
        restored.image.file = StoredFile{filesDirectory() + u'/' + *entry.imageFile, contentOf(*entry.imageFile).size};
    const Manifest::PersistedRecipe &recipe = entry.recipe;
    for (const Manifest::PersistedReference &reference : recipe.references)
        restored.recipe.referenceImages << ImageReference{*contentOf(reference.file).bytes, reference.mimeType};
    restored.image.url = parsedURL(entry.sourceURL);
    if (!restored.image.file && !restored.image.url)
        throw ImageGalleryStorageError(Case::corruptManifest);
    restored.image.mimeType = texts.shared(entry.mimeType);
    restored.recipe.model = texts.shared(recipe.model);
    restored.recipe.prompt = texts.shared(recipe.prompt);
    restored.recipe.negativePrompt = texts.shared(recipe.negativePrompt);
    restored.recipe.steps = recipe.steps;
    restored.recipe.size = texts.shared(recipe.size);
    restored.recipe.guidance = recipe.guidance;
    restored.recipe.quality = texts.shared(recipe.quality);
    restored.recipe.imageCount = recipe.imageCount;
    restored.recipe.seed = recipe.seed;
    restored.recipe.upscaleProvenance = recipe.upscaleProvenance;
    return restored;
}

QByteArray ImageGalleryFileStore::readContentFile(const FileDescriptor &directory, const QString &name) const
{
    if (!isBareImageGalleryFileName(name))
        throw ImageGalleryStorageError(Case::corruptManifest);
    if (!directory.isOpen())
        throw ImageGalleryStorageError(Case::corruptManifest);
    return readStoreFile(
        directory.get(), encoded(name), filesDirectory() + u'/' + name,
        {Case::imageTooLarge, Case::corruptManifest, Case::imageTooLarge, imageGalleryMaximumContentBytes});
}

qint64 ImageGalleryFileStore::contentFileSize(const FileDescriptor &directory, const QString &name) const
{
    if (!isBareImageGalleryFileName(name) || !directory.isOpen())
        throw ImageGalleryStorageError(Case::corruptManifest);
    struct stat st {};
    if (::fstatat(directory.get(), encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw ImageGalleryStorageError(Case::corruptManifest);
        throw FileSystemError::fromErrno(QStringLiteral("read"), filesDirectory() + u'/' + name, errno);
    }
    // A link, another kind of item or a size outside the limit is refused as a read would.
    if (!S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > imageGalleryMaximumContentBytes)
        throw ImageGalleryStorageError(Case::imageTooLarge);
    return st.st_size;
}

std::optional<QString> ImageGalleryFileStore::keptContentName(const StoredFile &file) const
{
    const QString name = QFileInfo(file.path).fileName();
    if (file.path != filesDirectory() + u'/' + name || !isBareImageGalleryFileName(name))
        return std::nullopt;
    const std::optional<struct stat> st = itemStatus(file.path);
    if (!st)
        throw FileSystemError::fromErrno(QStringLiteral("read"), file.path, ENOENT);
    if (!S_ISREG(st->st_mode) || st->st_size != file.size)
        throw ImageGalleryStorageError(Case::corruptManifest);
    return name;
}

FileDescriptor ImageGalleryFileStore::openFilesDirectory() const
{
    // Not there: every content file is missing, which the reads report one by one.
    const QString path = filesDirectory();
    FileDescriptor directory(::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.isOpen() && errno != ENOENT) {
        if (errno == ELOOP || errno == ENOTDIR)
            throw ImageGalleryStorageError(Case::corruptManifest);
        throw FileSystemError::fromErrno(QStringLiteral("read"), path, errno);
    }
    return directory;
}

QString ImageGalleryFileStore::preserveDamagedManifest() const
{
    const QString path = manifestPath();
    if (!itemStatus(path))
        return {};
    const QString recovery = recoveryDirectory();
    if (itemStatus(recovery))
        requireDirectory(recovery);
    PrivateFiles::makeFolder(recovery);
    const QString name = u"gallery-corrupt-%1-%2.json"_s.arg(QDateTime::currentSecsSinceEpoch())
                             .arg(json::uuidText(QUuid::createUuid()));
    PrivateFiles::moveWithoutReplacing(path, recovery + u'/' + name, path);
    PrivateFiles::syncFolder(recovery);
    PrivateFiles::syncFolder(m_rootDirectory);
    return name;
}

void ImageGalleryFileStore::save(const QList<ImageGalleryEntry> &entries)
{
    if (m_blocked && itemStatus(manifestPath()))
        throw *m_blocked;
    m_blocked.reset();

    // Everything that can refuse the history is checked before anything is written.
    QSet<QUuid> ids;
    ids.reserve(entries.size());
    for (const ImageGalleryEntry &entry : entries) {
        ids.insert(entry.image.id);
        // Such an entry could not be restored, and would cost the whole history at the next load.
        const bool hasURL = entry.image.url && parsedURL(entry.image.url->toString(QUrl::FullyEncoded));
        if (!entry.image.carriesBytes() && !hasURL)
            throw ImageGalleryStorageError(Case::corruptManifest);
        if (entry.image.data && !isValidContentSize(*entry.image.data))
            throw ImageGalleryStorageError(Case::imageTooLarge);
        if (!entry.image.data && entry.image.file
            && (entry.image.file->size <= 0 || entry.image.file->size > imageGalleryMaximumContentBytes))
            throw ImageGalleryStorageError(Case::imageTooLarge);
        for (const ImageReference &reference : entry.recipe.referenceImages) {
            if (!isValidContentSize(reference.data))
                throw ImageGalleryStorageError(Case::imageTooLarge);
        }
    }
    if (ids.size() != entries.size())
        throw ImageGalleryStorageError(Case::corruptManifest);

    Manifest manifest;
    manifest.entries.reserve(entries.size());
    // Each distinct content once, in first-use order.
    QList<std::pair<QString, QByteArray>> contents;
    QSet<QString> referenced;
    // Names of the buffers this save met, each held so that its memory cannot be reused for
    // other bytes while the name is kept.
    QHash<const char *, std::pair<QByteArray, QString>> namedBuffers;
    const auto nameFor = [&](const QByteArray &bytes) {
        QString name;
        const auto known = m_namedBuffers.constFind(bytes.constData());
        if (bufferOf(bytes).isMutable() && known != m_namedBuffers.cend() && known->first.size() == bytes.size()
            && bufferOf(known->first).isSharedWith(bufferOf(bytes)))
            name = known->second;
        else
            name = imageGalleryContentFileName(bytes);
        if (bufferOf(bytes).isMutable())
            namedBuffers.insert(bytes.constData(), {bytes, name});
        if (!referenced.contains(name)) {
            referenced.insert(name);
            contents.append({name, bytes});
        }
        return name;
    };
    for (const ImageGalleryEntry &entry : entries) {
        Manifest::PersistedEntry persisted;
        persisted.id = entry.image.id;
        if (entry.image.url)
            persisted.sourceURL = entry.image.url->toString(QUrl::FullyEncoded);
        if (entry.image.data) {
            persisted.imageFile = nameFor(*entry.image.data);
        } else if (entry.image.file) {
            // Bytes that stay in their file: kept under their name when the file is one of
            // this store's, else read and stored as new content.
            if (const std::optional<QString> kept = keptContentName(*entry.image.file)) {
                persisted.imageFile = *kept;
                referenced.insert(*kept);
            } else {
                persisted.imageFile = nameFor(entry.image.file->read());
            }
        }
        persisted.mimeType = entry.image.mimeType;
        const GeneratedImageRecipe &recipe = entry.recipe;
        Manifest::PersistedRecipe &stored = persisted.recipe;
        stored.model = recipe.model;
        stored.prompt = recipe.prompt;
        stored.negativePrompt = recipe.negativePrompt;
        stored.steps = recipe.steps;
        stored.size = recipe.size;
        stored.guidance = recipe.guidance;
        stored.quality = recipe.quality;
        stored.imageCount = recipe.imageCount;
        for (const ImageReference &reference : recipe.referenceImages)
            stored.references << Manifest::PersistedReference{reference.mimeType, nameFor(reference.data)};
        stored.seed = recipe.seed;
        stored.upscaleProvenance = recipe.upscaleProvenance;
        manifest.entries << std::move(persisted);
    }
    m_namedBuffers = std::move(namedBuffers);
    // A guidance that is not a number fails here, before any file is written.
    const QByteArray bytes = manifest.encoded();
    if (bytes.size() > Manifest::maximumBytes)
        throw ImageGalleryStorageError(Case::historyTooLarge);

    if (itemStatus(m_rootDirectory))
        requireDirectory(m_rootDirectory);
    const QString files = filesDirectory();
    if (itemStatus(files))
        requireDirectory(files);
    PrivateFiles::makeFolder(files);
    for (const auto &[name, content] : std::as_const(contents))
        writeContentFile(content, name);
    // The content files' names must be on disk before a manifest names them.
    PrivateFiles::syncFolder(files);
    PrivateFiles::writeAtomically(manifestPath(), {QByteArrayView(bytes)});
    PrivateFiles::syncFolder(m_rootDirectory);
    pruneUnreferencedFiles(referenced);
}

void ImageGalleryFileStore::writeContentFile(const QByteArray &bytes, const QString &name)
{
    if (!isValidContentSize(bytes))
        throw ImageGalleryStorageError(Case::imageTooLarge);
    const QString path = filesDirectory() + u'/' + name;
    if (const std::optional<struct stat> st = itemStatus(path)) {
        if (S_ISLNK(st->st_mode)) {
            // A link that leads somewhere is refused; a dangling one is replaced below.
            struct stat target {};
            if (::stat(encoded(path).constData(), &target) == 0)
                throw ImageGalleryStorageError(Case::corruptManifest);
        } else if (!S_ISREG(st->st_mode)) {
            throw ImageGalleryStorageError(Case::corruptManifest);
        } else {
            const FileIdentity identity = identityOf(*st);
            const auto verified = m_verifiedContent.constFind(name);
            if (verified != m_verifiedContent.cend() && *verified == identity)
                return;
            if (st->st_size == bytes.size()) {
                const QByteArray existing = readStoreFile(AT_FDCWD, encoded(path), path,
                                                          {Case::corruptManifest, Case::corruptManifest,
                                                           Case::corruptManifest, imageGalleryMaximumContentBytes});
                if (existing == bytes) {
                    m_verifiedContent.insert(name, identity);
                    return;
                }
            }
        }
    }
    m_verifiedContent.remove(name);
    PrivateFiles::writeAtomically(path, {QByteArrayView(bytes)});
    if (const std::optional<struct stat> written = itemStatus(path); written && S_ISREG(written->st_mode))
        m_verifiedContent.insert(name, identityOf(*written));
}

std::optional<QSet<QString>> ImageGalleryFileStore::namesKeptByRecovery()
{
    const QString recovery = recoveryDirectory();
    if (!itemStatus(recovery)) {
        m_recoveryNames.clear();
        return QSet<QString>();
    }
    requireDirectory(recovery);
    const QStringList items = folderEntries(recovery, true);
    QHash<QString, std::pair<FileIdentity, QSet<QString>>> seen;
    QSet<QString> kept;
    for (const QString &item : items) {
        const QString path = recovery + u'/' + item;
        std::optional<struct stat> st;
        try {
            st = itemStatus(path);
        } catch (const FileSystemError &) {
            return std::nullopt;
        }
        if (!st)
            continue;
        // What cannot be read as a file might hold the only record of some content.
        if (!S_ISREG(st->st_mode))
            return std::nullopt;
        const FileIdentity identity = identityOf(*st);
        const auto cached = m_recoveryNames.constFind(item);
        if (cached != m_recoveryNames.cend() && cached->first == identity) {
            kept.unite(cached->second);
            seen.insert(item, *cached);
            continue;
        }
        // The names are found in the text itself, so a cut or garbled manifest keeps its
        // files as well as a whole one.
        const FileDescriptor fd(::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0)
            return std::nullopt;
        QSet<QString> names;
        QByteArray carry;
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::read(fd.get(), chunk.data(), size_t(chunk.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::nullopt;
            if (n == 0)
                break;
            collectImageGalleryContentNames(QByteArrayView(chunk.constData(), n), carry, names);
        }
        kept.unite(names);
        seen.insert(item, {identity, std::move(names)});
    }
    m_recoveryNames = std::move(seen);
    return kept;
}

void ImageGalleryFileStore::pruneUnreferencedFiles(const QSet<QString> &referenced)
{
    const std::optional<QSet<QString>> kept = namesKeptByRecovery();
    if (!kept)
        return;
    const QString files = filesDirectory();
    if (!itemStatus(files))
        return;
    const QStringList items = folderEntries(files, false);
    for (const QString &item : items) {
        if (referenced.contains(item) || kept->contains(item))
            continue;
        const QString path = files + u'/' + item;
        const std::optional<struct stat> st = itemStatus(path);
        // Folders are not the store's; only files and links are removed.
        if (!st || S_ISDIR(st->st_mode))
            continue;
        if (::unlink(encoded(path).constData()) != 0 && errno != ENOENT)
            throw FileSystemError::fromErrno(QStringLiteral("remove"), path, errno);
        m_verifiedContent.remove(item);
    }
}

void ImageGalleryFileStore::removeAll()
{
    m_trash.moveFolderToTrash(m_rootDirectory);
    m_blocked.reset();
    m_verifiedContent.clear();
    m_recoveryNames.clear();
    m_namedBuffers.clear();
}

void ImageGalleryFileStore::removeTemporaryManifests() const
{
    // A save killed between naming its temporary manifest and the rename leaves it behind;
    // temporary content files are unreferenced and go with the next pruning.
    const QByteArray fileName = encoded(manifestFileName());
    QStringList names;
    try {
        names = folderEntries(m_rootDirectory, true);
    } catch (const FileSystemError &) {
        return;
    }
    for (const QString &name : std::as_const(names)) {
        const QByteArray entryName = encoded(name);
        if (!PrivateFiles::isTemporaryFileFor(entryName, fileName))
            continue;
        const QByteArray path = encoded(m_rootDirectory) + '/' + entryName;
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(path.constData());
    }
}

std::unique_ptr<ImageGalleryStoring> makeImageGalleryStore()
{
    if (qEnvironmentVariableIsSet("TESSARY_TEST_HARNESS"))
        return std::make_unique<VolatileImageGalleryStore>();
    return std::make_unique<ImageGalleryFileStore>(QString(), LocalDataTrash::system());
}

} // namespace tessary
