/*
 * Checks the path of an illustration from its URL to the stored file. The first cases judge URLs
 * alone, without a network; the later ones run a LoopbackServer on this machine, script its
 * replies and compare the result or the StoryMediaError case with the row's expectation. Time-outs
 * run on a ManualClock, so no case waits for real seconds. The last case goes through
 * StoryLibraryStore and counts what the server was asked, since a release shows as a second
 * request after the picture is stored.
 */
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "ImageFixtures.h"
#include "KelvoHTTPClient.h"
#include "KelvoImageBackend.h"
#include "LoopbackServer.h"
#include "ManualClock.h"
#include "StoryIllustrationDownload.h"
#include "StoryLibraryFixtures.h"
#include "StoryLibraryStore.h"
#include "StoryMediaError.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
using MediaCase = StoryMediaError::Case;

namespace {

// Shared between a running download and the test that watches it. Before done is true neither
// result nor error means anything; afterwards exactly one of them is set.
struct DownloadOutcome {
    bool done = false;
    std::optional<DownloadedIllustration> result;
    std::exception_ptr error;
};

// Runs a download to its end and files how it ended, so a test can look at it between two steps of
// the clock instead of blocking on it. The outcome comes as a shared pointer by value, which keeps
// it alive in the coroutine frame for as long as the download runs.
QCoro::Task<> into(QCoro::Task<DownloadedIllustration> task, std::shared_ptr<DownloadOutcome> outcome)
{
    try {
        outcome->result = co_await std::move(task);
    } catch (...) {
        // Whatever is thrown is kept, so no exception leaves the coroutine and done is still set
        // below.
        outcome->error = std::current_exception();
    }
    // Set last, after the result or the error is in place, because the test reads both as soon as
    // it sees done.
    outcome->done = true;
}

// Gives the case of a StoryMediaError. No error and an error of another type both give nullopt, so
// comparing with an expected case fails for either.
std::optional<MediaCase> failureOf(const DownloadOutcome &outcome)
{
    if (!outcome.error)
        return std::nullopt;
    try {
        std::rethrow_exception(outcome.error);
    } catch (const StoryMediaError &error) {
        return error.errorCase();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

class tst_StoryIllustrationDownload : public QObject {
    Q_OBJECT

    IllustrationDownloadConfiguration configurationFor(const LoopbackServer &server, AsyncClock *clock = nullptr)
    {
        // The server's own origin counts as the bridge; otherwise its plain http URLs would be
        // refused before a request. The clock stays the configuration's default unless a test
        // passes one, and a passed clock must outlive the download.
        IllustrationDownloadConfiguration configuration;
        configuration.bridgeOrigin = server.origin();
        if (clock)
            configuration.clock = clock;
        return configuration;
    }

private Q_SLOTS:
    void urlRule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        const QString bridge = u"http://127.0.0.1:5300"_qs;
        QTest::newRow("https public host") << u"https://images.example.com/a.png"_qs << true;
        QTest::newRow("HTTPS in capitals") << u"HTTPS://images.example.com/a.png"_qs << true;
        QTest::newRow("https localhost") << u"https://localhost/a.png"_qs << false;
        QTest::newRow("https .localhost") << u"https://x.localhost/a.png"_qs << false;
        QTest::newRow("https .local") << u"https://printer.local/a.png"_qs << false;
        QTest::newRow("https private address") << u"https://10.0.0.1/a.png"_qs << false;
        QTest::newRow("https loopback address") << u"https://127.0.0.1/a.png"_qs << false;
        QTest::newRow("https decimal loopback") << u"https://2130706433/a.png"_qs << false;
        QTest::newRow("https user information") << u"https://me:pw@images.example.com/a.png"_qs << false;
        QTest::newRow("https user name only") << u"https://me@images.example.com/a.png"_qs << false;
        QTest::newRow("http bridge") << bridge + u"/out/a.png"_qs << true;
        // The three spellings of loopback are one bridge, as long as the port is 5300 too.
        QTest::newRow("http bridge as localhost") << u"http://localhost:5300/out/a.png"_qs << true;
        QTest::newRow("http bridge as ::1") << u"http://[::1]:5300/out/a.png"_qs << true;
        QTest::newRow("http another local port") << u"http://127.0.0.1:8080/a.png"_qs << false;
        // Without a port http means 80, which is not the bridge's 5300.
        QTest::newRow("http default port") << u"http://127.0.0.1/a.png"_qs << false;
        QTest::newRow("http public host") << u"http://images.example.com:5300/a.png"_qs << false;
        QTest::newRow("http local network") << u"http://192.168.1.2:5300/a.png"_qs << false;
        QTest::newRow("ftp") << u"ftp://images.example.com/a.png"_qs << false;
        QTest::newRow("data") << u"data:image/png;base64,AAAA"_qs << false;
        QTest::newRow("no scheme") << u"//images.example.com/a.png"_qs << false;
    }
    void urlRule()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(isAllowedIllustrationURL(QUrl(url), QUrl(u"http://127.0.0.1:5300"_qs)), allowed);
        // Without a bridge in use no plain http is allowed at all.
        if (QUrl(url).scheme() == u"http"_qs)
            QVERIFY(!isAllowedIllustrationURL(QUrl(url), std::nullopt));
    }

    void bridgeRenderReferences_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("job"); // empty: no reference
        // The job is what stands between "gen_" and the extension: gen_0123abcd.png gives
        // 0123abcd.
        QTest::newRow("render") << u"http://127.0.0.1:5300/out/gen_0123abcd.png"_qs << u"0123abcd"_qs;
        QTest::newRow("no extension") << u"http://localhost:5300/out/gen_0123abcd"_qs << u"0123abcd"_qs;
        // The rows mark the accepted lengths: 8 and 32 characters pass, 7 and 33 do not. This row
        // also has no port, so a reference does not depend on one.
        QTest::newRow("32 characters") << u"http://[::1]/out/gen_0123456789abcdef0123456789abcdef.webp"_qs
                                       << u"0123456789abcdef0123456789abcdef"_qs;
        QTest::newRow("upper case") << u"http://127.0.0.1:5300/out/gen_0123ABCD.png"_qs << QString();
        QTest::newRow("7 characters") << u"http://127.0.0.1:5300/out/gen_0123abc.png"_qs << QString();
        QTest::newRow("33 characters") << u"http://127.0.0.1/out/gen_0123456789abcdef0123456789abcdef0.png"_qs
                                       << QString();
        QTest::newRow("not under out") << u"http://127.0.0.1:5300/images/gen_0123abcd.png"_qs << QString();
        QTest::newRow("only one component") << u"http://127.0.0.1:5300/gen_0123abcd.png"_qs << QString();
        QTest::newRow("https") << u"https://127.0.0.1:5300/out/gen_0123abcd.png"_qs << QString();
        QTest::newRow("other host") << u"http://example.com/out/gen_0123abcd.png"_qs << QString();
    }
    void bridgeRenderReferences()
    {
        QFETCH(QString, url);
        QFETCH(QString, job);
        const std::optional<BridgeRenderReference> reference = bridgeRenderReference(QUrl(url));
        QCOMPARE(reference.has_value(), !job.isEmpty());
        if (reference) {
            QCOMPARE(reference->jobID, job);
            QUrl base(url);
            base.setPath({});
            QCOMPARE(reference->baseURL, base);
        }
    }

    void plainDownload_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("outcome"); // empty: downloaded
        QTest::newRow("png") << u"png"_qs << QString();
        QTest::newRow("no declared type") << u"untyped"_qs << QString();
        QTest::newRow("exactly the cap") << u"cap"_qs << QString();
        // Two ways to pass the cap: here the Content-Length already tells, while the chunked reply
        // below has no length and can only be caught by counting the bytes that arrive.
        QTest::newRow("one over the cap, announced") << u"over"_qs << u"imageTooLarge"_qs;
        QTest::newRow("one over the cap, streamed") << u"overChunked"_qs << u"imageTooLarge"_qs;
        QTest::newRow("not found") << u"404"_qs << u"downloadFailed"_qs;
        QTest::newRow("server error") << u"500"_qs << u"downloadFailed"_qs;
        QTest::newRow("redirect not followed") << u"redirect"_qs << u"downloadFailed"_qs;
        QTest::newRow("cut short") << u"cut"_qs << u"downloadFailed"_qs;
        QTest::newRow("dropped") << u"drop"_qs << u"downloadFailed"_qs;
    }
    // Serves the reply the row names and expects either the whole body or one of two error cases.
    // The request count at the end holds for every row, so a failed download is not tried again
    // either.
    void plainDownload()
    {
        QFETCH(QString, reply);
        QFETCH(QString, outcome);
        LoopbackServer server;
        const QByteArray png = pngImage(4, 4);
        QByteArray atCap = png;
        // Zeros after the end of the PNG bring it to exactly the largest size allowed; one more
        // byte makes the rows that go over.
        atCap.resize(maximumStoryIllustrationBytes, '\0');
        const QMap<QString, LoopbackReply> replies{
            {u"png"_qs, LoopbackReply::text(200, png, "image/png")},
            {u"untyped"_qs, LoopbackReply(200).body(png)},
            {u"cap"_qs, LoopbackReply::text(200, atCap, "image/png")},
            {u"over"_qs, LoopbackReply::text(200, atCap + 'x', "image/png")},
            {u"overChunked"_qs, LoopbackReply(200).header("Content-Type", "image/png").chunked().part(atCap).part("x")},
            {u"404"_qs, LoopbackReply::text(404, png, "image/png")},
            {u"500"_qs, LoopbackReply(500)},
            {u"redirect"_qs, LoopbackReply::redirect(302, server.url(u"/b.png"_qs).toEncoded())},
            {u"cut"_qs, LoopbackReply::text(200, png, "image/png").contentLength(png.size() + 10)},
            {u"drop"_qs, LoopbackReply::drop()},
        };
        server.on("GET", u"/a.png"_qs, replies.value(reply));
        // The redirect's target would answer with a good picture, so a client that followed it
        // would succeed and the row would fail.
        server.on("GET", u"/b.png"_qs, LoopbackReply::text(200, png, "image/png"));
        try {
            const DownloadedIllustration downloaded =
                await(downloadIllustration(server.url(u"/a.png"_qs), configurationFor(server)));
            // Reached only when nothing was thrown, so a row that expects an error stops here and
            // prints which one.
            QVERIFY2(outcome.isEmpty(), qPrintable(outcome));
            QCOMPARE(downloaded.data.size(), reply == u"cap"_qs ? atCap.size() : png.size());
            // A missing Content-Type is handed on as no type rather than guessed from the bytes.
            QCOMPARE(downloaded.mimeType, reply == u"untyped"_qs ? std::nullopt : std::optional(u"image/png"_qs));
        } catch (const StoryMediaError &error) {
            QCOMPARE(error.errorCase(),
                     outcome == u"imageTooLarge"_qs ? MediaCase::imageTooLarge : MediaCase::downloadFailed);
            // A row that expects a download has an empty outcome and must not end in this handler,
            // even though the comparison above would accept downloadFailed for it.
            QVERIFY(!outcome.isEmpty());
        }
        QCOMPARE(server.requestCount(), 1); // the redirect's target was never asked for
    }

    void refusedURLsAreNeverAsked()
    {
        LoopbackServer server;
        IllustrationDownloadConfiguration configuration = configurationFor(server);
        // With another port as the bridge, the server's URL is plain http to a stranger. Counting
        // connections, not requests, shows that not even a socket was opened.
        configuration.bridgeOrigin = QUrl(u"http://127.0.0.1:1"_qs); // the server is not the bridge
        QVERIFY_THROWS_EXCEPTION(StoryMediaError, await(downloadIllustration(server.url(u"/a.png"_qs), configuration)));
        QCOMPARE(server.connectionCount(), 0);
    }

    void timeOuts_data()
    {
        QTest::addColumn<int>("requestSeconds");
        QTest::addColumn<int>("resourceSeconds");
        QTest::addColumn<int>("failsAfter");
        // The shorter limit ends the download: 30 of 30 and 60 seconds here, 60 of 120 and 60 in
        // the next row.
        QTest::newRow("no byte for the request time-out") << 30 << 60 << 30;
        QTest::newRow("the whole download too long") << 120 << 60 << 60;
    }
    void timeOuts()
    {
        QFETCH(int, requestSeconds);
        QFETCH(int, resourceSeconds);
        QFETCH(int, failsAfter);
        LoopbackServer server;
        // Promises 1000 bytes, sends 10 and then goes quiet with the connection open, so nothing
        // but a time-out can end the download.
        server.on("GET", u"/a.png"_qs, LoopbackReply(200).contentLength(1000).part(QByteArray(10, 'x')).stallAfter(10));
        ManualClock clock;
        IllustrationDownloadConfiguration configuration = configurationFor(server, &clock);
        configuration.requestTimeout = std::chrono::seconds(requestSeconds);
        configuration.resourceTimeout = std::chrono::seconds(resourceSeconds);
        auto outcome = std::make_shared<DownloadOutcome>();
        QCoro::Task<> task = into(downloadIllustration(server.url(u"/a.png"_qs), configuration), outcome);
        QVERIFY(server.waitForRequests(1));
        // The clock may move only once the download sleeps on it; time advanced earlier would not
        // count towards its limit.
        QTRY_COMPARE(clock.sleeperCount(), 1);
        // One second short of the limit the download must still run; the last second ends it. For
        // the first row that is 29 and then 1.
        clock.advance(std::chrono::seconds(failsAfter - 1));
        QCoreApplication::processEvents();
        QVERIFY(!outcome->done);
        clock.advance(1s);
        QTRY_VERIFY(outcome->done);
        QCOMPARE(failureOf(*outcome), std::optional(MediaCase::downloadFailed));
        // Giving up must also close the connection, or the stalled server would keep it.
        QVERIFY(server.waitForClientClose());
    }

    // A render of the bridge is downloaded, stored and then released on the bridge.
    void storedRenderIsReleased_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("released");
        QTest::newRow("render") << u"gen_0123abcd.png"_qs << true;
        QTest::newRow("upper case") << u"gen_0123ABCD.png"_qs << false;
        QTest::newRow("too short") << u"gen_0123abc.png"_qs << false;
        // This row has the URL of a valid render, but the image brings its data along, so there is
        // nothing to fetch and nothing to release.
        QTest::newRow("with bytes of its own") << u"bytes"_qs << false;
    }
    void storedRenderIsReleased()
    {
        QFETCH(QString, name);
        QFETCH(bool, released);
        LoopbackServer bridge;
        const QByteArray png = pngImage(4, 4);
        // GET gets the picture and any other method an empty JSON object, so a DELETE succeeds
        // whatever path it names; the path is checked below.
        bridge.setResponder([png](const ReceivedRequest &request) {
            if (request.method == "GET")
                return LoopbackReply::text(200, png, "image/png");
            return LoopbackReply::json(200, "{}");
        });
        QTemporaryDir folder;
        StoryLibraryStore::Configuration configuration;
        configuration.rootDirectory = folder.path() + u"/Stories"_qs;
        configuration.download.bridgeOrigin = bridge.origin();
        // The store only hands over the job and the base URL. The request itself is made here,
        // with a backend that the coroutine frame keeps alive until deleteJob has finished.
        configuration.releaseBridgeRender = [](QString jobID, QUrl baseURL) -> QCoro::Task<> {
            KelvoImageBackend::Configuration bridgeConfiguration;
            bridgeConfiguration.baseURL = baseURL;
            bridgeConfiguration.client = std::make_shared<KelvoHTTPClient>();
            const auto backend = KelvoImageBackend::make(bridgeConfiguration);
            co_await backend->deleteJob(jobID);
        };
        StoryLibraryStore store(configuration);
        GeneratedImage image;
        image.url = bridge.url(u"/out/"_qs + (name == u"bytes"_qs ? u"gen_0123abcd.png"_qs : name));
        if (name == u"bytes"_qs)
            image.data = png;
        const QUrl stored = await(store.storeIllustration(image, u"s"_qs, u"c"_qs));
        // The picture must be on disk whether or not a release follows.
        QCOMPARE(readFile(stored.toLocalFile()), png);
        if (released) {
            // The GET is the first request and the DELETE the second. It is waited for because
            // storeIllustration may return before the release has arrived.
            QVERIFY(bridge.waitForRequests(2));
            QCOMPARE(bridge.lastRequest().method, QByteArray("DELETE"));
            QCOMPARE(bridge.lastRequest().path(), u"/api/image/0123abcd"_qs);
        } else {
            // A marker request shows the store asked nothing more meanwhile.
            QCoreApplication::processEvents();
            // Bytes that came with the image need no request; the other names cost the one GET of
            // the picture.
            QCOMPARE(bridge.requestCount(), name == u"bytes"_qs ? 0 : 1);
        }
    }
};

QTEST_GUILESS_MAIN(tst_StoryIllustrationDownload)
#include "tst_StoryIllustrationDownload.moc"
