#include "BridgeImageRelay.h"
#include "SingleQuotedJSON.h"

#include <QJsonDocument>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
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
            << reply(j("{'images':["), text, j("],'parameters':{},'info':'{\\'seed\\':5}'}")) << true;
        QTest::newRow("after other fields holding brackets, quotes and escapes")
            << reply(j("{'parameters':{'a':[']',{'b':'\\'}]'}],'n':-1.5e3,'t':true},'x':null,'images':["), text,
                     j("],'info':'{\\'seed\\':5}'}"))
            << true;
        QTest::newRow("spaces everywhere, a second image")
            << reply("{ \"images\" :\n [ ", text, j(" , 'AAAA' ] , 'info' : '{\\'seed\\':5}' } ")) << true;
        QTest::newRow("slashes escaped") << reply(j("{'images':["), QByteArray(text).replace('/', "\\/"),
                                                  j("],'info':'{\\'seed\\':5}'}"))
                                         << true;
        QTest::newRow("another escape in the text")
            << reply(j("{'images':["), text + "\\n", j("],'info':'{\\'seed\\':5}'}")) << false;
        QTest::newRow("not Base64") << reply(j("{'images':["), "iVBO*w0K", j("],'info':'{\\'seed\\':5}'}")) << false;
        QTest::newRow("cut before its end") << reply(j("{'images':["), text, j("],'info':'{\\'seed")) << false;
        QTest::newRow("a field past the end") << reply(j("{'images':["), text, j("]} {'x':1}")) << false;
        QTest::newRow("no images") << QByteArray(j("{'images':[],'info':'{}'}")) << false;
        QTest::newRow("images is not a list") << reply(j("{'images':"), text, j(",'info':'{}'}")) << false;
        QTest::newRow("a longer name") << reply(j("{'images_x':["), text, j("],'info':'{}'}")) << false;
        QTest::newRow("the image is not text") << QByteArray(j("{'images':[7],'info':'{}'}")) << false;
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
        QCOMPARE(read.object.value(u"info"_s).toString(), js("{'seed':5}"));
        QCOMPARE(read.object.value(u"images"_s).toArray().first().toString(), QString());
    }
};

QTEST_MAIN(tst_BridgeRenderReply)
#include "tst_BridgeRenderReply.moc"
