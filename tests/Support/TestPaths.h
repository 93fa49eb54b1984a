#pragma once

// Where the build tree and the checkout are, found when a test runs rather than compiled in: a
// compile that names neither is the same in every checkout, so a second checkout reuses the
// first one's cached compiles. The build tree is the nearest folder above the running program
// that holds CMakeCache.txt; the checkout is the one that tree was configured from.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QString>

namespace tessary::test {

inline const QString &buildTreeFolder()
{
    static const QString folder = [] {
        QDir dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
        do {
            if (dir.exists(QStringLiteral("CMakeCache.txt")))
                return dir.absolutePath();
        } while (dir.cdUp());
        qFatal("No CMakeCache.txt above the running program");
        return QString();
    }();
    return folder;
}

inline const QString &checkoutFolder()
{
    static const QString folder = [] {
        QFile cache(QDir(buildTreeFolder()).filePath(QStringLiteral("CMakeCache.txt")));
        if (cache.open(QIODevice::ReadOnly)) {
            const QByteArray key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
            while (!cache.atEnd()) {
                const QByteArray line = cache.readLine().trimmed();
                if (line.startsWith(key))
                    return QFile::decodeName(line.mid(key.size()));
            }
        }
        qFatal("The build tree's CMakeCache.txt names no source folder");
        return QString();
    }();
    return folder;
}

// A file the build made, given relative to the build tree (as tessary_built_paths defines it).
inline QString builtPath(const char *relative)
{
    return QDir::cleanPath(QDir(buildTreeFolder()).filePath(QString::fromUtf8(relative)));
}

// A file of the checkout, given relative to its root.
inline QString sourcePath(const QString &relative)
{
    return QDir::cleanPath(QDir(checkoutFolder()).filePath(relative));
}

inline QString sourcePath(const char *relative)
{
    return sourcePath(QString::fromUtf8(relative));
}

} // namespace tessary::test
