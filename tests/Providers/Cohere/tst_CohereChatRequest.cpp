#include "CohereStandIn.h"

#include "CohereChatRequest.h"
#include "pairedToolHistory.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::optional<ToolChoice>)

namespace {

QJsonObject sent(const QList<ChatMessage> &messages, const QList<ToolDefinition> &tools = {},
                 const std::optional<ToolChoice> &toolChoice = std::nullopt)
{
    return QJsonDocument::fromJson(CohereChatRequest::body(messages, u"command-a-03-2025"_s, tools, toolChoice))
        .object();
}

QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(j(json)).object();
}

ChatMessage toolMessage(QList<ToolResult> results)
{
    ChatMessage message(ChatMessage::Role::tool, u"(shown text)"_s);
    message.toolResults = std::move(results);
    return message;
}

std::optional<ProviderError> failure(const QString &model, const QList<ToolDefinition> &tools,
                                     const std::optional<ToolChoice> &toolChoice)
{
    try {
        CohereChatRequest::body({ChatMessage(ChatMessage::Role::user, u"Hi"_s)}, model, tools, toolChoice);
    } catch (const ProviderError &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

class tst_CohereChatRequest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A whole history: the system message stays in place, images only beside a user's text,
    // one tool message per result (an error sent as the result), the tool objects, and
    // nothing of thinking, grounding or usage.
    void goldenBody()
    {
        ChatMessage system(ChatMessage::Role::system, u"Be brief."_s);
        ChatMessage asking(ChatMessage::Role::user, u"Hi"_s);
        asking.attachments = {ChatImageAttachment{QUuid::createUuid(), u"image/png"_s, QByteArray("\x89PNG-one", 8)},
                              ChatImageAttachment{QUuid::createUuid(), u"image/png"_s, QByteArray("two")}};
        ChatMessage calling(ChatMessage::Role::assistant, {});
        calling.thinking = u"I will use tools."_s;
        calling.usage = ChatUsage(1, 2);
        calling.toolCalls = {ToolCall{u"c1"_s, u"calculate"_s, u"{\"expression\":\"6*7\"}"_s, std::nullopt},
                             ToolCall{u"c2"_s, u"get_time"_s, u"{}"_s, std::nullopt}};
        const ChatMessage results =
            toolMessage({ToolResult{QUuid::createUuid(), u"c1"_s, u"calculate"_s, u"42"_s, {}},
                         ToolResult{QUuid::createUuid(), u"c2"_s, u"get_time"_s, u"ignored"_s, u"No clock"_s}});
        ChatMessage answer(ChatMessage::Role::assistant, u"42, no clock."_s);
        ChatMessage plain(ChatMessage::Role::user, u"Thanks"_s);
        ChatMessage bare(ChatMessage::Role::tool, u"a tool note"_s);
        ToolDefinition described = timeTool();
        described.type = u"something-else"_s;

        const QJsonObject body =
            sent({system, asking, calling, results, answer, plain, bare}, {described}, ToolChoice::required());
        const QJsonObject expected = parse(
            "{'model':'command-a-03-2025','stream':true,'messages':["
            "{'role':'system','content':'Be brief.'},"
            "{'role':'user','content':[{'type':'text','text':'Hi'},"
            "{'type':'image_url','image_url':{'url':'data:image/png;base64,iVBORy1vbmU='}},"
            "{'type':'image_url','image_url':{'url':'data:image/png;base64,dHdv'}}]},"
            "{'role':'assistant','content':'','tool_calls':["
            "{'id':'c1','type':'function','function':{'name':'calculate','arguments':'{\\'expression\\':\\'6*7\\'}'}},"
            "{'id':'c2','type':'function','function':{'name':'get_time','arguments':'{}'}}]},"
            "{'role':'tool','tool_call_id':'c1','content':'42'},"
            "{'role':'tool','tool_call_id':'c2','content':'No clock'},"
            "{'role':'assistant','content':'42, no clock.'},"
            "{'role':'user','content':'Thanks'},"
            "{'role':'tool','content':'a tool note'}],"
            "'tools':[{'type':'function','function':{'name':'get_time','description':'Current time',"
            "'parameters':{'type':'object'}}}],"
            "'tool_choice':'REQUIRED'}");
        QCOMPARE(body, expected);
    }

    // A user message with attachments but no text still opens with its text part.
    void attachmentsWithoutText()
    {
        ChatMessage asking(ChatMessage::Role::user, {});
        asking.attachments = {ChatImageAttachment{QUuid::createUuid(), u"image/jpeg"_s, QByteArray("jp")}};
        const QJsonArray content =
            sent({asking}).value(u"messages").toArray()[0].toObject().value(u"content").toArray();
        QCOMPARE(content.size(), 2);
        QCOMPARE(content[0].toObject(), parse("{'type':'text','text':''}"));
        QCOMPARE(content[1].toObject().value(u"image_url").toObject().value(u"url"),
                 QJsonValue(u"data:image/jpeg;base64,anA="_s));
    }

    // Only "REQUIRED" and "NONE" are sent: the service knows no other choice, and leaving it
    // out lets the model decide. "NONE" also goes without tools (the round that must answer
    // directly); "REQUIRED" needs tools.
    void toolChoice_data()
    {
        QTest::addColumn<bool>("withTools");
        QTest::addColumn<std::optional<ToolChoice>>("choice");
        QTest::addColumn<QString>("expected"); // "-": no member
        QTest::newRow("tools, required") << true << std::optional(ToolChoice::required()) << u"REQUIRED"_s;
        QTest::newRow("tools, none") << true << std::optional(ToolChoice::none()) << u"NONE"_s;
        QTest::newRow("tools, auto") << true << std::optional(ToolChoice::automatic()) << u"-"_s;
        QTest::newRow("tools, no choice") << true << std::optional<ToolChoice>() << u"-"_s;
        QTest::newRow("no tools, none") << false << std::optional(ToolChoice::none()) << u"NONE"_s;
        QTest::newRow("no tools, required") << false << std::optional(ToolChoice::required()) << u"-"_s;
        QTest::newRow("no tools, a named function")
            << false << std::optional(ToolChoice::function(u"get_time"_s)) << u"-"_s;
    }

    void toolChoice()
    {
        QFETCH(bool, withTools);
        QFETCH(std::optional<ToolChoice>, choice);
        QFETCH(QString, expected);
        const QJsonObject body = sent({ChatMessage(ChatMessage::Role::user, u"Hi"_s)},
                                      withTools ? QList{timeTool()} : QList<ToolDefinition>{}, choice);
        QCOMPARE(body.contains(u"tools"), withTools);
        QCOMPARE(body.contains(u"tool_choice"), expected != u"-");
        if (expected != u"-")
            QCOMPARE(body.value(u"tool_choice"), QJsonValue(expected));
        QCOMPARE(cohereRuleViolation(body), QString());
        // Nothing else: no token limit, sampling or reasoning.
        QStringList keys = body.keys();
        keys.removeAll(u"tools"_s);
        keys.removeAll(u"tool_choice"_s);
        QCOMPARE(keys, (QStringList{u"messages"_s, u"model"_s, u"stream"_s}));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("withTools");
        QTest::addColumn<std::optional<ToolChoice>>("choice");
        QTest::addColumn<QString>("message");
        QTest::newRow("an empty model") << QString() << false << std::optional<ToolChoice>()
                                        << u"Missing model identifier"_s;
        QTest::newRow("an empty model beside a named choice")
            << QString() << true << std::optional(ToolChoice::function(u"f"_s)) << u"Missing model identifier"_s;
        QTest::newRow("a named choice beside tools")
            << u"command-a-03-2025"_s << true << std::optional(ToolChoice::function(u"get_time"_s))
            << u"Named tool choice is not supported"_s;
    }

    void refusals()
    {
        QFETCH(QString, model);
        QFETCH(bool, withTools);
        QFETCH(std::optional<ToolChoice>, choice);
        QFETCH(QString, message);
        const std::optional<ProviderError> error =
            failure(model, withTools ? QList{timeTool()} : QList<ToolDefinition>{}, choice);
        QCOMPARE(error,
                 std::optional(ProviderError::invalidRequest(ProviderID::cohere, RedactedProviderMessage(message))));
    }

    // A turn that stopped before its calls ran: each call left without a result gets a
    // failed one right after the results that exist, so the service accepts the history.
    void unansweredCallsAreAnswered()
    {
        ChatMessage calling(ChatMessage::Role::assistant, {});
        calling.toolCalls = {ToolCall{u"a"_s, u"calculate"_s, u"{}"_s, std::nullopt},
                             ToolCall{u"b"_s, u"get_time"_s, u"{}"_s, std::nullopt}};
        const QJsonObject body =
            sent({ChatMessage(ChatMessage::Role::user, u"Go"_s), calling,
                  toolMessage({ToolResult{QUuid::createUuid(), u"a"_s, u"calculate"_s, u"1"_s, {}}}),
                  ChatMessage(ChatMessage::Role::user, u"Again"_s)});
        const QJsonArray messages = body.value(u"messages").toArray();
        QCOMPARE(messages.size(), 5);
        QCOMPARE(messages[3].toObject(),
                 (QJsonObject{{"role", "tool"}, {"tool_call_id", "b"}, {"content", unansweredToolCallError()}}));
        QCOMPARE(cohereRuleViolation(body), QString());
    }

    // Through the backend, a request that cannot be built fails before anything is sent, but
    // only once the key is known.
    void nothingIsSentForARefusedRequest()
    {
        CohereStandIn cohere;
        StreamOutcome outcome =
            QCoro::waitFor(collect(cohere.backend()->stream({ChatMessage(ChatMessage::Role::user, u"Hi"_s)}, {}, {})));
        QCOMPARE(outcome.providerError,
                 std::optional(ProviderError::invalidRequest(ProviderID::cohere,
                                                             RedactedProviderMessage(u"Missing model identifier"_s))));
        *cohere.storedKey = std::nullopt;
        outcome =
            QCoro::waitFor(collect(cohere.backend()->stream({ChatMessage(ChatMessage::Role::user, u"Hi"_s)}, {}, {})));
        QCOMPARE(outcome.providerError, std::optional(ProviderError::authentication(ProviderID::cohere)));
        QCOMPARE(cohere.server.requestCount(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_CohereChatRequest)
#include "tst_CohereChatRequest.moc"
