#pragma once

#include <QString>
#include <QUrl>

namespace tessary {

// File URLs of the local stack are always absolute, with ".", ".." and repeated or trailing
// slashes resolved, so two URLs of one folder compare equal.

// An absolute, normalised path: a relative one is taken from the current folder.
QString standardizedPath(const QString &path);

// The file URL of `path` in standardized form.
QUrl standardizedFileURL(const QString &path);

// `url` followed by `relativePath` (one or more components), standardized.
QUrl appendingPath(const QUrl &url, const QString &relativePath);

// A leading "~" or "~user" replaced by that user's home folder; anything else unchanged.
QString expandingTilde(const QString &path);

} // namespace tessary
