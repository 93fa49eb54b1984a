#pragma once

#include "LocalDataTrash.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace tessary {

// The desktop's Trash in the freedesktop.org layout, so that file
// managers list, restore and empty what the app put there: an item on the file system of the
// home trash goes there, one on another file system to the trash of that file system's top
// folder (".Trash/<uid>" when an administrator made ".Trash" sticky, else ".Trash-<uid>").
// Each item gets its info file in "info" first, made so that it fails when the name is taken,
// and is then renamed into "files" relative to its open parent folder.
class DesktopTrash {
public:
    // `homeTrash` is the home trash folder, made when it is missing.
    explicit DesktopTrash(QString homeTrash);

    // "$XDG_DATA_HOME/Trash", by default "~/.local/share/Trash".
    static QString standardHomeTrash();

    // Moves the entry into the Trash; throws FileSystemError when no trash takes it, and then
    // leaves the entry where it was.
    void moveToTrash(const LocalDataTrashEntry &entry) const;

    // The content of an info file: the original path, percent-encoded byte for byte, and the
    // deletion time in local time.
    static QByteArray infoFileContent(const QByteArray &originalPath, const QDateTime &deletedAt);

private:
    QString m_homeTrash;
};

} // namespace tessary
