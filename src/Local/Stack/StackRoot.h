#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tessary {

class LocalModelStorageBookmarking;
class UserDefaults;

// The stack root: the folder that holds the managed stack's own files (the older image
// layout, the Ollama log). Chosen once when the stack view model is made.
namespace StackRoot {

inline const QString savedPathKey = QStringLiteral("stackRoot");
inline const QString bookmarkKey = QStringLiteral("stackRootBookmark");

struct Resolution {
    QUrl url;
    // Access to the folder was opened through its bookmark and stays open.
    bool accessIsActive = false;
    // A stale bookmark that could not be renewed: the status line to show.
    std::optional<QString> message;
};

// The default: the runtime folder in the application's own folder. A guessed folder in the
// user's home is never used, since the stack creates files below its root.
QUrl defaultFolder();

// A folder with "kelvo/kelvo.sh" and "kelvo/server.py".
bool isValid(const QUrl &folder);

// In order: a bookmark that resolves (renewed when stale; one that does not resolve is
// removed), a saved earlier default path when the default folder exists, a valid saved path,
// the default folder when valid, the saved path, else the default folder. Writes nothing
// but the bookmark.
Resolution resolve(UserDefaults &defaults, LocalModelStorageBookmarking &bookmarks, const QUrl &defaultFolder);

} // namespace StackRoot

} // namespace tessary
