/*
 * Runs one whole chat turn against a local TLS server that plays OpenRouter, then checks it from
 * three sides: the conversation in memory, the requests the server received, and the conversation
 * read back from storage. The replies must be registered before the session starts, because
 * discovery and chat both go to that server. A single send covers two rounds: the first reply ends
 * in a tool call, and its result goes out in a second request that is answered with text. After
 * each test the cleanup waits until no transport session is left open.
 */
#include "CloudChatSession.h"

#include "ProviderStreams.h"
#include "OpenRouterStandIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The blank line made by the second CRLF ends the event; without it an SSE parser keeps collecting
// lines and never delivers the payload.
QByteArray crlfEvent(const char *payload)
{
    return "data: " + j(payload) + "\r\n\r\n";
}

// The same server also answers the catalogue GETs, so they are filtered out here. Arrival order is
// kept: index 0 is the first round and index 1 the one carrying the tool result.
QList<ReceivedRequest> chatRequests(const LoopbackServer &server)
{
    QList<ReceivedRequest> chats;
    for (const ReceivedRequest &request : server.requests()) {
        if (request.path() == u"/api/v1/chat/completions"_s)
            chats.append(request);
    }
    return chats;
}

} // namespace

class tst_OpenRouterChatTurn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // The open session count is shared by the whole process, so a session left over from one
        // test would otherwise still be counted in the next.
        QVERIFY(QTest::qWaitFor([] { return ProviderHTTPTransport::openSessionCount() == 0; },
                                ::tessary::test::tryPatience));
    }

    // The key in the settings store, discovery through the registry, the model from the
    // picker, the backend behind the router, the real transport over TLS to a stand-in that
    // cuts its stream anywhere (a surrogate pair split between two events too), a tool round
    // with extended thinking, and the conversation saved to files.
    void aTurnWithAToolRoundIsStreamedAndSaved()
    {
        LoopbackServer server(LoopbackServer::Tls::trusted);
        server.on("GET", u"/api/v1/models"_s,
                  LoopbackReply::json(
                      200, j("{'data':[{'id':'moonshotai/kimi-k2.5','name':'MoonshotAI: Kimi K2.5','context_length':"
                             "262144,'architecture':{'input_modalities':['text'],'output_modalities':['text']},"
                             "'supported_parameters':['tools','tool_choice','reasoning','include_reasoning']}]}")));
        server.on("GET", u"/api/v1/images/models"_s, LoopbackReply::json(200, j("{'data':[]}")));
        // The ellipsis is three bytes in UTF-8 (E2 80 A6), so a split write can fall inside one
        // character as well as between CR and LF. The text checked below is right only if bytes
        // are joined before they are decoded.
        server.on("POST", u"/api/v1/chat/completions"_s,
                  LoopbackReply::eventStream(
                      {": OPENROUTER PROCESSING\r\n\r\n",
                       crlfEvent("{'choices':[{'index':0,'delta':{'role':'assistant','content':'Let me "
                                 "check\xE2\x80\xA6'}}]}"),
                       crlfEvent("{'choices':[{'index':0,'delta':{'tool_calls':[{'index':0,'id':'call_1',"
                                 "'type':'function','function':{'name':'get_time','arguments':'{}'}}]},"
                                 "'finish_reason':'tool_calls'}],'usage':{'prompt_tokens':30,"
                                 "'completion_tokens':12,'total_tokens':42}}"),
                       "data: [DONE]\r\n\r\n"})
                      .splitWrites(5));
        // The first event ends with the high surrogate D83D and the second starts with the low
        // one, DE00. Together they are U+1F600, but neither half is valid text alone, so
        // converting each delta to UTF-8 separately would lose the character.
        server.on("POST", u"/api/v1/chat/completions"_s,
                  LoopbackReply::eventStream(
                      {crlfEvent("{'choices':[{'index':0,'delta':{'content':'It is time for caf\xC3\xA9 "
                                 "\\ud83d'}}]}"),
                       crlfEvent("{'choices':[{'index':0,'delta':{'content':'\\ude00.'},'finish_reason':"
                                 "'stop'}],'usage':{'prompt_tokens':50,'completion_tokens':6,'total_"
                                 "tokens':56}}"),
                       "data: [DONE]\r\n\r\n"})
                      .splitWrites(5));

        CloudChatSession session(ProviderID::openRouter, openRouterKey);
        OpenRouterCatalogClient::Configuration configuration;
        configuration.transport = ProviderStandIn::transport();
        configuration.credential = session.credential();
        configuration.cache = std::make_shared<OpenRouterCatalogCache>();
        configuration.origin = server.origin();
        auto adapter = std::make_shared<OpenRouterAdapter>(std::move(configuration));
        // The adapter is copied into the call, not moved: argument evaluation order is not fixed,
        // so a move could empty the pointer before the backend is built from it.
        ChatViewModel &vm = session.start(adapter, std::make_shared<OpenRouterChatBackend>(*adapter));

        const ModelID model(ProviderID::openRouter, u"moonshotai/kimi-k2.5"_s);
        // Must come before the send, since both requests of the turn are checked for a reasoning
        // effort of "high".
        vm.setRequestExtendedThinking(true);
        QVERIFY(session.send(model, u"What time is it?"_s));
        QCOMPARE(vm.errorMessage(), std::nullopt);

        const ChatConversation &c = session.h.active();
        // One send leaves four messages: the question, the reply with the call, the tool's result
        // and the final answer.
        QCOMPARE(roles(c), (QStringList{u"user"_s, u"assistant"_s, u"tool"_s, u"assistant"_s}));
        QCOMPARE(c.messages[1].content, u"Let me check\u2026"_s);
        QCOMPARE(c.messages[1].toolCalls.size(), 1);
        QCOMPARE(c.messages[1].toolCalls[0].id, u"call_1"_s);
        // Usage belongs to the round that reported it: 30 + 12 = 42 from the first reply, not
        // added to the 56 of the second.
        QCOMPARE(c.messages[1].usage, std::optional(ChatUsage(30, 12, 42)));
        QCOMPARE(c.messages[2].toolResults.size(), 1);
        QCOMPARE(c.messages[3].content, u"It is time for caf\u00e9 \U0001F600."_s);
        QCOMPARE(c.messages[3].providerID, std::optional(ProviderID::openRouter));
        QCOMPARE(c.messages[3].modelID, std::optional(model));

        // Both requests: attributed, asking for reasoning, the second carrying the call and its
        // result back by the call's id.
        const QList<ReceivedRequest> chats = chatRequests(server);
        QCOMPARE(chats.size(), 2);
        for (const ReceivedRequest &request : chats) {
            QVERIFY(OpenRouterStandIn::isAttributed(request));
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            QCOMPARE(body.value(u"model"_s).toString(), u"moonshotai/kimi-k2.5"_s);
            QCOMPARE(body.value(u"reasoning_effort"_s).toString(), u"high"_s);
            QCOMPARE(body.value(u"tool_choice"_s).toString(), u"auto"_s);
        }
        const QJsonArray second = QJsonDocument::fromJson(chats[1].body).object().value(u"messages"_s).toArray();
        // Question, assistant call and tool result; the final answer does not exist yet when this
        // request is sent.
        QCOMPARE(second.size(), 3);
        QCOMPARE(second[1].toObject().value(u"tool_calls"_s).toArray()[0].toObject().value(u"id"_s).toString(),
                 u"call_1"_s);
        QCOMPARE(second[2].toObject().value(u"role"_s).toString(), u"tool"_s);
        QCOMPARE(second[2].toObject().value(u"tool_call_id"_s).toString(), u"call_1"_s);

        const QList<ChatConversation> saved = session.saved();
        // Two requests still make one stored conversation, because they belong to the same turn.
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved[0], c);
    }
};

// Starts a QCoreApplication: sockets and timers get their event loop, and no display is needed.
QTEST_GUILESS_MAIN(tst_OpenRouterChatTurn)
#include "tst_OpenRouterChatTurn.moc"
