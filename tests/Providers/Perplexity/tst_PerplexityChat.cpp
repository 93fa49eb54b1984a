/*
 * Checks chat with the Sonar models against a local server: what is sent, what is refused before
 * sending, how the streamed reply turns into events, and how the models are listed. A test
 * registers the server's events first, then runs one chat and compares the collected outcome,
 * which holds the events in order and the error, if there was one. Tests of refusals and of the
 * model list register nothing and instead require that no connection was made.
 */
#include "PerplexityStandIn.h"
#include "ProviderStreams.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

using Case = ProviderError::Case;
using Role = ChatMessage::Role;

// Sonar as the stand-in serves it, asked with a model of the test's choosing.
struct Perplexity : PerplexityStandIn {
    // Hides the base class's chat, so the call inside must name the base explicitly. It puts the
    // model within easy reach and leaves tools and choice at "none given".
    StreamOutcome chat(const QList<ChatMessage> &history, const QString &model = u"sonar"_s,
                       QList<ToolDefinition> tools = {}, std::optional<ToolChoice> choice = std::nullopt)
    {
        return PerplexityStandIn::chat(history, std::move(tools), std::move(choice), {}, model);
    }

    // A reply of these events, answered on the Sonar path.
    void replyWith(QList<QByteArray> events)
    {
        // One registration answers repeated requests: the first test calls it once and then chats
        // twice.
        server.on("POST", u"/v1/sonar"_s, LoopbackReply::eventStream(std::move(events), 2ms));
    }
};

const QList<ChatMessage> question{ChatMessage(Role::user, u"Who won?"_s)};

// Every result carries the same call id and name, so tests can tell results apart only by content
// and error.
ToolResult toolResult(const QString &content, std::optional<QString> error = std::nullopt)
{
    ToolResult result;
    result.toolCallID = u"call_1"_s;
    result.name = u"web_search"_s;
    result.content = content;
    result.error = std::move(error);
    return result;
}

// Events as servers also send them: lines ended by CRLF, with a keep-alive comment between.
QList<QByteArray> withKeepAliveAndCRLF(QList<QByteArray> events)
{
    QList<QByteArray> sent;
    for (QByteArray &event : events) {
        // A line starting with a colon is a comment in SSE, so the parser must skip it without
        // producing an event.
        sent.append(": keep-alive\r\n\r\n");
        sent.append(event.replace("\n", "\r\n"));
    }
    return sent;
}

} // namespace

class tst_PerplexityChat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One plain text message per message of the history: tool results go back as the user's
    // words (the first result only, its error before its content), attachments stay behind.
    void sendsPlainTextMessagesByTheRoleRule()
    {
        // The picture must leave no trace in the body: this message goes out as the plain text
        // "Look".
        ChatMessage withImage(Role::user, u"Look"_s);
        ChatImageAttachment image;
        image.mimeType = u"image/png"_s;
        image.data = QByteArray("png");
        withImage.attachments = {image};
        // Only "Searching." may be sent; the tool call and the thinking attached below are left
        // out.
        ChatMessage assistant(Role::assistant, u"Searching."_s);
        assistant.toolCalls = {ToolCall{u"call_1"_s, u"web_search"_s, u"{}"_s, std::nullopt}};
        assistant.thinking = u"hidden"_s;
        // A tool message that has results never sends its own text. Here "Timed out" goes out: the
        // first result's error wins over its content "partial", and the second result is not used.
        ChatMessage results(Role::tool, u"ignored"_s);
        results.toolResults = {toolResult(u"partial"_s, u"Timed out"_s), toolResult(u"second"_s)};
        ChatMessage plainResult(Role::tool, u"ignored too"_s);
        plainResult.toolResults = {toolResult(u"42 °C"_s)};
        // Eight messages go in and eight come out. The tool message without results falls back to
        // its own text, "bare", and the empty user message is kept as an empty string rather than
        // skipped.
        const QList<ChatMessage> history{ChatMessage(Role::system, u"Be brief."_s),
                                         withImage,
                                         assistant,
                                         results,
                                         plainResult,
                                         ChatMessage(Role::tool, u"bare"_s),
                                         ChatMessage(Role::user, QString()),
                                         ChatMessage(Role::user, u"Again"_s)};

        Perplexity perplexity;
        *perplexity.storedKey = u"bearer  "_s + perplexityKey;
        perplexity.replyWith(sseEvents({"[DONE]"}));
        QVERIFY(perplexity.chat(history, u"sonar-pro"_s).endedCleanly());
        const ReceivedRequest request = perplexity.server.lastRequest();
        QCOMPARE(request.requestLine(), QByteArray("POST /v1/sonar HTTP/1.1"));
        // The key was stored with its own "bearer" and two spaces in front. That prefix has to be
        // removed whatever its capitals, or the header would carry the word twice.
        QVERIFY(request.header("Authorization") == "Bearer " + perplexityKey.toUtf8());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.body,
                 j("{'model':'sonar-pro','messages':[{'role':'system','content':'Be brief.'},{'role':'user','content':"
                   "'Look'},{'role':'assistant','content':'Searching.'},{'role':'user','content':'Timed out'},{'role':"
                   "'user','content':'42 °C'},{'role':'user','content':'bare'},{'role':'user','content':''},{'role':"
                   "'user','content':'Again'}],'stream':true}"));

        // No tools with the choice none is the plain request, byte for byte.
        QVERIFY(perplexity.chat(history, u"sonar-pro"_s, {}, ToolChoice::none()).endedCleanly());
        // An empty tool list with the choice none asks for nothing Sonar lacks, so it is let
        // through and adds no member to the body.
        QCOMPARE(perplexity.server.requests()[1].body, request.body);
    }

    void refusesBeforeSendingAnything_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QList<ToolDefinition>>("tools");
        QTest::addColumn<std::optional<ToolChoice>>("choice");
        QTest::addColumn<QString>("message");

        const QString unknown = u"Unknown Sonar model"_s;
        const QString noTools = u"Tools are not supported for Sonar models"_s;
        const QList<ToolDefinition> none;
        // Model names are matched exactly: no trimming, no change of case and no removal of the
        // provider prefix.
        QTest::newRow("capitals") << u"Sonar"_s << none << std::optional<ToolChoice>() << unknown;
        QTest::newRow("a trailing space") << u"sonar "_s << none << std::optional<ToolChoice>() << unknown;
        QTest::newRow("the provider prefix") << u"perplexity:sonar"_s << none << std::optional<ToolChoice>() << unknown;
        QTest::newRow("another model") << u"sonar-medium"_s << none << std::optional<ToolChoice>() << unknown;
        QTest::newRow("a tool") << u"sonar"_s << QList<ToolDefinition>{timeTool()}
                                << std::optional(ToolChoice::automatic()) << noTools;
        // Offering a tool is refused even when the choice forbids calling it.
        QTest::newRow("a tool with none")
            << u"sonar"_s << QList<ToolDefinition>{timeTool()} << std::optional(ToolChoice::none()) << noTools;
        // Without tools, any choice other than none is still refused, because it asks for tool
        // behaviour.
        QTest::newRow("auto without tools") << u"sonar"_s << none << std::optional(ToolChoice::automatic()) << noTools;
        QTest::newRow("required") << u"sonar"_s << none << std::optional(ToolChoice::required()) << noTools;
        QTest::newRow("a named function")
            << u"sonar"_s << none << std::optional(ToolChoice::function(u"get_time"_s)) << noTools;
        // Both the model and the choice are wrong here, and the expected message fixes the order
        // of the checks: tools first, then the model name.
        QTest::newRow("tools before the model")
            << u"nope"_s << none << std::optional(ToolChoice::automatic()) << noTools;
    }

    void refusesBeforeSendingAnything()
    {
        QFETCH(QString, model);
        QFETCH(QList<ToolDefinition>, tools);
        QFETCH(std::optional<ToolChoice>, choice);
        QFETCH(QString, message);

        Perplexity perplexity;
        const StreamOutcome outcome = perplexity.chat(question, model, tools, choice);
        QCOMPARE(outcome.events, QStringList{});
        QCOMPARE(outcome.providerError,
                 ProviderError::invalidRequest(ProviderID::perplexity, RedactedProviderMessage(message)));
        // Stricter than counting requests: not even a connection may be opened for a chat that is
        // refused.
        QCOMPARE(perplexity.server.connectionCount(), 0);
    }

    // Citations and search results become grounding; links that are not plain web addresses
    // are dropped on the way, and a chunk whose citations are null still says "none".
    void groundsTheReplyInItsCitations()
    {
        Perplexity perplexity;
        // Two of the four citations and one of the two search results are plain web links; the
        // javascript: and file: ones must disappear. The second chunk has empty content, which
        // must not produce a token.
        perplexity.replyWith(withKeepAliveAndCRLF(sseEvents(
            {"{'id':'p1','model':'sonar','citations':['https://news.example/a','javascript:alert(1)','file:///etc/"
             "passwd','https://news.example/b'],'search_results':[{'title':'A','url':'https://news.example/a','date':"
             "'2025-03-01'},{'title':'Local','url':'file:///home/me'}],'choices':[{'index':0,'delta':{'role':'"
             "assistant','content':'The home team [1].'}}]}",
             "{'citations':null,'choices':[{'index':0,'delta':{'content':''},'finish_reason':'stop'}],'usage':{'"
             "prompt_tokens':4,'completion_tokens':6,'total_tokens':10}}"})));
        const StreamOutcome outcome = perplexity.chat(question);
        QVERIFY(outcome.endedCleanly());
        // Order matters. The first chunk gives its token before its grounding, and the second
        // gives its usage before the empty grounding that stands for "citations: null". An absent
        // citations member and a null one are therefore not the same thing.
        QCOMPARE(
            outcome.events,
            (QStringList{u"token:The home team [1]."_s,
                         u"grounding:https://news.example/a,https://news.example/b,result=https://news.example/a"_s,
                         u"usage:4/6/10"_s, u"grounding:"_s, u"completed"_s}));
    }

    // Sonar may close the stream without "[DONE]" once every choice has finished.
    void completesAtTheEndOfTheBody_data()
    {
        QTest::addColumn<QList<QByteArray>>("events");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<std::optional<Case>>("error");

        // Opens choice 0 without finishing it; most rows add a second event that decides how the
        // stream ends.
        const QByteArray start = sseEvents({"{'choices':[{'index':0,'delta':{'content':'Yes'}}]}"}).first();
        QTest::newRow("after stop") << QList<QByteArray>{start, sseEvents({"{'choices':[{'index':0,'delta':{},'"
                                                                           "finish_reason':'stop'}]}"})
                                                                    .first()}
                                    << QStringList{u"token:Yes"_s, u"completed"_s} << std::optional<Case>();
        // Being cut off by the length limit still counts as finished, so the reply completes just
        // as it does after stop.
        QTest::newRow("after length") << QList<QByteArray>{start, sseEvents({"{'choices':[{'index':0,'delta':{},'"
                                                                             "finish_reason':'length'}]}"})
                                                                      .first()}
                                      << QStringList{u"token:Yes"_s, u"completed"_s} << std::optional<Case>();
        // The marker is enough by itself: choice 0 never gets a finish_reason, yet the stream
        // completes.
        QTest::newRow("with [DONE]") << QList<QByteArray>{start, sseEvents({"[DONE]"}).first()}
                                     << QStringList{u"token:Yes"_s, u"completed"_s} << std::optional<Case>();
        // Tokens are passed on as they arrive, so the text already delivered stays in the events
        // although the turn then fails.
        QTest::newRow("unfinished") << QList<QByteArray>{start} << QStringList{u"token:Yes"_s}
                                    << std::optional(Case::malformedResponse);
        // The text is still delivered, but a finish_reason on a choice without an index does not
        // count, so the end of the body comes too early.
        QTest::newRow("a choice without index")
            << sseEvents({"{'choices':[{'delta':{'content':'Yes'},'finish_reason':'stop'}]}"})
            << QStringList{u"token:Yes"_s} << std::optional(Case::malformedResponse);
        // The second event has its line ending but not the blank line that closes it. SSE drops
        // such an event, so its stop is never seen and choice 0 stays open.
        QTest::newRow("a cut event") << QList<QByteArray>{start, "data: {\"choices\":[{\"index\":0,\"delta\":{},"
                                                                 "\"finish_reason\":\"stop\"}]}\n"}
                                     << QStringList{u"token:Yes"_s} << std::optional(Case::malformedResponse);
    }

    void completesAtTheEndOfTheBody()
    {
        QFETCH(QList<QByteArray>, events);
        QFETCH(QStringList, expected);
        QFETCH(std::optional<Case>, error);

        Perplexity perplexity;
        perplexity.replyWith(events);
        const StreamOutcome outcome = perplexity.chat(question);
        QCOMPARE(outcome.events, expected);
        // An empty optional stands for a clean end, so one comparison covers both good and failing
        // rows.
        QCOMPARE(outcome.errorCase(), error);
    }

    // The four models need a key, but no request.
    void listsTheFourSonarModelsWithoutAskingTheServer()
    {
        Perplexity perplexity;
        // Wraps the adapter the backend already uses, so discovery and chat read the same stored
        // key.
        const auto discovered = waitForOutcome(PerplexityAdapter(perplexity.backend->adapter()).discoverModels({}));
        QVERIFY(discovered.value);
        QStringList identifiers;
        for (const ModelDescriptor &model : *discovered.value)
            identifiers.append(model.id.rawValue());
        const QStringList sonar{u"sonar"_s, u"sonar-pro"_s, u"sonar-reasoning-pro"_s, u"sonar-deep-research"_s};
        QStringList prefixed;
        for (const QString &name : sonar)
            prefixed.append(u"perplexity:"_s + name);
        // The comparison includes the order, and discovery returns ids with the provider prefix.
        QCOMPARE(identifiers, prefixed);
        // Index 1 exists once the list has matched the four names above.
        QCOMPARE(discovered.value->at(1).displayName, u"Sonar Pro"_s);

        // The backend's own list gives the same models by bare name, and with no size, since
        // nothing is stored on this machine.
        const auto listed = waitForOutcome(perplexity.backend->listModels());
        QVERIFY(listed.value);
        QStringList names;
        for (const LocalModel &model : *listed.value) {
            QCOMPARE(model.sizeGB, std::nullopt);
            names.append(model.name);
        }
        QCOMPARE(names, sonar);

        *perplexity.storedKey = u" \n"_s;
        // A key of nothing but white space counts as missing. The backend is the same object that
        // succeeded a moment ago, so the key must be read again on each call and not remembered.
        QCOMPARE(waitForOutcome(PerplexityAdapter(perplexity.backend->adapter()).discoverModels({}))
                     .errorAs<ProviderError>(),
                 ProviderError::authentication(ProviderID::perplexity));
        QCOMPARE(waitForOutcome(perplexity.backend->listModels()).errorAs<ProviderError>(),
                 ProviderError::authentication(ProviderID::perplexity));
        QCOMPARE(perplexity.chat(question).providerError, ProviderError::authentication(ProviderID::perplexity));
        // Covers the whole test: neither the successful listings nor the three failures for want
        // of a key reached the server.
        QCOMPARE(perplexity.server.connectionCount(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_PerplexityChat)
#include "tst_PerplexityChat.moc"
