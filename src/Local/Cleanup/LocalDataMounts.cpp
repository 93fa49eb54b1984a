#include "LocalDataMounts.h"

#include <QFile>

#include <sys/sysmacros.h>

namespace tessary {

namespace {

bool isInsideOrEqual(const QByteArray &path, const QByteArray &folder)
{
    if (folder == "/")
        return path.startsWith('/');
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == '/');
}

// A mountinfo field: "\040" and the like stand for the bytes they name.
QByteArray unescaped(const QByteArray &field)
{
    QByteArray bytes;
    bytes.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (const char d : digits)
                ok = ok && d >= '0' && d <= '7';
            if (ok) {
                bytes.append(char(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        bytes.append(c);
    }
    return bytes;
}

QByteArray joined(const QByteArray &folder, const QByteArray &rest)
{
    if (rest.isEmpty())
        return folder;
    return folder == "/" ? rest : folder + rest;
}

} // namespace

bool LocalDataFolderPlace::overlaps(const LocalDataFolderPlace &other) const
{
    return device == other.device && (isInsideOrEqual(path, other.path) || isInsideOrEqual(other.path, path));
}

LocalDataMounts LocalDataMounts::current()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parsed(file.readAll());
}

LocalDataMounts LocalDataMounts::parsed(const QByteArray &mountInfo)
{
    LocalDataMounts mounts;
    for (const QByteArray &line : mountInfo.split('\n')) {
        // "id parent major:minor root mount-point options ..."
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QList<QByteArray> numbers = fields.at(2).split(':');
        bool majorRead = false;
        bool minorRead = false;
        const uint major = numbers.value(0).toUInt(&majorRead);
        const uint minor = numbers.value(1).toUInt(&minorRead);
        const QByteArray root = unescaped(fields.at(3));
        const QByteArray mountPoint = unescaped(fields.at(4));
        if (numbers.size() != 2 || !majorRead || !minorRead || !root.startsWith('/') || !mountPoint.startsWith('/'))
            continue;
        mounts.m_mounts.append(Mount{quint64(makedev(major, minor)), root, mountPoint});
    }
    return mounts;
}

std::optional<LocalDataFolderPlace> LocalDataMounts::placeOf(const QByteArray &realPath) const
{
    const Mount *showing = nullptr;
    for (const Mount &mount : m_mounts) {
        if (isInsideOrEqual(realPath, mount.mountPoint)
            && (!showing || mount.mountPoint.size() >= showing->mountPoint.size()))
            showing = &mount;
    }
    if (!showing)
        return std::nullopt;
    const QByteArray rest = showing->mountPoint == "/" ? realPath : realPath.mid(showing->mountPoint.size());
    return LocalDataFolderPlace{showing->device, joined(showing->root, rest == "/" ? QByteArray() : rest)};
}

QList<LocalDataFolderPlace> LocalDataMounts::placesMountedInside(const QByteArray &realPath) const
{
    QList<LocalDataFolderPlace> places;
    for (const Mount &mount : m_mounts) {
        if (mount.mountPoint != realPath && isInsideOrEqual(mount.mountPoint, realPath))
            places.append(LocalDataFolderPlace{mount.device, mount.root});
    }
    return places;
}

} // namespace tessary
