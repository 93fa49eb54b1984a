/*
 * Runs NativeProviderFrame::streamReply against a loopback TLS server and checks the events,
 * errors and connection closes that come out. Provider supplies the connection with its key and
 * origin; its plan callback pairs a request with a LineReader, which turns body bytes into events
 * through the sink. A test scripts the server's answer first, then asks for the reply and collects
 * the stream. The Provider must outlive that stream, because the callback writes to its keysSeen.
 * The endpoint() rows at the end need no server.
 */
#include "AwaitTask.h"
#include "LoopbackServer.h"
#include "NativeProviderFrame.h"
#include "ProviderStreams.h"
#include "ProviderHTTPTransport.h"
#include "ProviderTransportError.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// A provider whose body is lines: "t:<text>" is a token, "end" ends the reply. At the end of
// the body it completes or refuses, as the provider's rules say.
class LineReader final : public NativeStreamReader {
public:
    explicit LineReader(bool completesAtEndOfBody)
        : m_completesAtEndOfBody(completesAtEndOfBody)
    {}

    // Returns true once the reply has ended and false while more body is wanted. Bytes after the
    // last line feed stay in m_buffer, so a line cut by a chunk boundary is joined on the next
    // call: "t:a" and then "b\n" give the one token "ab".
    bool append(QByteArrayView chunk, const EventSink &sink, const CancellationToken &cancellation) override
    {
        m_buffer += chunk;
        for (qsizetype feed = m_buffer.indexOf('\n'); feed >= 0; feed = m_buffer.indexOf('\n')) {
            // Checked before every line, so a chunk that holds many lines can still be stopped
            // between two events.
            cancellation.throwIfCancelled();
            const QByteArray line = m_buffer.left(feed);
            m_buffer.remove(0, feed + 1);
            if (line == "end") {
                sink(InferenceEvent::completed());
                return true;
            }
            // Drops the first two bytes without looking at them, so a scripted token line needs
            // its "t:" prefix.
            sink(InferenceEvent::token(QString::fromUtf8(line.mid(2))));
        }
        return false;
    }

    void endOfBody(const EventSink &sink) override
    {
        // Tokens already sent stay delivered; the error only replaces the completed event.
        if (!m_completesAtEndOfBody)
            throw ProviderTransportError::malformedFrame();
        sink(InferenceEvent::completed());
    }

private:
    bool m_completesAtEndOfBody;
    QByteArray m_buffer;
};

struct Provider {
    // Declared before the connection, so the server exists when its origin is read and is
    // destroyed after the connection.
    LoopbackServer server{LoopbackServer::Tls::trusted};
    NativeProviderConnection connection;
    QList<QString> keysSeen;

    Provider()
    {
        ProviderHTTPTransport::Configuration tls;
        tls.sslConfiguration = LoopbackServer::clientConfiguration();
        connection.transport = std::make_shared<ProviderHTTPTransport>(tls);
        // The spaces around the key matter: the tests expect the plan callback to see "key-1", so
        // the key has to be trimmed on its way from here to there.
        connection.credential = []() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(u" key-1 "_s);
        };
        connection.origin = server.origin();
    }

    AsyncStream<InferenceEvent> reply(bool completesAtEndOfBody, GenerationContext context = {})
    {
        // The callback holds a pointer to this Provider but its own copy of the origin.
        return NativeProviderFrame::streamReply(
            ProviderID::gemini, connection,
            [this, completesAtEndOfBody, origin = connection.origin](const QString &key) {
                keysSeen.append(key);
                ProviderRequest request;
                request.method = "POST";
                request.request.setUrl(NativeProviderFrame::endpoint(origin, u"v1/reply"_s));
                request.body = "{}";
                // A reader keeps the unread bytes of its reply, so each plan gets a new one.
                return NativeReplyPlan{std::move(request), std::make_unique<LineReader>(completesAtEndOfBody)};
            },
            std::move(context));
    }
};

} // namespace

class tst_NativeProviderFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every request's network session is gone once its test ends, stopped ones included.
    void cleanup()
    {
        // Waits with the event loop running, since sessions may close a little after the test
        // function has returned. A session left open fails the test that opened it.
        QVERIFY(QTest::qWaitFor([] { return ProviderHTTPTransport::openSessionCount() == 0; },
                                ::tessary::test::tryPatience));
    }

    void aReaderMayCompleteAtTheEndOfTheBody()
    {
        // The body has no "end" line, so the completed event can only come from endOfBody().
        Provider provider;
        provider.server.on("POST", u"/v1/reply"_s, LoopbackReply(200).chunked().part("t:a\n").part("t:b\n"));
        const StreamOutcome outcome = QCoro::waitFor(collect(provider.reply(true)));
        QVERIFY(outcome.endedCleanly());
        QCOMPARE(outcome.events, (QStringList{u"token:a"_s, u"token:b"_s, u"completed"_s}));
        QCOMPARE(provider.keysSeen, QList<QString>{u"key-1"_s});

        // The same kind of body with a reader that refuses: the token still arrives, and the
        // reader's transport error comes out as a ProviderError that carries the id given to
        // streamReply.
        Provider strict;
        strict.server.on("POST", u"/v1/reply"_s, LoopbackReply(200).body("t:a\n"));
        const StreamOutcome refused = QCoro::waitFor(collect(strict.reply(false)));
        QCOMPARE(refused.events, QStringList{u"token:a"_s});
        QCOMPARE(refused.providerError, ProviderError::malformedResponse(ProviderID::gemini));
    }

    // After the end event nothing more is read: the transfer stops and the stream ends.
    void theEndEventStopsTheTransfer()
    {
        // "end" and "t:late" share a chunk. append() returns at "end" and leaves "t:late" in its
        // buffer, so no token follows. The reader refuses at the end of the body, so a clean end
        // here proves that the "end" line completed the reply.
        Provider provider;
        provider.server.on("POST", u"/v1/reply"_s,
                           LoopbackReply(200).chunked().part("t:a\nend\nt:late\n").part("t:more\n").stallAfter(25));
        const StreamOutcome outcome = QCoro::waitFor(collect(provider.reply(false)));
        QVERIFY(outcome.endedCleanly());
        QCOMPARE(outcome.events, (QStringList{u"token:a"_s, u"completed"_s}));
        // The server stalls instead of finishing, so the close has to come from the client.
        QVERIFY(provider.server.waitForClientClose(0));
    }

    // A request the provider cannot build is never sent, and the failure is the provider's.
    void aPlanThatFailsSendsNothing()
    {
        Provider provider;
        // Uses another provider id than reply() does, which shows that the error takes its id from
        // the argument.
        const StreamOutcome outcome = QCoro::waitFor(collect(NativeProviderFrame::streamReply(
            ProviderID::cohere, provider.connection,
            [](const QString &) -> NativeReplyPlan { throw ProviderTransportError::malformedFrame(); }, {})));
        QCOMPARE(outcome.providerError, ProviderError::malformedResponse(ProviderID::cohere));
        QCOMPARE(provider.server.connectionCount(), 0);
    }

    // The stop of a generation waits for the reply and its transfer to end.
    void aStopWaitsForTheReply()
    {
        Provider provider;
        provider.server.on("POST", u"/v1/reply"_s, LoopbackReply(200).chunked().part("t:a\n").stallAfter(9));
        CancellationSource stop;
        GenerationContext context;
        context.cancellation = stop.token();
        // Shared by pointer, so the copy of the context passed to reply() registers its work in
        // the same cleanup that is counted and run below.
        context.cleanup = std::make_shared<LocalStreamCleanup>();
        auto stream = provider.reply(false, context);
        // Taking the first token proves the transfer is under way before the stop, and leaves
        // nothing for the later collect() to find.
        QVERIFY(QCoro::waitFor(nextEvent(&stream)));
        QCOMPARE(context.cleanup->count(), 2);

        // Cancel first, then wait: the server is stalled, so without the cancel the reply would
        // have no reason to end.
        stop.cancel();
        test::await(context.cleanup->runAll());
        QVERIFY(provider.server.waitForClientClose(0));
        const StreamOutcome rest = QCoro::waitFor(collect(std::move(stream)));
        QVERIFY2(rest.endedCleanly(),
                 qPrintable(rest.providerError ? rest.providerError->message() : errorMessage(rest.otherError)));
        // A stopped reply ends without an error and without a completed event.
        QVERIFY(rest.events.isEmpty());
    }

    // A trailing slash in the origin must not double: "/base/" and "v1/models" give
    // "/base/v1/models". An origin with no path still gets the slash between host and path.
    void endpointsAppendToTheOriginsPath_data()
    {
        QTest::addColumn<QUrl>("origin");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QUrl>("expected");
        QTest::newRow("bare origin") << QUrl(u"https://api.example.com"_s) << u"v1/models"_s
                                     << QUrl(u"https://api.example.com/v1/models"_s);
        QTest::newRow("origin with a path") << QUrl(u"https://127.0.0.1:8443/base/"_s) << u"v1/models"_s
                                            << QUrl(u"https://127.0.0.1:8443/base/v1/models"_s);
        QTest::newRow("a colon stays in the path") << QUrl(u"https://api.example.com"_s) << u"v1beta/models/x:stream"_s
                                                   << QUrl(u"https://api.example.com/v1beta/models/x:stream"_s);
    }

    void endpointsAppendToTheOriginsPath()
    {
        QFETCH(QUrl, origin);
        QFETCH(QString, path);
        QFETCH(QUrl, expected);
        QCOMPARE(NativeProviderFrame::endpoint(origin, path), expected);
    }
};

// Gives the tests a QCoreApplication, whose event loop the sockets and QCoro::waitFor need,
// without any GUI.
QTEST_GUILESS_MAIN(tst_NativeProviderFrame)
#include "tst_NativeProviderFrame.moc"
