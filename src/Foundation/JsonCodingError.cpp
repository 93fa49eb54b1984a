/*
 * Carries a JSON failure's kind, path and description; message() adds the path only when there is
 * one, as pull-reader errors leave it empty.
 */
#include "JsonCodingError.h"

namespace tessary::json {

JsonCodingError::JsonCodingError(Kind kind, QString path, QString description)
    : m_kind(kind)
    , m_path(std::move(path))
    , m_description(std::move(description))
{}

QString JsonCodingError::message() const
{
    if (m_path.isEmpty())
        return m_description;
    return QStringLiteral("%1 (at %2)").arg(m_description, m_path);
}

} // namespace tessary::json
