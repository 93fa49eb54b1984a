#include "AnthropicStreamReader.h"
#include "ProviderStreams.h"
#include "ProviderTransportError.h"
#include "ReadNativeStream.h"

#include <QtTest>

#include <limits>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using TransportCase = ProviderTransportError::Case;

const QString readerKey = u"sk-ant-reader-KEY-42"_s;

// "event: <type>" plus the data line, written as for j().
QByteArray ev(const char *json)
{
    const QByteArray data = j(json);
    const QJsonObject object = QJsonDocument::fromJson(data).object();
    return "event: " + object.value(u"type").toString().toUtf8() + "\ndata: " + data + "\n\n";
}

QString describeEvent(const InferenceEvent &event)
{
    if (event.kind() == InferenceEvent::Kind::providerTurnState) {
        const ProviderTurnState &state = event.providerTurnStatePayload();
        return u"state:"_s + state.kind() + u':' + state.opaqueValue();
    }
    return describe(event);
}

ReadOutcome readChunks(const QList<QByteArrayView> &chunks)
{
    AnthropicStreamReader reader(readerKey);
    return readStream(reader, chunks, describeEvent);
}

ReadOutcome read(const QByteArray &body)
{
    return readChunks({body});
}

const QByteArray messageStart =
    ev("{'type':'message_start','message':{'id':'msg_1','type':'message','role':'assistant',"
       "'content':[],'model':'claude-haiku-4-5','usage':{'input_tokens':10,'output_"
       "tokens':1}}}");
const QByteArray messageDelta =
    ev("{'type':'message_delta','delta':{'stop_reason':'end_turn','stop_sequence':null},'usage':{'output_tokens':25}}");
const QByteArray messageStop = ev("{'type':'message_stop'}");

QByteArray textFixture()
{
    return messageStart + ev("{'type':'content_block_start','index':0,'content_block':{'type':'text','text':''}}")
           + ev("{'type':'ping'}")
           + ev("{'type':'content_block_delta','index':0,'delta':{'type':'text_delta','text':'Hello'}}")
           + ev("{'type':'content_block_delta','index':0,'delta':{'type':'text_delta','text':''}}")
           + "event: content_block_delta\ndata: "
             "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\" "
             "w\xc3\xb6rld "
             "\xf0\x9f\x98\x80\"}}\n\n"
           + ev("{'type':'content_block_stop','index':0}") + messageDelta + messageStop;
}

const QStringList textEvents{u"usage:10/1/11"_s, u"token:Hello"_s, u"token: wörld 😀"_s, u"usage:10/25/35"_s,
                             u"completed"_s};

QByteArray thinkingFixture()
{
    return messageStart
           + ev("{'type':'content_block_start','index':0,'content_block':{'type':'thinking','thinking':'Let me',"
                "'signature':''}}")
           + ev("{'type':'content_block_delta','index':0,'delta':{'type':'thinking_delta','thinking':' think.'}}")
           + ev("{'type':'content_block_delta','index':0,'delta':{'type':'signature_delta','signature':'c2ln'}}")
           + ev("{'type':'content_block_stop','index':0}")
           + ev("{'type':'content_block_start','index':1,'content_block':{'type':'redacted_thinking','data':'ZW5j'}}")
           + ev("{'type':'content_block_stop','index':1}")
           + ev("{'type':'content_block_start','index':2,'content_block':{'type':'text','text':'Done.'}}")
           + ev("{'type':'content_block_stop','index':2}") + messageDelta + messageStop;
}

const QStringList thinkingEvents{
    u"usage:10/1/11"_s,
    u"thinking:Let me"_s,
    u"thinking: think."_s,
    u"state:anthropic.thinking-block:{\"type\":\"thinking\",\"thinking\":\"Let me think.\",\"signature\":\"c2ln\"}"_s,
    u"state:anthropic.thinking-block:{\"type\":\"redacted_thinking\",\"data\":\"ZW5j\"}"_s,
    u"token:Done."_s,
    u"usage:10/25/35"_s,
    u"completed"_s,
};

// Two calls in one reply: one streamed in fragments, one whose input came whole, and one with
// neither an id nor an input.
QByteArray toolFixture()
{
    return messageStart
           + ev("{'type':'content_block_start','index':1,'content_block':{'type':'tool_use','id':'toolu_1','name':"
                "'get_time','input':{}}}")
           + ev("{'type':'content_block_delta','index':1,'delta':{'type':'input_json_delta','partial_json':''}}")
           + ev(
               "{'type':'content_block_delta','index':1,'delta':{'type':'input_json_delta','partial_json':'{\\'tz\\':'}"
               "}")
           + ev(
               "{'type':'content_block_delta','index':1,'delta':{'type':'input_json_delta','partial_json':'\\'UTC\\'}'}"
               "}")
           + ev("{'type':'content_block_stop','index':1}")
           + ev("{'type':'content_block_start','index':2,'content_block':{'type':'tool_use','id':'toolu_2','name':"
                "'get_weather','input':{'city':'Oslo/Akershus'}}}")
           + ev("{'type':'content_block_stop','index':2}")
           + ev("{'type':'content_block_start','index':3,'content_block':{'type':'tool_use','name':'get_time'}}")
           + ev("{'type':'content_block_stop','index':3}") + messageDelta + messageStop;
}

const QStringList toolEvents{
    u"usage:10/1/11"_s,
    u"delta:1|toolu_1|get_time|-"_s,
    u"delta:1|-|-|"_s,
    u"delta:1|-|-|{\"tz\":"_s,
    u"delta:1|-|-|\"UTC\"}"_s,
    u"call:toolu_1|get_time|{\"tz\":\"UTC\"}"_s,
    u"delta:2|toolu_2|get_weather|{\"city\":\"Oslo/Akershus\"}"_s,
    u"call:toolu_2|get_weather|{\"city\":\"Oslo/Akershus\"}"_s,
    u"delta:3|-|get_time|-"_s,
    u"call:tool-call-3|get_time|{}"_s,
    u"usage:10/25/35"_s,
    u"completed"_s,
};

// The text fixture as a server may frame it: CRLF line ends, comments, other fields.
QByteArray crlfFixture()
{
    QByteArray body = ": keep-alive\n\n" + textFixture();
    body.replace("event: ", "id: 7\nevent: ");
    body.replace("\n", "\r\n");
    return body;
}

} // namespace

class tst_AnthropicStreamReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fixtures_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("text") << textFixture() << textEvents;
        QTest::newRow("thinking") << thinkingFixture() << thinkingEvents;
        QTest::newRow("tools") << toolFixture() << toolEvents;
        QTest::newRow("CRLF, comments, other fields") << crlfFixture() << textEvents;
        QTest::newRow("in-stream error")
            << messageStart + ev("{'type':'content_block_start','index':0,'content_block':{'type':'text','text':'Hi'}}")
                   + ev("{'type':'error','error':{'type':'overloaded_error','message':'Overloaded'}}")
            << QStringList{u"usage:10/1/11"_s, u"token:Hi"_s};
    }

    // Chunk boundaries change nothing: inside "data:", inside CRLF, inside a UTF-8 sequence.
    void fixtures()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        const ReadOutcome whole = read(body);
        QCOMPARE(whole.events, expected);

        QCOMPARE(firstDifferentCut(readChunks, body), QString());
    }

    // Names are compared after their escapes are decoded, as any JSON reader would.
    void escapedNamesAreTheSameNames()
    {
        const QByteArray body = "data: {\"type\":\"content_block_\\u0064elta\",\"index\":0,\"delta\":{\"type\":"
                                "\"text\\u005fdelta\",\"text\":\"Hi\"}}\n\n"
                                + messageStop;
        QCOMPARE(read(body).events, (QStringList{u"token:Hi"_s, u"completed"_s}));
    }

    void structuralFaults_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("delivered");
        QTest::addColumn<TransportCase>("failure");
        const auto malformed = TransportCase::malformedFrame;
        QTest::newRow("ends after message_delta")
            << QByteArray(textFixture()).replace(messageStop, QByteArray()) << 4 << malformed;
        QTest::newRow("ends inside an event") << messageStart + "data: {\"type\":\"ping\"}" << 1 << malformed;
        QTest::newRow("no type") << messageStart + ev("{'index':0}") << 1 << malformed;
        QTest::newRow("not JSON") << messageStart + "data: {\"type\":\n\n" << 1 << malformed;
        QTest::newRow("delta without index")
            << messageStart + ev("{'type':'content_block_delta','delta':{'type':'text_delta','text':'x'}}") << 1
            << malformed;
        QTest::newRow("fractional index")
            << messageStart + ev("{'type':'content_block_delta','index':1.5,'delta':{'type':'text_delta','text':'x'}}")
            << 1 << malformed;
        QTest::newRow("index as text") << messageStart + ev("{'type':'content_block_stop','index':'0'}") << 1
                                       << malformed;
        QTest::newRow("start without block")
            << messageStart + ev("{'type':'content_block_start','index':0}") << 1 << malformed;
        QTest::newRow("block without type")
            << messageStart + ev("{'type':'content_block_start','index':0,'content_block':{'text':'x'}}") << 1
            << malformed;
        QTest::newRow("delta event without delta")
            << messageStart + ev("{'type':'content_block_delta','index':0}") << 1 << malformed;
        QTest::newRow("stop without index") << messageStart + ev("{'type':'content_block_stop'}") << 1 << malformed;
        QTest::newRow("text of the wrong type")
            << messageStart + ev("{'type':'content_block_delta','index':0,'delta':{'type':'text_delta','text':3}}") << 1
            << malformed;
        QTest::newRow("fragment without a call")
            << messageStart
                   + ev("{'type':'content_block_delta','index':4,'delta':{'type':'input_json_delta','partial_json':'{"
                        "}'}}")
            << 1 << malformed;
        QByteArray openCall =
            messageStart
            + ev("{'type':'content_block_start','index':0,'content_block':{'type':'tool_use','id':'t','name':'f'}}");
        QTest::newRow("message_stop with an open call") << openCall + messageStop << 2 << malformed;
        QTest::newRow("call without a name")
            << messageStart
                   + ev("{'type':'content_block_start','index':0,'content_block':{'type':'tool_use','id':'t'}}")
                   + ev("{'type':'content_block_stop','index':0}")
            << 2 << malformed;
        QTest::newRow("arguments are an array")
            << openCall
                   + ev("{'type':'content_block_delta','index':0,'delta':{'type':'input_json_delta','partial_json':'[]'"
                        "}}")
                   + ev("{'type':'content_block_stop','index':0}")
            << 3 << malformed;
        QTest::newRow("arguments are not JSON")
            << openCall
                   + ev("{'type':'content_block_delta','index':0,'delta':{'type':'input_json_delta','partial_json':'{"
                        "x'}}")
                   + ev("{'type':'content_block_stop','index':0}")
            << 3 << malformed;
        QTest::newRow("error without a message")
            << messageStart + ev("{'type':'error','error':{'type':'api_error'}}") << 1 << malformed;
        // A chunk that fails in framing yields none of its events.
        QTest::newRow("not UTF-8") << messageStart + "data: {\"type\":\"ping\",\"x\":\"\xff\"}\n\n" << 0 << malformed;

        const QByteArray fragment(200'000, 'a');
        const auto piece = [&](const QByteArray &json) {
            return "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"input_json_delta\","
                   "\"partial_json\":\""
                   + json + "\"}}\n\n";
        };
        QTest::newRow("arguments over 256 KiB")
            << openCall + piece("{\\\"a\\\":\\\"" + fragment) + piece(fragment) << 3 << TransportCase::responseTooLarge;
    }

    void structuralFaults()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, delivered);
        QFETCH(TransportCase, failure);
        QCOMPARE(faultMismatch(read(body), delivered, failure), QString());
    }

    void wireErrors_data()
    {
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<ProviderError>("expected");
        const ProviderID a = ProviderID::anthropic;
        const auto text = [](const QString &message) { return RedactedProviderMessage(message); };
        QTest::newRow("authentication") << j("{'type':'authentication_error','message':'m'}")
                                        << ProviderError::authentication(a);
        QTest::newRow("permission") << j("{'type':'permission_error','message':'m'}") << ProviderError::permission(a);
        QTest::newRow("billing") << j("{'type':'billing_error','message':'m'}") << ProviderError::quota(a);
        QTest::newRow("rate limit") << j("{'type':'rate_limit_error','message':'m'}") << ProviderError::rateLimit(a);
        QTest::newRow("api") << j("{'type':'api_error','message':'m'}") << ProviderError::unavailable(a);
        QTest::newRow("overloaded") << j("{'type':'overloaded_error','message':'m'}") << ProviderError::unavailable(a);
        QTest::newRow("invalid request") << j("{'type':'invalid_request_error','message':'Bad   input'}")
                                         << ProviderError::invalidRequest(a, text(u"Bad input"_s));
        QTest::newRow("not found") << j("{'type':'not_found_error','message':'No model'}")
                                   << ProviderError::invalidRequest(a, text(u"No model"_s));
        QTest::newRow("too large") << j("{'type':'request_too_large','message':'Big'}")
                                   << ProviderError::invalidRequest(a, text(u"Big"_s));
        QTest::newRow("unknown type") << j("{'type':'weird_error','message':'Odd'}")
                                      << ProviderError::providerMessage(a, text(u"Odd"_s));
        QTest::newRow("no type") << j("{'message':'Odd'}") << ProviderError::providerMessage(a, text(u"Odd"_s));
        QTest::newRow("no error object") << QByteArray("null")
                                         << ProviderError::providerMessage(a, text(u"Anthropic stream error"_s));
        QTest::newRow("the key in the message")
            << "{\"type\":\"invalid_request_error\",\"message\":\"Key " + readerKey.toUtf8() + " is bad\"}"
            << ProviderError::invalidRequest(a, text(u"Key <redacted> is bad"_s));
    }

    void wireErrors()
    {
        QFETCH(QByteArray, error);
        QFETCH(ProviderError, expected);
        const ReadOutcome outcome = read(messageStart + "data: {\"type\":\"error\",\"error\":" + error + "}\n\n");
        QCOMPARE(outcome.providerError, std::optional(expected));
        QVERIFY(!outcome.providerError->message().contains(readerKey));
    }

    void usageCarriesRunningTotals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("message_delta replaces the output count")
            << messageStart + messageDelta + ev("{'type':'message_delta','usage':{'input_tokens':12}}")
            << QStringList{u"usage:10/1/11"_s, u"usage:10/25/35"_s, u"usage:12/25/37"_s};
        QTest::newRow("no usage, no event")
            << ev("{'type':'message_start','message':{}}") + ev("{'type':'message_delta','delta':{}}") << QStringList{};
        QTest::newRow("the total saturates")
            << ev("{'type':'message_start','message':{'usage':{'input_tokens':9223372036854775807,'output_tokens':2}}}")
            << QStringList{u"usage:9223372036854775807/2/9223372036854775807"_s};
        QTest::newRow("negative counts stay")
            << ev("{'type':'message_start','message':{'usage':{'input_tokens':-5,'output_tokens':3}}}")
            << QStringList{u"usage:-5/3/-2"_s};
    }

    void usageCarriesRunningTotals()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        QByteArray complete = body + messageStop;
        QCOMPARE(read(complete).events, expected + QStringList{u"completed"_s});
    }

    // A block that no turn state can hold is not kept; the marker says so instead.
    void oversizedThinkingIsMarkedOmitted()
    {
        const QByteArray body =
            messageStart
            + ev("{'type':'content_block_start','index':0,'content_block':{'type':'thinking','thinking':''}}")
            + "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"thinking_delta\","
              "\"thinking\":\""
            + QByteArray(70'000, 'a') + "\"}}\n\n"
            + ev("{'type':'content_block_delta','index':0,'delta':{'type':'signature_delta','signature':'c2ln'}}")
            + ev("{'type':'content_block_stop','index':0}") + messageStop;
        const ReadOutcome outcome = read(body);
        QCOMPARE(outcome.events.size(), 4);
        QCOMPARE(outcome.events[2], u"state:anthropic.thinking-omitted:true"_s);
        QCOMPARE(outcome.events[3], u"completed"_s);
    }
};

QTEST_GUILESS_MAIN(tst_AnthropicStreamReader)
#include "tst_AnthropicStreamReader.moc"
