/*
 * Runs one whole chat turn against a local TLS server that plays the model router, once for a
 * model that takes tools and once for one that does not. The server's routes are set first,
 * because the adapter takes its origin from that server; the session then supplies the credential,
 * starts the view model and sends one message. The checks follow the turn: the streamed reply in
 * the conversation, the request as the server received it, and last the saved copy.
 */
#include "CloudChatSession.h"

#include "HuggingFaceStandIn.h"
#include "ProviderStreams.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

class tst_HuggingFaceChatTurn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // Transport sessions may close after the test function has returned, so this polls until
        // the shared count is zero. A session left open fails the row that opened it and does not
        // spill unnoticed into the next.
        QVERIFY(QTest::qWaitFor([] { return ProviderHTTPTransport::openSessionCount() == 0; },
                                ::tessary::test::tryPatience));
    }

    // From the key in the settings store through discovery, the picker, the router and the
    // real transport over TLS to the saved conversation. Tools go only to the model whose
    // every live provider has them; the other still chats, without them.
    void aTurnWithARouterModelIsStreamedAndSaved_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("offersTools");
        QTest::newRow("a model with tools") << u"moonshotai/Kimi-K2-Instruct"_s << true;
        QTest::newRow("a model without tools") << u"google/gemma-3-27b-it"_s << false;
    }

    void aTurnWithARouterModelIsStreamedAndSaved()
    {
        QFETCH(QString, model);
        QFETCH(bool, offersTools);

        LoopbackServer server(LoopbackServer::Tls::trusted);
        // The second model has two live providers and one of them says false, so its row expects
        // no tools although the other says true.
        server.on("GET", u"/v1/models"_s,
                  LoopbackReply::json(
                      200, j("{'object':'list','data':[{'id':'moonshotai/Kimi-K2-Instruct','providers':[{'provider':"
                             "'groq','status':'live','context_length':131072,'supports_tools':true}]},{'id':'google/"
                             "gemma-3-27b-it','providers':[{'provider':'nebius','status':'live','supports_tools':"
                             "false},{'provider':'scaleway','status':'live','supports_tools':true}]}]}")));
        // Cut every 3 bytes: through the CRLFs, the "é" and a surrogate pair split between
        // two events.
        const QByteArray body = "data: "
                                + j("{'choices':[{'index':0,'delta':{'role':'assistant','content':'Caf\xC3\xA9 "
                                    "\\ud83d'}}]}")
                                + "\r\n\r\ndata: "
                                + j("{'choices':[{'index':0,'delta':{'content':'\\ude00'},'finish_reason':'stop'}],"
                                    "'usage':{'prompt_tokens':7,'completion_tokens':3,'total_tokens':10}}")
                                + "\r\n\r\ndata: [DONE]\r\n\r\n";
        server.on("POST", u"/v1/chat/completions"_s, LoopbackReply::eventStream({body}).splitWrites(3));

        CloudChatSession session(ProviderID::huggingFace, huggingFaceKey);
        HuggingFaceAdapter::Configuration configuration;
        configuration.transport = ProviderStandIn::transport();
        configuration.credential = session.credential();
        configuration.chatCatalog = std::make_shared<HuggingFaceChatCatalog>();
        configuration.origin = server.origin();
        auto adapter = std::make_shared<HuggingFaceAdapter>(std::move(configuration));
        ChatViewModel &vm = session.start(adapter, std::make_shared<HuggingFaceChatBackend>(*adapter));

        const ModelID id(ProviderID::huggingFace, model);
        QVERIFY(session.send(id, u"Hi"_s));
        QCOMPARE(vm.errorMessage(), std::nullopt);

        const ChatConversation &c = session.h.active();
        QCOMPARE(roles(c), (QStringList{u"user"_s, u"assistant"_s}));
        QCOMPARE(c.messages[1].content, u"Caf\u00e9 \U0001F600"_s);
        QCOMPARE(c.messages[1].usage, std::optional(ChatUsage(7, 3, 10)));
        QCOMPARE(c.messages[1].modelID, std::optional(id));

        const ReceivedRequest chat = server.lastRequest();
        QCOMPARE(chat.path(), u"/v1/chat/completions"_s);
        QVERIFY(chat.header("Authorization") == "Bearer " + huggingFaceKey.toUtf8());
        const QJsonObject sent = QJsonDocument::fromJson(chat.body).object();
        QCOMPARE(sent.value(u"model"_s).toString(), model);
        // Tools must be absent as a member, so even an empty tools array would fail the second
        // row.
        QCOMPARE(sent.contains(u"tools"_s), offersTools);
        QVERIFY(!sent.contains(u"reasoning_effort"_s));

        const QList<ChatConversation> saved = session.saved();
        QCOMPARE(saved.size(), 1);
        // Comparing whole conversations makes a field lost in saving show up here, usage and model
        // included.
        QCOMPARE(saved[0], c);
    }
};

QTEST_GUILESS_MAIN(tst_HuggingFaceChatTurn)
#include "tst_HuggingFaceChatTurn.moc"
