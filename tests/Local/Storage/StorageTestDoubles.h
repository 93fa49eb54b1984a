#pragma once

// Stand-ins for the model storage store's boundaries, shared by the store's tests.

#include "LocalModelStorageBookmarking.h"
#include "LocalModelStorageRevealing.h"
#include "LocalRuntimeEnvironmentProviding.h"
#include "SystemLocalStorageFilesystemInspector.h"
#include "UserDefaults.h"
#include "UserDefaultsLocalModelStorageBookmarks.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QUrl>

#include <cerrno>
#include <stdexcept>

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Permission fixtures (a read-only or an unreadable folder) mean nothing to root, which may
// read and write every folder: a test started as root goes on as the unprivileged "nobody".
inline bool continueWithoutRootPrivileges()
{
    if (::geteuid() != 0)
        return true;
    constexpr uid_t nobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
        return false;
    // Changing the user makes the process undumpable, which the leak checker needs it to be.
    ::prctl(PR_SET_DUMPABLE, 1);
    return ::geteuid() == nobody;
}

// The path bookmarks of the application over temporary defaults, counting every access
// that began and ended; can also report bookmarks as stale and refuse to make new ones.
class CountingBookmarks final : public tessary::LocalModelStorageBookmarking {
public:
    CountingBookmarks()
        : m_defaults(tessary::UserDefaults::temporary())
        , m_inner(*m_defaults)
    {}

    tessary::UserDefaults &defaults() { return *m_defaults; }

    std::optional<QByteArray> bookmarkData(tessary::LocalRuntimeID runtime) const override
    {
        return m_inner.bookmarkData(runtime);
    }
    void setBookmarkData(const QByteArray &data, tessary::LocalRuntimeID runtime) override
    {
        m_inner.setBookmarkData(data, runtime);
    }
    std::optional<QUrl> locator(tessary::LocalRuntimeID runtime) const override { return m_inner.locator(runtime); }
    void setLocator(const QUrl &folder, tessary::LocalRuntimeID runtime) override
    {
        m_inner.setLocator(folder, runtime);
    }
    void setChoice(const QUrl &folder, const QByteArray &data, tessary::LocalRuntimeID runtime) override
    {
        m_inner.setChoice(folder, data, runtime);
    }
    void removeEntries(tessary::LocalRuntimeID runtime) override { m_inner.removeEntries(runtime); }

    QByteArray makeBookmark(const QUrl &folder) const override
    {
        ++madeBookmarks;
        if (refuseBookmarks)
            throw std::runtime_error("bookmark refused");
        return m_inner.makeBookmark(folder);
    }
    tessary::ResolvedStorageBookmark resolveBookmark(const QByteArray &data) const override
    {
        tessary::ResolvedStorageBookmark resolved = m_inner.resolveBookmark(data);
        resolved.isStale = reportStale;
        return resolved;
    }

    bool startAccessing(const QUrl &folder) override
    {
        const bool began = m_inner.startAccessing(folder);
        if (began)
            ++starts;
        return began;
    }
    void stopAccessing(const QUrl &folder) override
    {
        ++stops;
        m_inner.stopAccessing(folder);
    }

    int starts = 0;
    int stops = 0;
    bool reportStale = false;
    bool refuseBookmarks = false;
    mutable int madeBookmarks = 0;

private:
    std::unique_ptr<tessary::UserDefaults> m_defaults;
    tessary::UserDefaultsLocalModelStorageBookmarks m_inner;
};

// The system inspection, counted.
class CountingInspector final : public tessary::LocalStorageFilesystemInspecting {
public:
    tessary::StorageDirectoryMetadata inspectDirectory(const QUrl &folder) const override
    {
        inspected.append(folder);
        return tessary::SystemLocalStorageFilesystemInspector().inspectDirectory(folder);
    }
    mutable QList<QUrl> inspected;
};

class FixedEnvironment final : public tessary::LocalRuntimeEnvironmentProviding {
public:
    explicit FixedEnvironment(QMap<QString, QString> variables = {})
        : variables(std::move(variables))
    {}
    QMap<QString, QString> environment() const override { return variables; }
    QMap<QString, QString> variables;
};

class RecordingRevealer final : public tessary::LocalModelStorageRevealing {
public:
    void reveal(const QUrl &folder) override { revealed.append(folder); }
    QList<QUrl> revealed;
};

inline QUrl fileURL(const QString &path)
{
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}

inline bool makeFolder(const QString &path, QFile::Permissions permissions = {})
{
    if (!QDir().mkpath(path))
        return false;
    return permissions ? QFile::setPermissions(path, permissions) : true;
}

inline bool writeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

} // namespace
