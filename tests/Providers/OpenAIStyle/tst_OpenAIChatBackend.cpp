#include "DetachedTask.h"
#include "OpenAIStandIn.h"
#include "ProviderStreams.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

using Case = ProviderError::Case;

const QString apiKey = openAIKey;

const QList<ChatMessage> history{ChatMessage(ChatMessage::Role::user, u"Hello"_s)};

// Fixes the history for the chats run through it, so a test names only the tools, choice or
// context it varies.
struct OpenAI : OpenAIStandIn {
    StreamOutcome chat(QList<ToolDefinition> tools = {}, std::optional<ToolChoice> choice = std::nullopt,
                       GenerationContext context = {})
    {
        return OpenAIStandIn::chat(history, std::move(tools), std::move(choice), std::move(context));
    }

    QJsonObject lastBody() const { return jsonBody(server.lastRequest()); }
};

} // namespace

class tst_OpenAIChatBackend : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void streamsAReplyWithReasoningToolsAndUsage()
    {
        OpenAI openAI;
        *openAI.storedKey = u" Bearer  "_s + apiKey + u"\n"_s;
        // Reasoning and text share one delta. The tool call, the finish reason, the usage with an
        // empty choices list and the sentinel then follow as separate events.
        openAI.server.on(
            "POST", u"/v1/chat/completions"_s,
            LoopbackReply::eventStream(
                sseEvents(
                    {"{'choices':[{'index':0,'delta':{'reasoning_content':'Checking.','content':'One moment.'}}]}",
                     "{'choices':[{'index':0,'delta':{'tool_calls':[{'index':0,'id':'call_1','function':{'name':'get_"
                     "time','arguments':'{}'}}]}}]}",
                     "{'choices':[{'index':0,'delta':{},'finish_reason':'tool_calls'}]}",
                     "{'choices':[],'usage':{'prompt_tokens':10,'completion_tokens':5}}", "[DONE]"}),
                5ms));

        GenerationContext context;
        context.extendedThinkingRequested = true;
        const StreamOutcome outcome = openAI.chat({timeTool()}, ToolChoice::automatic(), context);
        QVERIFY(outcome.endedCleanly());
        // Reasoning comes out ahead of text from the same delta. The call appears twice, as a
        // delta when its piece arrives and as a whole call once it is finished. Usage has no total
        // on the wire, so 15 is 10 + 5.
        QCOMPARE(outcome.events, (QStringList{"thinking:Checking.", "token:One moment.", "delta:0|call_1|get_time|{}",
                                              "call:call_1|get_time|{}", "usage:10/5/15", "completed"}));

        const ReceivedRequest request = openAI.server.lastRequest();
        QCOMPARE(request.requestLine(), QByteArray("POST /v1/chat/completions HTTP/1.1"));
        // The stored key had a Bearer prefix and blanks around it, yet the header holds one prefix
        // and the bare key. A failing QVERIFY prints the expression and not the compared values,
        // so the key stays out of the test output.
        QVERIFY(request.header("Authorization") == "Bearer " + apiKey.toUtf8());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        const QJsonObject body = openAI.lastBody();
        QCOMPARE(body.value(u"model"), QJsonValue(u"gpt-5.4"_s));
        QCOMPARE(body.value(u"tools").toArray().size(), 1);
        QCOMPARE(body.value(u"tool_choice"), QJsonValue(u"auto"_s));
        // This follows from extendedThinkingRequested in the context; the next test shows that the
        // field is left out without it.
        QCOMPARE(body.value(u"reasoning_effort"), QJsonValue(u"high"_s));
        QCOMPARE(body.value(u"stream_options").toObject().value(u"include_usage"), QJsonValue(true));
    }

    // A tool choice without tools is never sent: servers reject such a request.
    void sendsNoToolChoiceWithoutTools()
    {
        OpenAI openAI;
        openAI.server.on("POST", u"/v1/chat/completions"_s, LoopbackReply::eventStream(sseEvents({"[DONE]"})));

        QVERIFY(QCoro::waitFor(collect(openAI.backend->stream(history, u"gpt-5.4"_s, {}))).endedCleanly());
        QVERIFY(!openAI.lastBody().contains(u"tools") && !openAI.lastBody().contains(u"tool_choice"));
        QVERIFY(!openAI.lastBody().contains(u"reasoning_effort"));

        // Even an explicit choice of none is dropped when the tool list is empty.
        const StreamOutcome second = openAI.chat({}, ToolChoice::none());
        QVERIFY2(second.endedCleanly(), qPrintable(second.providerError ? second.providerError->message() : QString()));
        QVERIFY(!openAI.lastBody().contains(u"tools") && !openAI.lastBody().contains(u"tool_choice"));
    }

    void failsWithoutAKeyBeforeSendingAnything_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::newRow("none") << std::optional<QString>();
        // Blanks and a newline count as no key, so this row must behave like the one above.
        QTest::newRow("blank") << std::optional(u"  \n"_s);
    }

    void failsWithoutAKeyBeforeSendingAnything()
    {
        QFETCH(std::optional<QString>, stored);
        OpenAI openAI;
        *openAI.storedKey = stored;
        QCOMPARE(openAI.chat().providerError, ProviderError::authentication(ProviderID::openAI));
        QCOMPARE(waitForOutcome(openAI.backend->listModels()).errorAs<ProviderError>(),
                 ProviderError::authentication(ProviderID::openAI));
        // Zero connections shows that the key is checked before the network is touched, both for
        // chat and for listing models.
        QCOMPARE(openAI.server.connectionCount(), 0);
    }

    void mapsHTTPFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<ProviderError>("expected");
        QTest::newRow("429 with Retry-After")
            << 429 << ProviderError::rateLimit(ProviderID::openAI, NormalizedRetryAfter{7});
        QTest::newRow("401") << 401 << ProviderError::authentication(ProviderID::openAI);
        QTest::newRow("503") << 503 << ProviderError::unavailable(ProviderID::openAI);
    }

    void mapsHTTPFailures()
    {
        QFETCH(int, status);
        QFETCH(ProviderError, expected);
        OpenAI openAI;
        // Every row gets the Retry-After header, but only the expected rate limit error carries
        // its value of 7.
        openAI.server.on("POST", u"/v1/chat/completions"_s,
                         LoopbackReply::json(status, j("{'error':{'message':'no'}}")).header("Retry-After", "7"));
        QCOMPARE(openAI.chat().providerError, expected);
    }

    void endsWithAMalformedResponseWithoutDone()
    {
        OpenAI openAI;
        openAI.server.on("POST", u"/v1/chat/completions"_s,
                         LoopbackReply::eventStream(sseEvents({"{'choices':[{'index':0,'delta':{'content':'Hi'}}]}"})));
        const StreamOutcome outcome = openAI.chat();
        // Text already read is delivered before the failure; a body that simply stops is not taken
        // for a finished reply.
        QCOMPARE(outcome.events, QStringList{"token:Hi"});
        QCOMPARE(outcome.providerError, ProviderError::malformedResponse(ProviderID::openAI));
    }

    void scrubsTheKeyFromAnInBandError()
    {
        OpenAI openAI;
        openAI.server.on("POST", u"/v1/chat/completions"_s,
                         LoopbackReply::eventStream({"data: {\"error\":{\"message\":\"The key " + apiKey.toUtf8()
                                                     + " has no access\",\"type\":\"invalid_request_error\"}}\n\n"}));
        const StreamOutcome outcome = openAI.chat();
        QCOMPARE(outcome.providerError,
                 ProviderError::providerMessage(ProviderID::openAI,
                                                RedactedProviderMessage(u"The key <redacted> has no access"_s)));
        QVERIFY(!outcome.providerError->message().contains(apiKey));
    }

    void stopsQuietlyWhenTheConsumerStops()
    {
        QList<QString> unhandled;
        setUnhandledErrorReporter([&](std::exception_ptr error) { unhandled.append(errorMessage(error)); });
        auto restore = qScopeGuard([] { setUnhandledErrorReporter(nullptr); });

        OpenAI openAI;
        // The reply stalls instead of ending, so the stream is still open when the test cancels
        // it.
        openAI.server.on("POST", u"/v1/chat/completions"_s,
                         LoopbackReply::eventStream(sseEvents({"{'choices':[{'index':0,'delta':{'content':'a'}}]}"}))
                             .stallAfter(70));
        auto stream = openAI.backend->stream(history, u"gpt-5.4"_s, {});
        const auto first = QCoro::waitFor(nextEvent(&stream));
        QVERIFY(first);
        QCOMPARE(describe(*first), u"token:a"_s);

        stream.cancel();
        QVERIFY(openAI.server.waitForClientClose(0));
        // qWait runs the event loop, which gives a late error time to reach the reporter;
        // comparing at once could miss it.
        QTest::qWait(50);
        QCOMPARE(unhandled, QList<QString>{});
    }

    void discoversChatModels()
    {
        OpenAI openAI;
        const LoopbackReply list = LoopbackReply::json(
            200, j("{'object':'list','data':[{'id':'gpt-5.4','object':'model'},{'id':'text-embedding-3-large'}]}"));
        // Three replies wait on one route and are used in order: discovery takes the first, the
        // first listModels the second, and the last listModels the one without data.
        openAI.server.on("GET", u"/v1/models"_s, list);
        openAI.server.on("GET", u"/v1/models"_s, list);
        openAI.server.on("GET", u"/v1/models"_s, LoopbackReply::json(200, j("{'object':'list'}")));

        const auto discovered = waitForOutcome(OpenAIAdapter(openAI.backend->adapter()).discoverModels({}));
        QVERIFY(discovered.value);
        // Two models are listed but the embedding one is left out, and the id of the other gains
        // the provider as a prefix.
        QCOMPARE(discovered.value->size(), 1);
        QCOMPARE(discovered.value->first().id.rawValue(), u"openAI:gpt-5.4"_s);
        QVERIFY(openAI.server.lastRequest().header("Authorization") == "Bearer " + apiKey.toUtf8());

        // The backend's own list is filtered as well, but names the model without the prefix.
        QCOMPARE(*waitForOutcome(openAI.backend->listModels()).value,
                 (QList<LocalModel>{{u"gpt-5.4"_s, std::nullopt}}));

        // A list that does not decode is a malformed reply.
        QCOMPARE(waitForOutcome(openAI.backend->listModels()).errorAs<ProviderError>(),
                 ProviderError::malformedResponse(ProviderID::openAI));
    }
};

QTEST_GUILESS_MAIN(tst_OpenAIChatBackend)
#include "tst_OpenAIChatBackend.moc"
