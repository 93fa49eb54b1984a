#pragma once

#include "FileDescriptor.h"
#include "FileIdentity.h"
#include "ImageGalleryManifest.h"
#include "ImageGalleryStorageError.h"
#include "ImageGalleryStoring.h"
#include "LocalDataTrash.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <exception>
#include <optional>
#include <vector>

namespace tessary {

// The image history on disk: "gallery.json" in the root, the bytes of every image and
// reference image once per content in "Files" (named by their SHA-256), and manifests a load
// could not use in "Recovery". The queue's "image-queue.json" shares the root and is never
// touched here.
//
// Nothing is followed through a symbolic link, every read has a size cap, and every file is
// replaced in one step, so a save killed at any point leaves the old or the new history. A
// manifest that cannot be read at all stays where it is and no save replaces it; only one
// whose content cannot be used is moved into "Recovery". Content files that a manifest in
// "Recovery" names are kept, so the set-aside history can still be recovered.
class ImageGalleryFileStore final : public ImageGalleryStoring {
public:
    static QString manifestFileName() { return QStringLiteral("gallery.json"); }
    static QString filesFolderName() { return QStringLiteral("Files"); }
    static QString recoveryFolderName() { return QStringLiteral("Recovery"); }
    // "Images/Gallery" in the app's data folder.
    static QString defaultRootDirectory();

    // Touches nothing on disk. An empty root means the default one.
    explicit ImageGalleryFileStore(QString rootDirectory, LocalDataTrash trash);

    const QString &rootDirectory() const { return m_rootDirectory; }
    QString manifestPath() const;
    QString filesDirectory() const;
    QString recoveryDirectory() const;

    QList<ImageGalleryEntry> load() override;
    void save(const QList<ImageGalleryEntry> &entries) override;
    // The whole folder, the queue's file included, to the Trash.
    void removeAll() override;

private:
    // A content file a manifest names: its size, and its bytes when a reference image needs
    // them (image bytes stay in their file until a view, an export or an upscale reads them).
    struct ContentRead {
        QString name;
        bool needsBytes = false;
        qint64 size = 0;
        std::optional<QByteArray> bytes;
        std::exception_ptr error;
    };
    struct ContentReads {
        std::vector<ContentRead> files;
        QHash<QString, qsizetype> index;
        FileDescriptor directory;
        ContentRead &note(const QString &name);
    };
    // One copy of each text the records repeat (the batch's prompt, the model, the size, the
    // media type): a large history holds its records in memory, not its repetitions.
    struct SharedTexts {
        QSet<QString> texts;
        QSet<ModelID> models;
        QString shared(const QString &text);
        std::optional<QString> shared(const std::optional<QString> &text);
        GeneratedImageRecipe::Model shared(const GeneratedImageRecipe::Model &model);
    };

    FileDescriptor openFilesDirectory() const;
    void fill(const FileDescriptor &directory, ContentRead &read) const;
    void readContentFiles(const ImageGalleryManifest &manifest, ContentReads &reads) const;
    ImageGalleryEntry restoreEntry(const ImageGalleryManifest::PersistedEntry &entry, const ContentReads &contents,
                                   SharedTexts &texts) const;
    QByteArray readContentFile(const FileDescriptor &directory, const QString &name) const;
    // The size of a content file, under the rules of a read.
    qint64 contentFileSize(const FileDescriptor &directory, const QString &name) const;
    // The name under which a stored image's file is kept, after checking it is still there as
    // it was; none when the file is not one of this store's.
    std::optional<QString> keptContentName(const StoredFile &file) const;
    // Moves the manifest into "Recovery"; returns the name it got there.
    QString preserveDamagedManifest() const;
    void writeContentFile(const QByteArray &bytes, const QString &name);
    void pruneUnreferencedFiles(const QSet<QString> &referenced);
    // The content files named by the manifests in "Recovery"; absent when one of them cannot
    // be read, and then nothing may be pruned.
    std::optional<QSet<QString>> namesKeptByRecovery();
    void removeTemporaryManifests() const;

    QString m_rootDirectory;
    LocalDataTrash m_trash;
    // Set while a manifest this store could not read, or could not move aside, still lies at
    // its path: no save may replace it.
    std::optional<ImageGalleryStorageError> m_blocked;
    // Content files already compared with their bytes in this run, so an unchanged file is
    // not read again by every save.
    QHash<QString, FileIdentity> m_verifiedContent;
    // The content file names of the byte buffers the last save was given: the history's
    // images share their buffers from one save to the next, and hashing them all again would
    // cost more than the save's writes.
    QHash<const char *, std::pair<QByteArray, QString>> m_namedBuffers;
    // The names each set-aside manifest holds, by its identity.
    QHash<QString, std::pair<FileIdentity, QSet<QString>>> m_recoveryNames;
};

} // namespace tessary
