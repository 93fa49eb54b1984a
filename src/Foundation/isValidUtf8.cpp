/*
 * Checks a byte buffer by skipping ASCII in eight-byte words and handing each other lead byte to a
 * sequence check, whose length moves the scan on and whose 0 ends it.
 */
#include "isValidUtf8.h"

#include <cstdint>
#include <cstring>

namespace tessary {

qsizetype utf8SequenceLength(const unsigned char *s, qsizetype available)
{
    const unsigned char lead = s[0];
    const auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    // C0 and C1 are left out because they could start only overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF)
        return available >= 2 && continuation(s[1]) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // The length is tested first, so a sequence cut off at the end is refused without reading
        // past it.
        if (available < 3 || !continuation(s[2]))
            return 0;
        // E0 needs A0..BF (no overlong forms), ED needs 80..9F (no surrogates).
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return s[1] >= low && s[1] <= high ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (available < 4 || !continuation(s[2]) || !continuation(s[3]))
            return 0;
        // F0 needs 90..BF (no overlong forms), F4 needs 80..8F (nothing above U+10FFFF).
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return s[1] >= low && s[1] <= high ? 4 : 0;
    }
    return 0;
}

bool isValidUtf8(QByteArrayView bytes)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        while (i + 8 <= size) {
            std::uint64_t word;
            // Copied because the position need not be aligned for a 64-bit read.
            std::memcpy(&word, s + i, 8);
            // The mask tests the top bit of eight bytes at once, so byte order does not matter.
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= size)
            break;
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const qsizetype length = utf8SequenceLength(s + i, size - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

} // namespace tessary
