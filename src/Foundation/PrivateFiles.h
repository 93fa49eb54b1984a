#pragma once

#include <QByteArrayView>
#include <QString>

#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>

namespace tessary {

class FileSystemError;

// The user's own data (conversations, images) on disk: folders only the user can enter
// (0700) and files only the user can read (0600), whatever the umask. Failures throw
// FileSystemError with the system's reason, so a full disk reads as one.
struct PrivateFiles {
    // The app's data folder: "Tessary" in the user's data folder (~/.local/share/Tessary).
    static QString appDataFolder();

    // Creates the folder and any missing parent, each private. A folder already there is
    // made private too, unless it is reached through a symbolic link (the link's target is
    // not ours to change); parents already there are left as they are. Throws when the path
    // or a parent is not a folder.
    static void makeFolder(const QString &path);
    // Makes a folder that is already there private; nothing happens to a link, a missing
    // path, a folder of another user or a shared (sticky) folder.
    static void restrictFolder(const QString &path);
    // Makes an open file private, if it is not already.
    static void restrictFile(int fd);

    // Replaces `path` with the bytes: written to a temporary file in the same folder,
    // flushed to disk, renamed over the path. A failure leaves the old file as it was. The
    // temporary file has no name until it is complete; a crash between naming it and the
    // rename leaves "<file name>.XXXXXX" (six letters or digits). Sync the folder once its
    // renames are done, so they survive a power cut.
    static void writeAtomically(const QString &path, std::span<const QByteArrayView> chunks);
    static void writeAtomically(const QString &path, std::initializer_list<QByteArrayView> chunks)
    {
        writeAtomically(path, std::span<const QByteArrayView>(chunks.begin(), chunks.size()));
    }
    // The same, with the bytes handed to the writer as they are made, so that a large file is
    // never held whole; an exception from the producer leaves the old file as it was.
    using ChunkWriter = std::function<void(QByteArrayView)>;
    using ChunkProducer = std::function<void(const ChunkWriter &write)>;
    static void writeAtomically(const QString &path, const ChunkProducer &produce);
    // Whether a folder entry is a temporary file `writeAtomically` made on its way to
    // `fileName` (both names as the system gives them).
    static bool isTemporaryFileFor(QByteArrayView entryName, QByteArrayView fileName);

    // Writes every byte to an open file; `path` names it in the error.
    static void writeAll(int fd, QByteArrayView bytes, const QString &path);
    // Makes a finished rename in the folder survive a power cut.
    static void syncFolder(const QString &folder);
    // Renames the item at `from` (whatever kind it is; a link stays a link) to `to`, never
    // replacing something already there; `path` names it in the error.
    static void moveWithoutReplacing(const QString &from, const QString &to, const QString &path);

    // Whether a failure to read a store's own file (an errno) says nothing about what the
    // file holds: no permission, an I/O error, no memory or descriptors. A store keeps such a
    // file where it is and saves nothing over it; only content it cannot use goes into its
    // "Recovery" folder.
    static bool isReadFailure(int error);
    // The FileSystemError `error` holds, when it is such a read failure.
    static std::optional<FileSystemError> readFailureIn(const std::exception_ptr &error);
};

} // namespace tessary
