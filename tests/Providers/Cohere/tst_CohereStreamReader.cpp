/*
 * Feeds hand-written event streams to CohereStreamReader without a network and compares the
 * events, written as text lines, and the error at the end. Bodies go through readChunks(), which
 * makes a new reader for each run, so held text, open tool calls and collected links do not pass
 * from one case to the next. The fixtures and the event lists above the class belong in pairs: a
 * change to one needs the same change in the other. The tests cover good replies at different
 * chunk cuts, citations, usage counts, malformed bodies and failures reported by the service.
 */
#include "CohereAdapter.h"
#include "CohereStreamReader.h"
#include "ProviderStreams.h"
#include "ProviderTransportError.h"
#include "ReadNativeStream.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using TransportCase = ProviderTransportError::Case;

// No request is made with this key. The reader gets it so that it can take it out of messages,
// which inStreamFailures() checks.
const QString readerKey = u"co-reader-KEY-42"_s;

// "event: <type>" and "data: <json>", as the service frames its events; JSON as for j().
QByteArray ev(const char *type, const char *json)
{
    // The event name and the JSON's "type" are set separately, and the reader goes by "type":
    // structuralFaults() names its events "x" and they are still read by type, and usage() sends
    // no event line at all.
    return QByteArray("event: ") + type + "\ndata: " + j(json) + "\n\n";
}

// The default delta has no usage, so it ends a reply with `completed` and no usage line before it.
QByteArray end(const char *delta = "{'finish_reason':'COMPLETE'}")
{
    return "event: message-end\ndata: {\"type\":\"message-end\",\"delta\":" + j(delta) + "}\n\n";
}

// The views do not own their bytes, so the caller's data must live until this returns.
// firstDifferentCut() is given this function to read the same body again in other pieces.
ReadOutcome readChunks(const QList<QByteArrayView> &chunks)
{
    CohereStreamReader reader(readerKey);
    return readStream(reader, chunks);
}

ReadOutcome read(const QByteArray &body)
{
    return readChunks({body});
}

// A reply as the service streams it: the empty message, a text block whose start carries
// text of its own, deltas with multi-byte text and a surrogate pair split across two of
// them, usage with both counts.
QByteArray textFixture()
{
    // Several parts must leave no trace: the text inside content-start, the empty delta, the
    // unknown "debug" type and the billed units beside "tokens".
    return ev("message-start", "{'id':'29f1','type':'message-start','delta':{'message':{'role':'assistant','content':"
                               "[],'tool_plan':'','tool_calls':[],'citations':[]}}}")
           + ev("content-start",
                "{'type':'content-start','index':0,'delta':{'message':{'content':{'type':'text','text':'Not this'}}}}")
           + ev("content-delta", "{'type':'content-delta','index':0,'delta':{'message':{'content':{'text':'Hel'}}}}")
           + ev("content-delta", "{'type':'content-delta','index':0,'delta':{'message':{'content':{'text':''}}}}")
           + "event: content-delta\ndata: {\"type\":\"content-delta\",\"index\":0,\"delta\":{\"message\":{\"content\":"
             "{\"text\":\"lo w\xc3\xb6rld \\ud83d\"}}}}\n\n"
           + ev(
               "content-delta",
               "{'type':'content-delta','index':0,'delta':{'message':{'content':{'text':'\\ude00!'}},'logprobs':null}}")
           + ev("content-end", "{'type':'content-end','index':0}") + ev("ping", "{'type':'debug','index':3}")
           + end("{'finish_reason':'COMPLETE','usage':{'billed_units':{'input_tokens':5,'output_tokens':9},'tokens':{"
                 "'input_tokens':12,'output_tokens':30}}}");
}

// The third delta ends in half an emoji, so its token stops at the space and the held half joins
// the next delta as "😀!". Usage is 12 + 30 = 42 and comes before `completed`.
const QStringList textEvents{u"token:Hel"_s, u"token:lo wörld "_s, u"token:😀!"_s, u"usage:12/30/42"_s, u"completed"_s};

// A tool plan, one call streamed in three fragments, and one sent under "tool_call" without
// id or arguments.
QByteArray toolFixture()
{
    // The second call has an empty "tool_calls" array beside its "tool_call" object, and the array
    // must not hide the object. That call gets no tool-call-end, so the end of the message has to
    // finish it. A plan delta without "delta" adds nothing.
    return ev("message-start", "{'type':'message-start','delta':{'message':{'role':'assistant'}}}")
           + ev("tool-plan-delta", "{'type':'tool-plan-delta','delta':{'message':{'tool_plan':'I will check '}}}")
           + ev("tool-plan-delta", "{'type':'tool-plan-delta','delta':{'message':{'tool_plan':'the time.'}}}")
           + ev("tool-plan-delta", "{'type':'tool-plan-delta'}")
           + ev("tool-call-start", "{'type':'tool-call-start','index':0,'delta':{'message':{'tool_calls':{'id':'c1',"
                                   "'type':'function','function':{'name':'get_time','arguments':''}}}}}")
           + ev("tool-call-delta", "{'type':'tool-call-delta','index':0,'delta':{'message':{'tool_calls':{'function':{"
                                   "'arguments':'{\\'tz\\':'}}}}}")
           + ev("tool-call-delta", "{'type':'tool-call-delta','index':0,'delta':{'message':{'tool_calls':{'function':{"
                                   "'arguments':'\\'UTC\\'}'}}}}}")
           + ev("tool-call-end", "{'type':'tool-call-end','index':0}")
           + ev("tool-call-start", "{'type':'tool-call-start','index':1,'delta':{'message':{'tool_calls':[],"
                                   "'tool_call':{'function':{'name':'get_weather'}}}}}")
           + end("{'finish_reason':'TOOL_CALL'}");
}

// In a delta line "-" marks a missing part, and nothing after the last bar means empty arguments
// were sent. The finished calls come at the end of the message, not at tool-call-end: c1 is listed
// after the delta of call 1. The call sent without id and arguments gets "tool-call-1" and "{}".
// Single quotes stand for double ones, which fixtures_data() puts back.
const QStringList toolEvents{
    u"thinking:I will check "_s,
    u"thinking:the time."_s,
    u"delta:0|c1|get_time|"_s,
    u"delta:0|-|-|{'tz':"_s,
    u"delta:0|-|-|'UTC'}"_s,
    u"delta:1|-|get_weather|-"_s,
    u"call:c1|get_time|{'tz':'UTC'}"_s,
    u"call:tool-call-1|get_weather|{}"_s,
    u"completed"_s,
};

// Citations: a repeated link, a link nested two objects deep, a source without any link,
// a later event repeating a link, one without sources.
QByteArray citationFixture()
{
    // The first event has four sources but two distinct links: the second source repeats the first
    // one's link under another title, the third has its link inside tool_output.result, and the
    // empty "url" of the fourth does not count as a link.
    return ev("citation-start",
              "{'type':'citation-start','index':0,'delta':{'message':{'citations':{'start':0,'end':5,'text':'Paris',"
              "'sources':[{'type':'document','id':'d1','document':{'title':'Paris','url':'https://a.example/paris'}},"
              "{'type':'document','document':{'url':'https://a.example/paris','title':'Again'}},{'type':'tool','id':"
              "'t1','tool_output':{'result':{'name':'Nested','url':'https://b.example/deep'}}},{'type':'tool',"
              "'tool_output':{'text':'no link here','url':''}}]}}}}")
           + ev("citation-end", "{'type':'citation-end','index':0}")
           + ev("citation-start", "{'type':'citation-start','index':1,'delta':{'message':{'citations':{'sources':[{"
                                  "'document':{'url':'https://b.example/deep'}}]}}}}")
           + ev("citation-start", "{'type':'citation-start','index':2,'delta':{'message':{'citations':{}}}}")
           + end("{'usage':{'billed_units':{'input_tokens':3,'output_tokens':4}}}");
}

// Lists the citations first, then one "result=" part for each search result, so both links appear
// twice in the line.
const QString grounded =
    u"grounding:https://a.example/paris,https://b.example/deep,result=https://a.example/paris,result=https://"
    "b.example/deep"_s;

// Each citation-start gives a grounding with all links so far, not just its own. The second event
// repeats a known link and the third has no sources, so the line stays the same. Usage falls back
// to the billed units, 3 + 4 = 7.
const QStringList citationEvents{grounded, grounded, grounded, u"usage:3/4/7"_s, u"completed"_s};

} // namespace

class tst_CohereStreamReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fixtures_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");
        QStringList tools = toolEvents;
        // The expected lines are written with single quotes, but the arguments in the stream hold
        // real JSON quotes.
        for (QString &line : tools)
            line.replace(u'\'', u'"');
        QTest::newRow("text and usage") << textFixture() << textEvents;
        QTest::newRow("tool plan and calls") << toolFixture() << tools;
        QTest::newRow("citations") << citationFixture() << citationEvents;
        // The line that starts with a colon is a comment and gives no event. end() uses plain LF,
        // so both kinds of line end occur in one body.
        QTest::newRow("CRLF line ends and comments")
            << ": keep-alive\r\n\r\nevent: content-delta\r\ndata: {\"type\":\"content-delta\",\"delta\":{\"message\":"
               "{\"content\":{\"text\":\"x\"}}}}\r\n\r\n"
                   + end()
            << QStringList{u"token:x"_s, u"completed"_s};
        // A message start may lack its delta or hold a null message, whereas structuralFaults()
        // expects a content delta without "delta" to fail.
        QTest::newRow("a message start without delta")
            << ev("message-start", "{'type':'message-start','delta':{'message':null}}")
                   + ev("message-start", "{'type':'message-start'}") + end()
            << QStringList{u"completed"_s};
        // The "a" goes out at once and the half emoji is held. As no other half follows, the end
        // of the message releases it as a replacement character, in a token of its own before
        // `completed`.
        QTest::newRow("a surrogate still held at the end")
            << ev("content-delta", "{'type':'content-delta','delta':{'message':{'content':{'text':'a\\ud83d'}}}}")
                   + end()
            << QStringList{u"token:a"_s, u"token:\uFFFD"_s, u"completed"_s};
    }

    // Chunk boundaries change nothing: inside "data:", inside CRLF, inside a UTF-8 sequence.
    void fixtures()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        // The whole body is checked first, so that the comparison below starts from a result known
        // to be right. A failure in this part concerns reading, one in the last line concerns what
        // is kept between chunks.
        const ReadOutcome whole = read(body);
        QCOMPARE(whole.events, expected);
        QCOMPARE(whole.transportError, std::nullopt);
        QCOMPARE(whole.providerError, std::nullopt);
        QVERIFY(whole.done);

        // An empty string means that no cut gave a different result.
        QCOMPARE(firstDifferentCut(readChunks, body), QString());
    }

    // Titles come from "title", else "name", found as deep as the link.
    void citationTitles()
    {
        const ReadOutcome outcome = read(citationFixture());
        // The last grounding holds all links of the reply, as each one repeats those before it.
        const QList<GroundingMetadata::SearchResult> results = outcome.groundings.last().searchResults();
        QCOMPARE(results.size(), 2);
        // The same link came again with the title "Again"; the first title stays.
        QCOMPARE(results[0].title, std::optional(u"Paris"_s));
        // This source has no "title", and the "name" used instead stands in the same nested object
        // as its link.
        QCOMPARE(results[1].title, std::optional(u"Nested"_s));
        QCOMPARE(results[1].date, std::nullopt);
    }

    // Grounding keeps the first 32 links of the reply: later ones, repeated or new, change
    // nothing, and a source without a link does not take a place.
    void citationsStopAt32()
    {
        QByteArray body;
        // Each event has a source without a link before the one with a link. If the first kind
        // took a place, 32 places would be full after 16 events.
        for (int i = 0; i < 40; ++i) {
            body += "event: citation-start\ndata: {\"type\":\"citation-start\",\"delta\":{\"message\":{\"citations\":"
                    "{\"sources\":[{\"id\":\"x\"},{\"document\":{\"url\":\"https://c.example/"
                    + QByteArray::number(i) + "\"}}]}}}}\n\n";
        }
        const ReadOutcome outcome = read(body + end());
        // Events past the limit still give a grounding, with unchanged content.
        QCOMPARE(outcome.groundings.size(), 40);
        // Index 30 is the grounding after 31 events and so has 31 links; the next one reaches 32.
        QCOMPARE(outcome.groundings[30].citations().size(), 31);
        QCOMPARE(outcome.groundings[31].citations().size(), 32);
        QCOMPARE(outcome.groundings.last(), outcome.groundings[31]);
        // Links are numbered from 0, so number 31 is the 32nd and last one kept, and those
        // numbered 32 to 39 are left out.
        QCOMPARE(outcome.groundings.last().citations().last(), u"https://c.example/31"_s);
    }

    void usage_data()
    {
        QTest::addColumn<QByteArray>("delta");
        // Raw JSON for a "usage" placed beside "delta" instead of inside it; empty leaves the key
        // out.
        QTest::addColumn<QByteArray>("topLevel");
        QTest::addColumn<QString>("expected"); // empty: no usage event
        QTest::newRow("tokens win") << j("{'usage':{'tokens':{'input_tokens':12,'output_tokens':30},'billed_units':{"
                                         "'input_tokens':1,'output_tokens':1}}}")
                                    << QByteArray() << u"usage:12/30/42"_s;
        QTest::newRow("billed units alone")
            << j("{'usage':{'billed_units':{'input_tokens':2,'output_tokens':3}}}") << QByteArray() << u"usage:2/3/5"_s;
        // The missing output count becomes 0 and is not filled in with the 9 from the billed
        // units: one object is chosen and the two are not mixed.
        QTest::newRow("tokens missing a count")
            << j("{'usage':{'tokens':{'input_tokens':7},'billed_units':{'input_tokens':1,'output_tokens':9}}}")
            << QByteArray() << u"usage:7/0/7"_s;
        // An empty usage object still gives an event with zeros, unlike the last row, where no
        // usage was sent and no event comes.
        QTest::newRow("neither count object") << j("{'usage':{}}") << QByteArray() << u"usage:0/0/0"_s;
        // The total is built from the corrected counts: 0 + 6 = 6, not -4 + 6 = 2.
        QTest::newRow("negatives count as 0")
            << j("{'usage':{'tokens':{'input_tokens':-4,'output_tokens':6}}}") << QByteArray() << u"usage:0/6/6"_s;
        // The input count is the largest signed 64-bit value, so adding 5 would overflow; the
        // total stays at that value.
        QTest::newRow("the total saturates")
            << j("{'usage':{'tokens':{'input_tokens':9223372036854775807,'output_tokens':5}}}") << QByteArray()
            << u"usage:9223372036854775807/5/9223372036854775807"_s;
        // The finish reason MAX_TOKENS ends the reply as completed, with no error.
        QTest::newRow("the top level when the delta has none")
            << j("{'finish_reason':'MAX_TOKENS'}") << j("{'tokens':{'input_tokens':1,'output_tokens':2}}")
            << u"usage:1/2/3"_s;
        // The top-level object is ignored as a whole once the delta has usage, so the missing
        // output count is 0.
        QTest::newRow("the delta's before the top level")
            << j("{'usage':{'tokens':{'input_tokens':5}}}") << j("{'tokens':{'input_tokens':1}}") << u"usage:5/0/5"_s;
        QTest::newRow("no usage anywhere") << j("{'finish_reason':'COMPLETE'}") << QByteArray() << QString();
    }

    void usage()
    {
        QFETCH(QByteArray, delta);
        QFETCH(QByteArray, topLevel);
        QFETCH(QString, expected);
        // The closing brace is added in the read() call below, so that the optional top-level
        // usage can still be put in.
        QByteArray payload = "{\"type\":\"message-end\",\"delta\":" + delta;
        if (!topLevel.isEmpty())
            payload += ",\"usage\":" + topLevel;
        const ReadOutcome outcome = read("data: " + payload + "}\n\n");
        QStringList events{u"completed"_s};
        if (!expected.isEmpty())
            events.prepend(expected);
        QCOMPARE(outcome.events, events);
    }

    void structuralFaults_data()
    {
        QTest::addColumn<QByteArray>("body");
        // The number of events that must come out before the fault: 1 where a good text delta
        // leads the body, 0 where the faulty event comes first.
        QTest::addColumn<int>("delivered");
        const QByteArray text =
            ev("content-delta", "{'type':'content-delta','index':0,'delta':{'message':{'content':{'text':'x'}}}}");
        // The body stops without a message-end, which counts as a fault even though all its events
        // are well formed.
        QTest::newRow("no message end") << text + ev("content-end", "{'type':'content-end'}") << 1;
        QTest::newRow("not JSON") << text + "data: {\"type\":\n\n" + end() << 1;
        QTest::newRow("no type") << text + ev("x", "{'index':0}") + end() << 1;
        QTest::newRow("type null") << text + ev("x", "{'type':null}") + end() << 1;
        QTest::newRow("type not a text") << text + ev("x", "{'type':3}") + end() << 1;
        // The index is checked although a content-end gives no event of its own.
        QTest::newRow("index not an integer") << text + ev("x", "{'type':'content-end','index':'0'}") + end() << 1;
        QTest::newRow("text not a text")
            << text + ev("x", "{'type':'content-delta','delta':{'message':{'content':{'text':1}}}}") + end() << 1;
        QTest::newRow("content neither object nor array")
            << text + ev("x", "{'type':'message-start','delta':{'message':{'content':'x'}}}") + end() << 1;
        QTest::newRow("content delta with an array")
            << text + ev("x", "{'type':'content-delta','delta':{'message':{'content':[{'text':'y'}]}}}") + end() << 1;
        QTest::newRow("content start without content")
            << text + ev("x", "{'type':'content-start','delta':{'message':{}}}") + end() << 1;
        QTest::newRow("content delta without delta") << text + ev("x", "{'type':'content-delta'}") + end() << 1;
        // "content" and "tool_calls" must be arrays in a message start. The deltas want a single
        // object, so the array row above is the opposite fault.
        QTest::newRow("message start with one content object")
            << ev("x", "{'type':'message-start','delta':{'message':{'content':{'text':'y'}}}}") + end() << 0;
        QTest::newRow("message start with one tool call object")
            << ev("x", "{'type':'message-start','delta':{'message':{'tool_calls':{'id':'c'}}}}") + end() << 0;
        QTest::newRow("a tool call without index")
            << ev("x", "{'type':'tool-call-start','delta':{'message':{'tool_calls':{'function':{'name':'f'}}}}}")
                   + end()
            << 0;
        // Neither key holds an object: "tool_calls" is a filled array and "tool_call" an empty
        // one. toolFixture() shows the accepted form, with the object under "tool_call".
        QTest::newRow("a tool call in no object")
            << ev("x", "{'type':'tool-call-delta','index':0,'delta':{'message':{'tool_calls':[{'id':'c'}],"
                       "'tool_call':[]}}}")
                   + end()
            << 0;
        QTest::newRow("a citation array")
            << ev("x", "{'type':'citation-start','delta':{'message':{'citations':[{'sources':[]}]}}}") + end() << 0;
        QTest::newRow("sources not an array")
            << ev("x", "{'type':'citation-start','delta':{'message':{'citations':{'sources':{}}}}}") + end() << 0;
        // "[1]" is valid JSON but not an object. Arguments are judged when the call is put
        // together at the end of the message, so the delta of the start event has already gone out
        // and counts as 1.
        QTest::newRow("arguments that are an array")
            << ev("x", "{'type':'tool-call-start','index':0,'delta':{'message':{'tool_calls':{'id':'c','function':{"
                       "'name':'f','arguments':'[1]'}}}}}")
                   + end()
            << 1;
        // Found late as well: the missing name matters when the message ends, after the delta was
        // delivered.
        QTest::newRow("a call without a name")
            << ev("x", "{'type':'tool-call-start','index':2,'delta':{'message':{'tool_calls':{'id':'c'}}}}") + end()
            << 1;
        // The 1 is the text token; no usage event may come from a count that is not a whole
        // number.
        QTest::newRow("a fractional count") << text + end("{'usage':{'tokens':{'input_tokens':1.5}}}") << 1;
        // The framing checks a whole chunk before any of its events is read.
        QTest::newRow("not UTF-8") << text + "data: {\"type\":\"x\",\"y\":\"\xff\"}\n\n" + end() << 0;
    }

    void structuralFaults()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, delivered);
        // faultMismatch() returns an empty string when the outcome fits. All rows expect the same
        // fault, so the rows differ just in the body and the number of events before it.
        QCOMPARE(faultMismatch(read(body), delivered, TransportCase::malformedFrame), QString());
    }

    // Error events and failed generations end the reply after what came before; the key
    // never reaches the message.
    void inStreamFailures_data()
    {
        // The JSON alone; the test adds the "data: " line and a text event in front.
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<ProviderError>("expected");
        const ProviderID c = ProviderID::cohere;
        const auto message = [](const QString &text) { return RedactedProviderMessage(text); };
        // Codes match without regard to case, as the rows "Forbidden" and "INVALID_REQUEST" show
        // too. The service's text "slow down" is not part of the expected error.
        QTest::newRow("rate limit in capitals")
            << j("{'type':'error','code':'RATE_LIMIT_EXCEEDED','message':'slow down'}") << ProviderError::rateLimit(c);
        // With no message in the event, a fixed text takes its place.
        QTest::newRow("bad request without a message")
            << j("{'type':'error','code':'bad_request'}")
            << ProviderError::invalidRequest(c, message(u"Cohere stream error"_s));
        // Without a code the error falls back to a general provider message, which keeps the
        // service's words with the key replaced.
        QTest::newRow("the key in the message")
            << "{\"type\":\"error\",\"message\":\"key " + readerKey.toUtf8() + " refused\"}"
            << ProviderError::providerMessage(c, message(u"key <redacted> refused"_s));
        QTest::newRow("invalid_api_key") << j("{'type':'error','code':'invalid_api_key','message':'m'}")
                                         << ProviderError::authentication(c);
        QTest::newRow("Forbidden") << j("{'type':'error','code':'Forbidden'}") << ProviderError::permission(c);
        QTest::newRow("insufficient_quota")
            << j("{'type':'error','code':'insufficient_quota'}") << ProviderError::quota(c);
        QTest::newRow("too_many_requests")
            << j("{'type':'error','code':'too_many_requests'}") << ProviderError::rateLimit(c);
        QTest::newRow("invalid_request") << j("{'type':'error','code':'INVALID_REQUEST','message':'no'}")
                                         << ProviderError::invalidRequest(c, message(u"no"_s));
        QTest::newRow("service_unavailable")
            << j("{'type':'error','code':'service_unavailable','message':'m'}") << ProviderError::unavailable(c);
        QTest::newRow("internal_server_error")
            << j("{'type':'error','code':'internal_server_error'}") << ProviderError::unavailable(c);
        // A code the reader does not know is treated like a missing one, and the service's message
        // is kept.
        QTest::newRow("an unknown code") << j("{'type':'error','code':'teapot','message':'short and stout'}")
                                         << ProviderError::providerMessage(c, message(u"short and stout"_s));
        // The usage in this event must not be reported: the test expects the text token and
        // nothing after it.
        QTest::newRow("finish reason ERROR")
            << j("{'type':'message-end','delta':{'finish_reason':'ERROR','usage':{'tokens':{'input_tokens':1}}}}")
            << ProviderError::providerMessage(c, message(u"Cohere ended generation: ERROR"_s));
        QTest::newRow("finish reason TIMEOUT")
            << j("{'type':'message-end','delta':{'finish_reason':'TIMEOUT'}}")
            << ProviderError::providerMessage(c, message(u"Cohere ended generation: TIMEOUT"_s));
    }

    void inStreamFailures()
    {
        QFETCH(QByteArray, payload);
        QFETCH(ProviderError, expected);
        const ReadOutcome outcome =
            read(ev("content-delta", "{'type':'content-delta','delta':{'message':{'content':{'text':'A'}}}}")
                 + "data: " + payload + "\n\n");
        // No usage and no `completed` may follow a failure, while the text that came before it is
        // kept.
        QCOMPARE(outcome.events, QStringList{u"token:A"_s});
        QCOMPARE(outcome.providerError, std::optional(expected));
        // Checked for all rows, so it also guards the errors whose expected value has no message
        // text.
        QVERIFY(!outcome.providerError->message().contains(readerKey));
    }
};

QTEST_GUILESS_MAIN(tst_CohereStreamReader)
#include "tst_CohereStreamReader.moc"
