#include "JPEGComments.h"

#include "BytesLeftOut.h"

#include <QtEndian>

namespace tessary {

namespace {

constexpr uchar commentMarker = 0xfe;
constexpr uchar startOfScan = 0xda;

// Markers that stand alone, without a length: the start and end of the image, the restart
// markers and TEM.
bool standsAlone(uchar marker)
{
    return marker == 0x01 || (marker >= 0xd0 && marker <= 0xd9);
}

} // namespace

std::optional<QByteArray> jpegWithoutComments(QByteArrayView jpeg)
{
    if (jpeg.size() < 4 || uchar(jpeg[0]) != 0xff || uchar(jpeg[1]) != 0xd8)
        return std::nullopt;
    BytesLeftOut dropped;
    qsizetype position = 2;
    // Each segment moves on by at least its 4 bytes of marker and length.
    while (jpeg.size() - position >= 4 && uchar(jpeg[position]) == 0xff) {
        const uchar marker = uchar(jpeg[position + 1]);
        if (marker == 0xff || marker == 0x00 || marker == startOfScan || standsAlone(marker))
            break;
        const qsizetype length = qFromBigEndian<quint16>(jpeg.data() + position + 2);
        if (length < 2 || length > jpeg.size() - position - 2)
            break;
        if (marker == commentMarker)
            dropped.add(position, 2 + length);
        position += 2 + length;
    }
    return dropped.from(jpeg);
}

} // namespace tessary
