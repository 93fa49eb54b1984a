#include "BridgeImageRelay.h"

#include <QJsonDocument>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// Bytes whose Base64 holds '/' and '+' and ends in padding.
const QByteArray image = QByteArray::fromHex("89504e470d0a1a0afffefdfcfbfaff3e3f");
const QByteArray text = image.toBase64();

QByteArray reply(const QByteArray &before, const QByteArray &imageText, const QByteArray &after)
{
    return before + '"' + imageText + '"' + after;
}

} // namespace

class tst_BridgeRenderReply : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsTheImageInPlace_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("readable");
        QTest::newRow("the server's usual reply")
            << reply(R"({"images":[)", text, R"(],"parameters":{},"info":"{\"seed\":5}"})") << true;
        QTest::newRow("after other fields holding brackets, quotes and escapes")
            << reply(R"({"parameters":{"a":["]",{"b":"\"}]"}],"n":-1.5e3,"t":true},"x":null,"images":[)", text,
                     R"(],"info":"{\"seed\":5}"})")
            << true;
        QTest::newRow("spaces everywhere, a second image")
            << reply("{ \"images\" :\n [ ", text, R"( , "AAAA" ] , "info" : "{\"seed\":5}" } )") << true;
        QTest::newRow("slashes escaped") << reply(R"({"images":[)", text.replace('/', "\\/"),
                                                  R"(],"info":"{\"seed\":5}"})")
                                         << true;
        QTest::newRow("another escape in the text")
            << reply(R"({"images":[)", text + "\\n", R"(],"info":"{\"seed\":5}"})") << false;
        QTest::newRow("not Base64") << reply(R"({"images":[)", "iVBO*w0K", R"(],"info":"{\"seed\":5}"})") << false;
        QTest::newRow("cut before its end") << reply(R"({"images":[)", text, R"(],"info":"{\"seed)") << false;
        QTest::newRow("a field past the end") << reply(R"({"images":[)", text, R"(]} {"x":1})") << false;
        QTest::newRow("no images") << QByteArray(R"({"images":[],"info":"{}"})") << false;
        QTest::newRow("images is not a list") << reply(R"({"images":)", text, R"(,"info":"{}"})") << false;
        QTest::newRow("a longer name") << reply(R"({"images_x":[)", text, R"(],"info":"{}"})") << false;
        QTest::newRow("the image is not text") << QByteArray(R"({"images":[7],"info":"{}"})") << false;
        QTest::newRow("not an object") << reply("[", text, "]") << false;
    }
    void readsTheImageInPlace()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, readable);
        const BridgeImageRelay::RenderReply read = BridgeImageRelay::readRenderReply(body);
        QCOMPARE(read.image.has_value(), readable);
        if (!readable)
            return;
        QCOMPARE(*read.image, image);
        // The rest of the reply is read as it was sent.
        QCOMPARE(read.object.value(u"info"_s).toString(), u"{\"seed\":5}"_s);
        QCOMPARE(read.object.value(u"images"_s).toArray().first().toString(), QString());
    }
};

QTEST_MAIN(tst_BridgeRenderReply)
#include "tst_BridgeRenderReply.moc"
