#pragma once

#include <QString>
#include <QStringView>

namespace tessary::providertext {

// UTF-8 bytes of a text, as QString::toUtf8 counts them (a lone surrogate becomes U+FFFD).
qsizetype utf8Length(QStringView text);

// The text when its UTF-8 form has at most `limit` bytes; otherwise its first `limit` bytes,
// a character cut at the limit becoming one U+FFFD. No cut mark is added.
QString truncatedUTF8(const QString &text, qsizetype limit);

// The longest prefix of whole user-perceived characters whose UTF-8 form has at most
// `maximumBytes` bytes.
QString prefixWithinUtf8Bytes(QStringView text, qsizetype maximumBytes);

// Plain text order: by Unicode code point (QString's own order compares UTF-16 units,
// which puts supplementary characters before U+E000 ... U+FFFF).
int compareCodePoints(QStringView a, QStringView b);

} // namespace tessary::providertext
