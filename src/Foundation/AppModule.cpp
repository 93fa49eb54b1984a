/*
 * Finds a module file on disk and resolves one function in it, logging when either loading or
 * resolving fails.
 */
#include "AppModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>

#include <dlfcn.h>

namespace tessary::appmodule {

QString path(const void *anchor, const QString &fileName, const QString &builtAt)
{
    QStringList folders;
    Dl_info info{};
    // dladdr names the loaded object that contains the anchor's address; if it finds none, the
    // search starts at the executable's folder.
    if (::dladdr(anchor, &info) != 0 && info.dli_fname)
        folders.append(QDir::cleanPath(QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath()));
    folders.append(QCoreApplication::applicationDirPath());
    for (const QString &folder : std::as_const(folders)) {
        const QString candidate = QDir(folder).filePath(fileName);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return builtAt;
}

void *entry(const QString &path, const char *entry, const QLoggingCategory &category, const char *what)
{
    QLibrary module(path);
    // Destroying the local QLibrary does not unload the module, so the returned pointer stays
    // valid.
    void *found = module.load() ? reinterpret_cast<void *>(module.resolve(entry)) : nullptr;
    if (!found)
        qCWarning(category, "%s is not available: %s", what, qUtf8Printable(module.errorString()));
    return found;
}

} // namespace tessary::appmodule
