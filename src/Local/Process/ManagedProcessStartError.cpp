/*
 * Builds the message for a refused start from the program's file name and the system's error text.
 */
#include "ManagedProcessStartError.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace tessary {

// Zero or a negative code names no error, so EIO takes its place.
ManagedProcessStartError::ManagedProcessStartError(QString program, int code)
    : m_program(std::move(program))
    , m_code(code > 0 ? code : EIO)
{}

QString ManagedProcessStartError::message() const
{
    QString name = QFileInfo(m_program).fileName();
    if (name.isEmpty())
        name = m_program;
    return QStringLiteral("Could not start \"%1\": %2.").arg(name, QString::fromLocal8Bit(std::strerror(m_code)));
}

} // namespace tessary
