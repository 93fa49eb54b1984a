#pragma once

#include "LocalDataTrash.h"
#include "VideoLibraryStoring.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tessary {

class PropertyList;

// The library as a binary property list ("library.plist", version 2) beside a "Files"
// folder of its media, each file named by the SHA-256 of its bytes ("<64 hex>.png" or
// ".mp4"), so identical images are stored once. A version 1 file (media inline) is still read;
// the first save copies it once to "library-v1-backup.plist". Symbolic links and items of the
// wrong kind are refused wherever the store reads or writes its own files, and a load never
// changes the disk: whatever fails, the files stay as they were.
class VideoLibraryFileStore final : public VideoLibraryStoring {
public:
    static constexpr qint64 maximumImageBytes = 8'388'608;
    static constexpr qint64 maximumClipBytes = 33'554'432;
    // The library file itself; version 1 files hold their media inline. A larger file is
    // refused as damaged and kept.
    static constexpr qint64 defaultMaximumLibraryBytes = qint64(1) << 30;

    // The default place: "Videos/library.plist" in the app's data folder.
    static QString defaultPath();

    // Touches nothing on disk.
    explicit VideoLibraryFileStore(const QString &path = defaultPath(), QUrl videoOrigin = runwareVideoOrigin(),
                                   qint64 maximumLibraryBytes = defaultMaximumLibraryBytes,
                                   LocalDataTrash trash = LocalDataTrash::system());

    const QString &path() const { return m_path; }
    QString mediaFolder() const;
    QString backupPath() const;

    // An empty library when there is no file (nothing is created). Any other failure throws
    // VideoError damagedLibrary.
    VideoLibrary load() override;
    // Validation's error as it is; damagedLibrary for a link or an item of the wrong kind in
    // the store's place or a media file of the wrong size; file-system errors as the system
    // gives them. The old library file stays whole until the new one replaces it.
    void save(const VideoLibrary &library) override;
    // The library's whole folder, its media and backup included, to the Trash.
    void removeAll() override;

    // Whether a media file name is one the store writes: 64 lower-case hexadecimal digits, a
    // full stop and "png" or "mp4".
    static bool isMediaFileName(const QString &name);

private:
    enum class ItemKind { folder, regularFile };

    static void requireItemKind(const QString &path, ItemKind kind);
    // Whether anything (a link included) is at the path.
    static bool exists(const QString &path);
    QByteArray readLibraryFile() const;
    QByteArray readMediaFile(const QString &name, qint64 limit) const;
    // A media file left where it is: its name, kind and size checked as a read would, and
    // its content by `looksRight` over its descriptor and size.
    StoredFile keptMediaFile(const QString &name, qint64 limit,
                             const std::function<bool(int fd, qint64 size)> &looksRight) const;
    // The name of a file this store keeps, after checking it is still there as it was; none
    // when the file is not in the media folder.
    std::optional<QString> keptFileName(const StoredFile &file) const;
    QString writeMediaFile(const QByteArray &bytes, const QString &extension) const;
    PropertyList makeDiskShot(const VideoShot &shot, QStringList &referenced) const;
    QString clipFileName(const VideoClip &clip) const;
    // With `keepImageInFile`, the image stays in its file (the shots of finished clips).
    VideoShot restoreShot(const PropertyList &diskShot, bool keepImageInFile = false) const;
    VideoClip restoreClip(const PropertyList &diskClip) const;
    VideoLibrary readLibrary() const;
    void pruneMedia(const QStringList &referenced) const;
    void removeTemporaryFiles() const;

    QString m_path;
    QString m_folder;
    QUrl m_videoOrigin;
    qint64 m_maximumLibraryBytes;
    LocalDataTrash m_trash;
};

} // namespace tessary
