#include "AnthropicStandIn.h"
#include "ChatHistory.h"
#include "CohereStandIn.h"
#include "CompatibleServerBackend.h"
#include "GeminiStandIn.h"
#include "HuggingFaceStandIn.h"
#include "MistralStandIn.h"
#include "OllamaCloudStandIn.h"
#include "OpenAIStandIn.h"
#include "OpenRouterStandIn.h"
#include "PerplexityStandIn.h"
#include "ProviderStreams.h"
#include "XAIStandIn.h"
#include "pairedToolHistory.h"

#include <QJsonDocument>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using MakeStandIn = std::function<std::shared_ptr<ChatStandIn>()>;

template <class StandIn>
MakeStandIn make()
{
    return [] { return std::make_shared<StandIn>(); };
}

// The history a stopped tool round leaves: the call is stored, its result never came.
QList<ChatMessage> afterAStoppedToolRound()
{
    // No tool message answers call_1 here: the next user message follows the call directly. In a
    // finished round, a result with the same id would stand between the two.
    return {message(ChatMessage::Role::user, u"What time is it?"_s), withCalls({}, {call(u"call_1"_s)}),
            message(ChatMessage::Role::user, u"Never mind, just say hi."_s)};
}
// A finished tool round: the call and its result.
QList<ChatMessage> afterAToolRound()
{
    return {message(ChatMessage::Role::system, u"Be brief."_s), message(ChatMessage::Role::user, u"Time?"_s),
            withCalls({}, {call(u"call_1"_s)}), result(u"call_1"_s, u"12:00"_s)};
}
// One case of the body every server of the chat-completions dialect gets.
struct DialectCase {
    QList<ChatMessage> history;
    QList<ToolDefinition> tools;
    // With nullopt the caller states no choice, which is not the same as ToolChoice::automatic():
    // given tools, that one is written out as "auto".
    std::optional<ToolChoice> choice;
    bool thinking = false;
    QByteArray messages; // the "messages" member as sent
    // Includes the closing brace of the whole body, so a case that adds no member has just "}"
    // here.
    QByteArray rest;     // what follows "stream" (and "stream_options"), as sent
};

} // namespace

// addColumn and QFETCH need the type to be known to Qt's meta-type system. The macro specializes a
// Qt template, so it has to stand at global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(MakeStandIn)
Q_DECLARE_METATYPE(DialectCase)

class tst_ChatFamilies : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each data row. qWaitFor keeps the event loop running while it
    // polls, so sessions can finish closing; a count that doesn't reach zero within tryPatience
    // fails the row.
    void cleanup()
    {
        QVERIFY(QTest::qWaitFor([] { return ProviderHTTPTransport::openSessionCount() == 0; },
                                ::tessary::test::tryPatience));
    }

    void aTurnAfterAStoppedToolRound_data()
    {
        QTest::addColumn<MakeStandIn>("standIn");
        QTest::addColumn<bool>("offersTools");
        QTest::newRow("OpenAI") << make<OpenAIStandIn>() << true;
        QTest::newRow("an OpenAI-compatible server") << make<CompatibleStandIn>() << true;
        QTest::newRow("Mistral") << make<MistralStandIn>() << true;
        QTest::newRow("xAI") << make<XAIStandIn>() << true;
        QTest::newRow("OpenRouter") << make<OpenRouterStandIn>() << true;
        QTest::newRow("Hugging Face") << make<HuggingFaceStandIn>() << true;
        // Sonar takes no tools: the call is never sent, and roles still take turns.
        QTest::newRow("Perplexity") << make<PerplexityStandIn>() << false;
        QTest::newRow("Ollama Cloud") << make<OllamaCloudStandIn>() << true;
        QTest::newRow("Anthropic") << make<AnthropicStandIn>() << true;
        QTest::newRow("Gemini") << make<GeminiStandIn>() << true;
        QTest::newRow("Cohere") << make<CohereStandIn>() << true;
    }

    // The body of the dialect, the same for every server that takes it: "stream_options" only
    // where the request type has it (Mistral's forbids it, and its last chunk carries the usage
    // anyway), "reasoning_effort" only under extended thinking, a tool choice only with tools.
    void sendsTheChatCompletionsBody_data()
    {
        QTest::addColumn<MakeStandIn>("standIn");
        QTest::addColumn<bool>("asksForUsage");
        QTest::addColumn<DialectCase>("request");
        // Each entry has to derive from ChatCompletionsStandIn, since the test casts to that type
        // with an unchecked static_cast to get the path. The flag says whether "stream_options" is
        // expected in the body.
        const QList<std::tuple<const char *, MakeStandIn, bool>> servers{
            {"OpenAI", make<OpenAIStandIn>(), true},
            {"Mistral", make<MistralStandIn>(), false},
            {"xAI", make<XAIStandIn>(), true},
            {"OpenRouter", make<OpenRouterStandIn>(), true},
            {"Hugging Face", make<HuggingFaceStandIn>(), true},
        };
        const QList<ChatMessage> hi{ChatMessage(ChatMessage::Role::user, u"Hi"_s)};
        const QByteArray sentHi = j("[{'role':'user','content':'Hi'}]");
        const QByteArray sentTool = j(",'tools':[{'type':'function','function':{'name':'get_time','description':"
                                      "'Current time','parameters':{'type':'object'}}}]");
        // The last two values of a case are expected output, the others are input. A choice
        // without tools expects the same "}" as the plain stream, so the choice has to leave no
        // trace.
        const QList<std::pair<const char *, DialectCase>> cases{
            {"a tool round, tools, auto and extended thinking",
             {afterAToolRound(),
              {timeTool()},
              ToolChoice::automatic(),
              true,
              j("[{'role':'system','content':'Be brief.'},{'role':'user','content':'Time?'},{'role':'assistant',"
                "'content':'','tool_calls':[{'id':'call_1','type':'function','function':{'name':'get_time',"
                "'arguments':'{}'}}]},{'role':'tool','content':'12:00','tool_call_id':'call_1'}]"),
              sentTool + j(",'tool_choice':'auto','reasoning_effort':'high'}")}},
            {"a named function",
             {hi,
              {timeTool()},
              ToolChoice::function(u"get_time"_s),
              false,
              sentHi,
              sentTool + j(",'tool_choice':{'type':'function','function':{'name':'get_time'}}}")}},
            {"required",
             {hi, {timeTool()}, ToolChoice::required(), false, sentHi, sentTool + j(",'tool_choice':'required'}")}},
            {"extended thinking alone", {hi, {}, std::nullopt, true, sentHi, j(",'reasoning_effort':'high'}")}},
            {"no tools with a choice", {hi, {}, ToolChoice::automatic(), false, sentHi, "}"}},
            {"a plain stream", {hi, {}, std::nullopt, false, sentHi, "}"}},
        };
        // Crosses 5 servers with 6 cases into 30 rows, named after both, such as "Mistral,
        // required".
        for (const auto &[server, standIn, asksForUsage] : servers) {
            for (const auto &[name, request] : cases)
                QTest::addRow("%s, %s", server, name) << standIn << asksForUsage << request;
        }
    }

    void sendsTheChatCompletionsBody()
    {
        QFETCH(MakeStandIn, standIn);
        QFETCH(bool, asksForUsage);
        QFETCH(DialectCase, request);
        const std::shared_ptr<ChatStandIn> service = standIn();
        // A key pasted with its scheme and a line feed is sent clean.
        *service->storedKey = u"  Bearer "_s + service->key() + u"\n"_s;
        // Set before the chat starts, so that the service has an answer ready when the request
        // arrives.
        service->replyWithText(u"Hi!"_s);
        GenerationContext context;
        context.extendedThinkingRequested = request.thinking;
        QVERIFY(service->chat(request.history, request.tools, request.choice, context).endedCleanly());
        QCOMPARE(service->violations, QStringList{});

        const ReceivedRequest sent = service->server.lastRequest();
        const QString path = static_cast<const ChatCompletionsStandIn &>(*service).chatPath();
        QCOMPARE(sent.requestLine(), "POST " + path.toUtf8() + " HTTP/1.1");
        QVERIFY(sent.header("Authorization") == "Bearer " + service->key().toUtf8());
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        // The body is compared as bytes and is expected with its slashes escaped: a model named
        // a/b has to appear as a\/b.
        const QByteArray model = service->chatModel().toUtf8().replace("/", "\\/");
        // Compares text, not parsed JSON, so the order of members counts: model, messages, stream,
        // stream_options where expected, then the row's rest. A plain stream to Mistral therefore
        // ends in "stream":true}.
        QCOMPARE(sent.body,
                 "{\"model\":\"" + model + "\",\"messages\":" + request.messages + ",\"stream\":true"
                     + (asksForUsage ? QByteArray(",\"stream_options\":{\"include_usage\":true}") : QByteArray())
                     + request.rest);
    }

    // Every service refuses a call without its answer; the next turn of such a conversation
    // still goes through, the call answered as not run.
    void aTurnAfterAStoppedToolRound()
    {
        QFETCH(MakeStandIn, standIn);
        QFETCH(bool, offersTools);
        const std::shared_ptr<ChatStandIn> service = standIn();
        service->replyWithText(u"Hi!"_s);
        const QList<ToolDefinition> tools = offersTools ? QList<ToolDefinition>{timeTool()} : QList<ToolDefinition>{};
        // waitFor runs an event loop until the coroutine has finished, so the outcome is complete
        // when the checks below start.
        const StreamOutcome outcome = QCoro::waitFor(collect(service->chatBackend()->streamWithTools(
            afterAStoppedToolRound(), service->chatModel(), tools, std::nullopt, GenerationContext{})));
        // Compared before the outcome, so a request the service objected to fails with the list of
        // objections and not merely as a stream that went wrong.
        QCOMPARE(service->violations, QStringList{});
        QVERIFY(outcome.endedCleanly());
        QVERIFY(outcome.events.contains(u"token:Hi!"_s));
        QCOMPARE(outcome.events.last(), u"completed"_s);
        // With tools offered, the body has to carry the text of unansweredToolCallError() as the
        // answer to the stored call. The Perplexity row sends no call, so there is no answer to
        // look for.
        if (offersTools)
            QVERIFY(QJsonDocument(service->lastChatBody()).toJson().contains(unansweredToolCallError().toUtf8()));
    }
};

QTEST_GUILESS_MAIN(tst_ChatFamilies)
#include "tst_ChatFamilies.moc"
