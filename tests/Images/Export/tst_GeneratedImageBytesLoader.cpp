#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "GeneratedImageBytesLoader.h"
#include "ImageExportError.h"
#include "ImageFixtures.h"
#include "LoopbackServer.h"
#include "StandInNetwork.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 cap = 4096;

// A body that sniffs as a PNG, padded to `size` bytes.
QByteArray pngBody(qsizetype size)
{
    QByteArray body = pngSignatureBytes;
    body.append(QByteArray(size - body.size(), 'x'));
    return body;
}

// "ok" with the bytes, or the export error's case name.
QString outcomeOf(QCoro::Task<QByteArray> task, QByteArray *bytes = nullptr)
{
    try {
        const QByteArray result = await(std::move(task));
        if (bytes)
            *bytes = result;
        return u"ok"_s;
    } catch (const ImageExportError &error) {
        switch (error.errorCase()) {
        case ImageExportError::Case::imageUnavailable:
            return u"imageUnavailable"_s;
        case ImageExportError::Case::unreadableImage:
            return u"unreadableImage"_s;
        case ImageExportError::Case::imageTooLarge:
            return u"imageTooLarge"_s;
        default:
            return u"other export error"_s;
        }
    } catch (const CancelledError &) {
        return u"cancelled"_s;
    }
}

GeneratedImage imageAt(const QUrl &url)
{
    GeneratedImage image;
    image.url = url;
    return image;
}

} // namespace

class tst_GeneratedImageBytesLoader : public QObject {
    Q_OBJECT

    // A loader whose https names resolve only as the test says, and whose connections reach
    // only the stand-ins.
    struct Network {
        std::shared_ptr<MappedHostResolver> resolver = std::make_shared<MappedHostResolver>();
        LoopbackDialer dialer;

        GeneratedImageBytesLoader loader(qint64 maximumBytes = cap) const
        {
            GeneratedImageBytesLoader loader;
            loader.resolver = resolver;
            loader.transport = dialer.transport();
            loader.maximumBytes = maximumBytes;
            return loader;
        }
    };

private Q_SLOTS:
    // What is decided before anything is sent: carried bytes win over the URL, and only
    // https to public hosts or plain http to this computer may be fetched.
    void withoutNetwork_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("data");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        const QString valid = u"http://127.0.0.1:1/a.png"_s;
        QTest::newRow("png bytes") << std::optional(pngImage(2, 2)) << valid << u"ok"_s;
        QTest::newRow("webp bytes, no url") << std::optional(webpImage(2, 2)) << QString() << u"ok"_s;
        QTest::newRow("gif bytes with a valid url")
            << std::optional(QByteArray("GIF89a\1\0\1\0")) << valid << u"unreadableImage"_s;
        QTest::newRow("text bytes") << std::optional(QByteArray("hello")) << QString() << u"unreadableImage"_s;
        QTest::newRow("nothing") << std::optional<QByteArray>() << QString() << u"imageUnavailable"_s;
        QTest::newRow("file url") << std::optional<QByteArray>() << u"file:///tmp/a.png"_s << u"imageUnavailable"_s;
        QTest::newRow("http to another host")
            << std::optional<QByteArray>() << u"http://weather.test/a.png"_s << u"imageUnavailable"_s;
        QTest::newRow("http to a private address")
            << std::optional<QByteArray>() << u"http://192.168.1.2/a.png"_s << u"imageUnavailable"_s;
        QTest::newRow("https with a user")
            << std::optional<QByteArray>() << u"https://me@weather.test/a.png"_s << u"imageUnavailable"_s;
        QTest::newRow("https with a password")
            << std::optional<QByteArray>() << u"https://me:pw@weather.test/a.png"_s << u"imageUnavailable"_s;
        QTest::newRow("https .local") << std::optional<QByteArray>() << u"https://nas.local/a.png"_s
                                      << u"imageUnavailable"_s;
        QTest::newRow("https loopback literal")
            << std::optional<QByteArray>() << u"https://127.0.0.1/a.png"_s << u"imageUnavailable"_s;
    }

    void withoutNetwork()
    {
        QFETCH(std::optional<QByteArray>, data);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        GeneratedImage image;
        image.data = data;
        if (!url.isEmpty())
            image.url = QUrl(url);
        const Network network;
        QByteArray bytes;
        QCOMPARE(outcomeOf(network.loader().load(image), &bytes), expected);
        if (expected == u"ok")
            QCOMPARE(bytes, *data);
        QCOMPARE(network.resolver->totalLookups(), 0);
    }

    // Bytes already in memory are not capped.
    void carriedBytesHaveNoCap()
    {
        GeneratedImage image;
        image.data = pngBody(cap * 4);
        QCOMPARE(outcomeOf(Network().loader().load(image)), u"ok"_s);
    }

    void loopbackDownloads_data()
    {
        QTest::addColumn<LoopbackReply>("reply");
        QTest::addColumn<QString>("expected");
        QTest::newRow("exactly the cap") << LoopbackReply(200).body(pngBody(cap)) << u"ok"_s;
        QTest::newRow("no declared length, up to the cap")
            << LoopbackReply(200).body(pngBody(cap)).noContentLength() << u"ok"_s;
        QTest::newRow("one byte over the cap") << LoopbackReply(200).body(pngBody(cap + 1)) << u"imageTooLarge"_s;
        QTest::newRow("no declared length, over the cap")
            << LoopbackReply(200).body(pngBody(cap + 1)).noContentLength() << u"imageTooLarge"_s;
        QTest::newRow("declared over the cap, nothing sent")
            << LoopbackReply(200).contentLength(cap + 1).stallAfter(0) << u"imageTooLarge"_s;
        QTest::newRow("redirect not followed")
            << LoopbackReply::redirect(302, "/elsewhere.png") << u"imageUnavailable"_s;
        QTest::newRow("304") << LoopbackReply(304) << u"imageUnavailable"_s;
        QTest::newRow("404") << LoopbackReply::text(404, "missing") << u"imageUnavailable"_s;
        QTest::newRow("html with 200") << LoopbackReply::text(200, "<html>hi</html>", "text/html")
                                       << u"unreadableImage"_s;
        QTest::newRow("cut short") << LoopbackReply(200).body(pngBody(100)).contentLength(200).dropAfter(100)
                                   << u"imageUnavailable"_s;
    }

    void loopbackDownloads()
    {
        QFETCH(LoopbackReply, reply);
        QFETCH(QString, expected);
        LoopbackServer server;
        server.enqueue(reply);
        server.on("GET", u"/elsewhere.png"_s, LoopbackReply(200).body(pngBody(10)));
        QByteArray bytes;
        QCOMPARE(outcomeOf(Network().loader().load(imageAt(server.url(u"/a.png"_s))), &bytes), expected);
        if (expected == u"ok")
            QCOMPARE(bytes.size(), cap);
        // Nothing follows a redirect.
        QCOMPARE(server.requestCount(), 1);
    }

    void localhostByName()
    {
        LoopbackServer server;
        server.enqueue(LoopbackReply(200).body(pngBody(64)));
        QUrl url = server.url(u"/a.png"_s);
        url.setHost(u"localhost"_s);
        QCOMPARE(outcomeOf(Network().loader().load(imageAt(url))), u"ok"_s);
    }

    void secureDownloads_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<LoopbackReply>("reply");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("requests");
        const QStringList publicAddress{u"192.88.99.20"_s};
        QTest::newRow("public host") << publicAddress << LoopbackReply(200).body(pngBody(cap)) << u"ok"_s << 1;
        QTest::newRow("over the cap") << publicAddress << LoopbackReply(200).body(pngBody(cap + 1))
                                      << u"imageTooLarge"_s << 1;
        QTest::newRow("html with 200") << publicAddress << LoopbackReply::text(200, "<p>no</p>", "text/html")
                                       << u"unreadableImage"_s << 1;
        QTest::newRow("redirect to another host")
            << publicAddress << LoopbackReply::redirect(302, "https://wiki.test/a.png") << u"imageUnavailable"_s << 1;
        QTest::newRow("redirect to http")
            << publicAddress << LoopbackReply::redirect(302, "http://weather.test/a.png") << u"imageUnavailable"_s << 1;
        QTest::newRow("resolves to loopback, nothing sent")
            << QStringList{u"127.0.0.1"_s} << LoopbackReply(200).body(pngBody(10)) << u"imageUnavailable"_s << 0;
        QTest::newRow("resolves to a private address among public ones, nothing sent")
            << QStringList{u"192.88.99.20"_s, u"10.1.2.3"_s} << LoopbackReply(200).body(pngBody(10))
            << u"imageUnavailable"_s << 0;
        QTest::newRow("does not resolve")
            << QStringList() << LoopbackReply(200).body(pngBody(10)) << u"imageUnavailable"_s << 0;
    }

    void secureDownloads()
    {
        QFETCH(QStringList, addresses);
        QFETCH(LoopbackReply, reply);
        QFETCH(QString, expected);
        QFETCH(int, requests);
        LoopbackServer server(LoopbackServer::Tls::research);
        server.enqueue(reply);
        Network network;
        if (!addresses.isEmpty())
            network.resolver->answer(u"weather.test"_s, addresses);
        network.resolver->answer(u"wiki.test"_s, {u"192.88.99.21"_s});
        network.dialer.route(u"192.88.99.20"_s, server.port());
        network.dialer.route(u"192.88.99.21"_s, server.port());
        QCOMPARE(outcomeOf(network.loader().load(imageAt(QUrl(u"https://weather.test/a.png"_s)))), expected);
        QCOMPARE(server.requestCount(), requests);
    }

    void cancellation()
    {
        LoopbackServer server;
        server.enqueue(LoopbackReply::stall());
        CancellationSource source;
        auto task = Network().loader().load(imageAt(server.url(u"/a.png"_s)), source.token());
        QVERIFY(server.waitForRequests(1));
        source.cancel();
        QCOMPARE(outcomeOf(std::move(task)), u"cancelled"_s);
        QVERIFY(server.waitForClientClose());
        // The time-out watch ends from the event loop.
        for (int round = 0; round < 3; ++round)
            QCoreApplication::processEvents();
    }
};

QTEST_GUILESS_MAIN(tst_GeneratedImageBytesLoader)
#include "tst_GeneratedImageBytesLoader.moc"
