#include "ChatSessionTestSupport.h"

#include "ChatConversationFileStore.h"
#include "CompatibleServerBackend.h"
#include "LoopbackServer.h"
#include "ProviderStreams.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QJsonArray requestMessages(const ReceivedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object().value(u"messages"_s).toArray();
}

} // namespace

class tst_ChatViewModelEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aTurnWithAToolRoundIsStreamedAndSaved()
    {
        LoopbackServer server;
        server.on("POST", u"/v1/chat/completions"_s,
                  LoopbackReply::eventStream(
                      sseEvents({
                          "{'id':'c1','object':'chat.completion.chunk','choices':[{'index':0,'delta':{'role':'"
                          "assistant','content':'Let me '}}]}",
                          "{'choices':[{'index':0,'delta':{'content':'compute.'}}]}",
                          "{'choices':[{'index':0,'delta':{'tool_calls':[{'index':0,'id':'call_1','type':'function','"
                          "function':{'name':'calculate','arguments':''}}]}}]}",
                          "{'choices':[{'index':0,'delta':{'tool_calls':[{'index':0,'function':{'arguments':'{\\'"
                          "expression\\':\\'6*7\\'}'}}]}}]}",
                          "{'choices':[{'index':0,'delta':{},'finish_reason':'tool_calls'}]}",
                          "{'choices':[],'usage':{'prompt_tokens':12,'completion_tokens':7,'total_tokens':19}}",
                          "[DONE]",
                      }),
                      5ms));
        server.on("POST", u"/v1/chat/completions"_s,
                  LoopbackReply::eventStream(sseEvents({
                      "{'choices':[{'index':0,'delta':{'content':'6 times 7 is '}}]}",
                      "{'choices':[{'index':0,'delta':{'content':'42.'},'finish_reason':'stop'}]}",
                      "[DONE]",
                  })));

        QTemporaryDir folder;
        const QString root = folder.filePath(u"Chat"_s);
        Harness h;
        h.configuration.service = compatibleBackend(server.origin().toString());
        auto fileStore = std::make_shared<ChatConversationFileStore>(
            root, LocalDataTrash{[](const QString &) { QFAIL("nothing is erased here"); }});
        h.configuration.conversationStore = fileStore;
        h.configuration.toolRegistry = ToolRegistry{{u"calculate"_s}};
        ChatViewModel &vm = h.make();

        vm.setDraft(u"What is 6*7?"_s);
        vm.send();
        QVERIFY(vm.isGenerating());
        QVERIFY(h.waitUntilIdle(10000));
        QCOMPARE(vm.errorMessage(), std::nullopt);

        const ChatConversation &c = h.active();
        QCOMPARE(roles(c), (QStringList{u"user"_s, u"assistant"_s, u"tool"_s, u"assistant"_s}));
        QCOMPARE(c.title, u"What is 6*7?"_s);
        QCOMPARE(c.messages[1].content, u"Let me compute."_s);
        QCOMPARE(c.messages[1].toolCalls.size(), 1);
        QCOMPARE(c.messages[1].toolCalls[0].arguments, u"{\"expression\":\"6*7\"}"_s);
        QCOMPARE(c.messages[1].usage, std::optional(ChatUsage(12, 7, 19)));
        QCOMPARE(c.messages[2].content, u"42"_s);
        QCOMPARE(c.messages[3].content, u"6 times 7 is 42."_s);
        QCOMPARE(c.artifacts.size(), 1);
        QCOMPARE(c.artifacts[0].status, ArtifactStatus::completed);

        // The second request carried the call and its result back to the server.
        QCOMPARE(server.requestCount(), 2);
        const QJsonArray second = requestMessages(server.requests()[1]);
        QCOMPARE(second.size(), 3);
        QCOMPARE(second[0].toObject().value(u"content"_s).toString(), u"What is 6*7?"_s);
        QCOMPARE(second[2].toObject().value(u"role"_s).toString(), u"tool"_s);
        QCOMPARE(second[2].toObject().value(u"content"_s).toString(), u"42"_s);
        QCOMPARE(QJsonDocument::fromJson(server.requests()[0].body).object().value(u"model"_s).toString(), u"llama3"_s);

        // The saved file holds the whole turn.
        fileStore->waitForPendingSaves();
        ChatConversationFileStore reread(root, LocalDataTrash{});
        const QList<ChatConversation> saved = reread.load();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved[0], c);
    }

    void stopClosesTheConnectionAndWaitsForTheTransport()
    {
        LoopbackServer server;
        server.on("POST", u"/v1/chat/completions"_s,
                  LoopbackReply::eventStream(sseEvents({"{'choices':[{'index':0,'delta':{'content':'Hel'}}]}",
                                                        "{'choices':[{'index':0,'delta':{'content':'lo'}}]}"}))
                      .stallAfter(80));
        Harness h;
        h.configuration.service = compatibleBackend(server.origin().toString());
        ChatViewModel &vm = h.make();
        vm.setDraft(u"Say hello"_s);
        vm.send();
        QVERIFY(spinUntil([&] { return h.active().messages[1].content == u"Hel"; }));
        // The orchestrator's round and the transport's request both wait to be confirmed.
        QVERIFY(vm.generationCleanup()->count() >= 2);

        QList<bool> generating;
        connect(&vm, &ChatViewModel::isGeneratingChanged, this, [&] { generating.append(vm.isGenerating()); });
        vm.cancelGeneration();
        QVERIFY(vm.isGenerating());
        QVERIFY(vm.isStopping());
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(generating, QList<bool>{false});
        QVERIFY(server.waitForClientClose(0));
        QCOMPARE(h.active().messages[1].content, u"Hel"_s);
        QCOMPARE(vm.errorMessage(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(tst_ChatViewModelEndToEnd)
#include "tst_ChatViewModelEndToEnd.moc"
