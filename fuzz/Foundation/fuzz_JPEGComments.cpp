// Leaves the comments out of arbitrary bytes. What comes out is the input with some of its
// whole comment segments removed, all before its first scan; and nothing is left to remove
// from it.
#include "JPEGComments.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QByteArray> kept = jpegWithoutComments(input);
    if (!kept)
        return 0;
    const QByteArrayView output(*kept);
    if (output.size() >= input.size() || !output.startsWith(input.first(2)) || jpegWithoutComments(output))
        std::abort();
    // The input's segments in order: each is the output's next one, or a comment.
    qsizetype in = 2;
    qsizetype out = 2;
    while (input.size() - in >= 4 && uchar(input[in]) == 0xff) {
        const uchar marker = uchar(input[in + 1]);
        const qsizetype length = qFromBigEndian<quint16>(input.data() + in + 2);
        if (marker == 0xda || length < 2 || length > input.size() - in - 2)
            break;
        const QByteArrayView segment = input.sliced(in, 2 + length);
        if (output.sliced(out).startsWith(segment))
            out += segment.size();
        else if (marker != 0xfe)
            std::abort();
        in += segment.size();
    }
    if (output.sliced(out) != input.sliced(in))
        std::abort();
    return 0;
}
