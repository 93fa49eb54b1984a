/*
 * Builds the error for a refused file operation and words it as one sentence, with the system's
 * text for the errno as the reason when there is one.
 */
#include "FileSystemError.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace tessary {

FileSystemError::FileSystemError(QString action, QString path, QString reason, int code)
    : m_action(std::move(action))
    , m_path(std::move(path))
    , m_reason(std::move(reason))
    , m_code(code)
{}

FileSystemError FileSystemError::fromErrno(QString action, QString path, int code)
{
    // A caller that lost errno still reports a failure, never "Success".
    if (code <= 0)
        code = EIO;
    return FileSystemError(std::move(action), std::move(path), QString::fromLocal8Bit(std::strerror(code)), code);
}

QString FileSystemError::message() const
{
    // A path that ends in a slash has no file name, so the whole path is named instead.
    QString name = QFileInfo(m_path).fileName();
    if (name.isEmpty())
        name = m_path;
    if (m_reason.isEmpty())
        return QStringLiteral("Could not %1 \"%2\".").arg(m_action, name);
    return QStringLiteral("Could not %1 \"%2\": %3.").arg(m_action, name, m_reason);
}

} // namespace tessary
