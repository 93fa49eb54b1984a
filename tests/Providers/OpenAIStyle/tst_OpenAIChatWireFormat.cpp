/*
 * Pins down the JSON exchanged with an OpenAI-style chat server, without any network. Outgoing
 * tests build an OpenAIChatRequest by hand, through openAIRequestMessages or through
 * OpenAIChatBackend::chatRequest, and compare its encoded bytes or parsed keys. Incoming tests
 * feed literal payloads to the stream and model-list decoders and expect either decoded fields or
 * a JsonCodingError. The tests share no state.
 */
#include "JsonCodingError.h"
#include "OpenAIChatBackend.h"
#include "OpenAIChatRequest.h"
#include "OpenAIModelsResponse.h"
#include "OpenAIStreamResponse.h"
#include "ProviderStreams.h"
#include "openAIRequestMessages.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Parses the encoded bytes again so a test can look up one key regardless of key order. Text that
// does not parse yields an empty object, in which any key counts as absent.
QJsonObject encodedObject(const OpenAIChatRequest &request)
{
    return QJsonDocument::fromJson(json::encode(request)).object();
}

// Turns strict decoding into a yes or no. A JsonCodingError counts as a rejection; another
// exception type leaves this function and fails the test.
bool decodes(QByteArrayView payload)
{
    try {
        OpenAIStreamResponse::decode(payload);
        return true;
    } catch (const json::JsonCodingError &) {
        return false;
    }
}

} // namespace

// QtTest runs the private slots as tests; a slot ending in _data supplies the rows for the slot of
// the same name without that suffix.
class tst_OpenAIChatWireFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void encodesOnlyWhatIsPresent()
    {
        OpenAIChatRequest request;
        request.model = u"gpt-5.4"_s;
        request.messages = openAIRequestMessages(ChatMessage(ChatMessage::Role::user, u"Hi / there"_s));
        // Compared byte for byte, which also fixes key order, the lack of whitespace and the
        // escaping of / as \/. The stream and stream_options keys come from the request's
        // defaults, while the unset tools, tool_choice and reasoning_effort leave no key, not even
        // null.
        QCOMPARE(json::encode(request),
                 QByteArray(R"({"model":"gpt-5.4","messages":[{"role":"user","content":"Hi \/ there"}],)"
                            R"("stream":true,"stream_options":{"include_usage":true}})"));

        // The same request is filled further, so the expected text keeps its first part and the
        // new keys follow stream_options.
        request.tools = QList<ToolDefinition>{timeTool()};
        request.toolChoice = ToolChoice::function(u"get_time"_s);
        request.reasoningEffort = u"high"_s;
        QCOMPARE(json::encode(request),
                 QByteArray(R"({"model":"gpt-5.4","messages":[{"role":"user","content":"Hi \/ there"}],)"
                            R"("stream":true,"stream_options":{"include_usage":true},)"
                            R"("tools":[{"type":"function","function":{"name":"get_time","description":"Current time",)"
                            R"("parameters":{"type":"object"}}}],)"
                            R"("tool_choice":{"type":"function","function":{"name":"get_time"}},)"
                            R"("reasoning_effort":"high"})"));
    }

    // Servers reject "tool_choice" without "tools"; the choice goes only with offered tools.
    void sendsAToolChoiceOnlyWithTools_data()
    {
        QTest::addColumn<bool>("offerTool");
        QTest::addColumn<std::optional<ToolChoice>>("choice");
        QTest::addColumn<bool>("expectTools");
        QTest::addColumn<QJsonValue>("expectChoice");

        // QJsonObject::value returns Undefined for a missing key, so this matches a key that was
        // left out but not one written as null.
        const QJsonValue absent(QJsonValue::Undefined);
        QTest::newRow("no tools, no choice") << false << std::optional<ToolChoice>() << false << absent;
        QTest::newRow("no tools, none") << false << std::optional(ToolChoice::none()) << false << absent;
        QTest::newRow("no tools, auto") << false << std::optional(ToolChoice::automatic()) << false << absent;
        QTest::newRow("tools, no choice") << true << std::optional<ToolChoice>() << true << absent;
        QTest::newRow("tools, auto") << true << std::optional(ToolChoice::automatic()) << true << QJsonValue(u"auto"_s);
        QTest::newRow("tools, required") << true << std::optional(ToolChoice::required()) << true
                                         << QJsonValue(u"required"_s);
    }

    void sendsAToolChoiceOnlyWithTools()
    {
        QFETCH(bool, offerTool);
        QFETCH(std::optional<ToolChoice>, choice);
        QFETCH(bool, expectTools);
        QFETCH(QJsonValue, expectChoice);

        const QList<ToolDefinition> tools = offerTool ? QList<ToolDefinition>{timeTool()} : QList<ToolDefinition>{};
        const QList<ChatMessage> history{ChatMessage(ChatMessage::Role::user, u"Hi"_s)};
        const QJsonObject body = encodedObject(OpenAIChatBackend::chatRequest(history, u"m"_s, tools, choice, false));
        QCOMPARE(body.contains(u"tools"), expectTools);
        QCOMPARE(body.value(u"tool_choice"), expectChoice);
        QVERIFY(!body.contains(u"reasoning_effort"));

        // Even a request built by hand with an empty list and a choice sends neither.
        OpenAIChatRequest request;
        request.tools = QList<ToolDefinition>{};
        request.toolChoice = ToolChoice::none();
        const QJsonObject bare = encodedObject(request);
        QVERIFY(!bare.contains(u"tools") && !bare.contains(u"tool_choice"));
    }

    void splitsAToolMessageIntoOneMessagePerResult()
    {
        // The text and the image are decoys: once a tool message has results, the wire messages
        // are built from those alone.
        ChatMessage message(ChatMessage::Role::tool, u"own text is not sent"_s);
        message.attachments.append(ChatImageAttachment{QUuid::createUuid(), u"image/png"_s, "png"});
        ToolResult first;
        first.toolCallID = u"call_1"_s;
        first.content = u"12:00"_s;
        ToolResult second;
        second.toolCallID = u"call_2"_s;
        // With both fields set, the error text takes the place of the content.
        second.content = u"ignored"_s;
        second.error = u"Timed out."_s;
        message.toolResults = {first, second};

        const QList<OpenAIChatRequest::Message> wire = openAIRequestMessages(message);
        QCOMPARE(wire.size(), 2);
        QCOMPARE(wire[0].role, u"tool"_s);
        QCOMPARE(wire[0].content, JSONValue(u"12:00"_s));
        QCOMPARE(wire[0].toolCallID, u"call_1"_s);
        QCOMPARE(wire[1].content, JSONValue(u"Timed out."_s));
        QCOMPARE(wire[1].toolCallID, u"call_2"_s);
        QVERIFY(!wire[0].toolCalls && !wire[1].toolCalls);

        // A tool message without results is one message without an id.
        const auto bare = openAIRequestMessages(ChatMessage(ChatMessage::Role::tool, u"x"_s));
        QCOMPARE(bare.size(), 1);
        QCOMPARE(bare[0].role, u"tool"_s);
        QVERIFY(!bare[0].toolCallID);
    }

    void sendsAnAssistantsToolCallsWithTheirArgumentsAsText()
    {
        ChatMessage message(ChatMessage::Role::assistant, QString());
        ToolCall call;
        call.id = u"call_1"_s;
        call.name = u"get_time"_s;
        // The space after the colon is a probe: parsing and re-encoding the arguments would remove
        // it. Finding it in the expected bytes shows that the text is passed on as a string, with
        // JSON escaping added.
        call.arguments = QString::fromLatin1(R"({"zone": "Europe/Paris"})");
        // The signature belongs to another provider's metadata and must not reach this wire
        // format.
        call.providerMetadata = ToolCallProviderMetadata{ProviderID::gemini, u"signature"_s};
        message.toolCalls = {call};

        OpenAIChatRequest request;
        request.messages = openAIRequestMessages(message);
        const QByteArray encoded = json::encode(request);
        // Raw strings with backslashes confuse moc; plain literals here.
        QVERIFY(encoded.contains("{\"role\":\"assistant\",\"content\":\"\",\"tool_calls\":[{\"id\":\"call_1\","
                                 "\"type\":\"function\",\"function\":{\"name\":\"get_time\","
                                 "\"arguments\":\"{\\\"zone\\\": \\\"Europe\\/Paris\\\"}\"}}]}"));
        QVERIFY(!encoded.contains("signature"));
    }

    void sendsUserImagesAsDataURLs()
    {
        ChatMessage message(ChatMessage::Role::user, QString());
        message.attachments.append(
            ChatImageAttachment{QUuid::createUuid(), u"image/png"_s, QByteArray("\x89PNG\r\n\x1a\n", 8)});
        // An image turns the content from a plain string into an array: first the text part, kept
        // even when the text is empty, then the image. Its eight bytes make 12 base64 characters,
        // the last one padding.
        const JSONValue content = openAIContentParts(message);
        QVERIFY(content.arrayValue());
        const JSONValue::Array parts = *content.arrayValue();
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0],
                 JSONValue(JSONValue::Object{{u"type"_s, JSONValue(u"text"_s)}, {u"text"_s, JSONValue(QString())}}));
        QCOMPARE(parts[1],
                 JSONValue(JSONValue::Object{
                     {u"type"_s, JSONValue(u"image_url"_s)},
                     {u"image_url"_s,
                      JSONValue(JSONValue::Object{{u"url"_s, JSONValue(u"data:image/png;base64,iVBORw0KGgo="_s)}})},
                 }));

        // Attachments of other roles are not sent.
        ChatMessage assistant(ChatMessage::Role::assistant, u"look"_s);
        assistant.attachments = message.attachments;
        QCOMPARE(openAIContentParts(assistant), JSONValue(u"look"_s));
    }

    void decodesStreamChunksStrictly_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("valid");

        QTest::newRow("text chunk with unknown keys") << QByteArray(
            R"({"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"Hi"},"logprobs":null,"finish_reason":null}],"extra":{"nested":[1,2.5e3,true,null,"x"]}})")
                                                      << true;
        QTest::newRow("usage without choices") << QByteArray(R"({"choices":[],"usage":{"prompt_tokens":1}})") << true;
        // A null list of choices passes, unlike the null delta two rows down.
        QTest::newRow("choices null") << QByteArray(R"({"choices":null})") << true;
        QTest::newRow("choice without delta")
            << QByteArray(R"({"choices":[{"index":0,"finish_reason":"stop"}]})") << false;
        QTest::newRow("delta null") << QByteArray(R"({"choices":[{"delta":null}]})") << false;
        QTest::newRow("content as a list of parts")
            << QByteArray(R"({"choices":[{"delta":{"content":[{"type":"text"}]}}]})") << false;
        // The index ties later fragments to their call, as those may come without id or name, so
        // it must be present and a whole number.
        QTest::newRow("fragment without index")
            << QByteArray(R"({"choices":[{"delta":{"tool_calls":[{"id":"a"}]}}]})") << false;
        QTest::newRow("fractional fragment index")
            << QByteArray(R"({"choices":[{"delta":{"tool_calls":[{"index":1.5}]}}]})") << false;
        QTest::newRow("error without message") << QByteArray(R"({"error":{"code":"x"}})") << false;
        QTest::newRow("error as a string") << QByteArray(R"({"error":"boom"})") << false;
        QTest::newRow("usage count as text") << QByteArray(R"({"usage":{"prompt_tokens":"1"}})") << false;
        QTest::newRow("empty payload") << QByteArray("") << false;
        // Read as JSON this is an array holding a bare word, so it fails; it is not taken for the
        // [DONE] marker.
        QTest::newRow("lower-case done") << QByteArray("[done]") << false;
        QTest::newRow("array at the top") << QByteArray("[]") << false;
        QTest::newRow("trailing text") << QByteArray(R"({"choices":[]} x)") << false;
        QTest::newRow("trailing comma") << QByteArray(R"({"choices":[],})") << false;
        QTest::newRow("single quotes") << QByteArray(R"({'choices':[]})") << false;
        // The key x, here and in rows below, means nothing to the decoder, yet its value is still
        // checked: skipping an unknown key does not excuse malformed JSON inside it.
        QTest::newRow("unescaped control character") << QByteArray("{\"x\":\"a\tb\"}") << false;
        QTest::newRow("lone surrogate escape") << QByteArray("{\"x\":\"\\ud800\"}") << false;
        // Streamed text is exempt from the rule of the row above. An emoji takes two UTF-16 units,
        // and one chunk may end between them; refusing the half would lose the chunk.
        QTest::newRow("lone surrogate escape in streamed text")
            << QByteArray("{\"choices\":[{\"delta\":{\"content\":\"\\ud800\",\"reasoning_content\":\"\\udc00\"}}]}")
            << true;
        QTest::newRow("lone surrogate escape in a finish reason")
            << QByteArray("{\"choices\":[{\"delta\":{},\"finish_reason\":\"\\ud800\"}]}") << false;
        QTest::newRow("invalid UTF-8 in a string") << QByteArray("{\"x\":\"\xff\"}") << false;
        QTest::newRow("leading zero") << QByteArray(R"({"x":01})") << false;
        // The brackets balance, so depth alone is the reason for refusal: 600 arrays inside one
        // object make 601 levels.
        QTest::newRow("nested too deeply")
            << QByteArray("{\"x\":" + QByteArray(600, '[') + QByteArray(600, ']') + "}") << false;
    }

    void decodesStreamChunksStrictly()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, valid);
        QCOMPARE(decodes(payload), valid);
    }

    void decodesTheFieldsOfAChunk()
    {
        const auto response = OpenAIStreamResponse::decode(
            "{\"choices\":[{\"delta\":{\"reasoning_content\":\"hm\",\"content\":\"\\u00e9\\ud83d\\ude00\\n\","
            "\"tool_calls\":[{\"index\":2,\"id\":\"call_9\",\"function\":{\"name\":\"get_\",\"arguments\":\"{\\\"a\\\":"
            "\"}}]},"
            R"("finish_reason":"tool_calls"}],"usage":{"prompt_tokens":10,"completion_tokens":5.0,"total_tokens":null}})");
        QCOMPARE(response.choices.size(), 1);
        const auto &delta = response.choices[0].delta;
        QCOMPARE(delta.reasoningContent, u"hm"_s);
        QCOMPARE(delta.content, u"é\U0001F600\n"_s);
        QVERIFY(delta.toolCalls);
        QCOMPARE(delta.toolCalls->size(), 1);
        // The fragment comes first in the list although its index is 2: the index is carried as
        // data and does not set the position. Name and arguments are partial, so {"a": is kept as
        // it stands and not parsed.
        const auto &fragment = delta.toolCalls->first();
        QCOMPARE(fragment.index, 2);
        QCOMPARE(fragment.id, u"call_9"_s);
        QCOMPARE(fragment.function->name, u"get_"_s);
        QCOMPARE(fragment.function->arguments, QString::fromLatin1(R"({"a":)"));
        QCOMPARE(response.choices[0].finishReason, u"tool_calls"_s);
        QCOMPARE(response.usage, (OpenAIStreamResponse::Usage{10, 5, std::nullopt}));
    }

    void keepsLoneSurrogatesOfStreamedTextAsUnits()
    {
        const auto response =
            OpenAIStreamResponse::decode("{\"choices\":[{\"delta\":{\"content\":\"\\u00e9\\n\\/x\\ud83d\","
                                         "\"reasoning_content\":\"\\ude00\xc3\xa9\\\"\\ud83d\\ude00\\t\"}}]}");
        const auto &delta = response.choices.at(0).delta;
        QCOMPARE(delta.content, u"é\n/x"_s + QChar(0xD83D));
        QCOMPARE(delta.reasoningContent, QChar(0xDE00) + u"é\"\U0001F600\t"_s);
    }

    void decodesModelLists()
    {
        QCOMPARE(
            OpenAIModelsResponse::decode(R"({"object":"list","data":[{"id":"gpt-5.4","owned_by":"x"},{"id":"b"}]})")
                .data,
            (QList<OpenAIModelsResponse::Model>{{u"gpt-5.4"_s}, {u"b"_s}}));
        // Missing data, an entry without an id and null data must all throw. Null is refused here
        // although a stream chunk may have null choices.
        for (const QByteArray &body :
             {QByteArray(R"({"object":"list"})"), QByteArray(R"({"data":[{"object":"model"}]})"),
              QByteArray(R"({"data":null})")}) {
            QVERIFY_THROWS_EXCEPTION(json::JsonCodingError, OpenAIModelsResponse::decode(body));
        }
    }
};

// No application object is created, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(tst_OpenAIChatWireFormat)
#include "tst_OpenAIChatWireFormat.moc"
