#pragma once

#include "LocalDataTrashError.h"

#include <QString>

#include <functional>

namespace tessary {

// The move-to-Trash operation of every store that erases user content. Injected, so tests
// never touch the user's real Trash.
struct LocalDataTrash {
    // Moves the item at an absolute path, a whole folder included, to the Trash, or throws.
    // May be called from any thread.
    std::function<void(const QString &path)> moveToTrash;

    // The desktop's Trash (freedesktop.org). Under the test harness it refuses every item
    // with `unavailableInTests`.
    static LocalDataTrash system();

    // Hands a store's folder to `moveToTrash`: a symbolic link is refused (the link, not
    // its target, is what the store would lose), a folder that is already gone is fine, and
    // one behind an unreachable path is refused.
    void moveFolderToTrash(const QString &folder) const;
};

} // namespace tessary
