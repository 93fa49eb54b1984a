#pragma once

#include "FileDescriptor.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tessary {

// A folder opened from a trusted root down: the root by its path, links and all, each folder
// below it relative to the one above without following a link, so a folder on the way swapped
// for a link meanwhile leads nowhere. `failure` says why none was opened.
struct LocalDataOpenedFolder {
    enum class Failure {
        missing,      // the root or a folder on the way is not there
        symbolicLink, // a folder on the way is a link
        notAFolder,   // the root or a folder on the way is something else
        unreadable,   // a folder that could not be opened
    };
    FileDescriptor folder;
    std::optional<Failure> failure;
    bool failedAtRoot = false;
};

// Opens the folder `components` name below `root` (none: the root itself). With `placeOnly`
// each is opened as a place only (O_PATH), so a folder this user may not list still leads on.
LocalDataOpenedFolder openFolderBelowRoot(const QString &root, const QStringList &components, bool placeOnly);

} // namespace tessary
