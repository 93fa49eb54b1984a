// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "InferenceError.h"
#include "KelvoBridgeWire.h"
#include "LocalMemoryShortfall.h"
#include "pairedToolHistory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// Encodes a chat request for a fixed model and job id, then parses the bytes back, so the tests
// compare JSON members and not byte order. A body that does not parse as an object comes back
// empty, and the key checks then fail on it.
QJsonObject requestWith(const QList<ChatMessage> &messages, const QList<ToolDefinition> &tools = {},
                        const std::optional<ToolChoice> &choice = std::nullopt, bool loadAnyway = false)
{
    return QJsonDocument::fromJson(
               KelvoBridgeWire::encodeChatRequest(u"llama3"_s, u"0123"_s, messages, tools, choice, loadAnyway))
        .object();
}

// Turns the exception made for a refusal body into a short text a data row can hold. The type is
// found by rethrowing. An InferenceError keeps its message only in the server case, and its other
// cases all read as "unavailable". An exception of another type leaves this function and fails the
// test.
QString refusalKind(const QByteArray &body)
{
    try {
        std::rethrow_exception(KelvoBridgeWire::refusalError(body));
    } catch (const LocalMemoryShortfall &shortfall) {
        return u"shortfall:"_s + shortfall.message();
    } catch (const InferenceError &error) {
        return error.errorCase() == InferenceError::Case::server ? u"server:"_s + error.message() : u"unavailable"_s;
    }
}

} // namespace

class tst_KelvoBridgeWire : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Checks by key lists, since a key sent with an empty or null value would still be there to be
    // read.
    void optionalKeysAreLeftOut()
    {
        const QJsonObject plain = requestWith({ChatMessage(ChatMessage::Role::user, u"hi"_s)});
        // QJsonObject::keys() is sorted, so the expected list is in alphabetical order and not in
        // the order of encoding. The exact match also rules out tools, tool_choice and
        // load_anyway.
        QCOMPARE(plain.keys(), (QStringList{u"job"_s, u"messages"_s, u"model"_s}));
        QCOMPARE(plain.value(u"messages"_s).toArray()[0].toObject(),
                 (QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, u"hi"_s}}));

        // A choice without tools still sends the choice; load anyway only ever as true.
        const QJsonObject choice =
            requestWith({ChatMessage(ChatMessage::Role::user, u"hi"_s)}, {}, ToolChoice::required(), true);
        QVERIFY(!choice.contains(u"tools"_s));
        QCOMPARE(choice.value(u"tool_choice"_s).toString(), u"required"_s);
        QCOMPARE(choice.value(u"load_anyway"_s), QJsonValue(true));

        // The reverse of the case above: tools without a choice send the tools and no tool_choice.
        ToolDefinition tool;
        tool.function.name = u"get_time"_s;
        const QJsonObject tools = requestWith({ChatMessage(ChatMessage::Role::user, u"hi"_s)}, {tool});
        QCOMPARE(tools.value(u"tools"_s).toArray().size(), 1);
        QVERIFY(!tools.contains(u"tool_choice"_s));
    }

    // Four messages go in and four come out at the same indexes: pictures, a tool call, its
    // answer, and a tool message that answers nothing.
    void messagesAsTheBridgeTakesThem()
    {
        ChatMessage pictures(ChatMessage::Role::user, u"two pictures"_s);
        // The MIME type goes in as IMAGE/PNG and must come out in lower case in the data URL. The
        // four bytes 89 50 4E 47 give iVBORw== in base64, and FF D8 gives /9g=.
        pictures.attachments = {ChatImageAttachment{QUuid::createUuid(), u"IMAGE/PNG"_s, QByteArray("\x89PNG")},
                                ChatImageAttachment{QUuid::createUuid(), u"image/jpeg"_s, QByteArray("\xff\xd8")}};
        ChatMessage calling(ChatMessage::Role::assistant, QString());
        calling.toolCalls = {ToolCall{u"call_1"_s, u"get_time"_s, u"{\"tz\":\"UTC\"}"_s, std::nullopt}};
        ChatMessage answer(ChatMessage::Role::tool, u"12:00"_s);
        ToolResult result;
        result.toolCallID = u"call_1"_s;
        result.content = u"12:00"_s;
        answer.toolResults = {result};
        ChatMessage unanswered(ChatMessage::Role::tool, u"orphan"_s);

        const QJsonArray messages = requestWith({pictures, calling, answer, unanswered}).value(u"messages"_s).toArray();
        const QJsonArray parts = messages[0].toObject().value(u"content"_s).toArray();
        // One text part comes first, followed by the two pictures in the order they were attached.
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[0].toObject(), (QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, u"two pictures"_s}}));
        QCOMPARE(parts[1].toObject().value(u"image_url"_s).toObject().value(u"url"_s).toString(),
                 u"data:image/png;base64,iVBORw=="_s);
        QCOMPARE(parts[2].toObject().value(u"image_url"_s).toObject().value(u"url"_s).toString(),
                 u"data:image/jpeg;base64,/9g="_s);
        const QJsonObject assistant = messages[1].toObject();
        QCOMPARE(assistant.value(u"content"_s).toString(), QString());
        // The arguments stay a string that holds JSON. Sending them as a nested object would fail
        // this comparison.
        QCOMPARE(assistant.value(u"tool_calls"_s).toArray()[0].toObject(),
                 (QJsonObject{{u"id"_s, u"call_1"_s},
                              {u"type"_s, u"function"_s},
                              {u"function"_s,
                               QJsonObject{{u"name"_s, u"get_time"_s}, {u"arguments"_s, u"{\"tz\":\"UTC\"}"_s}}}}));
        QCOMPARE(messages[2].toObject(),
                 (QJsonObject{{u"role"_s, u"tool"_s}, {u"content"_s, u"12:00"_s}, {u"tool_call_id"_s, u"call_1"_s}}));
        // A tool message without results is still sent, and the id key is left out rather than
        // sent empty.
        QVERIFY(!messages[3].toObject().contains(u"tool_call_id"_s));
    }

    // Every call is answered by one tool message: results held together go one by one, and a
    // call a stopped round never ran gets a failed result before the turn goes on.
    void everyToolCallIsAnsweredOnce()
    {
        // Three calls but two results: call_3 is the one left without an answer.
        ChatMessage calling(ChatMessage::Role::assistant, QString());
        for (const QString &id : {u"call_1"_s, u"call_2"_s, u"call_3"_s})
            calling.toolCalls.append(ToolCall{id, u"get_time"_s, u"{}"_s, std::nullopt});
        ChatMessage answers(ChatMessage::Role::tool, u"12:00"_s);
        ToolResult first;
        first.toolCallID = u"call_1"_s;
        first.content = u"12:00"_s;
        ToolResult second;
        // This result has an error and no content, so the error text has to become the content of
        // its tool message.
        second.toolCallID = u"call_2"_s;
        second.error = u"No clock."_s;
        answers.toolResults = {first, second};

        // Four messages become six: the user's question, the assistant's calls, three tool
        // messages and the last user message. The answer made up for call_3 must stand before that
        // last message, not at the end.
        const QJsonArray messages = requestWith({ChatMessage(ChatMessage::Role::user, u"Time?"_s), calling, answers,
                                                 ChatMessage(ChatMessage::Role::user, u"Never mind."_s)})
                                        .value(u"messages"_s)
                                        .toArray();
        const auto tool = [](const QString &id, const QString &content) {
            return QJsonObject{{u"role"_s, u"tool"_s}, {u"content"_s, content}, {u"tool_call_id"_s, id}};
        };
        QCOMPARE(messages.size(), 6);
        QCOMPARE(messages[2].toObject(), tool(u"call_1"_s, u"12:00"_s));
        QCOMPARE(messages[3].toObject(), tool(u"call_2"_s, u"No clock."_s));
        // The expected text comes from the shared helper, so rewording it there does not break
        // this test.
        QCOMPARE(messages[4].toObject(), tool(u"call_3"_s, unansweredToolCallError()));
        QCOMPARE(messages[5].toObject().value(u"role"_s).toString(), u"user"_s);
    }

    // A shortfall needs both the insufficient_memory code and can_load_anyway set to true. With
    // the code alone the bridge's message is kept as a server error, and without that code the
    // message is dropped.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("may load anyway") << QByteArray(
            "{\"error\":\"Too big.\",\"code\":\"insufficient_memory\",\"can_load_anyway\":true}")
                                         << u"shortfall:Too big."_s;
        QTest::newRow("may not") << QByteArray("{\"error\":\"Too big.\",\"code\":\"insufficient_memory\"}")
                                 << u"server:Too big."_s;
        QTest::newRow("other code") << QByteArray("{\"error\":\"x\",\"code\":\"busy\"}") << u"unavailable"_s;
        QTest::newRow("no code") << QByteArray("{\"error\":\"x\"}") << u"unavailable"_s;
        QTest::newRow("not JSON") << QByteArray("<html>") << u"unavailable"_s;
        // The body ends inside the code's string, so it is not valid JSON. A code that was half
        // read must not count as a match.
        QTest::newRow("cut off") << QByteArray("{\"error\":\"x\",\"code\":\"insufficient_mem") << u"unavailable"_s;
    }

    void refusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(refusalKind(body), expected);
    }

    // A stop counts as confirmed when three things hold together: status 200, stopped set to true,
    // and a reply within the size limit. The rows after the first each break one of them.
    void stopConfirmation_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("exceeded");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("stopped") << 200 << QByteArray("{\"stopped\":true}") << false << true;
        QTest::newRow("accepted only") << 202 << QByteArray("{\"stopped\":true}") << false << false;
        QTest::newRow("not stopped") << 200 << QByteArray("{\"stopped\":false}") << false << false;
        QTest::newRow("no answer in it") << 200 << QByteArray("{}") << false << false;
        // The bytes kept look like a full confirmation, but the exceeded flag overrides them.
        QTest::newRow("too long") << 200 << QByteArray("{\"stopped\":true}") << true << false;
        QTest::newRow("server error") << 500 << QByteArray("{\"stopped\":true}") << false << false;
    }

    void stopConfirmation()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, exceeded);
        QFETCH(bool, confirmed);
        QCOMPARE(KelvoBridgeWire::confirmsStop(status, body, exceeded), confirmed);
    }
};

// The Q_OBJECT class is defined in this source file, so its generated moc code has to be included
// after it. Without that include the test does not link.
QTEST_GUILESS_MAIN(tst_KelvoBridgeWire)
#include "tst_KelvoBridgeWire.moc"
