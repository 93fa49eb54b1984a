/*
 * Runs the Ollama Cloud chat backend over TLS against a loopback server with scripted replies,
 * then compares the request it sent, the events it streamed and the error it ended with. A test
 * usually builds its own OllamaCloudStandIn, registers a reply for the chat path and lets
 * ollama.chat collect the stream into a StreamOutcome, whose events are flattened to strings such
 * as "token:Hi" or "usage:9/4/13". The reply has to be registered before the chat starts, because
 * the request goes out at once. Tests that expect no traffic register nothing and check that the
 * server saw no connection.
 */
#include "OllamaCloudStandIn.h"

#include "CompressedBodies.h"
#include "ProviderStreams.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Case = ProviderError::Case;

// Its two messages appear word for word in the request body that sendsOllamasChatRequest expects,
// so a change here has to be made there too.
const QList<ChatMessage> greeting{ChatMessage(ChatMessage::Role::system, u"Be brief."_s),
                                  ChatMessage(ChatMessage::Role::user, u"Hi"_s)};

// Gives one list element per object, without a line end: ndjsonReply appends that, which lets the
// same rows run with LF and with CRLF.
QList<QByteArray> lines(std::initializer_list<const char *> objects)
{
    QList<QByteArray> out;
    for (const char *object : objects)
        out.append(j(object));
    return out;
}

} // namespace

// Qt Test runs a slot that has a sibling ending in _data once per row of that sibling, so a new
// failure or stream shape usually needs a new row and no new slot.
class tst_OllamaCloudChat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Pins the whole request for a chat with a system message, a tool and thinking switched on.
    // The reply is a lone done line, the least that ends a stream cleanly, since the request is
    // what matters here.
    void sendsOllamasChatRequest()
    {
        OllamaCloudStandIn ollama;
        ollama.server.on("POST", u"/api/chat"_s, ndjsonReply(lines({"{'done':true}"})));
        GenerationContext context;
        context.extendedThinkingRequested = true;
        QVERIFY(ollama.chat(greeting, {timeTool()}, ToolChoice::automatic(), context).endedCleanly());

        const ReceivedRequest request = ollama.server.lastRequest();
        QCOMPARE(request.requestLine(), QByteArray("POST /api/chat HTTP/1.1"));
        QVERIFY(request.header("Authorization") == "Bearer " + ollamaKey.toUtf8());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // Compared as bytes, so the order of the members counts as well as their values. "think"
        // follows extendedThinkingRequested, and the automatic tool choice adds no member of its
        // own.
        QCOMPARE(request.body, j("{'model':'gpt-oss:120b','messages':[{'role':'system','content':'Be brief.'},{'role'"
                                 ":'user','content':'Hi'}],'stream':true,'think':true,'tools':[{'type':'function',"
                                 "'function':{'name':'get_time','description':'Current time','parameters':{'type':"
                                 "'object'}}}]}"));
    }

    // Every row is also read with the body cut into pieces of 1, 2, 3 and 7 bytes, through
    // line ends and multi-byte characters, and with CRLF line ends: the events never change.
    void streamsEvents_data()
    {
        QTest::addColumn<QList<QByteArray>>("reply");
        QTest::addColumn<QStringList>("events");

        // Usage reads prompt/reply/total: 9 and 4 give 13, and total_duration gives no event. The
        // accented letter takes two bytes and the emoji four, so small cuts fall inside both.
        QTest::newRow("thinking, text, usage")
            << lines({"{'model':'gpt-oss:120b','created_at':'2025-08-05T12:00:00.1Z','message':{'role':'assistant',"
                      "'content':'','thinking':'Greet back.'},'done':false}",
                      "{'message':{'role':'assistant','thinking':'Briefly.','content':'H\xC3\xA9llo \xF0\x9F\x98\x80'},"
                      "'done':false}",
                      "{'message':{'role':'assistant','content':'!'},'done':true,'done_reason':'stop','total_"
                      "duration':5,'prompt_eval_count':9,'eval_count':4}"})
            << QStringList{
                   u"thinking:Greet back."_s, u"thinking:Briefly."_s, u"token:H\u00e9llo \U0001F600"_s, u"token:!"_s,
                   u"usage:9/4/13"_s,         u"completed"_s};
        // The first line has no "done" member at all, which counts as not finished. Without either
        // count there is no usage event, not one of zeros.
        QTest::newRow("empty texts give nothing")
            << lines({"{'message':{'role':'assistant','content':'','thinking':''}}", "{'message':{},'done':true}"})
            << QStringList{u"completed"_s};
        // A single count is enough for a usage event; the absent one reads as 0, so the total here
        // is 0 + 4 = 4.
        QTest::newRow("only the eval count")
            << lines({"{'done':true,'eval_count':4}"}) << QStringList{u"usage:0/4/4"_s, u"completed"_s};
        QTest::newRow("only the prompt count")
            << lines({"{'done':true,'prompt_eval_count':9}"}) << QStringList{u"usage:9/0/9"_s, u"completed"_s};
        // Calls without an id are named by their place in the whole reply, so the first call of
        // each line does not share one name.
        QTest::newRow("tool calls") << lines(
            {"{'message':{'role':'assistant','content':'','tool_calls':[{'function':{'name':'get_time',"
             "'arguments':{'zone':'UTC'}}}]}}",
             "{'message':{'tool_calls':[{'function':{'name':'calculate','arguments':'{\\'expression\\':"
             "\\'1+1\\'}'}},{'id':'call_7','function':{'name':'get_time','arguments':{}}}]}}",
             "{'done':true}"})
                                    << QStringList{u"delta:0|-|get_time|{\"zone\":\"UTC\"}"_s,
                                                   u"call:tool-call-0|get_time|{\"zone\":\"UTC\"}"_s,
                                                   u"delta:1|-|calculate|\"{\\\"expression\\\":\\\"1+1\\\"}\""_s,
                                                   u"call:tool-call-1|calculate|\"{\\\"expression\\\":\\\"1+1\\\"}\""_s,
                                                   u"delta:2|call_7|get_time|{}"_s,
                                                   u"call:call_7|get_time|{}"_s,
                                                   u"completed"_s};
        // Nothing after the last line is read, however the body was cut.
        QTest::newRow("lines after done")
            << (lines({"{'message':{'content':'a'},'done':true}"}) + QList<QByteArray>{"not json"})
            << QStringList{u"token:a"_s, u"completed"_s};
    }

    // Five cuts times two line ends make ten replies for a row, and all ten have to give the same
    // events. A cut of 0 sends one chunk per line; the others ignore where lines end.
    void streamsEvents()
    {
        QFETCH(QList<QByteArray>, reply);
        QFETCH(QStringList, events);
        for (const qsizetype cut : {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7)}) {
            for (const QByteArray &lineEnd : {QByteArray("\n"), QByteArray("\r\n")}) {
                OllamaCloudStandIn ollama;
                ollama.server.on("POST", u"/api/chat"_s, ndjsonReply(reply, cut, lineEnd));
                const StreamOutcome outcome = ollama.chat(greeting, {timeTool()});
                QVERIFY2(outcome.endedCleanly(), qPrintable(u"cut every %1 bytes"_s.arg(cut)));
                QCOMPARE(outcome.events, events);
            }
        }
    }

    // A byte-order mark before the first line, and a last line without its line feed at a
    // clean end of the body, are read, however the body was cut.
    void readsAByteOrderMarkAndALastLineWithoutLineFeed()
    {
        // The mark is three bytes long: cuts of 1 and 2 split it, a cut of 5 delivers it with the
        // first two bytes of the line, and body.size() sends everything in one piece. The line
        // feed stands between the two objects, so the done line has none.
        const QByteArray body = "\xEF\xBB\xBF" + j("{'message':{'content':'Hi'}}\n{'done':true}");
        for (const qsizetype cut : {qsizetype(1), qsizetype(2), qsizetype(5), body.size()}) {
            OllamaCloudStandIn ollama;
            ollama.server.on("POST", u"/api/chat"_s, cutReply(body, cut, "application/x-ndjson"));
            const StreamOutcome outcome = ollama.chat(greeting);
            QVERIFY2(outcome.endedCleanly(), qPrintable(u"cut every %1 bytes"_s.arg(cut)));
            QCOMPARE(outcome.events, (QStringList{u"token:Hi"_s, u"completed"_s}));
        }
    }

    // What a reply delivered before it failed stays delivered; no `completed` follows.
    void failsTheReply_data()
    {
        QTest::addColumn<LoopbackReply>("reply");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<Case>("expected");

        // Opens many of the rows below, so that they also show that text delivered before the
        // failure is kept.
        const QByteArray hello = j("{'message':{'content':'Hi'}}");
        // The error wins over the "done" beside it: the reply fails although the same line says it
        // is finished.
        QTest::newRow("an error line") << ndjsonReply({hello, j("{'error':'model overloaded','done':true}")})
                                       << QStringList{u"token:Hi"_s} << Case::providerMessage;
        // The presence of the member decides, not its text. The content on the same line is not
        // delivered either.
        QTest::newRow("an empty error") << ndjsonReply({j("{'error':'','message':{'content':'x'}}")}) << QStringList{}
                                        << Case::providerMessage;
        // The HTTP body ends properly here, yet a reply without a done line counts as incomplete
        // and not as a success.
        QTest::newRow("the body ends without done")
            << ndjsonReply({hello}) << QStringList{u"token:Hi"_s} << Case::malformedResponse;
        // The line end is passed as empty and the one line feed sits inside the part, so the tail
        // has none. That tail is no complete JSON, so it adds no event; in the next row it is
        // complete, so "!" is delivered before the missing done fails the reply.
        QTest::newRow("the last line is cut off") << ndjsonReply({hello + "\n" + j("{'done':tr")}, 0, "")
                                                  << QStringList{u"token:Hi"_s} << Case::malformedResponse;
        QTest::newRow("a last line without line feed that is not done")
            << ndjsonReply({hello + "\n" + j("{'message':{'content':'!'}}")}, 0, "")
            << QStringList{u"token:Hi"_s, u"token:!"_s} << Case::malformedResponse;
        // The first line takes 29 bytes with its line feed and 35 with its chunk framing, so a
        // drop after 40 falls inside the second chunk. A chunked body broken off like this is a
        // network failure, unlike a body that ends in good order without done.
        QTest::newRow("the connection drops")
            << ndjsonReply({hello, j("{'message':{'content':'there'}}")}).dropAfter(40) << QStringList{u"token:Hi"_s}
            << Case::network;
        // The filler alone is 262,144 bytes, exactly 256 KiB, so the JSON around it takes the line
        // over the limit. It arrives in pieces of 4096 bytes, so no single piece is too large by
        // itself.
        QTest::newRow("a line over 256 KiB")
            << ndjsonReply({hello, j("{'message':{'content':'") + QByteArray(262'144, 'x') + j("'}}")}, 4096)
            << QStringList{u"token:Hi"_s} << Case::malformedResponse;
        // Valid JSON but neither an object nor an array, which already fails as malformed; the
        // array further down gets past that point and fails in decoding, with another case.
        QTest::newRow("a number") << ndjsonReply({hello, "42"}) << QStringList{u"token:Hi"_s}
                                  << Case::malformedResponse;
        // 0xC3 opens a two-byte sequence, but the parenthesis after it is no continuation byte.
        QTest::newRow("invalid UTF-8") << ndjsonReply({j("{'message':{'content':'\xC3('}}")}) << QStringList{}
                                       << Case::malformedResponse;
        // A line that frames but is no reply line does not decode.
        QTest::newRow("an array") << ndjsonReply({hello, "[]"}) << QStringList{u"token:Hi"_s} << Case::network;
        // Arguments are required even when a tool takes none: an empty object is accepted, as the
        // tool call row of streamsEvents shows, but a missing member fails and gives no delta
        // event.
        QTest::newRow("a call without arguments")
            << ndjsonReply({j("{'message':{'tool_calls':[{'function':{'name':'f'}}]}}")}) << QStringList{}
            << Case::network;
        // From here on the reply is refused by its HTTP status, which picks the case before any
        // event is streamed.
        QTest::newRow("a refused key") << LoopbackReply::json(401, j("{'error':'unauthorized'}")) << QStringList{}
                                       << Case::authentication;
        QTest::newRow("an unknown model") << LoopbackReply::json(404, j("{'error':'model \\'x\\' not found'}"))
                                          << QStringList{} << Case::invalidRequest;
        QTest::newRow("too many requests") << LoopbackReply::json(429, "{}") << QStringList{} << Case::rateLimit;
        QTest::newRow("a server failure") << LoopbackReply::json(503, "{}") << QStringList{} << Case::unavailable;
    }

    // The events are compared as well as the error, so a row also fails if something is delivered
    // that should have been held back, or a "completed" slips in.
    void failsTheReply()
    {
        QFETCH(LoopbackReply, reply);
        QFETCH(QStringList, events);
        QFETCH(Case, expected);
        OllamaCloudStandIn ollama;
        ollama.server.on("POST", u"/api/chat"_s, reply);
        const StreamOutcome outcome = ollama.chat(greeting);
        QCOMPARE(outcome.events, events);
        // QCOMPARE leaves the slot on a mismatch, so providerError is dereferenced below only once
        // the expected case was found.
        QCOMPARE(outcome.errorCase(), std::optional(expected));
        QCOMPARE(outcome.providerError->provider(), ProviderID::ollamaCloud);
    }

    // The service's text reaches the user, never the key inside it.
    void anErrorLineNeverShowsTheKey()
    {
        OllamaCloudStandIn ollama;
        ollama.server.on("POST", u"/api/chat"_s,
                         ndjsonReply({"{\"error\":\"invalid key " + ollamaKey.toUtf8() + " for this model\"}"}));
        const StreamOutcome outcome = ollama.chat(greeting);
        // Compares the whole error, so the words around the key have to survive and just the key
        // itself gives way to the redaction mark.
        QCOMPARE(outcome.providerError,
                 std::optional(ProviderError::providerMessage(
                     ProviderID::ollamaCloud, RedactedProviderMessage(u"invalid key <redacted> for this model"_s))));
        QVERIFY(!outcome.providerError->message().contains(ollamaKey));
    }

    // Once a compressed body is inflated, or after a stall, the transport hands over more than
    // the framer's held-bytes limit at once; a reply of short lines still reads in full.
    void readsABurstLargerThanTheFramersBuffer()
    {
        QByteArray body;
        const QByteArray line = j("{'message':{'role':'assistant','content':'word '},'done':false}\n");
        // The line is 64 bytes long, so 2,097,152 / 64 gives 32,768 lines, 2 MiB in all. Being the
        // same line over and over, they compress to very little and inflate in a burst.
        const int count = 2 * 1'048'576 / int(line.size());
        body += line.repeated(count);
        body += j("{'done':true,'eval_count':1}\n");
        OllamaCloudStandIn ollama;
        ollama.server.on("POST", u"/api/chat"_s,
                         LoopbackReply(200)
                             .header("Content-Type", "application/x-ndjson")
                             .header("Content-Encoding", "gzip")
                             .body(gzipped(body)));
        const StreamOutcome outcome = ollama.chat(greeting);
        QVERIFY(outcome.endedCleanly());
        // Tokens that waited for the reader may arrive joined; the text is what counts.
        QString text;
        QStringList others;
        for (const QString &event : outcome.events) {
            if (event.startsWith(u"token:"))
                text += event.mid(6);
            else
                others.append(event);
        }
        QCOMPARE(text, u"word "_s.repeated(count));
        // The two are the usage event, from eval_count on the last line, and "completed".
        QCOMPARE(others.size(), 2);
        QCOMPARE(others.last(), u"completed"_s);
    }

    // A stored call that cannot be sent fails the turn before anything goes out.
    void refusesAHistoryItCannotSend_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<Case>("expected");
        // Empty text is no JSON at all, while "[]" in the next row is valid JSON but no object;
        // the two fail with different cases.
        QTest::newRow("empty arguments") << QString() << Case::network;
        QTest::newRow("an array") << u"[]"_s << Case::malformedResponse;
    }

    void refusesAHistoryItCannotSend()
    {
        QFETCH(QString, arguments);
        QFETCH(Case, expected);
        // An assistant message with a stored tool call, placed after the greeting as if it came
        // from an earlier turn. Only its arguments vary between rows.
        ChatMessage call(ChatMessage::Role::assistant, QString());
        call.toolCalls = {ToolCall{u"call_1"_s, u"get_time"_s, arguments, std::nullopt}};
        OllamaCloudStandIn ollama;
        const StreamOutcome outcome = ollama.chat(greeting + QList<ChatMessage>{call});
        QCOMPARE(outcome.errorCase(), std::optional(expected));
        // No connection at all shows that the history is checked while the request is built,
        // before the transport is used.
        QCOMPARE(ollama.server.connectionCount(), 0);
    }

    void needsAKey()
    {
        OllamaCloudStandIn ollama;
        *ollama.storedKey = std::nullopt;
        QCOMPARE(ollama.chat(greeting).providerError,
                 std::optional(ProviderError::authentication(ProviderID::ollamaCloud)));
        QCOMPARE(ollama.server.connectionCount(), 0);
    }

    // A stop ends the stream quietly and closes the connection.
    void stopsQuietly()
    {
        OllamaCloudStandIn ollama;
        // The first line is 28 bytes with its line feed and 34 with its chunk framing, so a stall
        // after 35 lets "a" through whole and holds "b" back. The reply stays open until the
        // client closes it.
        ollama.server.on("POST", u"/api/chat"_s,
                         ndjsonReply(lines({"{'message':{'content':'a'}}", "{'message':{'content':'b'}}"}))
                             .stallAfter(35)); // the first chunk, framing included
        CancellationSource stop;
        GenerationContext context;
        context.cancellation = stop.token();
        auto stream = ollama.backend->stream(greeting, u"gpt-oss:120b"_s, context);
        // Waiting for the first event makes sure that the reply is under way; an earlier stop
        // would test a request that had not yet answered.
        const auto first = test::await(nextEvent(&stream));
        QVERIFY(first);
        QCOMPARE(describe(*first), u"token:a"_s);

        stop.cancel();
        // Being stopped counts as a clean end: no error, no further token and no "completed".
        const StreamOutcome rest = test::await(collect(std::move(stream)));
        QVERIFY(rest.endedCleanly());
        QVERIFY(rest.events.isEmpty());
        QVERIFY(ollama.server.waitForClientClose(0));
    }

    // Here the stream itself is cancelled, not a token, and only after its last event was read.
    // The next read has to give the end of the stream and no cancellation error.
    void aStopAfterCompletedIsNoFailure()
    {
        OllamaCloudStandIn ollama;
        ollama.server.on("POST", u"/api/chat"_s, ndjsonReply(lines({"{'message':{'content':'a'},'done':true}"})));
        auto stream = ollama.backend->stream(greeting, u"gpt-oss:120b"_s, {});
        QStringList events;
        // The empty check has to come first, since last() must not be called on an empty list. If
        // the stream ends early, the QVERIFY inside leaves the slot instead of looping on.
        while (events.isEmpty() || events.last() != u"completed"_s) {
            const auto event = test::await(nextEvent(&stream));
            QVERIFY(event);
            events.append(describe(*event));
        }
        stream.cancel();
        QVERIFY(!test::await(nextEvent(&stream)));
        QCOMPARE(events, (QStringList{u"token:a"_s, u"completed"_s}));
    }
};

// The class with Q_OBJECT lives in this source file, so the moc output is included after it;
// without that include the test would not link.
QTEST_GUILESS_MAIN(tst_OllamaCloudChat)
#include "tst_OllamaCloudChat.moc"
