#pragma once

#include <QByteArray>

namespace tessary::test {

// The data compressed as a reply body: a gzip member (windowBits 31, Content-Encoding gzip)
// or a zlib stream (15, Content-Encoding deflate).
QByteArray gzipped(const QByteArray &data, int windowBits = 31);

// One gzip member holding `mebibytes` MiB of zeros, about a thousandth of that in size: a
// compression bomb. Made without compressing it all: after a full flush the compressor starts
// afresh, so every mebibyte compresses to the same bytes, which are repeated.
QByteArray gzipOfZeros(int mebibytes);

} // namespace tessary::test
