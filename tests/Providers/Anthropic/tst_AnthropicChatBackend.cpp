#include "AnthropicStandIn.h"

#include "AwaitTask.h"
#include "CuratedModelCatalog.h"
#include "DetachedTask.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QList<ChatMessage> history{ChatMessage(ChatMessage::Role::user, u"Hello"_s)};
const QString model = u"claude-haiku-4-5"_s;

TaskOutcome<QList<ModelDescriptor>> discover(AnthropicStandIn &anthropic)
{
    AnthropicAdapter adapter(anthropic.connection());
    return waitForOutcome(adapter.discoverModels({}));
}

} // namespace

class tst_AnthropicChatBackend : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every request's network session is gone once its test ends, stopped ones included.
    void cleanup()
    {
        QVERIFY(QTest::qWaitFor([] { return ProviderHTTPTransport::openSessionCount() == 0; },
                                ::tessary::test::tryPatience));
    }

    void listsModelsInOneRequest()
    {
        AnthropicStandIn anthropic;
        anthropic.server.on(
            "GET", u"/v1/models"_s,
            LoopbackReply::json(200, j("{'data':[{'id':'claude-haiku-4-5','type':'model','display_name':'Haiku'},"
                                       "{'id':'claude-next-9','created_at':'2026-01-01T00:00:00Z'},{'id':'claude-haiku-"
                                       "4-5'},{'id':'text-embedding-x'}],'has_more':false,'first_id':null}")));
        const auto discovered = discover(anthropic);
        QVERIFY(discovered.value);
        QStringList ids;
        for (const ModelDescriptor &descriptor : *discovered.value)
            ids.append(descriptor.id.rawValue());
        QCOMPARE(ids, (QStringList{u"anthropic:claude-haiku-4-5"_s, u"anthropic:claude-next-9"_s}));
        QCOMPARE(discovered.value->first().displayName, u"Claude Haiku 4.5"_s);
        QCOMPARE(discovered.value->first().provenance, CatalogProvenance::live);

        // One GET with the key and the version, no body, asking for the largest page.
        const ReceivedRequest request = anthropic.server.lastRequest();
        QCOMPARE(request.requestLine(), QByteArray("GET /v1/models?limit=1000 HTTP/1.1"));
        QVERIFY(request.header("x-api-key") == anthropicTestKey().toUtf8());
        QCOMPARE(request.header("anthropic-version"), QByteArray("2023-06-01"));
        QVERIFY(!request.hasHeader("Content-Type"));
        QVERIFY(!request.hasHeader("Authorization"));
        QVERIFY(request.body.isEmpty());

        // The chat models, named by their own identifiers.
        const auto listed = waitForOutcome(anthropic.backend()->listModels());
        QCOMPARE(*listed.value,
                 (QList<LocalModel>{{u"claude-haiku-4-5"_s, std::nullopt}, {u"claude-next-9"_s, std::nullopt}}));
        QCOMPARE(anthropic.server.requestCount(), 2);
    }

    void modelListFailures_data()
    {
        QTest::addColumn<LoopbackReply>("reply");
        QTest::addColumn<ProviderError>("expected");
        const ProviderID a = ProviderID::anthropic;
        QTest::newRow("401") << LoopbackReply::json(401, j("{'type':'error','error':{'type':'authentication_error'}}"))
                             << ProviderError::authentication(a);
        QTest::newRow("429 with retry-after")
            << LoopbackReply::json(429, j("{'type':'error'}")).header("retry-after", "7")
            << ProviderError::rateLimit(a, NormalizedRetryAfter{7});
        QTest::newRow("500") << LoopbackReply::json(500, "{}") << ProviderError::unavailable(a);
        QTest::newRow("529") << LoopbackReply::json(529, j("{'type':'error','error':{'type':'overloaded_error'}}"))
                             << ProviderError::unavailable(a);
        QTest::newRow("an element without id") << LoopbackReply::json(200, j("{'data':[{'id':'a'},{'type':'model'}]}"))
                                               << ProviderError::malformedResponse(a);
        QTest::newRow("no data") << LoopbackReply::json(200, "{}") << ProviderError::malformedResponse(a);
        QTest::newRow("an id that is not text")
            << LoopbackReply::json(200, j("{'data':[{'id':7}]}")) << ProviderError::malformedResponse(a);
        QByteArray huge = "{\"data\":[],\"pad\":\"" + QByteArray(2'097'152, 'x') + "\"}";
        QTest::newRow("over 2 MiB") << LoopbackReply::json(200, huge) << ProviderError::malformedResponse(a);
        QTest::newRow("400 echoing the key")
            << LoopbackReply::json(400, "{\"type\":\"error\",\"error\":{\"type\":\"invalid_request_error\",\"message\":"
                                        "\"bad key "
                                            + anthropicTestKey().toUtf8() + "\"}}")
            << ProviderError::invalidRequest(a, RedactedProviderMessage(u"stand-in"_s));
    }

    void modelListFailures()
    {
        QFETCH(LoopbackReply, reply);
        QFETCH(ProviderError, expected);
        AnthropicStandIn anthropic;
        anthropic.server.on("GET", u"/v1/models"_s, reply);
        const std::optional<ProviderError> error = discover(anthropic).errorAs<ProviderError>();
        QVERIFY(error);
        QCOMPARE(error->errorCase(), expected.errorCase());
        QCOMPARE(error->retryAfter(), expected.retryAfter());
        QVERIFY(!error->message().contains(anthropicTestKey()));
        QCOMPARE(waitForOutcome(anthropic.backend()->listModels()).errorAs<ProviderError>(), error);
    }

    void anEmptyListIsNoError()
    {
        AnthropicStandIn anthropic;
        anthropic.server.on("GET", u"/v1/models"_s, LoopbackReply::json(200, j("{'data':[]}")));
        QCOMPARE(*discover(anthropic).value, QList<ModelDescriptor>{});
        QCOMPARE(*waitForOutcome(anthropic.backend()->listModels()).value, QList<LocalModel>{});
    }

    void noKeyNoRequest_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::newRow("none") << std::optional<QString>();
        QTest::newRow("blank") << std::optional(u" \n"_s);
    }

    void noKeyNoRequest()
    {
        QFETCH(std::optional<QString>, stored);
        AnthropicStandIn anthropic;
        *anthropic.storedKey = stored;
        const ProviderError expected = ProviderError::authentication(ProviderID::anthropic);
        QCOMPARE(discover(anthropic).errorAs<ProviderError>(), expected);
        QCOMPARE(anthropic.chat(history, {}, {}, {}, model).providerError, expected);
        QCOMPARE(anthropic.server.connectionCount(), 0);

        // The fallback needs neither.
        QCOMPARE(AnthropicAdapter(anthropic.connection()).fallbackModels(), fallbackModels(ProviderID::anthropic));
        QCOMPARE(anthropic.server.connectionCount(), 0);
    }

    void streamsAReply()
    {
        AnthropicStandIn anthropic;
        *anthropic.storedKey = u"  "_s + anthropicTestKey() + u"\n"_s;
        anthropic.replies.append(LoopbackReply::eventStream(anthropicReply(anthropicTextBlock(0, u"Hi there"_s)), 5ms));
        const StreamOutcome outcome = QCoro::waitFor(collect(anthropic.backend()->stream(history, model, {})));
        QVERIFY(outcome.endedCleanly());
        QCOMPARE(outcome.events,
                 (QStringList{u"usage:10/1/11"_s, u"token:Hi there"_s, u"usage:10/5/15"_s, u"completed"_s}));

        const ReceivedRequest request = anthropic.messageRequests().first();
        QCOMPARE(request.requestLine(), QByteArray("POST /v1/messages HTTP/1.1"));
        QVERIFY(request.header("x-api-key") == anthropicTestKey().toUtf8());
        QCOMPARE(request.header("anthropic-version"), QByteArray("2023-06-01"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // A plain stream offers no tools.
        QVERIFY(!anthropic.body(0).contains(u"tools"));
        QVERIFY(!anthropic.body(0).contains(u"tool_choice"));
        QCOMPARE(anthropic.body(0).value(u"model"), QJsonValue(model));
    }

    void mapsFailures_data()
    {
        QTest::addColumn<LoopbackReply>("reply");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<ProviderError>("expected");
        const ProviderID a = ProviderID::anthropic;
        QTest::newRow("429") << LoopbackReply::json(429, j("{'type':'error'}")).header("retry-after", "3")
                             << QStringList{} << ProviderError::rateLimit(a, NormalizedRetryAfter{3});
        QTest::newRow("529") << LoopbackReply::json(529, j("{'type':'error'}")) << QStringList{}
                             << ProviderError::unavailable(a);
        QTest::newRow("in-stream overload") << LoopbackReply::eventStream(
            {anthropicEvent("message_start", "{'type':'message_start','message':{'usage':{'input_tokens':3}}}"),
             anthropicEvent("error", "{'type':'error','error':{'type':'overloaded_error','message':'Busy'}}")})
                                            << QStringList{u"usage:3/0/3"_s} << ProviderError::unavailable(a);
        QTest::newRow("no message_stop") << LoopbackReply::eventStream(
            anthropicReply(anthropicTextBlock(0, u"Hi"_s)).mid(0, 5))
                                         << QStringList{u"usage:10/1/11"_s, u"token:Hi"_s, u"usage:10/5/15"_s}
                                         << ProviderError::malformedResponse(a);
        QTest::newRow("cut off mid-event") << LoopbackReply(200)
                                                  .header("Content-Type", "text/event-stream")
                                                  .noContentLength()
                                                  .body(anthropicEvent("ping", "{'type':'ping'}") + "data: {\"type\":")
                                           << QStringList{} << ProviderError::malformedResponse(a);
    }

    void mapsFailures()
    {
        QFETCH(LoopbackReply, reply);
        QFETCH(QStringList, events);
        QFETCH(ProviderError, expected);
        AnthropicStandIn anthropic;
        anthropic.replies.append(reply);
        const StreamOutcome outcome = anthropic.chat(history, {}, {}, {}, model);
        QCOMPARE(outcome.events, events);
        QCOMPARE(outcome.providerError, std::optional(expected));
    }

    void theKeyNeverShows()
    {
        AnthropicStandIn anthropic;
        anthropic.replies.append(LoopbackReply::json(
            400, "{\"type\":\"error\",\"error\":{\"type\":\"invalid_request_error\",\"message\":\"Key "
                     + anthropicTestKey().toUtf8() + " may not use this model\"}}"));
        anthropic.reply({anthropicEvent("error", "{'type':'error','error':{'type':'invalid_request_error','message':'"
                                                 "sk-ant-test-KEY-0123456789abcdef is not allowed'}}")});
        for (int i = 0; i < 2; ++i) {
            const StreamOutcome outcome = anthropic.chat(history, {}, {}, {}, model);
            QVERIFY(outcome.providerError);
            QCOMPARE(outcome.providerError->errorCase(), ProviderError::Case::invalidRequest);
            QVERIFY(outcome.providerError->message().contains(u"<redacted>"_s));
            QVERIFY(!outcome.providerError->message().contains(anthropicTestKey()));
        }
    }

    void aHistoryThatCannotBeSentSendsNothing()
    {
        AnthropicStandIn anthropic;
        ChatMessage call(ChatMessage::Role::assistant, {});
        call.toolCalls = {ToolCall{u"t"_s, u"get_time"_s, u"[]"_s, std::nullopt}};
        const StreamOutcome outcome =
            QCoro::waitFor(collect(anthropic.backend()->streamWithTools({history[0], call}, model, {}, {}, {})));
        QCOMPARE(outcome.providerError, ProviderError::malformedResponse(ProviderID::anthropic));
        QCOMPARE(anthropic.server.connectionCount(), 0);
    }

    // The consumer stops mid-stream: the stream ends quietly, the connection is closed, and
    // nothing arrives afterwards.
    void stoppingMidStreamEndsQuietly()
    {
        QList<QString> unhandled;
        setUnhandledErrorReporter([&](std::exception_ptr error) { unhandled.append(errorMessage(error)); });
        auto restore = qScopeGuard([] { setUnhandledErrorReporter(nullptr); });

        AnthropicStandIn anthropic;
        QList<QByteArray> events = anthropicReply(anthropicTextBlock(0, u"one"_s));
        const qint64 firstTwo = events[0].size() + events[1].size() + events[2].size();
        anthropic.replies.append(LoopbackReply::eventStream(events).stallAfter(firstTwo + 32));
        auto stream = anthropic.backend()->stream(history, model, {});
        std::optional<InferenceEvent> first = QCoro::waitFor(nextEvent(&stream));
        QVERIFY(first);
        QCOMPARE(describe(*first), u"usage:10/1/11"_s);
        QVERIFY(QCoro::waitFor(nextEvent(&stream)));

        stream.cancel();
        QVERIFY(anthropic.server.waitForClientClose(0));
        QVERIFY(!QCoro::waitFor(nextEvent(&stream)));
        QCOMPARE(unhandled, QList<QString>{});
    }

    // Cancelling the generation (rather than dropping the stream) ends it without an error.
    void cancellingTheGenerationEndsQuietly()
    {
        AnthropicStandIn anthropic;
        QList<QByteArray> events = anthropicReply(anthropicTextBlock(0, u"one"_s));
        anthropic.replies.append(LoopbackReply::eventStream(events).stallAfter(events[0].size() + 16));
        CancellationSource stop;
        GenerationContext context;
        context.cancellation = stop.token();
        context.cleanup = std::make_shared<LocalStreamCleanup>();
        auto stream = anthropic.backend()->stream(history, model, context);
        QVERIFY(QCoro::waitFor(nextEvent(&stream)));
        QCOMPARE(context.cleanup->count(), 2); // the reply and its transfer

        stop.cancel();
        const StreamOutcome rest = QCoro::waitFor(collect(std::move(stream)));
        QVERIFY(rest.endedCleanly());
        QCOMPARE(rest.events, QStringList{});
        QVERIFY(anthropic.server.waitForClientClose(0));
        test::await(context.cleanup->runAll());
    }
};

QTEST_GUILESS_MAIN(tst_AnthropicChatBackend)
#include "tst_AnthropicChatBackend.moc"
