#pragma once

#include <QByteArrayView>

namespace tessary {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Runs over ASCII
// eight bytes at a time, since streamed replies are mostly ASCII.
bool isValidUtf8(QByteArrayView bytes);

// The length of the valid multi-byte sequence that starts at `data` (whose first byte is
// 0x80 or above), or 0 when the bytes there are not one.
qsizetype utf8SequenceLength(const unsigned char *data, qsizetype available);

} // namespace tessary
