/*
 * Drives HTTPMessageReader with literal wire bytes and compares what it yields with the expected
 * outcome. The read() helper builds one reader per call, feeds it in pieces, drains the body as it
 * goes and copies the final state into an Outcome, so the test methods share no state. Request
 * rows run at three piece sizes, which shows that the result doesn't depend on where the input is
 * split. Response rows also choose whether the input ends, because a body without a declared
 * length is complete only then.
 */
#include "HTTPMessageReader.h"

#include <QtTest>

using namespace tessary;
using Failure = HTTPMessageReader::Failure;
using Kind = HTTPMessageReader::Kind;

namespace {

// The defaults describe a reader that has neither completed nor failed, which is also what a
// message still waiting for bytes gives.
struct Outcome {
    bool complete = false;
    Failure failure = Failure::none;
    QByteArray body;
    QByteArray remainder;
    HTTPHead head;
};

// Feeds the message in pieces of `pieceSize` bytes (0: all at once).
Outcome read(Kind kind, const QByteArray &wire, qsizetype pieceSize, qint64 bodyLimit, bool endInput = false)
{
    // Every message is read under the same small limits: the callback's body limit, 256 bytes of
    // head and 8 header lines. The rows on size and count are built around these numbers.
    HTTPMessageReader reader(
        kind, [bodyLimit](const HTTPHead &) { return bodyLimit; }, 256, 8);
    Outcome outcome;
    // An empty wire makes the step 0, which is harmless because the loop below then doesn't run.
    const qsizetype step = pieceSize > 0 ? pieceSize : wire.size();
    for (qsizetype at = 0; at < wire.size(); at += step) {
        // The last piece is cut to what is left, since sliced() must stay inside the view: 10
        // bytes in steps of 7 go in as 7 and 3.
        reader.append(QByteArrayView(wire).sliced(at, std::min(step, wire.size() - at)));
        // Draining after each piece keeps the body bytes that arrived before a later failure,
        // which some failing rows expect.
        outcome.body += reader.takeBody();
    }
    if (endInput)
        reader.finishInput();
    outcome.body += reader.takeBody();
    outcome.complete = reader.isComplete();
    outcome.failure = reader.failure();
    outcome.head = reader.head();
    // The remainder is taken from a completed message only, so failing rows leave it empty
    // whatever input followed the fault.
    if (outcome.complete)
        outcome.remainder = reader.takeRemainder();
    return outcome;
}

} // namespace

class tst_HTTPMessageReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requests_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("remainder");

        // Failures travel as int because QFETCH needs the very type the column was declared with.
        const auto ok = int(Failure::none);
        QTest::newRow("get") << QByteArray("GET /api/health HTTP/1.1\r\nHost: a\r\n\r\n") << true << ok << QByteArray()
                             << QByteArray();
        // An empty line before the request line is skipped, and a bare line feed ends a line just
        // as CRLF does.
        QTest::newRow("bare line feeds and a stray line before")
            << QByteArray("\r\nGET / HTTP/1.1\nHost: a\n\n") << true << ok << QByteArray() << QByteArray();
        QTest::newRow("length") << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello") << true << ok
                                << QByteArray("hello") << QByteArray();
        // Repeating an equal length is accepted; the row "two lengths" shows that differing values
        // are refused.
        QTest::newRow("the same length twice")
            << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nhi") << true << ok
            << QByteArray("hi") << QByteArray();
        // Chunks of 3 and 2 bytes join to "abcde". The extension after the size is ignored and the
        // trailer is consumed, so neither shows up in the body or the remainder.
        QTest::newRow("chunked with extension and trailer")
            << QByteArray("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\n2\r\nde\r\n0\r\n"
                          "Trailer: t\r\n\r\n")
            << true << ok << QByteArray("abcde") << QByteArray();
        // Bytes after the first message must come back unread, including those appended once the
        // reader was already complete.
        QTest::newRow("pipelined") << QByteArray("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n") << true << ok
                                   << QByteArray() << QByteArray("GET /b HTTP/1.1\r\n\r\n");
        QTest::newRow("length and chunked")
            << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n") << false
            << int(Failure::malformed) << QByteArray() << QByteArray();
        QTest::newRow("two lengths") << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n")
                                     << false << int(Failure::malformed) << QByteArray() << QByteArray();
        // The body stays empty although "abc" follows, as the message fails at its head.
        QTest::newRow("signed length") << QByteArray("POST /x HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc") << false
                                       << int(Failure::malformed) << QByteArray() << QByteArray();
        QTest::newRow("gzip coding") << QByteArray("POST /x HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n")
                                     << false << int(Failure::unsupportedCoding) << QByteArray() << QByteArray();
        QTest::newRow("version 2") << QByteArray("GET / HTTP/2.0\r\n\r\n") << false << int(Failure::unsupportedVersion)
                                   << QByteArray() << QByteArray();
        QTest::newRow("folded header") << QByteArray("GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n") << false
                                       << int(Failure::malformed) << QByteArray() << QByteArray();
        QTest::newRow("space before colon") << QByteArray("GET / HTTP/1.1\r\nHost : a\r\n\r\n") << false
                                            << int(Failure::malformed) << QByteArray() << QByteArray();
        // The hex escape ends at the space, so the target is "/a" followed by the single byte 1.
        QTest::newRow("control character in target") << QByteArray("GET /a\x01 HTTP/1.1\r\n\r\n") << false
                                                     << int(Failure::malformed) << QByteArray() << QByteArray();
        QTest::newRow("head too large") << QByteArray("GET / HTTP/1.1\r\nA: " + QByteArray(300, 'a') + "\r\n\r\n")
                                        << false << int(Failure::headTooLarge) << QByteArray() << QByteArray();
        // Nine short headers make a head of 72 bytes, well below 256, so it is the count of 8 that
        // trips and not the size.
        QTest::newRow("too many headers")
            << QByteArray("GET / HTTP/1.1\r\n" + QByteArray("A: b\r\n").repeated(9) + "\r\n") << false
            << int(Failure::tooManyHeaders) << QByteArray() << QByteArray();
        // One byte above the limit of 10 is refused from the declared length, before any body
        // arrives.
        QTest::newRow("length over the limit") << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 11\r\n\r\n") << false
                                               << int(Failure::bodyTooLarge) << QByteArray() << QByteArray();
        // The first chunk brings 6 bytes and is delivered. The second would make 12, over 10, and
        // is refused at its size line, so none of its bytes appear.
        QTest::newRow("chunks over the limit")
            << QByteArray("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n6\r\nabcdef\r\n")
            << false << int(Failure::bodyTooLarge) << QByteArray("abcdef") << QByteArray();
        QTest::newRow("bad chunk size") << QByteArray("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
                                        << false << int(Failure::malformed) << QByteArray() << QByteArray();
        // The chunk's one byte is handed out before the missing line end is noticed, hence a body
        // of "a" beside a failure.
        QTest::newRow("chunk without its line end")
            << QByteArray("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\naXY") << false
            << int(Failure::malformed) << QByteArray("a") << QByteArray();
    }

    // Every case reads the same whole, byte by byte and in odd pieces.
    void requests()
    {
        QFETCH(QByteArray, wire);
        QFETCH(bool, complete);
        QFETCH(int, failure);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, remainder);
        // A piece of 1 splits each CRLF across two appends, while 7 lets the boundaries drift
        // through the message.
        for (qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(7)}) {
            const Outcome outcome = read(Kind::request, wire, piece, 10);
            QCOMPARE(outcome.complete, complete);
            QCOMPARE(int(outcome.failure), failure);
            QCOMPARE(outcome.body, body);
            QCOMPARE(outcome.remainder, remainder);
        }
    }

    void requestHead()
    {
        const Outcome outcome =
            read(Kind::request, "GET /api/voices%3F?model=a%2Fb HTTP/1.1\r\nHost: 127.0.0.1:5\r\n\r\n", 3, 0);
        QVERIFY(outcome.complete);
        QCOMPARE(outcome.head.method, QByteArray("GET"));
        // An encoded question mark belongs to the path and must not start the query, so the split
        // has to come before the decoding.
        QCOMPARE(outcome.head.path(), QStringLiteral("/api/voices?"));
        QCOMPARE(outcome.head.query().queryItemValue(QStringLiteral("model"), QUrl::FullyDecoded),
                 QStringLiteral("a/b"));
        QCOMPARE(outcome.head.header("host"), QByteArray("127.0.0.1:5"));
    }

    void truncatedRequest()
    {
        // Two of five declared bytes arrive. Without the end of input the reader would simply wait
        // for more; finishInput() turns that into a failure.
        const Outcome outcome = read(Kind::request, "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhe", 0, 10, true);
        QCOMPARE(outcome.failure, Failure::truncated);
    }

    void responses_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("endInput");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The interim 100 head is passed over, so the head kept at the end is the one with status
        // 200.
        QTest::newRow("interim then final")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << false
            << true << 200 << QByteArray("ok");
        // A 204 has no body, so it completes without a length and without the input ending.
        QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << true << 204
                                    << QByteArray();
        QTest::newRow("to the close") << QByteArray("HTTP/1.0 200 OK\r\n\r\nall of it") << true << true << 200
                                      << QByteArray("all of it");
        // The bytes are handed out as they come, but with neither a length nor an end of input the
        // message can't be complete.
        QTest::newRow("to the close, not closed yet")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\nsome") << false << false << 200 << QByteArray("some");
        QTest::newRow("chunked stream") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                      "7\r\ndata: a\r\n0\r\n\r\n")
                                        << false << true << 200 << QByteArray("data: a");
    }

    void responses()
    {
        QFETCH(QByteArray, wire);
        QFETCH(bool, endInput);
        QFETCH(bool, complete);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // The limit of -1 must let these bodies through, so it can't act as an ordinary maximum.
        const Outcome outcome = read(Kind::response, wire, 5, -1, endInput);
        QCOMPARE(outcome.complete, complete);
        QCOMPARE(outcome.head.status, status);
        QCOMPARE(outcome.body, body);
    }
};

QTEST_GUILESS_MAIN(tst_HTTPMessageReader)
#include "tst_HTTPMessageReader.moc"
