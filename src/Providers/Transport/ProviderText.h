#pragma once

#include <QString>
#include <QStringView>

namespace tessary::providertext {

// UTF-8 bytes of a text, as QString::toUtf8 counts them (a lone surrogate becomes U+FFFD).
qsizetype utf8Length(QStringView text);

// The longest prefix of whole user-perceived characters whose UTF-8 form has at most
// `maximumBytes` bytes.
QString prefixWithinUtf8Bytes(QStringView text, qsizetype maximumBytes);

// Plain text order: by Unicode code point (QString's own order compares UTF-16 units,
// which puts supplementary characters before U+E000 ... U+FFFF).
int compareCodePoints(QStringView a, QStringView b);

} // namespace tessary::providertext
