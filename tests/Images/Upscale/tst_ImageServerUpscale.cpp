#include "ImageFixtures.h"
#include "ImageServerUpscale.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray reply(const QByteArray &png, const QByteArray &prefix = {})
{
    return "{\"html_info\":\"<p></p>\",\"image\":\"" + prefix + png.toBase64() + "\"}";
}

QByteArray withText(int width, int height)
{
    QImage image = solidImage(width, height, 0xff808080);
    image.setText(u"parameters"_s, u"a lighthouse, Steps: 20"_s);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

// The upscale worker's reading of the image server's replies.
class tst_ImageServerUpscale : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theCompactGeneralUpscalerIsChosen_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("by its name") << QByteArray("[{\"name\":\"None\",\"model_path\":null},{\"name\":\"R-ESRGAN "
                                                   "4x+\",\"model_path\":\"/m/RealESRGAN_x4plus.pth\"},"
                                                   "{\"name\":\"R-ESRGAN General 4xV3\",\"model_path\":null}]")
                                     << u"R-ESRGAN General 4xV3"_s;
        QTest::newRow("by its weights, renamed")
            << QByteArray("[{\"name\":\"Mine\",\"model_url\":\"https://host/x/REALESR-GENERAL-X4V3.pth\"}]")
            << u"Mine"_s;
        QTest::newRow("not its denoising sibling") << QByteArray(
            "[{\"name\":\"R-ESRGAN General WDN 4xV3\",\"model_path\":\"/m/realesr-general-wdn-x4v3.pth\"}]")
                                                   << QString();
        QTest::newRow("only others") << QByteArray("[{\"name\":\"Lanczos\"},{\"name\":\"ESRGAN_4x\"}]") << QString();
        QTest::newRow("an empty list") << QByteArray("[]") << QString();
        QTest::newRow("entries of the wrong shape")
            << QByteArray("[1,\"x\",{\"name\":7,\"model_path\":\"realesr-general-x4v3.pth\"}]") << QString();
    }
    void theCompactGeneralUpscalerIsChosen()
    {
        QFETCH(QByteArray, list);
        QFETCH(QString, chosen);
        QCOMPARE(ImageServerUpscale::chooseUpscaler(list).value_or(QString()), chosen);
    }

    void aListThatIsNoListFails()
    {
        for (const QByteArray &body : {QByteArray("{}"), QByteArray("<html>"), QByteArray()})
            QVERIFY_THROWS_EXCEPTION(ImageServerUpscale::Failure, ImageServerUpscale::chooseUpscaler(body));
    }

    void theResultIsExactlyTheSizeAskedFor_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exact") << reply(pngImage(122, 74)) << true;
        QTest::newRow("rounded down to a multiple of 8") << reply(pngImage(120, 72)) << true;
        QTest::newRow("as a data URL") << reply(pngImage(122, 74), "data:image/png;base64,") << true;
        QTest::newRow("a JPEG") << reply(jpegImage(120, 72)) << true;
        QTest::newRow("8 pixels short") << reply(pngImage(114, 74)) << false;
        QTest::newRow("larger") << reply(pngImage(123, 74)) << false;
        QTest::newRow("not base64") << QByteArray("{\"image\":\"***\"}") << false;
        QTest::newRow("no image") << QByteArray("{\"html_info\":\"\"}") << false;
        QTest::newRow("not an image") << reply("plain text") << false;
        QTest::newRow("an error object") << QByteArray("{\"error\":\"AssertionError\",\"detail\":\"\"}") << false;
    }
    void theResultIsExactlyTheSizeAskedFor()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        if (!accepted) {
            QVERIFY_THROWS_EXCEPTION(ImageServerUpscale::Failure,
                                     ImageServerUpscale::upscaledImage(body, QSize(122, 74)));
            return;
        }
        QCOMPARE(ImageServerUpscale::upscaledImage(body, QSize(122, 74)).size(), QSize(122, 74));
    }

    void theSentAndReturnedPNGsCarryNoText()
    {
        const QImage upscaled = ImageServerUpscale::upscaledImage(reply(withText(16, 16)), QSize(16, 16));
        QVERIFY(!upscaled.textKeys().isEmpty()); // what the server wrote
        const QByteArray clean = ImageServerUpscale::cleanPNG(upscaled);
        QVERIFY(!clean.contains("tEXt"));
        QVERIFY(!clean.contains("parameters"));
        QCOMPARE(QImage::fromData(clean).size(), QSize(16, 16));
    }

    void theRequestAsksForTheScaleAndTheUpscaler()
    {
        const QJsonObject body =
            QJsonDocument::fromJson(ImageServerUpscale::requestBody(u"R-ESRGAN General 4xV3"_s, 4, "png")).object();
        QCOMPARE(body.value(u"upscaling_resize"_s).toInt(), 4);
        QCOMPARE(body.value(u"resize_mode"_s).toInt(), 0);
        QCOMPARE(body.value(u"upscaler_1"_s).toString(), u"R-ESRGAN General 4xV3"_s);
        QCOMPARE(body.value(u"upscaler_2"_s).toString(), u"None"_s);
        QCOMPARE(body.value(u"image"_s).toString(), QString::fromLatin1(QByteArray("png").toBase64()));
        QCOMPARE(ImageServerUpscale::endpoint(QUrl(u"http://127.0.0.1:7860/"_s), u"/sdapi/v1/upscalers"_s),
                 QUrl(u"http://127.0.0.1:7860/sdapi/v1/upscalers"_s));
    }
};

QTEST_MAIN(tst_ImageServerUpscale)
#include "tst_ImageServerUpscale.moc"
