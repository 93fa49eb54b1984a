#pragma once

#include "LocalDataTrashError.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace tessary {

// One item on its way to the Trash: its name in a folder that was opened and checked without
// following a link, and the path it had then. Moving it relative to that folder means that a
// folder on the way swapped for a link meanwhile cannot send anything else to the Trash.
struct LocalDataTrashEntry {
    int parent = -1; // the open folder, borrowed for the call
    QByteArray name; // the item's name in it, byte for byte
    QString path;    // its absolute path when it was checked
};

// The move-to-Trash operation of every store that erases user content. Injected, so tests
// never touch the user's real Trash.
struct LocalDataTrash {
    using MoveEntry = std::function<void(const LocalDataTrashEntry &entry)>;

    LocalDataTrash() = default;
    LocalDataTrash(MoveEntry moveEntry)
        : moveToTrash(std::move(moveEntry))
    {}
    // A stand-in that takes each item by its path: for tests that record or refuse.
    LocalDataTrash(std::function<void(const QString &path)> moveByPath);

    // Moves the entry, a whole folder included, to the Trash, or throws. Never follows a link
    // at the entry. May be called from any thread.
    MoveEntry moveToTrash;

    // The folder the stores' folders lie in (the app's data folder): an item inside it is
    // reached from it down without following a link; one outside it from the folder above the
    // item. Empty: every item from the folder above it.
    QString trustedRoot;

    // The desktop's Trash (freedesktop.org) under this user's data folder, trusting the app's
    // data folder. Under the test harness it refuses every item with `unavailableInTests`.
    static LocalDataTrash system();
    // The desktop's Trash with its home trash at `homeTrash`; tests give one of their own.
    static LocalDataTrash desktop(const QString &homeTrash);

    // A copy that reaches what lies inside `root` from it down.
    LocalDataTrash trusting(QString root) const;

    // Hands a store's folder (or any one item) to `moveToTrash` relative to the folder above
    // it, opened from the trusted root down: a symbolic link at the item or on the way below the
    // root is refused (the link, not its target, is what the store would lose), an item that is
    // already gone is fine, and one behind an unreachable path is refused.
    void moveFolderToTrash(const QString &folder) const;

    enum class EntryMove { moved, gone, symbolicLink };
    // The last step of every move, the engine's and the stores': the entry handed to
    // `moveToTrash` unless it is gone or a link. Throws what `moveToTrash` throws.
    EntryMove moveEntry(const LocalDataTrashEntry &entry) const;
};

} // namespace tessary
