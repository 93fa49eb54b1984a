/*
 * Feeds event-stream bodies to GeminiStreamReader and compares the events and errors it produces
 * with written-out lists. Bodies come from ev() or from raw literals, pass through readChunks(),
 * which makes a new reader each time, and come back as a ReadOutcome holding event descriptions, a
 * transport error and a provider error. Complete replies are also replayed in differently cut
 * chunks, whereas broken and failing ones are read as one chunk. Payload classification is tested
 * apart from the stream, by calling GeminiAdapter::classifyPayload() directly.
 */
#include "GeminiAdapter.h"
#include "GeminiStreamReader.h"
#include "ProviderStreams.h"
#include "ProviderTransportError.h"
#include "ReadNativeStream.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using TransportCase = ProviderTransportError::Case;

// Given to every reader, and planted in one block reason to show that it does not reach the error
// text.
const QString readerKey = u"AIza-reader-KEY-42"_s;

// "data: <json>" with CRLF line ends, as the service frames its events; JSON as for j().
QByteArray ev(const char *json)
{
    // The blank line made by the second CRLF ends the event; without it the next frame would be
    // joined to this one.
    return "data: " + j(json) + "\r\n\r\n";
}

// Adds the thought signature to completed calls, which lets the expected lists check it; "-" marks
// a call without provider metadata.
QString describeEvent(const InferenceEvent &event)
{
    if (event.kind() == InferenceEvent::Kind::toolCallCompleted) {
        const ToolCall &call = event.toolCall();
        return describe(event) + u"|sig="_s
               + (call.providerMetadata ? call.providerMetadata->thoughtSignature : u"-"_s);
    }
    return describe(event);
}

// A new reader per call keeps half-read frames, call counters and finish state of one body out of
// the next, which matters when the same body is replayed with many cuts.
ReadOutcome readChunks(const QList<QByteArrayView> &chunks)
{
    GeminiStreamReader reader(readerKey);
    return readStream(reader, chunks, describeEvent);
}

ReadOutcome read(const QByteArray &body)
{
    return readChunks({body});
}

// Text in two pieces (the second with multi-byte characters), a thought, usage, and STOP.
QByteArray textFixture()
{
    // The last frame carries text, finish reason and usage together, so it fixes their order: the
    // token, then the usage, then the completion.
    return ev("{'candidates':[{'content':{'role':'model','parts':[{'text':'Let me think.','thought':true}]}}]}")
           + ev("{'candidates':[{'content':{'role':'model','parts':[{'text':'Hel'}]},'index':0}]}")
           + "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"lo w\xc3\xb6rld \xf0\x9f\x98\x80\"}]},"
             "\"finishReason\":\"STOP\"}],\"usageMetadata\":{\"promptTokenCount\":5,\"candidatesTokenCount\":2,"
             "\"totalTokenCount\":7},\"modelVersion\":\"gemini-3.1-pro-preview\"}\r\n\r\n";
}

// Usage reads prompt/completion/total, here 5/2/7.
const QStringList textEvents{u"thinking:Let me think."_s, u"token:Hel"_s, u"token:lo wörld 😀"_s, u"usage:5/2/7"_s,
                             u"completed"_s};

// Calls without ids, with and without a signature and arguments, then the finish reason alone.
QByteArray toolFixture()
{
    // The arguments of get_time contain stray spaces and keys that are not in alphabetical order,
    // to show what survives into the events.
    return ev("{'candidates':[{'content':{'role':'model','parts':[{'text':'Checking.'},{'functionCall':{'name':'"
              "get_time','args':{ 'timezone' : 'UTC', 'nested':{'a':[1, 2]} }},'thoughtSignature':'c2ln'}]}}]}")
           + ev("{'candidates':[{'content':{'parts':[{'functionCall':{'name':'get_weather'}}]}}]}")
           + ev("{'candidates':[{'content':{'parts':[{'functionCall':{'id':'','name':'a','args':null}},"
                "{'functionCall':{'id':'call-9','name':'b','args':{}}}]}}]}")
           + ev("{'candidates':[{'finishReason':'STOP'}]}");
}

// Each call gives a delta and then the completed call. The index runs on across frames, and a
// missing id becomes "gemini-tool-call-" plus that index, while an empty id stays empty. Absent or
// null arguments become "{}". Spaces are dropped but "timezone" stays before "nested", so the
// arguments cannot have gone through QJsonObject, which sorts its keys.
const QStringList toolEvents{
    u"token:Checking."_s,
    u"delta:0|gemini-tool-call-0|get_time|{\"timezone\":\"UTC\",\"nested\":{\"a\":[1,2]}}"_s,
    u"call:gemini-tool-call-0|get_time|{\"timezone\":\"UTC\",\"nested\":{\"a\":[1,2]}}|sig=c2ln"_s,
    u"delta:1|gemini-tool-call-1|get_weather|{}"_s,
    u"call:gemini-tool-call-1|get_weather|{}|sig=-"_s,
    u"delta:2||a|{}"_s,
    u"call:|a|{}|sig=-"_s,
    u"delta:3|call-9|b|{}"_s,
    u"call:call-9|b|{}|sig=-"_s,
    u"completed"_s,
};

// The interaction family, with comments and fields the reader ignores, LF line ends.
QByteArray interactionFixture()
{
    // A text directly in the delta wins over the nested one, so " there" is read and "no" is not;
    // the nested text counts when it is alone, as with "Hi". An empty thought, a delta event
    // without a delta and the text of "interaction.start" give no event.
    return ": keep-alive\n\nevent: step\nid: 1\n"
           "data: {\"event_type\":\"content.delta\",\"delta\":{\"type\":\"thought_summary\",\"text\":\"Hmm\"}}\n\n"
           "data: {\"event_type\":\"content.delta\",\"delta\":{\"type\":\"text\",\"content\":{\"text\":\"Hi\"}}}\n\n"
           "data: {\"event_type\":\"step.delta\",\"delta\":{\"text\":\" there\",\"content\":{\"text\":\"no\"}}}\n\n"
           "data: {\"event_type\":\"content.delta\",\"delta\":{\"type\":\"thought\",\"text\":\"\"}}\n\n"
           "data: {\"event_type\":\"interaction.start\",\"delta\":{\"text\":\"ignored\"}}\n\n"
           "data: {\"event_type\":\"content.delta\"}\n\n"
           "data: {\"event_type\":\"interaction.completed\"}\n\n";
}

const QStringList interactionEvents{u"thinking:Hmm"_s, u"token:Hi"_s, u"token: there"_s, u"completed"_s};

} // namespace

class tst_GeminiStreamReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fixtures_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("text, thought, usage, STOP") << textFixture() << textEvents;
        QTest::newRow("function calls") << toolFixture() << toolEvents;
        QTest::newRow("interaction events") << interactionFixture() << interactionEvents;
        // A payload may be an array of responses, read in order; MAX_TOKENS is a normal end, not
        // an error.
        QTest::newRow("an array of two responses")
            << ev("[{'candidates':[{'content':{'parts':[{'text':'A'}]}}]},{'candidates':[{'content':{'parts':[{'text':"
                  "'B'}]},'finishReason':'MAX_TOKENS'}]}]")
            << QStringList{u"token:A"_s, u"token:B"_s, u"completed"_s};
        // The marker does not end the stream: "B" arrives after it and is still read. The spaces
        // around it are trimmed.
        QTest::newRow("[DONE] is skipped")
            << ev("{'candidates':[{'content':{'parts':[{'text':'A'}]}}]}") + "data:  [DONE] \r\n\r\n"
                   + ev("{'candidates':[{'content':{'parts':[{'text':'B'}]},'finishReason':'STOP'}]}")
            << QStringList{u"token:A"_s, u"token:B"_s, u"completed"_s};
        QTest::newRow("both families on one stream")
            << ev("{'event_type':'content.delta','delta':{'text':'A'}}")
                   + ev("{'candidates':[{'content':{'parts':[{'text':'B'}]},'finishReason':'STOP'}]}")
            << QStringList{u"token:A"_s, u"token:B"_s, u"completed"_s};
        QTest::newRow("empty and false thoughts")
            << ev("{'candidates':[{'content':{'parts':[{'text':''},{'text':'x','thought':false}]},'finishReason':"
                  "'STOP'}]}")
            << QStringList{u"token:x"_s, u"completed"_s};
        // Missing completion tokens count as 0 and a missing total is the sum, so a prompt of 4
        // gives 4/0/4.
        QTest::newRow("usage without total or completion")
            << ev("{'candidates':[{'content':{'parts':[{'text':'x'}]},'finishReason':'OTHER'}],'usageMetadata':{"
                  "'promptTokenCount':4}}")
            << QStringList{u"token:x"_s, u"usage:4/0/4"_s, u"completed"_s};
        // The prompt count is the largest signed 64-bit value, so adding 2 would overflow; the sum
        // stays at that maximum. The empty candidates list does not end the reply.
        QTest::newRow("the total saturates")
            << ev("{'candidates':[],'usageMetadata':{'promptTokenCount':9223372036854775807,'candidatesTokenCount':"
                  "2}}")
                   + ev("{'candidates':[{'content':{'parts':[{'text':'x'}]},'finishReason':'STOP'}]}")
            << QStringList{u"usage:9223372036854775807/2/9223372036854775807"_s, u"token:x"_s, u"completed"_s};
        QTest::newRow("a reason no row names ends normally")
            << ev("{'candidates':[{'content':{'parts':[{'text':'x'}]},'finishReason':'SOMETHING_NEW'}]}")
            << QStringList{u"token:x"_s, u"completed"_s};
        // The finish reason takes effect after the whole response is read, so the text of the
        // second candidate still precedes the completion.
        QTest::newRow("a second candidate is still read")
            << ev("{'candidates':[{'finishReason':'STOP'},{'content':{'parts':[{'text':'x'}]}}]}")
            << QStringList{u"token:x"_s, u"completed"_s};
        // Once the first response has finished, the error in the second array element is not
        // reported. Within the candidate, "A" is delivered although finishReason is written before
        // it.
        QTest::newRow("a finished array stops at its first response")
            << ev("[{'candidates':[{'finishReason':'STOP','content':{'parts':[{'text':'A'}]}}]},{'error':{'message':"
                  "'late'}}]")
            << QStringList{u"token:A"_s, u"completed"_s};
        QTest::newRow("a byte-order mark first")
            << "\xEF\xBB\xBF" + ev("{'candidates':[{'content':{'parts':[{'text':'x'}]},'finishReason':'STOP'}]}")
            << QStringList{u"token:x"_s, u"completed"_s};
    }

    // Chunk boundaries change nothing: inside "data:", inside CRLF, inside a UTF-8 sequence.
    void fixtures()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        // The uncut body is checked against the expected list first, so that it can serve as the
        // reference for the cut versions.
        const ReadOutcome whole = read(body);
        QCOMPARE(whole.events, expected);
        QCOMPARE(whole.transportError, std::nullopt);
        QCOMPARE(whole.providerError, std::nullopt);

        // An empty text means that no way of cutting the body changed the outcome.
        QCOMPARE(firstDifferentCut(readChunks, body), QString());
    }

    void structuralFaults_data()
    {
        QTest::addColumn<QByteArray>("body");
        // How many events must come out before the failure; it shows that a fault does not take
        // back what was already delivered.
        QTest::addColumn<int>("delivered");
        QTest::addColumn<TransportCase>("failure");
        const auto malformed = TransportCase::malformedFrame;
        const auto tooLarge = TransportCase::responseTooLarge;
        // A valid frame worth one token. Rows that put it first expect a count of 1, plus whatever
        // the faulty frame still yields.
        const QByteArray text = ev("{'candidates':[{'content':{'parts':[{'text':'x'}]}}]}");
        QTest::newRow("only [DONE]") << QByteArray("data: [DONE]\r\n\r\n") << 0 << malformed;
        QTest::newRow("nothing said") << ev("{'candidates':[]}") << 0 << malformed;
        // Only a finish reason or "interaction.completed" ends a reply; what was said before
        // the body stopped stays delivered, and the reply reads as cut short.
        QTest::newRow("text and no finish reason") << text << 1 << malformed;
        QTest::newRow("interaction events and no end")
            << ev("{'event_type':'content.delta','delta':{'text':'x'}}") << 1 << malformed;
        // A payload with usage alone adds no event, so the count stays at the single token.
        QTest::newRow("usage only") << text + ev("{'usageMetadata':{'promptTokenCount':1}}") << 1 << malformed;
        QTest::newRow("an empty object") << text + ev("{}") << 1 << malformed;
        QTest::newRow("not JSON") << text + "data: {\"candidates\":\r\n\r\n" << 1 << malformed;
        QTest::newRow("a bare value") << text + ev("'text'") << 1 << malformed;
        QTest::newRow("event_type not a text") << text + ev("{'event_type':3,'delta':{'text':'x'}}") << 1 << malformed;
        QTest::newRow("an array holding a non-object") << text + ev("[{'candidates':[]},1]") << 1 << malformed;
        QTest::newRow("text of the wrong type")
            << text + ev("{'candidates':[{'content':{'parts':[{'text':3}]}}]}") << 1 << malformed;
        // The empty candidates list makes this an otherwise valid response, leaving the fraction
        // as the sole fault.
        QTest::newRow("a fractional token count")
            << text + ev("{'candidates':[],'usageMetadata':{'promptTokenCount':1.5}}") << 1 << malformed;
        QTest::newRow("a call without a name")
            << text + ev("{'candidates':[{'content':{'parts':[{'functionCall':{'args':{}}}]}}]}") << 1 << malformed;
        // Parts are delivered one at a time: "y" is out before the bad arguments after it are
        // reached, which makes two events.
        QTest::newRow("arguments are an array")
            << text
                   + ev("{'candidates':[{'content':{'parts':[{'text':'y'},{'functionCall':{'name':'f','args':[1]}}]}}"
                        "]}")
            << 2 << malformed;
        QTest::newRow("an error without a message") << text + ev("{'error':{'code':500}}") << 1 << malformed;
        // The good frame lies in the same chunk as the invalid byte and is not delivered either,
        // hence 0 and not 1.
        QTest::newRow("not UTF-8") << text + "data: {\"candidates\":[{\"x\":\"\xff\"}]}\r\n\r\n" << 0 << malformed;
        // Only the streamed text may carry half a pair; a name may not.
        QTest::newRow("a lone surrogate outside the text")
            << text + ev("{'candidates':[{'content':{'parts':[{'functionCall':{'name':'\\ud83d'}}]}}]}") << 1
            << malformed;

        // One byte more than 64 KiB, which is 65,536.
        const QByteArray signature(65'537, 'a');
        // The one event is the delta of the call; the signature is refused before the completed
        // call follows.
        QTest::newRow("a signature over 64 KiB")
            << "data: "
               "{\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"f\"},\"thoughtSignature\":"
               "\"" + signature
                   + "\"}]}}]}\r\n\r\n"
            << 1 << tooLarge;
        // An empty signature gets the same failure as one that is too long.
        QTest::newRow("an empty signature")
            << ev("{'candidates':[{'content':{'parts':[{'functionCall':{'name':'f'},'thoughtSignature':''}]}}]}") << 1
            << tooLarge;
        // The two values add up to 262,200 characters, above the 262,144 of 256 KiB, though
        // neither line reaches that alone. The line break falls between two members, where JSON
        // allows white space, so the joined payload stays valid. Not even a delta is sent.
        QTest::newRow("arguments over 256 KiB")
            << "data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"f\",\"args\":{\"a\":\""
                   + QByteArray(200'000, 'x') + "\",\r\ndata: \"b\":\"" + QByteArray(62'200, 'x') + "\"}}}]}}]}\r\n\r\n"
            << 0 << tooLarge;
    }

    void structuralFaults()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, delivered);
        QFETCH(TransportCase, failure);
        QCOMPARE(faultMismatch(read(body), delivered, failure), QString());
    }

    // The rules' fallbacks: a family that fails to decode leaves the payload to the next rule.
    void classification_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("payloads"); // -1: malformed
        QTest::addColumn<bool>("interaction");
        QTest::newRow("[DONE]") << QByteArray("[DONE]") << 0 << false;
        QTest::newRow("[DONE] within white space") << QByteArray("\n [DONE]\t") << 0 << false;
        QTest::newRow("an empty array") << QByteArray("[]") << 0 << false;
        QTest::newRow("usage inside an array") << j("[{'usageMetadata':{}}]") << 1 << false;
        QTest::newRow("an interaction event") << j("{'event_type':'x'}") << 1 << true;
        // The delta cannot be decoded as an interaction, but "candidates" still makes the payload
        // a response; the next row lacks such a key and is malformed.
        QTest::newRow("a bad delta, a response key") << j("{'event_type':'x','delta':5,'candidates':[]}") << 1 << false;
        QTest::newRow("a bad delta alone") << j("{'event_type':'x','delta':5}") << -1 << false;
        // The fallback works the other way too: the response fails on its candidates, and the
        // valid delta keeps the payload as an interaction.
        QTest::newRow("a bad response, an interaction")
            << j("{'event_type':'x','candidates':5,'delta':{'text':'t'}}") << 1 << true;
        QTest::newRow("event_type null, a response key") << j("{'event_type':null,'candidates':[]}") << 1 << false;
        QTest::newRow("a response with a bad delta beside")
            << j("{'event_type':7,'delta':'x','error':{'message':'m'}}") << 1 << false;
        // The presence of the key is enough to make this a response, even with a null value.
        QTest::newRow("error null") << j("{'error':null}") << 1 << false;
        QTest::newRow("trailing text") << j("{'candidates':[]} x") << -1 << false;
    }

    void classification()
    {
        QFETCH(QByteArray, payload);
        QFETCH(int, payloads);
        QFETCH(bool, interaction);
        try {
            const QList<GeminiStreamPayload> found = GeminiAdapter::classifyPayload(payload);
            QCOMPARE(found.size(), payloads);
            // The list may be empty, as for "[DONE]", and then there is no first payload to
            // inspect.
            if (payloads > 0)
                QCOMPARE(std::holds_alternative<GeminiInteractionEvent>(found.first()), interaction);
        } catch (const ProviderTransportError &error) {
            // Fails when a row that expects payloads throws. The opposite case fails above,
            // because no list has a size of -1.
            QCOMPARE(payloads, -1);
            QCOMPARE(error.errorCase(), TransportCase::malformedFrame);
        }
    }

    // Errors, blocked prompts and abnormal finishes end the reply after what came before.
    void inStreamFailures_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<ProviderError>("expected");
        const ProviderID g = ProviderID::gemini;
        // The retry delay is taken from the RetryInfo entry in the details, where "12s" becomes
        // 12.
        QTest::newRow("error object") << j(
            "{'error':{'code':429,'message':'Resource exhausted','status':'RESOURCE_EXHAUSTED','details':[{'@type':"
            "'type.googleapis.com/google.rpc.RetryInfo','retryDelay':'12s'}]}}")
                                      << ProviderError::rateLimit(g, NormalizedRetryAfter{12});
        // The error wins over candidates in the same payload, so "never" must not appear among the
        // events.
        QTest::newRow("error before candidates") << j(
            "{'candidates':[{'content':{'parts':[{'text':'never'}]}}],'error':{'message':'m','status':'INTERNAL'}}")
                                                 << ProviderError::unavailable(g);
        QTest::newRow("blocked prompt") << j("{'promptFeedback':{'blockReason':'SAFETY'}}")
                                        << ProviderError::contentPolicy(g, RedactedProviderMessage(u"SAFETY"_s));
        QTest::newRow("the key in a block reason")
            << "{\"promptFeedback\":{\"blockReason\":\"OTHER " + readerKey.toUtf8() + "\"}}"
            << ProviderError::contentPolicy(g, RedactedProviderMessage(u"OTHER <redacted>"_s));
        QTest::newRow("RECITATION") << j("{'candidates':[{'finishReason':'RECITATION'}]}")
                                    << ProviderError::contentPolicy(g, RedactedProviderMessage(u"RECITATION"_s));
        // Unlike RECITATION, this reason is no matter of content policy; it becomes a provider
        // message with the reason at its end.
        QTest::newRow("TOO_MANY_TOOL_CALLS")
            << j("{'candidates':[{'finishReason':'TOO_MANY_TOOL_CALLS'}]}")
            << ProviderError::providerMessage(
                   g, RedactedProviderMessage(u"Gemini ended generation: TOO_MANY_TOOL_CALLS"_s));
    }

    void inStreamFailures()
    {
        QFETCH(QByteArray, payload);
        QFETCH(ProviderError, expected);
        // The frame before the failing one gives the token that has to survive the failure.
        const ReadOutcome outcome =
            read(ev("{'candidates':[{'content':{'parts':[{'text':'A'}]}}]}") + "data: " + payload + "\r\n\r\n");
        // The exact list also proves that no completion event is sent when the reply ends in an
        // error.
        QCOMPARE(outcome.events, QStringList{u"token:A"_s});
        QCOMPARE(outcome.providerError, std::optional(expected));
        QVERIFY(!outcome.providerError->message().contains(readerKey));
    }
};

QTEST_GUILESS_MAIN(tst_GeminiStreamReader)
#include "tst_GeminiStreamReader.moc"
