#include "ProviderHTTPError.h"

#include <QLocale>

namespace tessary {

namespace {

// The shortest text that reads back as the same double, always with a fraction: 30 -> "30.0".
QString secondsText(double seconds)
{
    QString text = QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') && !text.contains(u'i'))
        text += u".0";
    return text;
}

} // namespace

QString ProviderHTTPError::message() const
{
    QString text = displayName(m_provider) + QStringLiteral(" returned HTTP ") + QString::number(m_statusCode);
    if (m_retryAfter)
        text += QStringLiteral(" (retry after ") + secondsText(m_retryAfter->seconds) + QStringLiteral(" seconds)");
    if (m_body && !m_body->isEmpty())
        text += QStringLiteral(": ") + m_body->description();
    return text;
}

} // namespace tessary
