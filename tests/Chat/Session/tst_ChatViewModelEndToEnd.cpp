/*
 * Sends chat turns from a view model over real HTTP to a scripted loopback server and checks both
 * ends: the conversation that results and the requests that arrived. Each test scripts its replies
 * by method and path, finishes the harness configuration before making the view model, then spins
 * the event loop until the turn settles. Two tests plug a compatible backend straight in as the
 * chat service. The other two go through OwnServer, so that model listing, selection and memory
 * admission take part as well.
 */
#include "ChatSessionTestSupport.h"

#include "AdmittedLocalBackends.h"
#include "ChatConversationFileStore.h"
#include "CompatibleServerBackend.h"
#include "LocalImageAdmissionRecovery.h"
#include "LoopbackServer.h"
#include "ProviderStreams.h"
#include "ProviderRouter.h"
#include "TessaryAdmission.h"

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

// A body that is not a JSON object gives an empty array, so a malformed request shows up as a
// failed size check.
QJsonArray requestMessages(const ReceivedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object().value(u"messages"_s).toArray();
}

// Widened before the shift so that products stay in 64 bits: 16 * serverGiB is 17179869184, too
// large for 32.
constexpr quint64 serverGiB = quint64(1) << 30;

// The user's own OpenAI-compatible server on loopback as the app composes it: its adapter in
// the registry, its chat backend behind the router and local admission.
struct OwnServer {
    // Declared before the router so that it is destroyed after it: the registry's snapshot
    // callback holds a plain pointer to these settings.
    Providers providers{{}};
    std::shared_ptr<ProviderRouter> router;
    // 15.5 GiB against 16 GiB leaves half a GiB. The router gets a callback that returns this
    // member's current value, so a test can change the pressure between sends without rebuilding
    // anything.
    SystemResourceSnapshot reading{15 * serverGiB + serverGiB / 2, 16 * serverGiB,
                                   SystemResourceSnapshot::Pressure::normal,
                                   SystemResourceSnapshot::ThermalState::nominal};

    // The server must already have its origin, which is read once here. The router's callback
    // captures this, so the object has to stay where it was constructed.
    OwnServer(const LoopbackServer &server, ManualClock &clock)
    {
        const QString baseURL = server.origin().toString() + u"/v1"_s;
        // Captures the URL by value because the callback outlives this constructor; the engine and
        // the adapter both get a copy.
        auto endpoint = [baseURL]() -> QCoro::Task<OpenAICompatibleEndpoint> {
            co_return OpenAICompatibleAdapter::endpointFromSavedBaseURL(QString(baseURL));
        };
        auto credential = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        auto adapter = std::make_shared<OpenAICompatibleAdapter>(
            OpenAIStyleChatEngine(OpenAICompatibleAdapter::engineConfiguration(
                std::make_shared<ProviderHTTPTransport>(), credential, endpoint)),
            endpoint);
        ProviderSettingsStore *settings = providers.settings.get();
        settings->setOpenAICompatibleBaseURL(baseURL);
        settings->allowDataSharing(ProviderID::openAICompatible);
        settings->setEnabled(true, ProviderID::openAICompatible);
        // Must come before the router, which is handed this registry. Settings are read through a
        // fresh snapshot on each call, so changes made after construction are seen too.
        providers.registry = std::make_shared<ProviderRegistry>(
            QList<std::shared_ptr<ProviderAdapter>>{adapter},
            [settings]() -> QCoro::Task<ProviderSettingsSnapshot> { co_return co_await settings->snapshot(); });
        router = std::make_shared<ProviderRouter>(
            providers.registry,
            ProviderRouter::ChatBackends{
                {ProviderID::openAICompatible, std::make_shared<OpenAICompatibleChatBackend>(*adapter)}},
            ProviderRouter::ImageBackends{}, [this] { return reading; }, std::make_shared<TessaryAdmission>(), nullptr,
            std::make_shared<AdmittedLocalBackends>(std::make_shared<LocalImageAdmissionRecovery>(), clock), clock);
    }
};

// An entry carries just an id and an object type, hence no memory figures. The id goes into the
// JSON unescaped, so it must hold no quotes or backslashes.
LoopbackReply modelList(const QByteArray &id)
{
    return LoopbackReply::json(200, "{\"object\":\"list\",\"data\":[{\"id\":\"" + id + "\",\"object\":\"model\"}]}");
}

// The text joins to "Hello." only if the delta in the event that also carries finish_reason is
// kept.
LoopbackReply helloReply()
{
    return LoopbackReply::eventStream(sseEvents({"{'choices':[{'index':0,'delta':{'content':'Hel'}}]}",
                                                 "{'choices':[{'index':0,'delta':{'content':'lo.'},"
                                                 "'finish_reason':'stop'}]}",
                                                 "[DONE]"}));
}

} // namespace

class tst_ChatViewModelEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aTurnWithAToolRoundIsStreamedAndSaved()
    {
        LoopbackServer server;
        // The call arrives in pieces joined by index 0: first its id and name with empty
        // arguments, then the arguments. Usage follows finish_reason in an event with no choices,
        // so reading must go on past the finish to get 12 + 7 = 19.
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
        // Replies for the same route are served in the order they were added, so this one answers
        // the request that follows the tool result.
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
        // QFAIL returns from the lambda alone; the test runs on but is still reported as failed.
        auto fileStore = std::make_shared<ChatConversationFileStore>(
            root, LocalDataTrash{[](const QString &) { QFAIL("nothing is erased here"); }});
        h.configuration.conversationStore = fileStore;
        h.configuration.toolRegistry = ToolRegistry{{u"calculate"_s}};
        ChatViewModel &vm = h.make();

        vm.setDraft(u"What is 6*7?"_s);
        vm.send();
        // Generation has to be flagged before send() returns, otherwise the wait below could find
        // the view model idle at once.
        QVERIFY(vm.isGenerating());
        QVERIFY(h.waitUntilIdle(10000));
        QCOMPARE(vm.errorMessage(), std::nullopt);

        const ChatConversation &c = h.active();
        // The tool round splits the answer in two: the text before the call stays in its own
        // assistant message, and the final text gets another after the result.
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
        // The user's text, the assistant's call and the tool result; the final answer does not
        // exist yet when this is sent.
        QCOMPARE(second.size(), 3);
        QCOMPARE(second[0].toObject().value(u"content"_s).toString(), u"What is 6*7?"_s);
        QCOMPARE(second[2].toObject().value(u"role"_s).toString(), u"tool"_s);
        QCOMPARE(second[2].toObject().value(u"content"_s).toString(), u"42"_s);
        QCOMPARE(QJsonDocument::fromJson(server.requests()[0].body).object().value(u"model"_s).toString(), u"llama3"_s);

        // The saved file holds the whole turn.
        fileStore->waitForPendingSaves();
        // A second store on the same folder proves the turn was read from disk and not from the
        // first store's memory.
        ChatConversationFileStore reread(root, LocalDataTrash{});
        const QList<ChatConversation> saved = reread.load();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved[0], c);
    }

    // llama.cpp's server, vLLM and Ollama's OpenAI endpoint list no memory figures: such a model
    // on this computer is chatted with under normal pressure, even with little memory to spare.
    void aLoopbackModelWithoutMemoryFiguresIsChattedWith()
    {
        LoopbackServer server;
        server.on("GET", u"/v1/models"_s, modelList("qwen2.5"));
        // One scripted reply serves both completed sends in this test.
        server.on("POST", u"/v1/chat/completions"_s, helloReply());
        Harness h;
        OwnServer own(server, *h.clock);
        h.configuration.availableProviders = {ProviderID::openAICompatible};
        ChatViewModel &vm = h.makeWith(own.providers, own.router);
        test::await(vm.refreshModels(false));
        // Nothing was selected beforehand: the refresh picks the one listed model. Its ID is the
        // provider's, a colon and the server's own id.
        QCOMPARE(vm.selectedProviderModelID(), std::optional(ModelID(u"openAICompatible:qwen2.5"_s)));
        QVERIFY(vm.selectedModelDescriptor()->runsOnThisComputer());

        vm.setDraft(u"Say hello"_s);
        vm.send();
        QVERIFY(h.waitUntilIdle(10000));
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(h.active().messages[1].content, u"Hello."_s);

        // Under memory pressure the same send offers Load Anyway, which goes through.
        own.reading.pressure = SystemResourceSnapshot::Pressure::warning;
        vm.setDraft(u"Again"_s);
        vm.send();
        QVERIFY(h.waitUntilIdle(10000));
        // The refusal comes before any request is made; the count of three at the end leaves no
        // room for one.
        QVERIFY(vm.canLoadAnyway());
        QVERIFY(vm.canRetry());
        vm.retry(true);
        QVERIFY(h.waitUntilIdle(10000));
        QCOMPARE(vm.errorMessage(), std::nullopt);
        // The forced retry answers the existing "Again" message, so the user's text is not added
        // twice.
        QCOMPARE(roles(h.active()), (QStringList{u"user"_s, u"assistant"_s, u"user"_s, u"assistant"_s}));
        QCOMPARE(h.active().messages[3].content, u"Hello."_s);
        QCOMPARE(server.requestCount(), 3); // the list, then two replies
    }

    // A model started on the user's server after its list was read: Retry and the forced
    // refresh of Refresh Services read the list again.
    void retryReadsTheServersChangedList()
    {
        LoopbackServer server;
        // The first list is read at start; llama3 is started on the server after that.
        server.on("GET", u"/v1/models"_s, modelList("qwen2.5"));
        server.on("GET", u"/v1/models"_s, modelList("llama3"));
        server.on("POST", u"/v1/chat/completions"_s, helloReply());
        Harness h;
        // Saved before the view model is made, and ending in an unanswered user message: that is
        // what Retry has to answer, with no draft involved.
        h.store->save({ChatConversation(u"Hello"_s, {ChatMessage(Role::user, u"Say hello"_s)}, Timestamp::now(),
                                        Timestamp::now())});
        OwnServer own(server, *h.clock);
        // Selects a model missing from the first list, which is what makes the refresh below
        // report it as unavailable.
        own.providers.settings->assignSelectedChatModel(ModelID(u"openAICompatible:llama3"_s));
        h.configuration.availableProviders = {ProviderID::openAICompatible};
        ChatViewModel &vm = h.makeWith(own.providers, own.router);
        test::await(vm.refreshModels(false));
        QCOMPARE(vm.errorMessage(),
                 std::optional(u"The selected model is unavailable. Choose a replacement before sending."_s));
        QVERIFY(vm.canRetry());

        vm.retry(false);
        // Idle alone could already hold while the list is being read again, and two messages alone
        // could hold while the reply still streams, so both are required.
        QVERIFY(spinUntil([&] { return h.active().messages.size() == 2 && !vm.isGenerating(); }, 10000));
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(h.active().messages[1].content, u"Hello."_s);
        // The new list replaces the old one: qwen2.5 is gone.
        QCOMPARE(vm.providerModels().size(), 1);
        QCOMPARE(vm.providerModels()[0].id, ModelID(u"openAICompatible:llama3"_s));
    }

    void stopClosesTheConnectionAndWaitsForTheTransport()
    {
        LoopbackServer server;
        // The first payload is 51 characters plus its framing, so a stall at 80 falls inside the
        // second event: "Hel" arrives whole, "lo" never does, and the connection stays open until
        // the client closes it.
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
        // Connected after the send so that the change to true is not recorded; one false is then
        // the whole expected list.
        connect(&vm, &ChatViewModel::isGeneratingChanged, this, [&] { generating.append(vm.isGenerating()); });
        vm.cancelGeneration();
        // Cancelling only asks for the stop. The view model counts as generating until the pending
        // cleanup is confirmed.
        QVERIFY(vm.isGenerating());
        QVERIFY(vm.isStopping());
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(generating, QList<bool>{false});
        QVERIFY(server.waitForClientClose(0));
        // Text received before the stop is kept, and stopping is not reported as an error.
        QCOMPARE(h.active().messages[1].content, u"Hel"_s);
        QCOMPARE(vm.errorMessage(), std::nullopt);
    }
};

// Runs on a core application, which gives sockets and timers an event loop without needing a
// display.
QTEST_GUILESS_MAIN(tst_ChatViewModelEndToEnd)
#include "tst_ChatViewModelEndToEnd.moc"
