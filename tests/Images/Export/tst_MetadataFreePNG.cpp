#include "ImageExportError.h"
#include "ImageFixtures.h"
#include "MetadataFreePNG.h"

#include <QImageReader>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

QString outcome(const std::function<QByteArray()> &call, QByteArray *result = nullptr)
{
    try {
        const QByteArray bytes = call();
        if (result)
            *result = bytes;
        return u"ok"_s;
    } catch (const ImageExportError &error) {
        return error.message();
    }
}

const QString unreadable = u"This image could not be read, so no copy was made."_s;

// The chunk types of a PNG, in order.
QByteArrayList chunkTypes(const QByteArray &png)
{
    QByteArrayList types;
    qsizetype position = 8;
    while (position + 12 <= png.size()) {
        types.append(png.sliced(position + 4, 4));
        position += 12 + qFromBigEndian<quint32>(png.constData() + position);
    }
    return types;
}

} // namespace

class tst_MetadataFreePNG : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stripping_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected"); // empty: refused
        const QByteArray png = pngImage(2, 2);
        const QByteArray kept = pngChunk("prVt", "private") + pngChunk("pHYs", QByteArray(9, '\1'));
        QByteArray withMetadata = png;
        for (const char *type : {"tEXt", "zTXt", "iTXt", "tIME", "eXIf"})
            withMetadata = withPNGChunk(withMetadata, pngChunk(type, "prompt\0a secret"));
        withMetadata = withPNGChunk(withPNGChunk(withMetadata, kept), pngChunk("tEXt", "late"), true);
        QTest::newRow("metadata chunks dropped, others kept") << withMetadata << withPNGChunk(png, kept);
        QTest::newRow("nothing to drop") << png << png;
        QTest::newRow("bytes after the end dropped") << png + "trailing" << png;
        QTest::newRow("lower-case look-alike kept")
            << withPNGChunk(png, pngChunk("text", "x")) << withPNGChunk(png, pngChunk("text", "x"));
        QTest::newRow("no signature") << png.sliced(1) << QByteArray();
        QTest::newRow("signature only") << pngSignatureBytes << QByteArray();
        QTest::newRow("no end chunk") << png.first(png.size() - 12) << QByteArray();
        QTest::newRow("a chunk past the end") << png.first(png.size() - 13) << QByteArray();
        QTest::newRow("a length of 4 GiB")
            << pngSignatureBytes + bigEndian32(0xffffffffu) + QByteArray("IDAT") + QByteArray(8, '\0') << QByteArray();
    }

    void stripping()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QByteArray result;
        QCOMPARE(outcome([&] { return stripPNGMetadataChunks(input); }, &result),
                 expected.isEmpty() ? unreadable : u"ok"_s);
        QCOMPARE(result, expected);
    }

    // A decoded PNG keeps its text keys through a copy, and Qt's writer writes them back.
    void copiesCarryNoText()
    {
        QImage picture = solidImage(5, 3, 0xff102030);
        picture.setText(u"parameters"_s, u"a secret prompt"_s);
        const QByteArray source = encodedImage(picture, "png");
        QImage decodedSource;
        QVERIFY(decodedSource.loadFromData(source));
        QVERIFY(!decodedSource.text().isEmpty());

        const QByteArray copy = metadataFreePNGData(source);
        QVERIFY(!copy.contains("secret"));
        for (const QByteArray &type : chunkTypes(copy))
            QVERIFY2(!droppedPNGChunkTypes().contains(type), type.constData());
        QImage decoded;
        QVERIFY(decoded.loadFromData(copy, "png"));
        QVERIFY(decoded.text().isEmpty());
        QCOMPARE(decoded.convertToFormat(QImage::Format_RGB32), picture.convertToFormat(QImage::Format_RGB32));
    }

    void orientationAndFrames()
    {
        // A JPEG stored on its side (red on the left, blue on the right) whose EXIF block says
        // to turn it a quarter clockwise when shown.
        QImage stored(64, 16, QImage::Format_RGB32);
        stored.fill(Qt::blue);
        for (int y = 0; y < stored.height(); ++y)
            for (int x = 0; x < stored.width() / 2; ++x)
                stored.setPixel(x, y, qRgb(255, 0, 0));
        const QByteArray turned = withOrientation(encodedImage(stored, "jpeg", 100), 6);
        {
            QBuffer buffer;
            buffer.setData(turned);
            QImageReader reader(&buffer, "jpeg");
            QCOMPARE(reader.size(), QSize(64, 16));
            QCOMPARE(reader.transformation(), QImageIOHandler::TransformationRotate90);
        }
        const QByteArray png = metadataFreePNGData(turned);
        QImage copy;
        QVERIFY(copy.loadFromData(png, "png"));
        // Turned: what was left is now on top.
        QCOMPARE(copy.size(), QSize(16, 64));
        QVERIFY(copy.pixelColor(8, 8).red() > 200 && copy.pixelColor(8, 8).blue() < 60);
        QVERIFY(copy.pixelColor(8, 56).blue() > 200 && copy.pixelColor(8, 56).red() < 60);
        // And nothing of the EXIF block comes along.
        QVERIFY(!png.contains("Exif"));
        QVERIFY(!chunkTypes(png).contains("eXIf"));
        QVERIFY(copy.text().isEmpty());

        QVERIFY(copy.loadFromData(metadataFreePNGData(animatedWebP(4, 3)), "png"));
        QCOMPARE(copy.size(), QSize(4, 3));
        QCOMPARE(copy.pixelColor(1, 1).red(), 255);
    }

    void unreadableSources_data()
    {
        QTest::addColumn<QByteArray>("source");
        const QByteArray png = pngImage(2, 2);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("not a picture");
        QTest::newRow("cut png") << png.first(png.size() / 2);
        QTest::newRow("jpeg signature only") << QByteArray("\xff\xd8\xff", 3);
    }

    void unreadableSources()
    {
        QFETCH(QByteArray, source);
        QCOMPARE(outcome([&] { return metadataFreePNGData(source); }), unreadable);
    }
};

QTEST_GUILESS_MAIN(tst_MetadataFreePNG)
#include "tst_MetadataFreePNG.moc"
