#pragma once

#include <QString>

#include <optional>

namespace tessary {

// What a path is, read without following a link at its last component.
enum class LocalDataItemKind {
    missing, // nothing there, or a folder on the way is not a folder
    symbolicLink,
    directory,
    file,       // anything else that exists
    unreadable, // its status cannot be read for another reason
};

// The path with ".", ".." and repeated slashes resolved (made absolute from the current
// folder) and without trailing slashes.
QString normalizedPath(const QString &path);

LocalDataItemKind itemKind(const QString &path);

// The first place on the way up from a missing path that blocks reaching it: a place whose
// status cannot be read, or a link that does not lead to a folder. None when the path exists
// (and is no such link) or nothing on the way up blocks it.
std::optional<QString> unreachableAncestor(const QString &path);

// The path is gone, and not merely hidden behind something that cannot be passed.
bool isAbsentAndReachable(const QString &path);

} // namespace tessary
