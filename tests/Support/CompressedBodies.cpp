/*
 * Builds compressed bodies in memory with zlib. One function deflates its input in a single call
 * and lets zlib write the wrapper; the other deflates one block, repeats it and adds the gzip
 * header and trailer itself.
 */
#include "CompressedBodies.h"

#include <QtEndian>

#include <zlib.h>

namespace tessary::test {

QByteArray gzipped(const QByteArray &data, int windowBits)
{
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        qFatal("deflateInit2 failed");
    // The bound covers the worst case for these settings, so one Z_FINISH call reaches the end of
    // the stream without an output loop.
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        qFatal("deflate failed");
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray gzipOfZeros(int mebibytes)
{
    const QByteArray zeros(1 << 20, '\0');
    z_stream z{};
    // Negative window bits give raw deflate data without header or checksum, which lets copies of
    // a block stand side by side in one member.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        qFatal("deflateInit2 failed");
    const auto run = [&](const QByteArray &input, int flush) {
        QByteArray out(qsizetype(deflateBound(&z, uLong(input.size()))) + 64, Qt::Uninitialized);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
        z.avail_in = uInt(input.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, flush);
        out.resize(out.size() - qsizetype(z.avail_out));
        return out;
    };
    // The full flush also ends the block on a byte boundary, so copies can be joined; the second
    // run adds the final block that closes the stream.
    const QByteArray block = run(zeros, Z_FULL_FLUSH);
    const QByteArray end = run(QByteArray(), Z_FINISH);
    deflateEnd(&z);

    uLong crc = crc32(0, nullptr, 0);
    const uLong blockCRC = crc32(0, reinterpret_cast<const Bytef *>(zeros.data()), uInt(zeros.size()));
    // Derives the checksum of the joined data from the block's own, without reading the zeros
    // again.
    for (int i = 0; i < mebibytes; ++i)
        crc = crc32_combine(crc, blockCRC, zeros.size());
    const auto littleEndian = [](quint32 value) {
        QByteArray bytes(4, '\0');
        qToLittleEndian(value, bytes.data());
        return bytes;
    };
    // The trailer holds the checksum, then the unpacked size modulo 2^32: 3 MiB gives 3145728,
    // 4096 MiB wraps to 0. Shifting in 64 bits keeps large counts from overflowing int.
    return QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10) + block.repeated(mebibytes) + end
           + littleEndian(quint32(crc)) + littleEndian(quint32(qint64(mebibytes) << 20));
}

} // namespace tessary::test
