#pragma once

#include "LocalRuntimeID.h"
#include "ResolvedStorageBookmark.h"

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace tessary {

// Keeps the user's folder choices: bookmark data and the plain path per runtime, and the
// access to a chosen folder that a bookmark grants.
class LocalModelStorageBookmarking {
public:
    virtual ~LocalModelStorageBookmarking() = default;

    virtual std::optional<QByteArray> bookmarkData(LocalRuntimeID runtime) const = 0;
    virtual void setBookmarkData(const QByteArray &data, LocalRuntimeID runtime) = 0;
    virtual std::optional<QUrl> locator(LocalRuntimeID runtime) const = 0;
    // Stores the path of the folder's standardized form.
    virtual void setLocator(const QUrl &folder, LocalRuntimeID runtime) = 0;
    // The locator and the bookmark of one choice, stored together: never one without the other.
    virtual void setChoice(const QUrl &folder, const QByteArray &data, LocalRuntimeID runtime) = 0;
    virtual void removeEntries(LocalRuntimeID runtime) = 0;

    // Throw the system's error when the folder cannot be bookmarked or the data resolved.
    virtual QByteArray makeBookmark(const QUrl &folder) const = 0;
    virtual ResolvedStorageBookmark resolveBookmark(const QByteArray &data) const = 0;

    // Every access that began is ended exactly once by its starter.
    virtual bool startAccessing(const QUrl &folder) = 0;
    virtual void stopAccessing(const QUrl &folder) = 0;

protected:
    LocalModelStorageBookmarking() = default;
};

} // namespace tessary
