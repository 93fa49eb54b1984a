/*
 * Turns a refused file operation into one sentence built from the action, the item's name and the
 * system's text for the errno value.
 */
#include "LocalFileSystemError.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace tessary {

LocalFileSystemError::LocalFileSystemError(QString action, QString path, int code)
    : m_action(std::move(action))
    , m_path(std::move(path))
    , m_code(code > 0 ? code : EIO)
{}

QString LocalFileSystemError::message() const
{
    QString name = QFileInfo(m_path).fileName();
    // A path ending in "/" has no file name, so it is shown whole.
    if (name.isEmpty())
        name = m_path;
    return QStringLiteral("Could not %1 \"%2\": %3.")
        .arg(m_action, name, QString::fromLocal8Bit(std::strerror(m_code)));
}

} // namespace tessary
