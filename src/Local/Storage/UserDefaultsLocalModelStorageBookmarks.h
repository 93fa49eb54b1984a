#pragma once

#include "LocalModelStorageBookmarking.h"

namespace tessary {

class UserDefaults;

// Folder choices in the user defaults, under "localModelStorageBookmark." and
// "localModelStorageLocator." followed by the runtime's raw value.
//
// Linux has no security-scoped bookmarks: the bookmark is the folder's absolute path, and
// it resolves only while a folder is there, so a folder on a disk that is not mounted reads
// as unavailable rather than as an empty folder to fill. It is never stale. Access begins
// while the folder can be entered and listed, and ending it releases nothing of the
// system's.
class UserDefaultsLocalModelStorageBookmarks final : public LocalModelStorageBookmarking {
public:
    static inline const QString bookmarkKeyPrefix = QStringLiteral("localModelStorageBookmark.");
    static inline const QString locatorKeyPrefix = QStringLiteral("localModelStorageLocator.");

    // `defaults` must outlive this object.
    explicit UserDefaultsLocalModelStorageBookmarks(UserDefaults &defaults)
        : m_defaults(defaults)
    {}

    std::optional<QByteArray> bookmarkData(LocalRuntimeID runtime) const override;
    void setBookmarkData(const QByteArray &data, LocalRuntimeID runtime) override;
    std::optional<QUrl> locator(LocalRuntimeID runtime) const override;
    void setLocator(const QUrl &folder, LocalRuntimeID runtime) override;
    void setChoice(const QUrl &folder, const QByteArray &data, LocalRuntimeID runtime) override;
    void removeEntries(LocalRuntimeID runtime) override;

    QByteArray makeBookmark(const QUrl &folder) const override;
    ResolvedStorageBookmark resolveBookmark(const QByteArray &data) const override;

    bool startAccessing(const QUrl &folder) override;
    void stopAccessing(const QUrl &folder) override;

private:
    UserDefaults &m_defaults;
};

} // namespace tessary
