/*
 * Access begins when the process has search permission on the containing folder; the file's own
 * permissions are not looked at here.
 */
#include "SystemSecurityScopedResourceAccess.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace tessary {

bool SystemSecurityScopedResourceAccess::startAccessing(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    return ::access(QFile::encodeName(folder).constData(), X_OK) == 0;
}

void SystemSecurityScopedResourceAccess::stopAccessing(const QString &) {}

} // namespace tessary
