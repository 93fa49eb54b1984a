#pragma once

#include <QByteArray>
#include <QString>

namespace tessary::test {

// JSON fixtures are written with ' in place of " so they need no escapes.
inline QByteArray J(const char *text)
{
    QByteArray json(text);
    json.replace('\'', '"');
    return json;
}

inline QString JS(const char *text)
{
    return QString::fromUtf8(J(text));
}

} // namespace tessary::test
