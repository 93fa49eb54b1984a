/*
 * Feeds byte chunks to ServerSentEventDecoder and checks the payloads it returns, the input it
 * still holds and the errors it throws. Table rows fix the framing rules, further tests probe the
 * line and event limits at their exact edges, and the last group cuts the same stream in many ways
 * and expects the same result. A decoder carries state from one append() to the next, so each case
 * starts with a new one. decodeAll() serves input that must succeed, failureOf() input that may be
 * refused.
 */
#include "ProviderTransportError.h"
#include "ServerSentEventDecoder.h"
#include "StreamFraming.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace tessary;

namespace {

using Case = ProviderTransportError::Case;

// Feeds the chunks one by one; the payloads of every call, in order.
QList<QByteArray> decodeAll(ServerSentEventDecoder &decoder, const QList<QByteArray> &chunks)
{
    QList<QByteArray> payloads;
    for (const QByteArray &chunk : chunks)
        payloads += decoder.append(chunk);
    return payloads;
}

// Returns the error case of one append(), or nothing if it succeeded. Payloads of a successful
// call are dropped, so use it where they don't matter. Other exception types pass through and fail
// the test.
std::optional<Case> failureOf(ServerSentEventDecoder &decoder, const QByteArray &chunk)
{
    try {
        decoder.append(chunk);
    } catch (const ProviderTransportError &error) {
        return error.errorCase();
    }
    return std::nullopt;
}

// A stream as providers send it: JSON chunks, CRLF and LF line ends, comments, ignored
// fields, a multi-line event, multi-byte text and blank lines between events.
QByteArray fixtureStream()
{
    // Yields 22 payloads: 20 JSON events, one of three data lines, and "[DONE]". The tests that
    // use it count on this number and on the multi-line event being at index 20. The stream ends
    // with a blank line, so it can be repeated without joining two events.
    QByteArray stream;
    stream += ": keep-alive\n\n";
    for (int i = 0; i < 20; ++i) {
        stream += "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"t\xc3\xa9xt ";
        stream += QByteArray::number(i);
        stream += " \xf0\x9f\x98\x80\"}}]}";
        // CRLF for i = 0, 3, 6 and so on, LF for the others, so the line ends change in
        // mid-stream.
        stream += (i % 3 == 0) ? "\r\n\r\n" : "\n\n";
        // Follows events 0, 7 and 14. The block has no data line, so it must add no payload.
        if (i % 7 == 0)
            stream += "event: ping\nid: 42\nretry: 1000\n\n\n";
    }
    // The values are "first line", "second line" and an empty one, joined by line feeds: the
    // payload ends with a line feed because its last value is empty.
    stream += "data: first line\ndata:second line\r\ndata:\n\n";
    stream += "data: [DONE]\n\n";
    return stream;
}

} // namespace

class tst_ServerSentEventDecoder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The chunks of a row go to one decoder in order; expected lists the payloads of all calls
    // together.
    void framesEvents_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<QByteArray>>("expected");

        using L = QList<QByteArray>;
        QTest::newRow("one data line") << L{"data: a\n\n"} << L{"a"};
        QTest::newRow("two data lines, one space dropped") << L{"data:a\ndata: b\n\n"} << L{"a\nb"};
        QTest::newRow("CRLF line ends") << L{"data: a\r\n\r\n"} << L{"a"};
        // The carriage return has to be held back until the next chunk shows whether a line feed
        // follows it.
        QTest::newRow("CR and LF in different chunks") << L{"data: a\r", "\n\r", "\n"} << L{"a"};
        QTest::newRow("chunk without line feed is kept") << L{"data: par", "tial\n", "\n"} << L{"partial"};
        QTest::newRow("comment alone") << L{": hello\n\n"} << L{};
        QTest::newRow("event, id and retry ignored") << L{"event: x\nid: 1\nretry: 10\ndata: x\n\n"} << L{"x"};
        // An empty payload is still an event: the list holds one empty item, unlike the empty list
        // of the next row, where "data" has no colon and the line is ignored.
        QTest::newRow("empty data value") << L{"data:\n\n"} << L{""};
        QTest::newRow("data without colon") << L{"data\n\n"} << L{};
        QTest::newRow("field name is case-sensitive") << L{"Data: x\n\n"} << L{};
        // Only one space after the colon is dropped, so "data:  x" keeps the other.
        QTest::newRow("second leading space kept") << L{"data:  x\n\n"} << L{" x"};
        QTest::newRow("carriage return inside a line") << L{"data: a\rb\n\n"} << L{"a\rb"};
        // Only a line feed ends a line. The whole text is one data line, and the second "data:" is
        // part of its value.
        QTest::newRow("lone carriage returns end nothing") << L{"data: a\r\rdata: b\n\n"} << L{"a\r\rdata: b"};
        QTest::newRow("blank lines only") << L{"\n\n\r\n\n"} << L{};
        QTest::newRow("two events in one chunk") << L{"data: 1\n\ndata: 2\n\n"} << L{"1", "2"};
        QTest::newRow("character split across chunks") << L{"data: \xc3", "\xa9\n\n"} << L{"\xc3\xa9"};
        QTest::newRow("colon inside the value") << L{"data: a: b\n\n"} << L{"a: b"};
        // The literal is broken after \xbf because a hex escape takes in every hex digit that
        // follows, and the "da" of "data" would be read as part of it.
        QTest::newRow("byte-order mark at the start") << L{"\xef\xbb\xbf"
                                                           "data: a\n\n"}
                                                      << L{"a"};
        QTest::newRow("byte-order mark split across chunks") << L{"\xef", "\xbb",
                                                                  "\xbf"
                                                                  "data: a\n\n"}
                                                             << L{"a"};
        // The second mark becomes part of the field name, which is then no longer "data". The line
        // is ignored, and only the event "b" remains.
        QTest::newRow("only the first byte-order mark is skipped") << L{"\xef\xbb\xbf\xef\xbb\xbf"
                                                                        "data: a\n\ndata: b\n\n"}
                                                                   << L{"b"};
        QTest::newRow("byte-order mark later is text") << L{"data: a\n\n\xef\xbb\xbf"
                                                            "data: b\n\n"}
                                                       << L{"a"};
        // Two bytes of a mark are held until the third can decide. Here it is "d", so they count
        // as text at the front of the first line, which spoils its field name just as a second
        // mark would.
        QTest::newRow("start of a mark, then a line") << L{"\xef\xbb", "data: a\n\ndata: b\n\n"} << L{"b"};
    }

    void framesEvents()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<QByteArray>, expected);
        ServerSentEventDecoder decoder;
        QCOMPARE(decodeAll(decoder, chunks), expected);
        // Every row ends with a blank line, so nothing may be left over, not even after ignored
        // fields.
        QVERIFY(!decoder.hasUnfinishedInput());
    }

    void keepsAnUnfinishedEventForLater()
    {
        ServerSentEventDecoder decoder;
        // A finished line moves from the buffer to the pending data lines; a line without its line
        // feed stays in the buffer. The event waits in both places until a blank line ends it.
        QCOMPARE(decoder.append("data: 1\n\ndata: 2\n"), QList<QByteArray>{"1"});
        QCOMPARE(decoder.pendingDataLines(), QList<QByteArray>{"2"});
        QVERIFY(decoder.buffer().isEmpty());
        QCOMPARE(decoder.append("data: 3"), QList<QByteArray>{});
        QCOMPARE(decoder.buffer(), QByteArray("data: 3"));
        // The first line feed ends "data: 3", the second ends the event, which joins the pending
        // "2" with "3".
        QCOMPARE(decoder.append("\n\n"), QList<QByteArray>{"2\n3"});
        QVERIFY(!decoder.hasUnfinishedInput());
    }

    void aStreamCutInsideAByteOrderMarkIsUnfinished()
    {
        ServerSentEventDecoder decoder;
        // The decoder can't yet tell a mark from text, so the two bytes count as unfinished input.
        // The third byte completes the mark, which is dropped whole.
        QCOMPARE(decoder.append("\xef\xbb"), QList<QByteArray>{});
        QVERIFY(decoder.hasUnfinishedInput());
        QCOMPARE(decoder.append("\xbf"), QList<QByteArray>{});
        QVERIFY(!decoder.hasUnfinishedInput());
    }

    void rejectsInvalidUtf8OnlyWhenTheEventEnds()
    {
        ServerSentEventDecoder decoder;
        // The bad line is accepted while its event is open, so the earlier event "ok" is still
        // returned by this call. The error comes with the blank line.
        QCOMPARE(decoder.append("data: ok\n\ndata: \xff\xfe\n"), QList<QByteArray>{"ok"});
        QCOMPARE(failureOf(decoder, "\n"), Case::malformedFrame);

        // Overlong forms and surrogates are not UTF-8 either; a call that fails returns nothing,
        // not even the events it completed before.
        for (const QByteArray &bad :
             {QByteArray("\xc0\xaf"), QByteArray("\xed\xa0\x80"), QByteArray("\xf4\x90\x80\x80")}) {
            // The three samples are an overlong "/", the surrogate U+D800 and a value just above
            // U+10FFFF, the last code point.
            ServerSentEventDecoder fresh;
            QCOMPARE(failureOf(fresh, "data: good\n\ndata: " + bad + "\n\n"), Case::malformedFrame);
        }
    }

    // lineBytes counts the whole line with its field name, but not its line end, be it LF or CRLF.
    // Without a line feed the limit applies to the buffered part, so an endless line is refused
    // while it is still arriving. Ignored lines such as comments are held to it too.
    void limitsLineLength_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<qsizetype>("lineBytes");
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<bool>("fails");

        const qsizetype limit = ServerSentEventDecoder::defaultMaximumLineBytes;
        QTest::newRow("at the limit") << QByteArray("data: ") << limit << QByteArray("\n\n") << false;
        QTest::newRow("at the limit before CRLF") << QByteArray("data: ") << limit << QByteArray("\r\n\r\n") << false;
        QTest::newRow("one byte over") << QByteArray("data: ") << limit + 1 << QByteArray("\n\n") << true;
        QTest::newRow("at the limit, no line feed yet") << QByteArray("data: ") << limit << QByteArray() << false;
        QTest::newRow("one over, no line feed yet") << QByteArray("data: ") << limit + 1 << QByteArray() << true;
        QTest::newRow("comment one byte over") << QByteArray(": ") << limit + 1 << QByteArray("\n\n") << true;
    }

    void limitsLineLength()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(qsizetype, lineBytes);
        QFETCH(QByteArray, ending);
        QFETCH(bool, fails);

        // The prefix is part of the length: for "data: " the filler is six bytes shorter than
        // lineBytes.
        const QByteArray line = prefix + QByteArray(lineBytes - prefix.size(), 'x');
        ServerSentEventDecoder decoder;
        const auto failure = failureOf(decoder, line + ending);
        QCOMPARE(failure.has_value(), fails);
        if (fails)
            QCOMPARE(*failure, Case::lineTooLarge);
    }

    // The event limit counts the data of one event (values and the line feeds between them),
    // the value still arriving included, so an event past it fails before it is held whole.
    void limitsTheEventsData()
    {
        // Five data lines of 200,000 bytes: 1,000,004 bytes pending with their separators.
        const auto primed = [] {
            ServerSentEventDecoder decoder;
            for (int i = 0; i < 5; ++i)
                decoder.append("data: " + QByteArray(200'000, 'a') + '\n');
            return decoder;
        };
        // What is left for one more line, including the line feed that will join it to the five
        // before.
        const qint64 room = ServerSentEventDecoder::defaultMaximumEventBytes - 1'000'004;

        ServerSentEventDecoder exact = primed();
        QCOMPARE(exact.pendingEventBytes(), 1'000'004);
        // The joining line feed takes one byte, so room - 1 value bytes fill the event exactly,
        // and no error may come.
        QVERIFY(!failureOf(exact, "data: " + QByteArray(room - 1, 'b')));
        // The carriage return that arrives now must not count as data, or the full event would go
        // over. value(0) gives an empty array if no payload came, so the size check fails instead
        // of reading past the list.
        QCOMPARE(exact.append("\r\n\r\n").value(0).size(), ServerSentEventDecoder::defaultMaximumEventBytes);

        ServerSentEventDecoder over = primed();
        // One byte more than above. It fails although the line feed has not arrived, because the
        // unfinished value is counted already.
        QCOMPARE(failureOf(over, "data: " + QByteArray(room, 'b')), Case::responseTooLarge);

        // A line that is not data holds no room in the event.
        ServerSentEventDecoder comment = primed();
        QVERIFY(!failureOf(comment, ": " + QByteArray(200'000, 'c') + "\nid: 7\n"));
        QCOMPARE(comment.pendingEventBytes(), 1'000'004);
    }

    // One transcript, one outcome, however the transport cut it: whole, byte by byte, in the
    // decoder's own slices, in slices of 30 to 65 KB and at random.
    void limitsTheEventWhateverTheSlicing_data()
    {
        QTest::addColumn<qint64>("eventBytes");
        QTest::addColumn<bool>("fits");
        QTest::newRow("just under the limit") << qint64(1'047'136) << true;
        QTest::newRow("at the limit") << ServerSentEventDecoder::defaultMaximumEventBytes << true;
        QTest::newRow("one byte over") << ServerSentEventDecoder::defaultMaximumEventBytes + 1 << false;
    }

    void limitsTheEventWhateverTheSlicing()
    {
        QFETCH(qint64, eventBytes);
        QFETCH(bool, fits);

        // One large event of five data lines (each within the line limit) between small ones.
        const qint64 line = (eventBytes - 4) / 5;
        // The last line takes the remainder of the division. For 1,047,136 bytes, four separators
        // leave 1,047,132: four lines of 209,426 and a last one of 209,428.
        const qint64 last = eventBytes - 4 - 4 * line;
        QByteArray transcript = "data: {\"a\":1}\r\n\r\n: ping\n\n";
        for (qint64 size : {line, line, line, line, last})
            transcript += "data: " + QByteArray(size, 'x') + "\n";
        transcript += "\n";
        for (int i = 0; i < 2000; ++i)
            transcript += "data: {\"b\":" + QByteArray::number(i) + "}\n\n";

        // Returns the payloads collected before a failure together with its error case, if there
        // was one. The chunks are views that don't own their bytes, so the transcript must stay
        // alive and unchanged while they are in use.
        const auto decode = [](const QList<QByteArrayView> &chunks) {
            ServerSentEventDecoder decoder;
            QList<QByteArray> payloads;
            try {
                for (QByteArrayView chunk : chunks)
                    payloads += decoder.append(chunk);
            } catch (const ProviderTransportError &error) {
                return std::pair(payloads, std::optional(error.errorCase()));
            }
            return std::pair(payloads, std::optional<Case>());
        };
        // With a single chunk a failing call returns nothing, so the payload list is empty
        // whenever an error is set.
        const auto whole = decode({transcript});
        QCOMPARE(whole.second.has_value(), !fits);
        if (fits) {
            // The event {"a":1}, the large event and 2,000 small ones; the comment adds none. The
            // large event is therefore at index 1.
            QCOMPARE(whole.first.size(), 2002);
            QCOMPARE(whole.first[1].size(), eventBytes);
        }
        const QList<std::pair<const char *, QList<QByteArrayView>>> slicings{
            {"byte by byte", test::slices(transcript, 1)},
            {"64 KiB", test::slices(transcript, 65'536)},
            {"30 to 65 KB, seed 1", test::randomSlices(transcript, 1, 30'000, 65'000)},
            {"30 to 65 KB, seed 2", test::randomSlices(transcript, 2, 30'000, 65'000)},
            {"1 byte to 1 MiB", test::randomSlices(transcript, 20240611, 1, 1'048'576)},
            {"1 to 97 bytes", test::randomSlices(transcript, 7, 1, 97)},
        };
        for (const auto &[name, chunks] : slicings) {
            // When the event fits, payloads and outcome must both match. When it doesn't, only the
            // error can be compared, since smaller chunks deliver {"a":1} before the failure and
            // the whole transcript does not.
            const auto sliced = decode(chunks);
            // Payloads an event completed before the failing chunk stay delivered.
            if (fits ? sliced != whole : sliced.second != whole.second)
                QFAIL(qPrintable(QStringLiteral("differs when cut %1").arg(QLatin1String(name))));
        }
    }

    // However the body is cut into chunks, the same payloads come out.
    void decodesIdenticallyAtEverySplitPoint()
    {
        const QByteArray stream = fixtureStream();
        ServerSentEventDecoder whole;
        const QList<QByteArray> expected = whole.append(stream);
        QCOMPARE(expected.size(), 22);
        QCOMPARE(expected.at(20), QByteArray("first line\nsecond line\n"));

        // Both ends are included, so the first or the second chunk is empty once; an empty chunk
        // must change nothing. The cuts in between fall inside characters, CRLF pairs and field
        // names.
        for (qsizetype split = 0; split <= stream.size(); ++split) {
            ServerSentEventDecoder decoder;
            const QList<QByteArray> payloads = decodeAll(decoder, {stream.first(split), stream.sliced(split)});
            if (payloads != expected)
                QFAIL(qPrintable(QStringLiteral("differs when split at byte %1").arg(split)));
        }
    }

    void decodesIdenticallyWhenRechunkedAtRandom()
    {
        const QByteArray stream = fixtureStream();
        ServerSentEventDecoder whole;
        const QList<QByteArray> expected = whole.append(stream);

        QRandomGenerator random(20240611); // fixed: a failure must be reproducible
        // The rounds draw from one generator, so each continues its sequence instead of repeating
        // the same cuts.
        for (int round = 0; round < 300; ++round) {
            QList<QByteArray> chunks;
            for (qsizetype at = 0; at < stream.size();) {
                // bounded() excludes its upper end, so chunks have 1 to 96 bytes; the last is cut
                // to what remains.
                const qsizetype size = qMin<qsizetype>(random.bounded(1, 97), stream.size() - at);
                chunks.append(stream.sliced(at, size));
                at += size;
            }
            ServerSentEventDecoder decoder;
            QCOMPARE(decodeAll(decoder, chunks), expected);
        }
    }

    // A transport may hand over megabytes at once after a stall; small events must not add up
    // to one oversized event.
    void acceptsChunksFarLargerThanTheEventLimit()
    {
        const QByteArray stream = fixtureStream();
        ServerSentEventDecoder reference;
        const QList<QByteArray> once = reference.append(stream);

        // The division rounds down, so the extra copy takes the size past three limits. With 100
        // bytes to pass and a stream of 30, 3 + 1 copies give 120.
        const int copies = int(3 * ServerSentEventDecoder::defaultMaximumEventBytes / stream.size()) + 1;
        const QByteArray big = stream.repeated(copies);
        QVERIFY(big.size() > 3 * ServerSentEventDecoder::defaultMaximumEventBytes);

        ServerSentEventDecoder decoder;
        const QList<QByteArray> payloads = decoder.append(big);
        QCOMPARE(payloads.size(), once.size() * copies);
        // Compares copy by copy, so that payloads lost or moved at a seam between two copies show
        // up.
        for (int copy = 0; copy < copies; ++copy)
            QCOMPARE(payloads.mid(copy * once.size(), once.size()), once);
    }
};

// Needs no application object: the decoder is called directly, with no event loop or sockets.
QTEST_APPLESS_MAIN(tst_ServerSentEventDecoder)
#include "tst_ServerSentEventDecoder.moc"
