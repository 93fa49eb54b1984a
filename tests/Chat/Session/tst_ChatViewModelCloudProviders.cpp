/*
 * Runs whole chat turns for Mistral, Perplexity and xAI against a local TLS server that plays the
 * provider. CloudTurn's constructor registers the canned event stream, stores the key, builds the
 * transport, adapter, backend, registry and router, and gives them to the view model through the
 * harness's configuration. Its send method then picks a model, sends the text, waits for the turn
 * to end and reads the conversation back from its files. The tests judge that saved conversation
 * together with the request the server received.
 */
#include "ChatSessionTestSupport.h"

#include "ArtifactDeriver.h"
#include "ChatConversationFileStore.h"
#include "LocalAdmissionWrapping.h"
#include "LoopbackServer.h"
#include "MistralChatBackend.h"
#include "ProviderStreams.h"
#include "PerplexityChatBackend.h"
#include "ProviderHTTPTransport.h"
#include "ProviderRouter.h"
#include "TessaryAdmission.h"
#include "XAIChatBackend.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Cloud backends are never admitted locally; nothing here runs on this computer.
class NoLocalWrapping final : public LocalAdmissionWrapping {
public:
    std::shared_ptr<ToolSupportingInferenceBackend>
    admittedChatBackend(std::shared_ptr<ToolSupportingInferenceBackend> backend, std::shared_ptr<TessaryAdmission>,
                        std::optional<quint64>, SystemResourceSource, std::shared_ptr<IdleModelReclaiming>, bool,
                        bool) override
    {
        ++admitted;
        return backend;
    }
    std::shared_ptr<ImageGenerating> admittedImageBackend(std::shared_ptr<ImageGenerating> backend,
                                                          std::shared_ptr<TessaryAdmission>, SystemResourceSource,
                                                          ModelDescriptor,
                                                          std::shared_ptr<IdleModelReclaiming>) override
    {
        ++admitted;
        return backend;
    }
    // Both methods add to this one count and hand the backend back as it came. The Mistral test
    // expects the count to stay at zero after a turn, so a call to either method would show.
    int admitted = 0;
};

// One chat turn with a cloud provider, end to end: the key in the settings store, the
// provider's adapter in the registry and its backend behind the router, the real transport
// over TLS to a stand-in, and the conversation saved to files.
struct CloudTurn {
    LoopbackServer server{LoopbackServer::Tls::trusted};
    QTemporaryDir folder;
    // Members are destroyed in reverse order, and the order here depends on that. The settings
    // refer to these defaults, and the view model inside h, the registry and the credential source
    // use a plain pointer to the settings. The defaults must therefore come before the settings,
    // and the settings before h.
    std::unique_ptr<UserDefaults> settingsDefaults = UserDefaults::temporary();
    std::unique_ptr<ProviderSettingsStore> settings;
    std::shared_ptr<ChatConversationFileStore> files;
    std::shared_ptr<NoLocalWrapping> wrapping = std::make_shared<NoLocalWrapping>();
    Harness h;
    ProviderID provider;
    QString key;

    CloudTurn(ProviderID provider, const QString &chatPath, QList<QByteArray> events)
        : provider(provider)
        , key(u"cloud-key-"_s + rawValue(provider) + u"-0123456789"_s)
    {
        // The events are tied to POST on this path, so a turn receives them when the backend calls
        // the path that the test names. The list is moved from here and is not used again.
        server.on("POST", chatPath, LoopbackReply::eventStream(std::move(events), 2ms));

        QSet<ProviderID> all;
        for (ProviderID p : allCases<ProviderID>())
            all.insert(p);
        settings = std::make_unique<ProviderSettingsStore>(*settingsDefaults,
                                                           std::make_shared<InMemoryCredentialStore>(), all);
        // The save is asynchronous and is awaited, so the key is in the store before the view
        // model exists and can ask for it.
        test::await(settings->saveCredential(key, provider));
        settings->allowDataSharing(provider);

        ProviderHTTPTransport::Configuration tls;
        // The client's TLS settings come from the same class as the server, so both ends of the
        // connection are set up to match.
        tls.sslConfiguration = LoopbackServer::clientConfiguration();
        auto transport = std::make_shared<ProviderHTTPTransport>(tls);
        // The key is looked up in the store when the source is called, not copied into the
        // transport or the adapter. The lambda holds a plain pointer, so the settings object must
        // outlive each call.
        ProviderCredentialSource credential = [store = settings.get(),
                                               provider]() -> QCoro::Task<std::optional<QString>> {
            co_return co_await store->credential(provider);
        };

        std::shared_ptr<ProviderAdapter> adapter;
        std::shared_ptr<ToolSupportingInferenceBackend> backend;
        // In each branch the adapter is made first, because the backend is built from it. All
        // three are given server.origin(), which sends their requests to the local server in place
        // of the provider.
        switch (provider) {
        case ProviderID::mistral: {
            auto mistral = std::make_shared<MistralAdapter>(
                OpenAIStyleChatEngine(MistralAdapter::engineConfiguration(transport, credential, server.origin())));
            backend = std::make_shared<MistralChatBackend>(*mistral);
            adapter = mistral;
            break;
        }
        case ProviderID::perplexity: {
            auto perplexity = std::make_shared<PerplexityAdapter>(
                OpenAIStyleChatEngine(PerplexityAdapter::engineConfiguration(transport, credential, server.origin())));
            backend = std::make_shared<PerplexityChatBackend>(*perplexity);
            adapter = perplexity;
            break;
        }
        // This branch builds the xAI adapter for any provider without a case of its own, so a test
        // for another provider needs a new case above.
        default: {
            XAIAdapter::Configuration configuration;
            configuration.transport = transport;
            configuration.credential = credential;
            configuration.origin = server.origin();
            auto xAI = std::make_shared<XAIAdapter>(std::move(configuration));
            backend = std::make_shared<XAIChatBackend>(*xAI);
            adapter = xAI;
            break;
        }
        }

        ProviderSettingsStore *store = settings.get();
        auto registry = std::make_shared<ProviderRegistry>(
            QList<std::shared_ptr<ProviderAdapter>>{adapter},
            [store]() -> QCoro::Task<ProviderSettingsSnapshot> { co_return co_await store->snapshot(); });
        // The router knows one chat backend and no image backends. It is given the counting
        // wrapper, so a request for local admission would be noticed, and the harness's clock.
        auto router = std::make_shared<ProviderRouter>(
            registry, ProviderRouter::ChatBackends{{provider, backend}}, ProviderRouter::ImageBackends{},
            [] { return SystemResourceSnapshot{}; }, std::make_shared<TessaryAdmission>(), nullptr, wrapping, *h.clock);

        // The callback fails the test if the store ever tries to put data in the Trash during a
        // turn.
        files = std::make_shared<ChatConversationFileStore>(
            folder.filePath(u"Chat"_s), LocalDataTrash{[](const QString &) { QFAIL("nothing is erased here"); }});
        h.configuration.conversationStore = files;
        h.configuration.providerRegistry = registry;
        h.configuration.providerSettings = settings.get();
        h.configuration.providerRouter = router;
        h.configuration.availableProviders = {provider};
        // The view model is made last, from a configuration that already names the store, the
        // registry, the settings, the router and the one available provider.
        h.model = std::make_unique<ChatViewModel>(h.configuration);
    }

    // Picks the model from what the picker offers, sends the text and returns the conversation
    // as read back from its files.
    std::optional<ChatConversation> send(const QString &model, const QString &text)
    {
        ChatViewModel &vm = *h.model;
        // The refresh comes first so that providerModels has the provider's models to offer. A
        // model that is not offered ends the turn here with a warning, and the caller's
        // QVERIFY(saved) then fails with the reason in the log.
        test::await(vm.refreshModels(false));
        const ModelID id(provider, model);
        const QList<ModelDescriptor> offered = vm.providerModels();
        if (std::none_of(offered.cbegin(), offered.cend(), [&](const ModelDescriptor &m) { return m.id == id; })) {
            qWarning("The picker does not offer %s", qPrintable(id.rawValue()));
            return std::nullopt;
        }
        vm.selectProviderModel(id);
        vm.setDraft(text);
        vm.send();
        // Two failures end here: the turn is not over within 15 seconds, or it ended with an error
        // message. Without a message the warning says "still running".
        if (!h.waitUntilIdle(15000) || vm.errorMessage()) {
            qWarning("The turn failed: %s", qPrintable(vm.errorMessage().value_or(u"still running"_s)));
            return std::nullopt;
        }
        // The store writes in the background, so the files are complete only after this wait. A
        // second store then reads the folder, which makes the result come from disk and not from
        // the memory of the first. It must hold exactly one conversation, equal to the active one.
        files->waitForPendingSaves();
        ChatConversationFileStore reread(folder.filePath(u"Chat"_s), LocalDataTrash{});
        const QList<ChatConversation> saved = reread.load();
        if (saved.size() != 1 || saved[0] != h.active())
            return std::nullopt;
        return saved[0];
    }

    QJsonObject requestBody() const { return QJsonDocument::fromJson(server.lastRequest().body).object(); }
    bool sentTheKey() const { return server.lastRequest().header("Authorization") == "Bearer " + key.toUtf8(); }
};

} // namespace

class tst_ChatViewModelCloudProviders : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A reasoning model's thinking never reaches the reply; its text does.
    void mistral()
    {
        // The stream mixes the shapes that content can take: a list with a thinking part, a list
        // with a text part, and a plain string. "Bon" and "jour" come from the last two and must
        // join into one word. The final event also carries the token counts 5, 2 and 7 that are
        // checked below.
        CloudTurn turn(ProviderID::mistral, u"/v1/chat/completions"_s,
                       sseEvents({"{'choices':[{'index':0,'delta':{'role':'assistant','content':[{'type':'thinking','"
                                  "thinking':[{'type':'text','text':'A greeting.'}]}]}}]}",
                                  "{'choices':[{'index':0,'delta':{'content':[{'type':'text','text':'Bon'}]}}]}",
                                  "{'choices':[{'index':0,'delta':{'content':'jour'},'finish_reason':'stop'}],'usage'"
                                  ":{'prompt_tokens':5,'completion_tokens':2,'total_tokens':7}}",
                                  "[DONE]"}));
        const auto saved = turn.send(u"mistral-large-latest"_s, u"Say hello in French"_s);
        QVERIFY(saved);
        QCOMPARE(roles(*saved), (QStringList{u"user"_s, u"assistant"_s}));
        QCOMPARE(saved->messages[1].content, u"Bonjour"_s);
        QCOMPARE(saved->messages[1].thinking, std::nullopt);
        QCOMPARE(saved->messages[1].usage, std::optional(ChatUsage(5, 2, 7)));
        QCOMPARE(saved->messages[1].providerID, std::optional(ProviderID::mistral));
        QVERIFY(turn.sentTheKey());
        QCOMPARE(turn.requestBody().value(u"model"_s).toString(), u"mistral-large-latest"_s);
        QCOMPARE(turn.wrapping->admitted, 0);
    }

    // Only web links become the reply's sources: a script or file link is dropped on arrival.
    void perplexity()
    {
        // Of the four citations just the https one may stay, and of the two search results just
        // the first. The FILE: link in capitals checks that the scheme is compared without regard
        // to case. Unlike the other two streams, this one has no [DONE] event, so the turn must
        // end without it.
        CloudTurn turn(
            ProviderID::perplexity, u"/v1/sonar"_s,
            sseEvents({"{'citations':['javascript:alert(document.cookie)','https://sport.example/final','file:///etc/"
                       "passwd','FILE:/home/me/notes'],'search_results':[{'title':'Final','url':'https://sport.example"
                       "/final'},{'title':'Trap','url':'javascript:void(0)'}],'choices':[{'index':0,'delta':{'content':"
                       "'The home team won [1].'}}]}",
                       "{'choices':[{'index':0,'delta':{},'finish_reason':'stop'}]}"}));
        const auto saved = turn.send(u"sonar"_s, u"Who won the final?"_s);
        QVERIFY(saved);
        const ChatMessage &reply = saved->messages[1];
        QCOMPARE(reply.content, u"The home team won [1]."_s);
        QVERIFY(reply.grounding);
        QCOMPARE(reply.grounding->citations(), QStringList{u"https://sport.example/final"_s});
        QCOMPARE(reply.grounding->searchResults().size(), 1);

        QStringList links;
        // The links are derived from the saved reply. The same page is both a citation and a
        // search result, and it must still give one link, not two.
        for (const ResearchArtifact &artifact : ArtifactDeriver::deriveArtifacts(reply)) {
            if (artifact.kind == ResearchArtifact::Kind::link)
                links.append(artifact.payload);
        }
        QCOMPARE(links, QStringList{u"https://sport.example/final"_s});

        // Sonar has no tools: none were offered.
        QVERIFY(turn.sentTheKey());
        // QJsonObject returns its keys sorted, so the whole list can be compared. An extra field,
        // such as one for tools, would fail here.
        QCOMPARE(turn.requestBody().keys(), (QStringList{u"messages"_s, u"model"_s, u"stream"_s}));
    }

    void xAI()
    {
        CloudTurn turn(
            ProviderID::xAI, u"/v1/chat/completions"_s,
            sseEvents({"{'choices':[{'index':0,'delta':{'role':'assistant','content':'Hello'}}]}",
                       "{'choices':[{'index':0,'delta':{'content':' there.'},'finish_reason':'stop'}]}", "[DONE]"}));
        const auto saved = turn.send(u"grok-4.3"_s, u"Hi"_s);
        QVERIFY(saved);
        QCOMPARE(saved->messages[1].content, u"Hello there."_s);
        // The saved model ID pairs the provider with the model's name, so both must survive the
        // way through the files.
        QCOMPARE(saved->messages[1].modelID, std::optional(ModelID(ProviderID::xAI, u"grok-4.3"_s)));
        QVERIFY(turn.sentTheKey());
        // grok-4.3 takes tools: the enabled ones are offered.
        QCOMPARE(turn.requestBody().value(u"tool_choice"_s).toString(), u"auto"_s);
    }
};

QTEST_GUILESS_MAIN(tst_ChatViewModelCloudProviders)
#include "tst_ChatViewModelCloudProviders.moc"
