/*
 * Runs the OpenAI-compatible backend against loopback HTTP servers and checks both sides: the
 * request the server received, and the events, models or errors the caller got. Provider joins
 * settings, endpoint and credential lookups, engine and backend; chat drains a stream into a
 * StreamOutcome whose events are short strings. Tests with a server register its replies before
 * sending a request. Two tests skip Provider and configure an OpenAIStyleChatEngine directly.
 */
#include "DetachedTask.h"
#include "LoopbackServer.h"
#include "OpenAICompatibleAdapter.h"
#include "OpenAICompatibleChatBackend.h"
#include "ProviderStreams.h"
#include "ProviderHTTPTransport.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

using Case = ProviderError::Case;

// Never printed: compared only through QVERIFY.
const QString storedKey = u"sk-compatibletestkey0123456789"_s;

const QList<ChatMessage> compatibleHistory{ChatMessage(ChatMessage::Role::system, u"Be brief."_s),
                                           ChatMessage(ChatMessage::Role::user, u"What time is it?"_s)};

// The user's settings as the adapter sees them: read again on every request.
struct Settings {
    std::optional<QString> baseURL;
    // Unset means that requests go out without an Authorization header.
    std::optional<QString> key;
};

// Owns a backend whose settings can still be changed by the test. The lambdas hold their own
// shared_ptr to the same Settings, so an assignment through settings is seen by the next request.
struct Provider {
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    std::unique_ptr<OpenAICompatibleChatBackend> backend;

    explicit Provider(std::chrono::milliseconds requestTimeout = 60s)
    {
        // A QCoro task starts running when called, and this body awaits nothing, so the captured
        // pointer is read before the call returns. Should the saved URL make the lookup throw, the
        // task carries the exception to whoever awaits it.
        auto endpoint = [settings = settings]() -> QCoro::Task<OpenAICompatibleEndpoint> {
            co_return OpenAICompatibleAdapter::endpointFromSavedBaseURL(settings->baseURL);
        };
        // QCoro moves out of a non-const lvalue given to co_return: return a copy.
        auto credential = [settings = settings]() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(settings->key);
        };
        auto configuration = OpenAICompatibleAdapter::engineConfiguration(std::make_shared<ProviderHTTPTransport>(),
                                                                          credential, endpoint);
        // Must come before the configuration is moved into the engine below.
        configuration.requestTimeout = requestTimeout;
        backend = std::make_unique<OpenAICompatibleChatBackend>(
            OpenAICompatibleAdapter(OpenAIStyleChatEngine(std::move(configuration)), endpoint));
    }

    OpenAICompatibleAdapter adapter() const { return backend->adapter(); }
};

// Plays one turn without tools to its end, running an event loop while it waits. A provider error
// is returned in the outcome, next to the events that came before it.
StreamOutcome chat(OpenAICompatibleChatBackend &backend, GenerationContext context = {})
{
    return QCoro::waitFor(collect(backend.stream(compatibleHistory, u"llama3:8b"_s, std::move(context))));
}

// Text, one tool call in pieces, the finish reason, a usage chunk without choices, then the end
// marker. Single quotes become double quotes in the payload. The first piece names the call; the
// later two share its index 0 and add {"zone": and "UTC"}.
const QList<QByteArray> toolTurn = sseEvents({
    "{'id':'c','object':'chat.completion.chunk','choices':[{'index':0,'delta':{'role':'assistant','content':'Let "
    "me'}}]}",
    "{'choices':[{'index':0,'delta':{'content':' check.'}}]}",
    "{'choices':[{'index':0,'delta':{'tool_calls':[{'index':0,'id':'call_1','type':'function','function':{'name':'get_"
    "time','arguments':''}}]}}]}",
    "{'choices':[{'index':0,'delta':{'tool_calls':[{'index':0,'function':{'arguments':'{\\'zone\\':'}}]}}]}",
    "{'choices':[{'index':0,'delta':{'tool_calls':[{'index':0,'function':{'arguments':'\\'UTC\\'}'}}]}}]}",
    "{'choices':[{'index':0,'delta':{},'finish_reason':'tool_calls'}]}",
    "{'choices':[],'usage':{'prompt_tokens':12,'completion_tokens':7,'total_tokens':19}}",
    "[DONE]",
});

} // namespace

class tst_OpenAICompatibleChat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void streamsAToolTurnFromTheServer()
    {
        LoopbackServer server;
        server.on("POST", u"/v1/chat/completions"_s, LoopbackReply::eventStream(toolTurn, 5ms));
        // Replies for the same method and path are handed out in order: the tool turn answers the
        // first request, this bare end marker the second.
        server.on("POST", u"/v1/chat/completions"_s, LoopbackReply::eventStream(sseEvents({"[DONE]"})));
        Provider provider;
        provider.settings->baseURL = server.origin().toString();

        GenerationContext context;
        context.extendedThinkingRequested = true;
        const StreamOutcome outcome = QCoro::waitFor(collect(provider.backend->streamWithTools(
            compatibleHistory, u"llama3:8b"_s, {timeTool()}, ToolChoice::required(), context)));

        QVERIFY(outcome.endedCleanly());
        // Delta strings read index, id, name and arguments, with - for an id or name the fragment
        // lacked. The pieces join into {"zone":"UTC"}, and the whole call is reported after the
        // last one. Usage follows the finish reason, so reading must go on past it.
        QCOMPARE(outcome.events,
                 (QStringList{"token:Let me", "token: check.", "delta:0|call_1|get_time|",
                              "delta:0|-|-|{\"zone\":", "delta:0|-|-|\"UTC\"}",
                              "call:call_1|get_time|{\"zone\":\"UTC\"}", "usage:12/7/19", "completed"}));

        // Tools are never sent to this provider; the body is the one a plain stream sends.
        const ReceivedRequest request = server.lastRequest();
        QCOMPARE(request.requestLine(), QByteArray("POST /v1/chat/completions HTTP/1.1"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!request.hasHeader("Authorization"));
        // The body is checked against the backend's own builder and then against fixed bytes, so a
        // change that alters builder and sent body alike still fails. The true matches the
        // extended thinking requested above and gives reasoning_effort high.
        QCOMPARE(request.body,
                 json::encode(OpenAICompatibleChatBackend::chatRequest(compatibleHistory, u"llama3:8b"_s, true)));
        QCOMPARE(
            request.body,
            j("{'model':'llama3:8b','messages':[{'role':'system','content':'Be brief.'},{'role':'user','content':"
              "'What time is it?'}],'stream':true,'stream_options':{'include_usage':true},'reasoning_effort':'high'}"));

        // The default context asks for no extended thinking, so the effort key must be gone from
        // the next request.
        QCOMPARE(chat(*provider.backend).events, QStringList{"completed"});
        QVERIFY(!server.lastRequest().body.contains("reasoning_effort"));
    }

    void sendsTheStoredKeyCleaned()
    {
        LoopbackServer server;
        server.on("POST", u"/v1/chat/completions"_s, LoopbackReply::eventStream(sseEvents({"[DONE]"})));
        Provider provider;
        provider.settings->baseURL = server.origin().toString();
        // Blanks, the lower-case scheme word and the line break must all go, so that the header
        // reads Bearer once, followed by the bare key. A line break is not legal inside a header
        // value.
        provider.settings->key = u"  bearer  "_s + storedKey + u"\n"_s;
        QVERIFY(chat(*provider.backend).endedCleanly());
        QVERIFY(server.lastRequest().header("Authorization") == "Bearer " + storedKey.toUtf8());
    }

    void followsTheSavedBaseURLOnEveryRequest()
    {
        LoopbackServer first;
        LoopbackServer second;
        first.on("POST", u"/v1/chat/completions"_s, LoopbackReply::eventStream(sseEvents({"[DONE]"})));
        // The base URL sets the root. An origin without a path gets /v1, as on the first server; a
        // given path is kept without its trailing slash, so /api/openai/ leads to
        // /api/openai/chat/completions and /api/openai/models.
        second.on("POST", u"/api/openai/chat/completions"_s, LoopbackReply::eventStream(sseEvents({"[DONE]"})));
        second.on("GET", u"/api/openai/models"_s, LoopbackReply::json(200, j("{'data':[{'id':'m'}]}")));
        second.on("POST", u"/v1/chat/completions/chat/completions"_s,
                  LoopbackReply::eventStream(sseEvents({"[DONE]"})));

        Provider provider;
        provider.settings->baseURL = first.origin().toString();
        QVERIFY(chat(*provider.backend).endedCleanly());
        QCOMPARE(first.requestCount(), 1);

        // Changed in the settings: the same adapter now talks to the other server and root.
        provider.settings->baseURL = second.origin().toString() + u"/api/openai/"_s;
        QVERIFY(chat(*provider.backend).endedCleanly());
        const auto models = waitForOutcome(provider.backend->listModels());
        QVERIFY(models.value);
        QCOMPARE(models.value->size(), 1);

        // A root that already ends in the chat path keeps it.
        provider.settings->baseURL = second.origin().toString() + u"/v1/chat/completions"_s;
        QVERIFY(chat(*provider.backend).endedCleanly());
        // Still one request at the first server shows that the old URL was not reused. The second
        // received three: a chat and a model list under /api/openai, then the chat under the
        // longer root.
        QCOMPARE(first.requestCount(), 1);
        QVERIFY(second.unexpectedRequests().isEmpty());
        QCOMPARE(second.requestCount(), 3);
    }

    void reportsAMissingOrInvalidBaseURL()
    {
        // Fresh settings hold no base URL. Streaming, discovery and listing must all end in the
        // same error, so the user reads the same advice whichever runs first.
        Provider provider;
        const ProviderError notConfigured = ProviderError::invalidRequest(
            ProviderID::openAICompatible, RedactedProviderMessage(u"Configure a base URL in Settings"_s));
        QCOMPARE(chat(*provider.backend).providerError, notConfigured);
        QCOMPARE(waitForOutcome(provider.adapter().discoverModels({})).errorAs<ProviderError>(), notConfigured);
        QCOMPARE(waitForOutcome(provider.backend->listModels()).errorAs<ProviderError>(), notConfigured);

        // Saved earlier, no longer valid: discovery reports the endpoint's own error, a chat
        // reports it as a network failure carrying its message.
        provider.settings->baseURL = u"http://93.184.216.34/v1"_s;
        const auto discovery = waitForOutcome(provider.adapter().discoverModels({}));
        // Plain HTTP to a public address is refused, whereas the loopback servers in other tests
        // are accepted over plain HTTP.
        QCOMPARE(discovery.errorAs<OpenAICompatibleEndpointError>(),
                 OpenAICompatibleEndpointError(OpenAICompatibleEndpointError::Case::publicHTTPNotAllowed));
        const StreamOutcome streamed = chat(*provider.backend);
        QCOMPARE(streamed.errorCase(), Case::network);
        QVERIFY(streamed.providerError->message().startsWith(
            u"Custom OpenAI-compatible could not be reached: HTTP is only"_s));
    }

    void discoversModelsOfALocalServer()
    {
        LoopbackServer server;
        const LoopbackReply list = LoopbackReply::json(
            200, j("{'object':'list','data':[{'id':'llama3:8b','memory_requirement_bytes':5000000000},"
                   "{'id':'nomic-embed-text'},{'id':'qwen'}]}"));
        server.on("GET", u"/v1/models"_s, list);
        server.on("GET", u"/v1/models"_s, list);
        server.on("GET", u"/v1/models"_s, LoopbackReply::json(200, j("{'models':[]}")));
        Provider provider;
        provider.settings->baseURL = server.origin().toString();
        provider.settings->key = storedKey;

        const auto discovered = waitForOutcome(provider.adapter().discoverModels({}));
        QVERIFY(discovered.value);
        const QList<ModelDescriptor> &descriptors = *discovered.value;
        // The embedding model is left out, so three entries give two descriptors.
        QCOMPARE(descriptors.size(), 2);
        QCOMPARE(descriptors[0].id.rawValue(), u"openAICompatible:llama3:8b"_s);
        // Five billion does not fit in 32 bits, so a narrower count would show here.
        QCOMPARE(descriptors[0].memoryRequirementBytes, 5'000'000'000ULL);
        QCOMPARE(descriptors[0].routingPolicy, ModelRoutingPolicy::local);
        QCOMPARE(descriptors[1].memoryRequirementBytes, std::nullopt);
        QCOMPARE(descriptors[1].routingPolicy, ModelRoutingPolicy::local);
        QVERIFY(server.lastRequest().header("Authorization") == "Bearer " + storedKey.toUtf8());
        QVERIFY(!server.lastRequest().hasHeader("Content-Type"));

        // The provider prefix goes, the colon of the model's own name stays.
        const auto listed = waitForOutcome(provider.backend->listModels());
        // For openAICompatible:llama3:8b the cut must come at the first colon; cutting at the last
        // would leave 8b.
        QCOMPARE(*listed.value, (QList<LocalModel>{{u"llama3:8b"_s, std::nullopt}, {u"qwen"_s, std::nullopt}}));

        // The third reply has no data key. The caller must see a malformed response of this
        // provider, not a raw JSON error.
        QCOMPARE(waitForOutcome(provider.adapter().discoverModels({})).errorAs<ProviderError>(),
                 ProviderError::malformedResponse(ProviderID::openAICompatible));
    }

    void ignoresMemoryHintsOfOtherProviders()
    {
        // The configuration below does not permit cleartext, so the server speaks TLS and the
        // transport gets the matching client settings.
        LoopbackServer server(LoopbackServer::Tls::trusted);
        server.on("GET", u"/v1/models"_s,
                  LoopbackReply::json(200, j("{'data':[{'id':'mistral-large-latest','memory_requirement_bytes':5}]}")));
        ProviderHTTPTransport::Configuration tls;
        tls.sslConfiguration = LoopbackServer::clientConfiguration();
        OpenAIStyleChatEngine::Configuration configuration;
        // With another provider the memory hint must be dropped and routing must not become local,
        // even though the server runs on this machine.
        configuration.provider = ProviderID::mistral;
        configuration.origin = server.origin();
        configuration.transport = std::make_shared<ProviderHTTPTransport>(tls);
        configuration.credential = []() -> QCoro::Task<std::optional<QString>> { co_return u"key"_s; };
        const OpenAIStyleChatEngine engine(std::move(configuration));

        const auto discovered = waitForOutcome(engine.discoverModels(u"v1/models"_s));
        QVERIFY(discovered.value);
        QCOMPARE(discovered.value->size(), 1);
        QCOMPARE(discovered.value->first().memoryRequirementBytes, std::nullopt);
        QVERIFY(discovered.value->first().routingPolicy != ModelRoutingPolicy::local);
    }

    void setsHeadersInOrder()
    {
        LoopbackServer server;
        server.on("POST", u"/v1/chat/completions"_s, LoopbackReply::eventStream(sseEvents({"[DONE]"})));
        OpenAIStyleChatEngine::Configuration configuration;
        configuration.origin = server.origin();
        configuration.transport = std::make_shared<ProviderHTTPTransport>();
        configuration.requiresCredential = false;
        configuration.allowCleartextLocalOrigin = true;
        configuration.credential = []() -> QCoro::Task<std::optional<QString>> { co_return u"key"_s; };
        // The credential would give Bearer key, but the custom Authorization replaces it. The
        // custom text/plain is in turn replaced by the engine's application/json, while X-Title
        // has no rival and passes through.
        configuration.requestHeaders = {
            {"Authorization", "Custom other"}, {"Content-Type", "text/plain"}, {"X-Title", "Tessary"}};
        const OpenAIStyleChatEngine engine(std::move(configuration));

        QVERIFY(QCoro::waitFor(collect(engine.stream(u"m"_s, "{}", false, {}))).endedCleanly());
        const ReceivedRequest request = server.lastRequest();
        // All values of the header are listed, so a single entry proves replacement rather than a
        // second line added beside the first.
        QCOMPARE(request.headerValues("Authorization"), QList<QByteArray>{"Custom other"});
        QCOMPARE(request.headerValues("Content-Type"), QList<QByteArray>{"application/json"});
        QCOMPARE(request.header("X-Title"), QByteArray("Tessary"));
        QCOMPARE(request.body, QByteArray("{}"));

        // An empty model is refused before anything is sent.
        const StreamOutcome refused = QCoro::waitFor(collect(engine.stream(QString(), "{}", false, {})));
        QCOMPARE(refused.providerError,
                 ProviderError::invalidRequest(ProviderID::openAICompatible,
                                               RedactedProviderMessage(u"Missing model identifier"_s)));
        QCOMPARE(server.requestCount(), 1);
    }

    void scrubsTheKeyFromAnInBandError()
    {
        // The reply has already begun as a success when the error arrives, so it comes as an event
        // inside the stream and not as an HTTP status.
        LoopbackServer server;
        server.on("POST", u"/v1/chat/completions"_s,
                  LoopbackReply::eventStream({"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"a\"}}]}\n\n",
                                              "data: {\"error\":{\"message\":\"key " + storedKey.toUtf8()
                                                  + " was revoked\",\"type\":\"invalid_request_error\"}}\n\n"}));
        Provider provider;
        provider.settings->baseURL = server.origin().toString();
        provider.settings->key = storedKey;
        const StreamOutcome outcome = chat(*provider.backend);
        QCOMPARE(outcome.events, QStringList{"token:a"});
        // Both views of the error are checked: the provider's text, where the key alone is
        // replaced, and the full message, which must not contain it either.
        QCOMPARE(outcome.providerError->providerText()->description(), u"key <redacted> was revoked"_s);
        QVERIFY(!outcome.providerError->message().contains(storedKey));
    }

    void stopsQuietlyWhenTheConsumerStops()
    {
        QList<QString> unhandled;
        setUnhandledErrorReporter([&](std::exception_ptr error) { unhandled.append(errorMessage(error)); });
        // Declared after the list and so run before the list is destroyed: the reporter refers to
        // the list and must not outlive it. The guard also acts when a failed check returns early.
        auto restore = qScopeGuard([] { setUnhandledErrorReporter(nullptr); });

        LoopbackServer server;
        // The reply stalls instead of finishing, so the connection ends when the client closes it.
        server.on("POST", u"/v1/chat/completions"_s,
                  LoopbackReply::eventStream(sseEvents({"{'choices':[{'index':0,'delta':{'content':'a'}}]}",
                                                        "{'choices':[{'index':0,'delta':{'content':'b'}}]}"}))
                      .stallAfter(80));
        Provider provider;
        provider.settings->baseURL = server.origin().toString();

        GenerationContext context;
        context.cleanup = std::make_shared<LocalStreamCleanup>();
        auto stream = provider.backend->stream(compatibleHistory, u"llama3:8b"_s, context);
        // Waiting for one event makes sure the transfer is under way when it is cancelled.
        const auto first = QCoro::waitFor(nextEvent(&stream));
        QVERIFY(first);
        QCOMPARE(describe(*first), u"token:a"_s);

        stream.cancel();
        QVERIFY(server.waitForClientClose(0));
        // The reply's task and the transfer both ended; a stop waits for them.
        QVERIFY(context.cleanup->count() >= 1);
        QCoro::waitFor(context.cleanup->runAll());
        // Gives an error from a detached task time to reach the reporter; without the pause the
        // empty list would prove little.
        QTest::qWait(50);
        QCOMPARE(unhandled, QList<QString>{});
    }

    void stopsQuietlyWhenTheGenerationIsStopped()
    {
        LoopbackServer server;
        server.on("POST", u"/v1/chat/completions"_s,
                  LoopbackReply::eventStream(sseEvents({"{'choices':[{'index':0,'delta':{'content':'a'}}]}",
                                                        "{'choices':[{'index':0,'delta':{'content':'b'}}]}"}))
                      .stallAfter(80));
        Provider provider;
        provider.settings->baseURL = server.origin().toString();

        // Here the stop comes through the token in the context; the stream itself is not
        // cancelled, unlike in the test above.
        const CancellationSource generation;
        GenerationContext context;
        context.cancellation = generation.token();
        auto stream = provider.backend->stream(compatibleHistory, u"llama3:8b"_s, context);
        QVERIFY(QCoro::waitFor(nextEvent(&stream)));
        generation.cancel();
        // The consumer keeps reading and sees the end: neither an error nor `completed`.
        const StreamOutcome rest = QCoro::waitFor(collect(std::move(stream)));
        QVERIFY(rest.endedCleanly());
        QCOMPARE(rest.events, QStringList{});
        QVERIFY(server.waitForClientClose(0));
    }

    void outlivesTheIdleTimeoutWhileDataFlows()
    {
        QList<QByteArray> slow;
        // Twelve dots and the end marker, 150 ms apart, take about 1.8 s, while the time-out below
        // is 1 s. The stream survives if arriving data restarts the time-out, and fails if the
        // time-out limits the whole request.
        for (int i = 0; i < 12; ++i)
            slow += sseEvents({"{'choices':[{'index':0,'delta':{'content':'.'}}]}"});
        slow += sseEvents({"[DONE]"});

        LoopbackServer server;
        server.on("POST", u"/v1/chat/completions"_s, LoopbackReply::eventStream(slow, 150ms));
        // Several gaps long, so a loaded machine cannot stretch one gap past it.
        Provider provider(1000ms);
        provider.settings->baseURL = server.origin().toString();
        QElapsedTimer timer;
        timer.start();
        const StreamOutcome outcome = chat(*provider.backend);
        QVERIFY2(outcome.endedCleanly(),
                 qPrintable(outcome.providerError ? outcome.providerError->message() : QString()));
        // Twelve tokens and the closing completed.
        QCOMPARE(outcome.events.size(), 13);
        QVERIFY(timer.elapsed() > 1500); // past the idle time-out in total

        // A server that stops sending is given up after the idle time-out.
        LoopbackServer stalling;
        stalling.on("POST", u"/v1/chat/completions"_s, LoopbackReply::eventStream(slow).stallAfter(100));
        provider.settings->baseURL = stalling.origin().toString();
        const StreamOutcome stalled = chat(*provider.backend);
        // Something arrived first, so the time-out struck in the middle of a stream and not while
        // connecting.
        QVERIFY(!stalled.events.isEmpty());
        QCOMPARE(stalled.errorCase(), Case::network);
    }
};

// Sockets, timers and QCoro::waitFor need an application object with an event loop, but no GUI.
QTEST_GUILESS_MAIN(tst_OpenAICompatibleChat)
#include "tst_OpenAICompatibleChat.moc"
