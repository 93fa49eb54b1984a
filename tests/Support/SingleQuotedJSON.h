#pragma once

#include <QByteArray>
#include <QString>

namespace tessary::test {

// JSON written with ' in place of " so fixtures stay readable as plain literals (moc misreads
// raw string literals that hold quotes around braces or "//").
inline QByteArray j(const char *text)
{
    QByteArray json(text);
    json.replace('\'', '"');
    return json;
}

inline QString js(const char *text)
{
    return QString::fromUtf8(j(text));
}

} // namespace tessary::test
