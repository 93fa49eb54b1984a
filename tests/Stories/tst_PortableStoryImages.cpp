/*
 * Checks the rules that pictures meet on their way into and out of a story file. Validation comes
 * first: byte limit, real type against declared type, geometry and a single frame, along with the
 * two filters that drop PNG text chunks and JPEG comments before decoding. Then references are
 * resolved on import and built on export, where both directions share the table keyed by a
 * picture's SHA-256 digest and a running byte total that the caller owns and passes to every call.
 * Portrait markers are resolved last. Fixtures are built byte by byte where a row needs a precise
 * fault, and outcome() turns either exception type into text to compare.
 */
#include "PortableStoryImages.h"
#include "ImageFixtures.h"
#include "JPEGComments.h"
#include "PNGTextChunks.h"
#include "StoryMediaError.h"
#include "StoryMediaReferences.h"
#include "StoryTransferError.h"

#include <QImageReader>
#include <QRandomGenerator>
#include <QtTest>

#include <functional>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// How a call ended: "ok", "transfer: <sentence>" or "media: <sentence>".
QString outcome(const std::function<void()> &call)
{
    // The call's result is not returned; a test that needs it assigns it inside the lambda.
    // Exceptions of other types pass through and fail the test.
    try {
        call();
        return u"ok"_s;
    } catch (const StoryTransferError &error) {
        return u"transfer: "_s + error.message();
    } catch (const StoryMediaError &error) {
        return u"media: "_s + error.message();
    }
}

const QString byteLimit = u"transfer: An image exceeds the permitted byte limit."_s;
// Shared by many causes, from a cut file to a second frame, so a row with this sentence shows that
// a picture was refused but not by which of these checks.
const QString geometry = u"transfer: An image is invalid, animated, or exceeds the 16 megapixel/8192-side limit."_s;
const QString unsupported = u"media: The image provider returned an unsupported image format."_s;
const QString undecodable = u"transfer: An inline story image could not be decoded."_s;
const QString noAsset = u"transfer: A portable media reference has no matching image."_s;
const QString tooMuchMedia = u"transfer: The story contains too much bundled media."_s;
const QString exportTooLarge = u"transfer: The export exceeds 256 images or 64 MiB of media."_s;

// The header goes in verbatim, so a row can leave out the base64 marker, misplace it or drop the
// type, while the payload remains correctly encoded.
QString dataURI(const QString &header, const QByteArray &bytes)
{
    return u"data:"_s + header + u","_s + QString::fromLatin1(bytes.toBase64());
}

// Both tables use this form as their key. A portable reference is the same text with nxasset: in
// front.
QString assetKey(const QByteArray &bytes)
{
    return u"sha256:"_s + sha256HexDigest(bytes);
}

// The smallest GIF: a type the checks do not take.
QByteArray gifImage()
{
    return QByteArray::fromHex("474946383961010001000000002c00000000010001000002024401003b");
}

// A distinct small picture per number.
QByteArray distinctPNG(int n)
{
    // The number fills the colour bits under an opaque alpha, so 1 gives 0xff000001. Different
    // colours give different bytes and so different keys; numbers repeat after 2^24.
    return pngImage(1, 1, 0xff000000u | quint32(n));
}

// A table already holding `count` pictures (their bytes do not matter to the limits).
QMap<QString, QByteArray> assetsHolding(int count)
{
    // The contents are the decimal digits of the index, enough to make distinct keys. Their few
    // bytes are not added to a total here; the test passes its own.
    QMap<QString, QByteArray> assets;
    for (int i = 0; i < count; ++i) {
        const QByteArray bytes = QByteArray::number(i);
        assets.insert(assetKey(bytes), bytes);
    }
    return assets;
}

// Export counterpart of assetsHolding, whose values are JSON objects. They stay empty because the
// rows using it depend on the number of entries.
JSONValue::Object exportTableHolding(int count)
{
    JSONValue::Object assets;
    for (int i = 0; i < count; ++i)
        assets.insert(assetKey(QByteArray::number(i)), JSONValue(JSONValue::Object{}));
    return assets;
}

// A text chunk of `bytes` in all, of the type given.
QByteArray textChunk(const char *type, qsizetype bytes, char fill = 'c')
{
    // Keyword and its zero terminator take 8 bytes, and the chunk's length, type and CRC another
    // 12. For a tEXt chunk of 300 bytes that leaves 280 of fill.
    const QByteArray keyword = QByteArrayLiteral("Comment") + '\0';
    QByteArray data = keyword;
    if (QByteArrayView(type) == "zTXt")
        data += '\0'; // compression method; the text is not deflated, which only the decoder judges
    else if (QByteArrayView(type) == "iTXt")
        data += QByteArray(4, '\0'); // uncompressed, no language, no translated keyword
    // The floor at zero keeps the fill from going negative: a size too small for the fixed parts
    // gives a chunk longer than asked instead.
    data += QByteArray(std::max<qsizetype>(0, bytes - 12 - data.size()), fill);
    return pngChunk(type, data);
}

// The chunk with its last CRC byte changed.
QByteArray withBrokenCRC(QByteArray chunk)
{
    // XOR with a nonzero value changes the byte whatever it was, so the CRC is sure to be wrong.
    // The chunk is taken by value and the caller's copy stays whole.
    chunk[chunk.size() - 1] = char(chunk.back() ^ 0x5a);
    return chunk;
}

// The chunk claiming one byte more than it holds.
QByteArray withLyingLength(QByteArray chunk)
{
    // The length is the first four bytes, big-endian. Raised by one, it takes the first CRC byte
    // for data, and the CRC is then read one byte late, ending in the next chunk.
    qToBigEndian(qFromBigEndian<quint32>(chunk.constData()) + 1, chunk.data());
    return chunk;
}

// A small PNG whose image data is split into two chunks with `between` put between them.
QByteArray splitImageData(const QByteArray &between)
{
    const QByteArray png = zeroPNG(4, 4, 8, 0, 4);
    // The signature has 8 bytes and the header chunk 12 + 13, so the image data chunk is taken to
    // begin at 33, directly after the header.
    const qsizetype idat = 8 + 12 + 13;
    const qsizetype length = qFromBigEndian<quint32>(png.constData() + idat);
    const QByteArray data = png.sliced(idat + 8, length);
    // Both halves are wrapped anew and so carry their own length and CRC. With an empty `between`
    // the result is a proper PNG, which serves as the control for the split rows.
    return png.first(idat) + pngChunk("IDAT", data.first(length / 2)) + between
           + pngChunk("IDAT", data.sliced(length / 2)) + pngChunk("IEND", {});
}

// A JPEG comment segment of `bytes` in all (at most 65,537).
QByteArray jpegComment(qsizetype bytes, char fill = 'c')
{
    // The length field counts itself but not the two marker bytes. For 300 bytes it is 298, stored
    // as 01 2a, followed by 296 of fill. Its largest value, 65,535, gives the 65,537 named above.
    const qsizetype length = bytes - 2;
    return QByteArray("\xff\xfe", 2) + char(length >> 8) + char(length & 0xff) + QByteArray(length - 2, fill);
}

// The JPEG with `segments` put in right after its start.
QByteArray withJPEGSegments(const QByteArray &jpeg, const QByteArray &segments)
{
    // The first two bytes are the start marker ff d8, which has no length field, so segments may
    // follow it at once.
    return jpeg.first(2) + segments + jpeg.sliced(2);
}

} // namespace

// Qt Test runs a slot once per row of the slot with the same name and a _data suffix. Tables are
// local to each test call, so no row sees another's pictures.
class tst_PortableStoryImages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void validation_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<QString>>("declared");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<QString>("expected");
        const qsizetype sixMiB = maximumStoryFileImageBytes;
        // An empty optional means that nothing was declared, which is different from a declared
        // empty type; importedReferences_data has a row for the latter.
        const std::optional<QString> none;
        const QByteArray png = pngImage(3, 2);
        const QByteArray jpeg = jpegImage(3, 2);
        const QByteArray webp = webpImage(3, 2);

        // Size and type.
        QTest::newRow("png") << png << none << sixMiB << u"ok"_s;
        QTest::newRow("jpeg") << jpeg << none << sixMiB << u"ok"_s;
        QTest::newRow("webp") << webp << none << sixMiB << u"ok"_s;
        // Emptiness is reported as a breach of the byte limit, before any question of type, though
        // the bytes match no image format either.
        QTest::newRow("empty") << QByteArray() << none << sixMiB << byteLimit;
        // The limit is inclusive: a picture of exactly that size passes, and with the limit one
        // byte lower the same picture is refused.
        QTest::newRow("exactly the limit") << png << none << png.size() << u"ok"_s;
        QTest::newRow("a byte over the limit") << png << none << png.size() - 1 << byteLimit;
        QTest::newRow("declared png") << png << std::optional(u"image/png"_s) << sixMiB << u"ok"_s;
        QTest::newRow("declared in capitals") << png << std::optional(u"IMAGE/PNG"_s) << sixMiB << u"ok"_s;
        QTest::newRow("declared webp") << webp << std::optional(u"image/webp"_s) << sixMiB << u"ok"_s;
        // A declared type has to match what the bytes are. Capitals do not matter, but the common
        // alias image/jpg in the next row is not accepted for a JPEG.
        QTest::newRow("png declared, jpeg given") << jpeg << std::optional(u"image/png"_s) << sixMiB << unsupported;
        QTest::newRow("image/jpg is no type") << jpeg << std::optional(u"image/jpg"_s) << sixMiB << unsupported;
        QTest::newRow("gif") << gifImage() << none << sixMiB << unsupported;
        QTest::newRow("text") << QByteArray("not a picture") << none << sixMiB << unsupported;

        // Geometry, read from the header.
        QTest::newRow("8192 x 2048") << monochromePNG(8192, 2048) << none << sixMiB << u"ok"_s;
        // Decoded, this takes 64 MiB and passes. The row with 8 bytes a pixel has as many pixels
        // but needs twice that, so the pixel count alone does not decide.
        QTest::newRow("8192 x 2048, 4 bytes a pixel")
            << zeroPNG(8192, 2048, 8, 6, 8192 * 4) << none << sixMiB << u"ok"_s;
        QTest::newRow("8192 x 2049") << monochromePNG(8192, 2049) << none << sixMiB << geometry;
        // Both sides are far below 8192, so 16,781,312 pixels are what refuses it. The next two
        // rows are the reverse: few pixels, one side too long.
        QTest::newRow("4097 x 4096") << monochromePNG(4097, 4096) << none << sixMiB << geometry;
        QTest::newRow("8193 x 1") << monochromePNG(8193, 1) << none << sixMiB << geometry;
        QTest::newRow("1 x 8193") << monochromePNG(1, 8193) << none << sixMiB << geometry;
        QTest::newRow("width 0") << zeroPNG(0, 4, 8, 0, 0) << none << sixMiB << geometry;
        QTest::newRow("jpeg 8193 x 1") << jpegImage(8193, 1) << none << sixMiB << geometry;
        QTest::newRow("webp 8193 x 1") << webpImage(8193, 1) << none << sixMiB << geometry;
        // 16 megapixels of 8 bytes each would decode into 128 MiB.
        QTest::newRow("4096 x 4096, 8 bytes a pixel")
            << zeroPNG(4096, 4096, 16, 6, 4096 * 8) << none << sixMiB << geometry;
        // The claimed 4096 x 4096 lies within both limits, so reading the header is not enough to
        // refuse this picture; the image data must be looked at.
        QTest::newRow("header larger than its body")
            << zeroPNG(4096, 4096, 8, 0, 4096, 2) << none << sixMiB << geometry;
        QTest::newRow("cut png") << png.first(png.size() / 2) << none << sixMiB << geometry;
        QTest::newRow("cut jpeg") << jpeg.first(20) << none << sixMiB << geometry;
        QTest::newRow("signature only") << pngSignatureBytes << none << sixMiB << geometry;

        // One frame only.
        QTest::newRow("animated webp") << animatedWebP(4, 4) << none << sixMiB << geometry;
        QTest::newRow("animated png") << withPNGChunk(png, animationControlChunk()) << none << sixMiB << geometry;
        // An animation control chunk counts only ahead of the image data, as the PNG format
        // demands. After it the file is still a single picture.
        QTest::newRow("animation chunk after the image data")
            << withPNGChunk(png, animationControlChunk(), true) << none << sixMiB << u"ok"_s;

        // Text chunks, which the decoder would read whole as text, are checked without them.
        const qsizetype comment = qsizetype(5.9 * 1024 * 1024);
        QTest::newRow("long comment") << withPNGChunk(png, textChunk("tEXt", comment)) << none << sixMiB << u"ok"_s;
        QTest::newRow("long compressed comment")
            << withPNGChunk(png, textChunk("zTXt", comment)) << none << sixMiB << u"ok"_s;
        QTest::newRow("long international comment after the image data")
            << withPNGChunk(png, textChunk("iTXt", comment), true) << none << sixMiB << u"ok"_s;
        // A chunk with a wrong CRC is not left out, as textChunksLeftOut shows, so here the
        // decoder meets the comment itself and still takes the picture.
        QTest::newRow("comment with a broken CRC")
            << withPNGChunk(png, withBrokenCRC(textChunk("tEXt", 4096))) << none << sixMiB << u"ok"_s;
        QTest::newRow("comment whose length runs past the end")
            << withPNGChunk(png, withLyingLength(textChunk("tEXt", 4096)), true) << none << sixMiB << geometry;
        // The header has to be the first chunk of a PNG. Dropping this comment would turn a broken
        // file into a good one, so it stays and the file is refused.
        QTest::newRow("comment before the header")
            << pngSignatureBytes + textChunk("tEXt", 4096) + png.sliced(8) << none << sixMiB << geometry;
        // Image data chunks must follow one another directly. The comment between them is kept and
        // the file refused; the next row shows that the split by itself does no harm.
        QTest::newRow("image data split by a comment")
            << splitImageData(textChunk("tEXt", 4096)) << none << sixMiB << geometry;
        QTest::newRow("image data in two chunks") << splitImageData({}) << none << sixMiB << u"ok"_s;
        // Ninety times 65,000 is 5,850,000 bytes, under 6 MiB. A single segment cannot hold that
        // much, as its length field has 16 bits.
        QTest::newRow("ninety comments of 64 KiB")
            << withJPEGSegments(jpeg, jpegComment(65'000).repeated(90)) << none << sixMiB << u"ok"_s;
        // The length bytes ff ff claim 65,535 bytes, more than this tiny JPEG has left, so no next
        // segment can be found.
        QTest::newRow("comment whose length runs past the end")
            << jpeg.first(2) + QByteArray("\xff\xfe\xff\xff", 4) + jpeg.sliced(2) << none << sixMiB << geometry;
    }

    void validation()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<QString>, declared);
        QFETCH(qsizetype, limit);
        QFETCH(QString, expected);
        QCOMPARE(outcome([&] { validateStoryImage(bytes, declared, limit); }), expected);
    }

    // Only whole text chunks with a right CRC, after the first chunk and outside the image data,
    // are left out; whatever else the decoder judges reaches it as it was.
    void textChunksLeftOut_data()
    {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<std::optional<QByteArray>>("expected");
        const QByteArray png = pngImage(3, 2);
        const QByteArray text = textChunk("tEXt", 300);
        const QByteArray compressed = textChunk("zTXt", 200);
        const QByteArray international = textChunk("iTXt", 100);
        const QByteArray time = pngChunk("tIME", QByteArray(7, '\1'));
        // An empty optional is the filter's answer when there is nothing it may drop, also for
        // input that is no PNG. Callers then go on with the bytes they have.
        const std::optional<QByteArray> none;

        QTest::newRow("none") << png << none;
        QTest::newRow("not a png") << jpegImage(3, 2) << none;
        QTest::newRow("empty") << QByteArray() << none;
        // The time chunk lies between two text chunks and has to survive in place, which shows
        // that the filter goes by chunk type and does not cut out a whole stretch.
        QTest::newRow("one of each") << withPNGChunk(withPNGChunk(png, text + time + compressed), international, true)
                                     << std::optional(withPNGChunk(png, time));
        QTest::newRow("after the image data") << withPNGChunk(png, text, true) << std::optional(png);
        QTest::newRow("empty text chunk") << withPNGChunk(png, pngChunk("tEXt", {})) << std::optional(png);
        QTest::newRow("broken CRC") << withPNGChunk(png, withBrokenCRC(text)) << none;
        // The broken chunk is passed over without ending the walk, as its length still leads to
        // the next chunk: the whole one after it is dropped.
        QTest::newRow("broken CRC beside a whole one") << withPNGChunk(png, withBrokenCRC(text) + compressed)
                                                       << std::optional(withPNGChunk(png, withBrokenCRC(text)));
        QTest::newRow("length past the end") << withPNGChunk(png, withLyingLength(text), true) << none;
        // What was found whole before the false length is still dropped. From the lying chunk on,
        // the bytes are copied as they were.
        QTest::newRow("whole before a lying one") << withPNGChunk(png, text + withLyingLength(compressed))
                                                  << std::optional(withPNGChunk(png, withLyingLength(compressed)));
        // 33 bytes are the signature and the header chunk, so the cut leaves a text chunk that is
        // not complete and therefore not dropped.
        QTest::newRow("cut inside the chunk") << withPNGChunk(png, text).first(33 + 100) << none;
        QTest::newRow("first chunk") << pngSignatureBytes + text + png.sliced(8) << none;
        QTest::newRow("after the end") << png + text << none;
        QTest::newRow("between image data") << splitImageData(text) << none;
        QTest::newRow("before split image data")
            << withPNGChunk(splitImageData({}), text) << std::optional(splitImageData({}));
        // A length of 80 00 00 00 is 2^31, above the largest the PNG format allows and negative if
        // read as a signed 32-bit number. The explicit size of 8 keeps the zero bytes in the
        // array.
        QTest::newRow("length over 2^31") << withPNGChunk(png, QByteArray("\x80\0\0\0tEXt", 8)) << none;
    }

    // Only whole comments before the first scan are left out.
    void commentsLeftOut_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<std::optional<QByteArray>>("expected");
        const QByteArray jpeg = jpegImage(3, 2);
        const QByteArray comment = jpegComment(300);
        const std::optional<QByteArray> none;
        // ff da starts the first scan. Compressed data follows its header, where bytes can no
        // longer be walked as segments with lengths.
        const qsizetype scan = jpeg.indexOf("\xff\xda");

        QTest::newRow("none") << jpeg << none;
        QTest::newRow("not a jpeg") << pngImage(3, 2) << none;
        QTest::newRow("start only") << QByteArray("\xff\xd8\xff", 3) << none;
        QTest::newRow("after the start") << withJPEGSegments(jpeg, comment + comment) << std::optional(jpeg);
        // A length of 2 covers just the length field, the least a segment can have. The row with
        // length 1 is impossible, and the whole comment behind it stays too.
        QTest::newRow("empty comment") << withJPEGSegments(jpeg, QByteArray("\xff\xfe\0\x02", 4))
                                       << std::optional(jpeg);
        QTest::newRow("before the scan") << jpeg.first(scan) + comment + jpeg.sliced(scan) << std::optional(jpeg);
        // Two bytes further than in the row above, the comment stands behind the scan marker and
        // is left alone.
        QTest::newRow("after the scan") << jpeg.first(scan + 2) + comment + jpeg.sliced(scan + 2) << none;
        QTest::newRow("length past the end") << withJPEGSegments(jpeg, QByteArray("\xff\xfe\xff\xff", 4)) << none;
        QTest::newRow("length under 2") << withJPEGSegments(jpeg, QByteArray("\xff\xfe\0\x01", 4) + comment) << none;
        QTest::newRow("whole before a lying one")
            << withJPEGSegments(jpeg, comment + QByteArray("\xff\xfe\xff\xff", 4))
            << std::optional(withJPEGSegments(jpeg, QByteArray("\xff\xfe\xff\xff", 4)));
        // JPEG permits extra ff bytes ahead of a marker, but the filter stops at them and drops
        // nothing. A missed comment is merely left for the decoder.
        QTest::newRow("after fill bytes") << withJPEGSegments(jpeg, QByteArray("\xff", 1) + comment) << none;
        QTest::newRow("after a stray byte") << withJPEGSegments(jpeg, QByteArray("x", 1) + comment) << none;
    }

    void commentsLeftOut()
    {
        QFETCH(QByteArray, jpeg);
        QFETCH(std::optional<QByteArray>, expected);
        const std::optional<QByteArray> kept = jpegWithoutComments(jpeg);
        QCOMPARE(kept, expected);
        // Dropping comments must not change a pixel. Rows whose input does not decode at all have
        // no picture to compare and are checked by bytes alone.
        if (kept && !QImage::fromData(jpeg).isNull())
            QCOMPARE(QImage::fromData(*kept), QImage::fromData(jpeg));
    }

    void textChunksLeftOut()
    {
        QFETCH(QByteArray, png);
        QFETCH(std::optional<QByteArray>, expected);
        // The expected bytes catch a wrong choice of chunks; the pixel comparison below also
        // catches a result that no longer decodes. Image equality concerns the pixels, so the lost
        // text does not matter.
        const std::optional<QByteArray> kept = pngWithoutTextChunks(png);
        QCOMPARE(kept, expected);
        if (kept && QImage::fromData(png).isNull() == false)
            QCOMPARE(QImage::fromData(*kept), QImage::fromData(png));
    }

    // Qt's own reader shows an animated PNG's default image as one picture: the check above
    // is what refuses it.
    void qtReadsAnAnimatedPNGAsOnePicture()
    {
        QByteArray animated = withPNGChunk(pngImage(3, 2), animationControlChunk());
        // The buffer works on the array it is given a pointer to, so the array has to outlive the
        // reader. It must be open before the reader can use it.
        QBuffer buffer(&animated);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        QCOMPARE(reader.imageCount(), 1);
    }

    void importedReferences_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("expected");
        const QByteArray png = pngImage(3, 2);
        const QString portable = u"nxasset:"_s + assetKey(png);
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("local reference") << u"file:///media/a.png"_s << u"file:///media/a.png"_s;
        QTest::newRow("portable reference") << portable << portable;
        // Everything is put in capitals and the prefix then restored, which leaves capitals in the
        // digest alone. Keys are matched exactly, so the picture is not found.
        QTest::newRow("portable, upper-case digits")
            << portable.toUpper().replace(u"NXASSET:SHA256:"_s, u"nxasset:sha256:"_s) << noAsset;
        QTest::newRow("portable, not in the table") << u"nxasset:"_s + assetKey("other") << noAsset;
        QTest::newRow("portable, short key") << portable.chopped(1) << noAsset;
        QTest::newRow("portable, no key") << u"nxasset:"_s << noAsset;
        QTest::newRow("inline png") << dataURI(u"image/png;base64"_s, png) << portable;
        QTest::newRow("inline, type in capitals") << dataURI(u"IMAGE/PNG;base64"_s, png) << portable;
        // The empty type is a declared type, and not the picture's.
        QTest::newRow("inline, no type") << dataURI(u";base64"_s, png) << unsupported;
        QTest::newRow("inline, no comma") << u"data:image/png;base64"_s << undecodable;
        QTest::newRow("inline, no base64 marker") << dataURI(u"image/png"_s, png) << undecodable;
        QTest::newRow("inline, marker not last") << dataURI(u"image/png;base64;x"_s, png) << undecodable;
        // The text up to the comma has 22 characters, so position 40 lies inside the payload.
        // Decoding is strict: a lenient decoder would skip the line break and accept the picture.
        QTest::newRow("inline, line break in base64")
            << dataURI(u"image/png;base64"_s, png).insert(40, u"\n"_s) << undecodable;
        QTest::newRow("inline, space in base64")
            << dataURI(u"image/png;base64"_s, png).insert(40, u" "_s) << undecodable;
        // Six characters are no multiple of four. Lacking the == at the end, the payload is
        // refused even though its bytes could be worked out.
        QTest::newRow("inline, unpadded base64") << u"data:image/png;base64,QUFBQQ"_s << undecodable;
        QTest::newRow("inline, padding inside") << u"data:image/png;base64,QQ==QUFB"_s << undecodable;
        QTest::newRow("inline, url-safe alphabet") << u"data:image/png;base64,-_-_"_s << undecodable;
        QTest::newRow("inline, declared png, jpeg given")
            << dataURI(u"image/png;base64"_s, jpegImage(2, 2)) << unsupported;
        QTest::newRow("inline, declared jpeg") << dataURI(u"image/jpeg;base64"_s, png) << unsupported;
        // An empty payload is valid base64 for no bytes, so it gets past decoding and meets the
        // byte limit, like the empty row of validation_data.
        QTest::newRow("inline, empty picture") << u"data:image/png;base64,"_s << byteLimit;
        QTest::newRow("inline, not a picture") << dataURI(u"image/png;base64"_s, "hello") << unsupported;
        QTest::newRow("inline, animated") << dataURI(u"image/webp;base64"_s, animatedWebP(2, 2)) << geometry;
        QTest::newRow("inline, over 8 MiB + 128 bytes")
            << u"data:image/png;base64,"_s + QString(8'388'736 - 22 + 4, u'A') << undecodable;
        // The URI limit counts UTF-8 bytes: a header of 3-byte characters.
        QTest::newRow("inline, long in UTF-8 only")
            << u"data:"_s + QString(2'796'300, QChar(0x20ac)) + u";base64,"_s + QString::fromLatin1(png.toBase64())
            << undecodable;
    }

    void importedReferences()
    {
        QFETCH(QString, reference);
        QFETCH(QString, expected);
        const QByteArray png = pngImage(3, 2);
        // The table starts with the very picture that the references name, so a portable one is
        // found and an inline copy has an entry to fall on.
        QMap<QString, QByteArray> assets{{assetKey(png), png}};
        std::int64_t total = png.size();
        QStringList missing;
        QString result;
        const QString ended =
            outcome([&] { result = resolveImportedMediaReference(reference, assets, total, missing); });
        // Inline pictures have a second entry point that takes UTF-8 bytes. It gets a table and
        // total of its own, so that both calls start from the same state and must end the same
        // way.
        if (reference.startsWith(u"data:"_s)) {
            // Read from a file's UTF-8 text, the same.
            QMap<QString, QByteArray> fileAssets{{assetKey(png), png}};
            std::int64_t fileTotal = png.size();
            QString fromFile;
            QCOMPARE(outcome([&] { fromFile = resolveImportedInlineImage(reference.toUtf8(), fileAssets, fileTotal); }),
                     ended);
            QCOMPARE(fromFile, result);
            QCOMPARE(fileAssets, assets);
        }
        // The expected column holds either a refusal or the resolved reference, told apart by the
        // prefix. After a refusal there is no result to look at.
        if (expected.startsWith(u"transfer: "_s) || expected.startsWith(u"media: "_s)) {
            QCOMPARE(ended, expected);
            return;
        }
        QCOMPARE(ended, u"ok"_s);
        QCOMPARE(result, expected);
        // The inline copy of a picture the table holds adds nothing.
        QCOMPARE(assets.size(), 1);
        QCOMPARE(total, png.size());
        // A reference that is neither portable nor inline cannot be met from the table. It comes
        // back unchanged and is noted in `missing`, while an empty one is not.
        const bool local =
            !reference.isEmpty() && !reference.startsWith(u"nxasset:"_s) && !reference.startsWith(u"data:"_s);
        QCOMPARE(missing, local ? QStringList{reference} : QStringList{});
    }

    void inlinePicturesJoinTheTable()
    {
        QMap<QString, QByteArray> assets;
        std::int64_t total = 0;
        QStringList missing;
        const QByteArray first = distinctPNG(1);
        const QByteArray second = jpegImage(2, 2);
        QCOMPARE(resolveImportedMediaReference(dataURI(u"image/png;base64"_s, first), assets, total, missing),
                 u"nxasset:"_s + assetKey(first));
        QCOMPARE(resolveImportedMediaReference(dataURI(u"image/jpeg;base64"_s, second), assets, total, missing),
                 u"nxasset:"_s + assetKey(second));
        // The first picture again: its digest is already a key, so the same reference comes back
        // and neither the table nor the total grows.
        QCOMPARE(resolveImportedMediaReference(dataURI(u"image/png;base64"_s, first), assets, total, missing),
                 u"nxasset:"_s + assetKey(first));
        QCOMPARE(assets.size(), 2);
        QCOMPARE(assets.value(assetKey(first)), first);
        QCOMPARE(assets.value(assetKey(second)), second);
        // The total counts decoded bytes, once per distinct picture, and not the longer base64
        // text.
        QCOMPARE(total, first.size() + second.size());
    }

    // The file's own table and the inline pictures share the limits of 256 pictures and 64 MiB.
    void importLimits_data()
    {
        QTest::addColumn<int>("tableHolds");
        QTest::addColumn<std::int64_t>("bytesBefore");
        QTest::addColumn<int>("inlinePictures");
        QTest::addColumn<QString>("expected");
        // 200 + 56 is exactly 256 and passes; the next row adds one more. The inline pictures are
        // all different, since a repeated one would not count.
        QTest::newRow("200 and 56") << 200 << std::int64_t(0) << 56 << u"ok"_s;
        QTest::newRow("200 and 57") << 200 << std::int64_t(0) << 57 << tooMuchMedia;
        const std::int64_t onePicture = distinctPNG(0).size();
        // The total starts short of the maximum by the size of the one picture to come, so it ends
        // on the limit exactly. The next row starts one byte higher.
        QTest::newRow("64 MiB exactly") << 0 << maximumStoryFileMediaBytes - onePicture << 1 << u"ok"_s;
        QTest::newRow("64 MiB and a byte") << 0 << maximumStoryFileMediaBytes - onePicture + 1 << 1 << tooMuchMedia;
    }

    void importLimits()
    {
        QFETCH(int, tableHolds);
        QFETCH(std::int64_t, bytesBefore);
        QFETCH(int, inlinePictures);
        QFETCH(QString, expected);
        QMap<QString, QByteArray> assets = assetsHolding(tableHolds);
        // The total is set on its own and not summed from the table, so the byte limit can be
        // reached without holding 64 MiB of pictures.
        std::int64_t total = bytesBefore;
        QStringList missing;
        // The first refusal ends the loop, and the outcome does not tell which picture caused it.
        // That the 57th is the one follows from the row with 56, which passes.
        QCOMPARE(outcome([&] {
                     for (int i = 0; i < inlinePictures; ++i)
                         resolveImportedMediaReference(dataURI(u"image/png;base64"_s, distinctPNG(i)), assets, total,
                                                       missing);
                 }),
                 expected);
    }

    void exportTable()
    {
        // A PNG whose prompt would travel in a text chunk, and the same picture as a JPEG.
        QImage picture = solidImage(4, 3, 0xff204060);
        picture.setText(u"prompt"_s, u"a secret prompt"_s);
        const QByteArray withText = encodedImage(picture, "png");
        // Proves that the source does carry the prompt. Without this the later check for its
        // absence would pass even if the text had never been written.
        QVERIFY(withText.contains("secret"));
        QHash<QString, QByteArray> files{{u"a.png"_s, withText}, {u"b.png"_s, withText}};
        QStringList asked;
        // The loader notes what it is asked for and answers an unknown reference with an empty
        // optional. It holds `asked` and `files` by reference, so both must live as long as it
        // does.
        const StoryPictureLoader loader = [&](const QString &reference) -> std::optional<QByteArray> {
            asked.append(reference);
            if (!files.contains(reference))
                return std::nullopt;
            return files.value(reference);
        };
        JSONValue::Object assets;
        std::int64_t total = 0;
        // An empty reference yields an empty one without a call to the loader: no picture is not
        // the same as a picture that cannot be found.
        QCOMPARE(buildAssetTable(QString(), loader, assets, total), QString());
        QVERIFY(asked.isEmpty());
        const QString first = buildAssetTable(u"a.png"_s, loader, assets, total);
        // Another reference with the same bytes. Entries go by digest and not by name, so both
        // calls return one reference and the table holds one entry.
        const QString second = buildAssetTable(u"b.png"_s, loader, assets, total);
        QCOMPARE(first, second);
        QCOMPARE(assets.size(), 1);
        const JSONValue::Object entry = *assets.first().objectValue();
        QCOMPARE(entry.keys(), (QStringList{u"base64"_s, u"mime"_s}));
        QCOMPARE(*entry.value(u"mime"_s).stringValue(), u"image/png"_s);
        const QByteArray png = QByteArray::fromBase64(entry.value(u"base64"_s).stringValue()->toLatin1());
        // The digest is that of the cleaned bytes stored in the entry. One taken from the source
        // would not match what a reader of the exported table can compute.
        QCOMPARE(first, u"nxasset:sha256:"_s + sha256HexDigest(png));
        QCOMPARE(assets.firstKey(), u"sha256:"_s + sha256HexDigest(png));
        QCOMPARE(total, png.size());
        QVERIFY(!png.contains("secret"));
        // The chunk types are searched for as well as the prompt, since a compressed text chunk
        // would hide the word itself.
        QVERIFY(!png.contains("tEXt") && !png.contains("iTXt") && !png.contains("zTXt"));
        QImage decoded;
        QVERIFY(decoded.loadFromData(png, "png"));
        QCOMPARE(decoded.size(), QSize(4, 3));
        QVERIFY(decoded.text().isEmpty());

        // A picture that the loader cannot supply stops the export with an exception; no reference
        // without an entry is handed out.
        QCOMPARE(outcome([&] { buildAssetTable(u"gone.png"_s, loader, assets, total); }),
                 u"transfer: An image is unavailable. Restore it before exporting a complete playthrough."_s);
        QCOMPARE(outcome([&] {
                     buildAssetTable(
                         u"x"_s, [](const QString &) -> std::optional<QByteArray> { return jpegImage(8193, 1); },
                         assets, total);
                 }),
                 geometry);
        // Neither refused picture has left an entry behind.
        QCOMPARE(assets.size(), 1);
    }

    void exportLimits_data()
    {
        QTest::addColumn<int>("tableHolds");
        QTest::addColumn<std::int64_t>("bytesBefore");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("expected");
        const QByteArray small = distinctPNG(7);
        // With 255 entries present the new one is the 256th and still allowed. The next row starts
        // from a full table.
        QTest::newRow("the 256th picture") << 255 << std::int64_t(0) << small << u"ok"_s;
        QTest::newRow("the 257th picture") << 256 << std::int64_t(0) << small << exportTooLarge;
        // The total is already at the maximum, so whatever size the re-encoded picture has, it
        // goes over.
        QTest::newRow("64 MiB and a byte") << 0 << maximumStoryFileMediaBytes << small << exportTooLarge;
        // Zero bytes after the end of the PNG bring the source to one byte over the limit. The row
        // below stops exactly on it and passes, so the padding itself does no harm.
        QTest::newRow("source of 25 MiB and a byte")
            << 0 << std::int64_t(0) << small + QByteArray(maximumSourceImageBytes + 1 - small.size(), '\0')
            << byteLimit;
        QTest::newRow("source of 25 MiB")
            << 0 << std::int64_t(0) << small + QByteArray(maximumSourceImageBytes - small.size(), '\0') << u"ok"_s;
        QTest::newRow("gif") << 0 << std::int64_t(0) << gifImage() << unsupported;
        // Noise does not compress: 2048 x 1024 x 4 bytes is over 6 MiB as a PNG.
        QImage noise(2048, 1024, QImage::Format_ARGB32);
        // A fixed seed gives the same noise in each run, so the size of the encoded picture does
        // not vary between runs.
        QRandomGenerator random(72);
        for (int y = 0; y < noise.height(); ++y)
            random.fillRange(reinterpret_cast<quint32 *>(noise.scanLine(y)), noise.width());
        // The raw pixels take 8 MiB. The source is within the 25 MiB allowed for reading, so it is
        // the re-encoded picture that breaks the smaller limit.
        QTest::newRow("re-encoded over 6 MiB")
            << 0 << std::int64_t(0) << encodedImage(noise, "png")
            << u"transfer: A sanitized image exceeds the shared 6 MiB limit. Nothing was exported."_s;
    }

    void exportLimits()
    {
        QFETCH(int, tableHolds);
        QFETCH(std::int64_t, bytesBefore);
        QFETCH(QByteArray, source);
        QFETCH(QString, expected);
        // The table is filled with placeholders and the total set separately, so one row can test
        // the count and another the bytes.
        JSONValue::Object assets = exportTableHolding(tableHolds);
        std::int64_t total = bytesBefore;
        QCOMPARE(outcome([&] {
                     buildAssetTable(
                         u"a.png"_s, [&](const QString &) { return std::optional<QByteArray>(source); }, assets, total);
                 }),
                 expected);
    }

    void portraitMarkers_data()
    {
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("expected");
        QTest::newRow("not a marker") << u"media/a.png"_s << u"media/a.png"_s;
        QTest::newRow("empty") << QString() << QString();
        // The payload is handed back as it stands. AAAA decodes to three zero bytes, which are no
        // picture, so the image itself is not checked at this step.
        QTest::newRow("inline portrait") << u"story-portrait:mara"_s << u"data:image/png;base64,AAAA"_s;
        QTest::newRow("no entry") << u"story-portrait:nobody"_s
                                  << u"transfer: A portrait marker has no matching image."_s;
        // An entry exists here but is a path, and in the next row a data URI of a text type. Both
        // are refused in the same words as a missing entry.
        QTest::newRow("entry is no inline picture")
            << u"story-portrait:file"_s << u"transfer: A portrait marker has no matching image."_s;
        QTest::newRow("entry of another data type")
            << u"story-portrait:text"_s << u"transfer: A portrait marker has no matching image."_s;
    }

    void portraitMarkers()
    {
        QFETCH(QString, marker);
        QFETCH(QString, expected);
        // `nobody` is left out on purpose for the row that needs a marker without an entry; the
        // other two names lead to values that are not inline pictures.
        const QMap<QString, QString> portraits{{u"mara"_s, u"data:image/png;base64,AAAA"_s},
                                               {u"file"_s, u"media/mara.png"_s},
                                               {u"text"_s, u"data:text/plain;base64,AAAA"_s}};
        QString result;
        const QString ended = outcome([&] { result = resolvePortraitMarker(marker, portraits); });
        // After a refusal `result` is still empty, so the message is compared in its place. This
        // lets one column hold both kinds of expectation.
        QCOMPARE(ended.startsWith(u"transfer: "_s) ? ended : result, expected);
    }
};

// Images are encoded and decoded here without a window, so no GUI application is started.
QTEST_GUILESS_MAIN(tst_PortableStoryImages)
#include "tst_PortableStoryImages.moc"
