#include "LocalDataTrash.h"

#include "FileSystemError.h"
#include "LocalDataPaths.h"

#include <QFile>

namespace tessary {

namespace {

bool underTestHarness()
{
    static const bool harness = qEnvironmentVariableIsSet("TESSARY_TEST_HARNESS");
    return harness;
}

} // namespace

LocalDataTrash LocalDataTrash::system()
{
    return LocalDataTrash{[](const QString &path) {
        if (underTestHarness())
            throw LocalDataTrashError(LocalDataTrashError::Case::unavailableInTests);
        QFile item(path);
        if (!item.moveToTrash())
            throw FileSystemError(QStringLiteral("move to the Trash"), path, item.errorString());
    }};
}

void LocalDataTrash::moveFolderToTrash(const QString &folder) const
{
    const QString path = normalizedPath(folder);
    switch (itemKind(path)) {
    case LocalDataItemKind::directory:
    case LocalDataItemKind::file:
    case LocalDataItemKind::unreadable:
        moveToTrash(path);
        return;
    case LocalDataItemKind::symbolicLink:
        throw LocalDataTrashError(LocalDataTrashError::Case::symbolicLink);
    case LocalDataItemKind::missing:
        if (unreachableAncestor(path))
            throw LocalDataTrashError(LocalDataTrashError::Case::unreachable);
        return;
    }
}

} // namespace tessary
