/*
 * Plays one user message through the view model, router, registry, chat backend and real HTTP
 * transport to a loopback server, with a tool round in between, and then reads the saved
 * conversation back from disk. The server's replies are registered first; a discovery then has to
 * run before the model can be selected and the message sent. The settings store is shared: the
 * adapter's credential function and the registry's snapshot function both read it when called.
 * Results are checked in three places: the conversation in memory, the requests the server
 * recorded, and the files.
 */
#include "ChatSessionTestSupport.h"

#include "ChatConversationFileStore.h"
#include "LocalAdmissionWrapping.h"
#include "LoopbackServer.h"
#include "OllamaCloudChatBackend.h"
#include "OllamaCloudStandIn.h"
#include "ProviderStreams.h"
#include "ProviderHTTPTransport.h"
#include "ProviderRouter.h"
#include "TessaryAdmission.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Ollama Cloud is never admitted locally; nothing here runs on this computer.
class NoOllamaWrapping final : public LocalAdmissionWrapping {
public:
    // Hands the backend back unwrapped and counts the call, so a turn that wrongly went through
    // local admission would still run but leave a trace in the counter.
    std::shared_ptr<ToolSupportingInferenceBackend>
    admittedChatBackend(std::shared_ptr<ToolSupportingInferenceBackend> backend, std::shared_ptr<TessaryAdmission>,
                        std::optional<quint64>, SystemResourceSource, std::shared_ptr<IdleModelReclaiming>, bool,
                        bool) override
    {
        ++admitted;
        return backend;
    }
    // The same pass-through for images, on the same counter, so one check at the end covers both
    // kinds.
    std::shared_ptr<ImageGenerating> admittedImageBackend(std::shared_ptr<ImageGenerating> backend,
                                                          std::shared_ptr<TessaryAdmission>, SystemResourceSource,
                                                          ModelDescriptor,
                                                          std::shared_ptr<IdleModelReclaiming>) override
    {
        ++admitted;
        return backend;
    }
    // Has to be 0 after the turn.
    int admitted = 0;
};

// A body that is no JSON, or has no messages, gives an empty array, so the caller's size check
// fails instead of an access out of range.
QJsonArray ollamaRequestMessages(const ReceivedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object().value(u"messages"_s).toArray();
}

} // namespace

class tst_OllamaCloudChatTurn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The key in the settings store, discovery through the registry, the model from the
    // picker, the backend behind the router, the real transport over TLS to a stand-in that
    // cuts its lines anywhere, a tool round, and the conversation saved to files.
    void aTurnWithAToolRoundIsStreamedAndSaved()
    {
        LoopbackServer server(LoopbackServer::Tls::trusted);
        // Lists two models, of which the responder below gives just one the ability to complete
        // text.
        server.on("GET", u"/api/tags"_s,
                  LoopbackReply::json(200, j("{'models':[{'name':'gpt-oss:120b','model':'gpt-oss:120b'},{'name':"
                                             "'nomic-embed-text:latest'}]}")));
        // Answers the capability requests, telling the models apart by the name in the body. Chat
        // bodies contain "gpt-oss" too, but they get the replies registered for their own path.
        server.setResponder([](const ReceivedRequest &request) {
            const bool chats = request.body.contains("gpt-oss");
            return LoopbackReply::json(200, chats ? j("{'capabilities':['completion','tools','thinking']}")
                                                  : j("{'capabilities':['embedding']}"));
        });
        // The first round asks for the time (a call without an id); the second answers. Lines
        // are cut every 5 bytes, through the multi-byte characters too.
        server.on("POST", u"/api/chat"_s,
                  ndjsonReply({j("{'model':'gpt-oss:120b','message':{'role':'assistant','content':'','thinking':'"
                                 "The user wants the time.'},'done':false}"),
                               j("{'message':{'role':'assistant','content':'Let me check\xE2\x80\xA6','tool_calls':[{"
                                 "'function':{'name':'get_time','arguments':{}}}]},'done':false}"),
                               j("{'message':{'role':'assistant','content':''},'done':true,'done_reason':'stop',"
                                 "'prompt_eval_count':30,'eval_count':12}")},
                              5));
        // Registered second for the same path, so it answers the second request. Swapping the two
        // would end the turn without a tool call.
        server.on("POST", u"/api/chat"_s,
                  ndjsonReply({j("{'message':{'role':'assistant','content':'It is time for caf\xC3\xA9 '}}"),
                               j("{'message':{'role':'assistant','content':'\xE2\x98\x95.'},'done':true,"
                                 "'prompt_eval_count':50,'eval_count':6}")},
                              5));

        QTemporaryDir folder;
        const QString key = u"ollama-e2e-key-0123456789"_s;
        std::unique_ptr<UserDefaults> settingsDefaults = UserDefaults::temporary();
        QSet<ProviderID> all;
        for (ProviderID p : allCases<ProviderID>())
            all.insert(p);
        ProviderSettingsStore settings(*settingsDefaults, std::make_shared<InMemoryCredentialStore>(), all);
        test::await(settings.saveCredential(key, ProviderID::ollamaCloud));
        settings.allowDataSharing(ProviderID::ollamaCloud);

        ProviderHTTPTransport::Configuration tls;
        tls.sslConfiguration = LoopbackServer::clientConfiguration();
        OllamaCloudAdapter::Configuration configuration;
        configuration.transport = std::make_shared<ProviderHTTPTransport>(tls);
        // Captures the address of a local. The settings store is declared before the adapter,
        // backend, registry and view model, so it is destroyed after them and the pointer stays
        // valid for as long as they can call this.
        configuration.credential = [store = &settings]() -> QCoro::Task<std::optional<QString>> {
            co_return co_await store->credential(ProviderID::ollamaCloud);
        };
        configuration.origin = server.origin();
        auto adapter = std::make_shared<OllamaCloudAdapter>(std::move(configuration));
        // Built from the same adapter that the registry discovers with, so discovery and chat use
        // one origin, one transport and one credential function.
        auto backend = std::make_shared<OllamaCloudChatBackend>(*adapter);

        auto registry = std::make_shared<ProviderRegistry>(
            QList<std::shared_ptr<ProviderAdapter>>{adapter},
            [store = &settings]() -> QCoro::Task<ProviderSettingsSnapshot> { co_return co_await store->snapshot(); });
        // Comes before the router, which is given the harness's clock.
        Harness h;
        auto wrapping = std::make_shared<NoOllamaWrapping>();
        auto router = std::make_shared<ProviderRouter>(
            registry, ProviderRouter::ChatBackends{{ProviderID::ollamaCloud, backend}}, ProviderRouter::ImageBackends{},
            [] { return SystemResourceSnapshot{}; }, std::make_shared<TessaryAdmission>(), nullptr, wrapping, *h.clock);
        // QFAIL inside the lambda returns from the lambda only: the test goes on but is recorded
        // as failed.
        auto files = std::make_shared<ChatConversationFileStore>(
            folder.filePath(u"Chat"_s), LocalDataTrash{[](const QString &) { QFAIL("nothing is erased here"); }});
        h.configuration.conversationStore = files;
        h.configuration.providerRegistry = registry;
        h.configuration.providerSettings = &settings;
        h.configuration.providerRouter = router;
        h.configuration.availableProviders = {ProviderID::ollamaCloud};
        // Built last because it takes the configuration as filled in above; fields set after this
        // line could not be relied on to reach it.
        h.model = std::make_unique<ChatViewModel>(h.configuration);
        ChatViewModel &vm = *h.model;

        // Ollama Cloud has no built-in catalogue: its models come from a live discovery, as the
        // provider settings' connection test runs it.
        test::await(vm.refreshModels(false));
        // Empty before the live discovery, which proves that the model found below came from the
        // server and not from a built-in list.
        QVERIFY(vm.providerModels().isEmpty());
        test::await(registry->refreshModels(ProviderID::ollamaCloud));
        test::await(vm.refreshModels(false));
        const ModelID model(ProviderID::ollamaCloud, u"gpt-oss:120b"_s);
        // One of the two listed models: the other reports only "embedding" and is left out of the
        // chat picker.
        QCOMPARE(vm.providerModels().size(), 1);
        QCOMPARE(vm.providerModels()[0].id, model);

        vm.selectProviderModel(model);
        vm.setDraft(u"What time is it?"_s);
        vm.send();
        // Idle means that both rounds and the tool between them are over. The 15 seconds are an
        // upper limit, not a fixed wait.
        QVERIFY(h.waitUntilIdle(15000));
        QCOMPARE(vm.errorMessage(), std::nullopt);

        const ChatConversation &c = h.active();
        // One turn leaves four messages: the question, the assistant's call, the tool's result and
        // the final answer.
        QCOMPARE(roles(c), (QStringList{u"user"_s, u"assistant"_s, u"tool"_s, u"assistant"_s}));
        QCOMPARE(c.messages[1].thinking, std::optional(u"The user wants the time."_s));
        QCOMPARE(c.messages[1].content, u"Let me check\u2026"_s);
        QCOMPARE(c.messages[1].toolCalls.size(), 1);
        // The service sent no id, so this one is made from the call's place in the reply. It
        // serves the conversation alone; the request check below shows that the tool result goes
        // back without it.
        QCOMPARE(c.messages[1].toolCalls[0].id, u"tool-call-0"_s);
        QCOMPARE(c.messages[1].toolCalls[0].name, u"get_time"_s);
        QCOMPARE(c.messages[1].toolCalls[0].arguments, u"{}"_s);
        // Usage stays with the round that caused it: 30 + 12 = 42 here and 50 + 6 = 56 on the
        // final answer, not one sum for the turn.
        QCOMPARE(c.messages[1].usage, std::optional(ChatUsage(30, 12, 42)));
        QCOMPARE(c.messages[2].toolResults.size(), 1);
        QCOMPARE(c.messages[2].toolResults[0].name, u"get_time"_s);
        // The text depends on the time, so it is only checked to be present here; further down it
        // is compared with what was sent to the service.
        QVERIFY(!c.messages[2].content.isEmpty());
        QCOMPARE(c.messages[3].content, u"It is time for caf\u00e9 \u2615."_s);
        QCOMPARE(c.messages[3].usage, std::optional(ChatUsage(50, 6, 56)));
        QCOMPARE(c.messages[3].providerID, std::optional(ProviderID::ollamaCloud));
        QCOMPARE(wrapping->admitted, 0);

        // The second request carried the call (arguments as an object) and its result, by the
        // tool's name, back to the service, with the key.
        const QList<ReceivedRequest> chats = [&] {
            // Discovery left list and capability requests in the same log, so the chats are picked
            // out by path, in the order they arrived.
            QList<ReceivedRequest> out;
            for (const ReceivedRequest &request : server.requests()) {
                if (request.path() == u"/api/chat"_s)
                    out.append(request);
            }
            return out;
        }();
        // Exactly two: no repeated request, and no third round after an answer without a call.
        QCOMPARE(chats.size(), 2);
        for (const ReceivedRequest &request : chats)
            QVERIFY(request.header("Authorization") == "Bearer " + key.toUtf8());
        QCOMPARE(QJsonDocument::fromJson(chats[0].body).object().value(u"model"_s).toString(), u"gpt-oss:120b"_s);
        const QJsonArray second = ollamaRequestMessages(chats[1]);
        // The question, the assistant's call and the tool's result; the final answer did not exist
        // yet when this was sent.
        QCOMPARE(second.size(), 3);
        const QJsonObject call = second[1].toObject();
        QCOMPARE(call.value(u"role"_s).toString(), u"assistant"_s);
        // The conversation keeps the arguments as the text "{}", while the service has to get a
        // real JSON object, so this checks the conversion as well as the value.
        QCOMPARE(
            call.value(u"tool_calls"_s).toArray()[0].toObject().value(u"function"_s).toObject().value(u"arguments"_s),
            QJsonValue(QJsonObject()));
        const QJsonObject result = second[2].toObject();
        QCOMPARE(result.value(u"role"_s).toString(), u"tool"_s);
        QCOMPARE(result.value(u"tool_name"_s).toString(), u"get_time"_s);
        QCOMPARE(result.value(u"content"_s).toString(), c.messages[2].content);
        // The result is matched to its call by tool_name alone.
        QVERIFY(!result.contains(u"tool_call_id"_s));

        // Saving may still be under way when the turn is idle; reading the folder without this
        // wait could find an older state or nothing.
        files->waitForPendingSaves();
        // A second store on the same folder, so what it loads comes from the files and not from
        // the first store's memory.
        ChatConversationFileStore reread(folder.filePath(u"Chat"_s), LocalDataTrash{});
        const QList<ChatConversation> saved = reread.load();
        QCOMPARE(saved.size(), 1);
        // Compares the conversation as a whole, so a field lost in saving, such as thinking, usage
        // or a call id, shows up here.
        QCOMPARE(saved[0], c);
    }
};

QTEST_GUILESS_MAIN(tst_OllamaCloudChatTurn)
#include "tst_OllamaCloudChatTurn.moc"
