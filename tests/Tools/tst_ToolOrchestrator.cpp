/*
 * Drives whole tool-using turns of a ToolOrchestrator against a scripted model and checks both the
 * events a consumer sees and the requests the model receives. A test fills the script, starts the
 * turn with run() or stream(), and consume() collects the events in a Consumed record while the
 * event loop spins. If a reply contains calls, the orchestrator executes them and sends a longer
 * transcript in the next request, which takes the next script entry. Tool timeouts and the turn's
 * deadline share one manual clock, so limits are reached by advancing it. Events are compared as
 * short strings made by describe().
 */
#include "DetachedTask.h"
#include "LocalStreamCleanup.h"
#include "ManualClock.h"
#include "ToolExecutionError.h"
#include "ToolExecutor.h"
#include "ToolOrchestrationError.h"
#include "ToolOrchestrator.h"
#include "TranscriptSize.h"

#include <QtTest>

#include <cmath>
#include <numeric>

using namespace tessary;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class TestError : public TessaryError {
public:
    explicit TestError(QString text)
        : m_text(std::move(text))
    {}
    QString message() const override { return m_text; }

private:
    QString m_text;
};

// One reply of the scripted model: its events, then the end, an error, or nothing (the
// stream stays open until the orchestrator stops reading it).
struct ScriptedResponse {
    QList<InferenceEvent> events;
    std::exception_ptr error;
    bool staysOpen = false;
};

// A chat backend that replays a script, one response per request, and records every request.
class ScriptedBackend final : public ToolSupportingInferenceBackend {
public:
    // The arguments of one streamWithTools() call, kept as they arrived so that tests can inspect
    // the transcript, tools and choice of each round.
    struct Request {
        QList<ChatMessage> messages;
        QString model;
        QList<ToolDefinition> tools;
        std::optional<ToolChoice> choice;
        GenerationContext context;
    };

    QList<ScriptedResponse> script;
    QList<Request> requests;
    // Streams the orchestrator stopped reading before they ended.
    std::shared_ptr<int> abandonedStreams = std::make_shared<int>(0);

    QCoro::Task<QList<LocalModel>> listModels() override { co_return {}; }

    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice> choice, GenerationContext context) override
    {
        // Recorded before the script is consulted, so a request beyond the script is counted as
        // well and shows up in the size checks.
        requests.append(
            {std::move(messages), std::move(model), std::move(tools), std::move(choice), std::move(context)});
        auto [stream, producer] = AsyncStream<InferenceEvent>::make();
        // Installed before the first event is yielded, so no ending is missed. The callback holds
        // the counter by shared pointer and not through the backend, which it may therefore
        // outlive.
        producer.setOnTermination([abandoned = abandonedStreams](StreamTermination how) {
            if (how == StreamTermination::cancelled)
                ++*abandoned;
        });
        // The request is already in the list, so a script of two entries allows sizes 1 and 2, and
        // a third request gets an error instead of an index out of range.
        if (requests.size() > script.size()) {
            producer.fail(TestError(u"unscripted request"_s));
            return std::move(stream);
        }
        // The request just appended is number size(), and its reply has index size() - 1: the
        // first request reads entry 0.
        const ScriptedResponse &response = script[requests.size() - 1];
        // All events are queued before the stream is returned. The reader takes them later at its
        // own pace.
        for (const InferenceEvent &event : response.events)
            producer.yield(event);
        if (response.error)
            producer.fail(response.error);
        else if (!response.staysOpen)
            producer.finish();
        // A name from a structured binding is not moved implicitly on return, so the move has to
        // be written out.
        return std::move(stream);
    }
};

// Network tools that answer after `delay` on the test's clock.
class FakeRemoteToolExecutor final : public RemoteToolExecuting {
public:
    explicit FakeRemoteToolExecutor(test::ManualClock &clock)
        : m_clock(clock)
    {}

    std::chrono::seconds delay{0};
    QString output = u"remote output"_s;
    int calls = 0;
    int cancellations = 0;

    QCoro::Task<QString> execute(ToolCall, CancellationToken cancellation) override
    {
        // Counted on entry, before any sleep, so tests can wait for calls to reach 1 as the sign
        // that the tool is in flight.
        ++calls;
        return run(std::move(cancellation));
    }

private:
    QCoro::Task<QString> run(CancellationToken cancellation)
    {
        try {
            co_await m_clock.sleep(delay, cancellation);
        } catch (const CancelledError &) {
            ++cancellations;
            // Passes the cancellation on at once, with no wind-down period, after counting it.
            throw;
        }
        co_return output;
    }

    test::ManualClock &m_clock;
};

// An executor replacement that answers every call with the same content and error.
class FixedExecutor final : public ToolExecuting {
public:
    QString content;
    std::optional<QString> error;

    // Copies id and name from the call, so the result still matches the call that asked for it.
    // Content and error can both be set, which lets a test check the cutting of each.
    QCoro::Task<ToolResult> execute(ToolCall call, CancellationToken) override
    {
        ToolResult result;
        result.toolCallID = call.id;
        result.name = call.name;
        result.content = content;
        result.error = error;
        co_return result;
    }
};

// How a stream looked to its reader. Once done is true, exactly one of endedNormally,
// consumerCancelled and error is set, while events holds what arrived before that ending.
struct Consumed {
    QList<InferenceEvent> events;
    bool done = false;
    bool endedNormally = false;
    bool consumerCancelled = false;
    std::exception_ptr error;

    // Empty when there was no error, so a test can compare the text without checking the pointer
    // first.
    QString errorMessage() const { return error ? tessary::errorMessage(error) : QString(); }
};

// Reads the stream to its end in a detached coroutine and returns immediately. The token stops the
// reader alone; the generation has its own token in the context passed to stream().
std::shared_ptr<Consumed> consume(AsyncStream<InferenceEvent> stream, CancellationToken token = {})
{
    auto consumed = std::make_shared<Consumed>();
    // The lambda is not mutable, so a stream captured directly would be const. The shared pointer
    // gives next() a stream it can change and keeps it alive for as long as the closure holds it.
    auto held = std::make_shared<AsyncStream<InferenceEvent>>(std::move(stream));
    startDetached([held, token, consumed]() -> QCoro::Task<> {
        try {
            // An empty optional marks the normal end of the stream, while cancellation and failure
            // arrive as exceptions.
            while (auto event = co_await held->next(token))
                consumed->events.append(*event);
            consumed->endedNormally = true;
        } catch (const CancelledError &) {
            consumed->consumerCancelled = true;
        } catch (...) {
            consumed->error = std::current_exception();
        }
        // Comes after each of the three endings, so waiting for done can never miss a failure.
        consumed->done = true;
    });
    return consumed;
}

// Turns an event into a kind and, where it helps, its text or call id, so that a whole turn can be
// compared as one list. Usage, grounding, metadata and deltas lose their payload here and need
// checks of their own.
QString describe(const InferenceEvent &event)
{
    switch (event.kind()) {
    case InferenceEvent::Kind::token:
        return u"token:"_s + event.text();
    case InferenceEvent::Kind::thinkingDelta:
        return u"thinking:"_s + event.text();
    case InferenceEvent::Kind::toolCallDelta:
        return u"delta"_s;
    case InferenceEvent::Kind::toolCallCompleted:
        return u"call:"_s + event.toolCall().id;
    case InferenceEvent::Kind::toolStarted:
        return u"started:"_s + event.toolCall().id;
    case InferenceEvent::Kind::toolResult:
        return u"result:"_s + event.toolResultPayload().toolCallID;
    case InferenceEvent::Kind::toolCancelled:
        return u"cancelled:"_s + event.toolCall().id;
    case InferenceEvent::Kind::usage:
        return u"usage"_s;
    case InferenceEvent::Kind::grounding:
        return u"grounding"_s;
    case InferenceEvent::Kind::responseMetadata:
        return u"metadata"_s;
    case InferenceEvent::Kind::providerTurnState:
        return u"state:"_s + event.providerTurnStatePayload().kind();
    case InferenceEvent::Kind::completed:
        return u"completed"_s;
    }
    // The switch has no default, so a compiler can warn about a kind that is not handled. This
    // line is for values outside the enumeration.
    return {};
}

QStringList describeAll(const QList<InferenceEvent> &events)
{
    QStringList result;
    for (const InferenceEvent &event : events)
        result.append(describe(event));
    return result;
}

// Pass the prefix with its colon, as in "call:", so that it matches one kind of event and not
// another that begins with the same letters.
int countPrefix(const QStringList &described, const QString &prefix)
{
    return int(
        std::count_if(described.begin(), described.end(), [&](const QString &s) { return s.startsWith(prefix); }));
}

// Returns the first result for the call, or null if there is none. The pointer refers into the
// list passed in, so that list must stay alive and unchanged while it is used.
const ToolResult *findResult(const QList<InferenceEvent> &events, const QString &callID)
{
    for (const InferenceEvent &event : events) {
        if (event.kind() == InferenceEvent::Kind::toolResult && event.toolResultPayload().toolCallID == callID)
            return &event.toolResultPayload();
    }
    return nullptr;
}

// The default arguments suit the calculator, whose answer to them is 3.
InferenceEvent callEvent(const QString &id, const QString &name,
                         const QString &arguments = uR"({"expression":"1+2"})"_s)
{
    return InferenceEvent::toolCallCompleted(ToolCall{id, name, arguments, std::nullopt});
}

// A response in which the model calls `count` tools named `name`.
ScriptedResponse callsResponse(int round, int count, const QString &name = u"calculate"_s)
{
    ScriptedResponse response;
    // Ids hold the round and the index from 0, as in r1-0 and r1-1, so they stay unique across the
    // rounds of a turn. A count of 0 gives an empty reply, which ends the turn because it asks for
    // nothing.
    for (int i = 0; i < count; ++i)
        response.events.append(callEvent(u"r%1-%2"_s.arg(round).arg(i), name));
    return response;
}

ScriptedResponse textResponse(const QString &text)
{
    return ScriptedResponse{{InferenceEvent::token(text)}, nullptr, false};
}

QList<ChatMessage> userHistory(const QString &text = u"What is 1+2?"_s)
{
    return {ChatMessage(ChatMessage::Role::user, text)};
}

// Keeps a choice that was not sent ("absent") apart from an explicit "none", which an optional
// could easily blur in a comparison.
QString choiceName(const std::optional<ToolChoice> &choice)
{
    if (!choice)
        return u"absent"_s;
    switch (choice->kind()) {
    case ToolChoice::Kind::auto_:
        return u"auto"_s;
    case ToolChoice::Kind::none:
        return u"none"_s;
    case ToolChoice::Kind::required:
        return u"required"_s;
    case ToolChoice::Kind::function:
        return u"function"_s;
    }
    return {};
}

QStringList toolNames(const QList<ToolDefinition> &tools)
{
    QStringList names;
    for (const ToolDefinition &tool : tools)
        names.append(tool.function.name);
    return names;
}

} // namespace

class tst_ToolOrchestrator : public QObject {
    Q_OBJECT

    test::ManualClock m_clock;
    std::shared_ptr<ScriptedBackend> m_backend;
    std::shared_ptr<FakeRemoteToolExecutor> m_remote;
    // Feeds both the executor's registry and the orchestrator's, so the two agree on which tools
    // exist. Change it before calling orchestrator(), because the set is read there.
    QSet<QString> m_enabled;

    // Without an executor it builds a real ToolExecutor over the fake network tools. The clock
    // serves both the tool timeout and the turn's deadline, so one advance() can trigger either,
    // whichever comes first.
    ToolOrchestrator orchestrator(ToolOrchestrator::Limits limits = {}, std::shared_ptr<ToolExecuting> executor = {})
    {
        if (!executor) {
            auto real = std::make_shared<ToolExecutor>();
            real->registry.enabledIDs = m_enabled;
            real->remote = m_remote;
            real->sleeper = &m_clock;
            executor = real;
        }
        return ToolOrchestrator(m_backend, executor, ToolRegistry{m_enabled}, limits, &m_clock);
    }

    // Tests often pass a temporary orchestrator, which is destroyed as soon as run() returns. The
    // turn must therefore carry on without that object.
    std::shared_ptr<Consumed> run(const ToolOrchestrator &tools, bool toolsEnabled = true,
                                  QList<ChatMessage> history = userHistory(), GenerationContext context = {})
    {
        return consume(tools.stream(std::move(history), u"gpt-test"_s, toolsEnabled, std::move(context)));
    }

private Q_SLOTS:
    // Fresh fakes and the default set of tools for each test and data row. The clock is not reset,
    // so tests advance it by steps and never rely on its absolute time.
    void init()
    {
        m_backend = std::make_shared<ScriptedBackend>();
        m_remote = std::make_shared<FakeRemoteToolExecutor>(m_clock);
        m_enabled = {u"calculate"_s, u"get_time"_s, u"weather"_s};
    }

    // The scripted reply also holds a completed and a toolStarted event. Neither may pass through:
    // the consumer sees a single completed, the orchestrator's own, at the end.
    void plainReplyIsForwardedAndCompleted()
    {
        m_backend->script = {ScriptedResponse{
            {InferenceEvent::token(u"Hel"_s), InferenceEvent::token(u"lo"_s), InferenceEvent::usage(ChatUsage(3, 2)),
             // only the orchestrator reports these
             InferenceEvent::completed(), InferenceEvent::toolStarted(ToolCall{u"x"_s, u"calculate"_s})},
            nullptr,
            false}};
        GenerationContext context;
        context.extendedThinkingRequested = true;
        context.cleanup = std::make_shared<LocalStreamCleanup>();
        const ToolOrchestrator tools = orchestrator();
        // Called directly instead of through run(), which would start reading at once and hide
        // whether the turn begins unread.
        AsyncStream<InferenceEvent> stream = tools.stream(userHistory(), u"gpt-test"_s, true, context);

        // The turn registers with the generation's cleanups and starts without being read.
        QCOMPARE(context.cleanup->count(), 1);
        QTRY_COMPARE(m_backend->requests.size(), 1);
        const auto consumed = consume(std::move(stream));
        QTRY_VERIFY(consumed->done);

        QVERIFY(consumed->endedNormally);
        QCOMPARE(describeAll(consumed->events),
                 (QStringList{u"token:Hel"_s, u"token:lo"_s, u"usage"_s, u"completed"_s}));
        QCOMPARE(m_backend->requests.size(), 1);
        const ScriptedBackend::Request &request = m_backend->requests[0];
        QCOMPARE(request.model, u"gpt-test"_s);
        QCOMPARE(request.messages.size(), 1);
        QCOMPARE(request.messages[0].content, u"What is 1+2?"_s);
        QCOMPARE(toolNames(request.tools), (QStringList{u"calculate"_s, u"get_time"_s, u"weather"_s}));
        QCOMPARE(choiceName(request.choice), u"auto"_s);
        QVERIFY(request.context.extendedThinkingRequested);
        QCOMPARE(request.context.cleanup, context.cleanup);
        // The test put no token in the context, so the cancellable one seen here was supplied by
        // the turn. It is what lets the turn stop a request in flight.
        QVERIFY(request.context.cancellation.canBeCancelled());

        // The cleanup waits for the turn's task, which has ended.
        QCoro::waitFor(context.cleanup->runAll());
    }

    // With tools switched off the model may still emit calls. Both the delta and the finished call
    // are dropped, the text around them is kept, and there is no second request because nothing
    // was run.
    void withoutToolsNothingIsOfferedForwardedOrRun()
    {
        m_backend->script = {
            ScriptedResponse{{InferenceEvent::token(u"a"_s),
                              InferenceEvent::toolCallDelta(ToolCallDelta{0, u"c1"_s, u"calculate"_s, u"{"_s}),
                              callEvent(u"c1"_s, u"calculate"_s), InferenceEvent::token(u"b"_s)},
                             nullptr,
                             false}};
        const auto consumed = run(orchestrator(), false);
        QTRY_VERIFY(consumed->done);
        QVERIFY(consumed->endedNormally);
        QCOMPARE(describeAll(consumed->events), (QStringList{u"token:a"_s, u"token:b"_s, u"completed"_s}));
        QCOMPARE(m_backend->requests.size(), 1);
        QVERIFY(m_backend->requests[0].tools.isEmpty());
        QCOMPARE(choiceName(m_backend->requests[0].choice), u"none"_s);
    }

    // The reply mixes all its parts in an awkward order, with one call in the middle and one at
    // the end. Calls start only after the whole reply has been forwarded, so started:c1 comes
    // after call:c2, and they run one after the other.
    void callsAreRunAndFedBackInOrder()
    {
        const ProviderTurnState first = *ProviderTurnState::make(ProviderID::openAI, u"k1"_s, u"v1"_s);
        const ProviderTurnState second = *ProviderTurnState::make(ProviderID::openAI, u"k2"_s, u"v2"_s);
        const GroundingMetadata grounding({u"https://example.org/a"_s}, {});
        const ProviderResponseMetadata metadata(ProviderID::openAI, ModelID(ProviderID::openAI, u"gpt-test"_s));
        m_backend->script = {
            ScriptedResponse{{InferenceEvent::thinkingDelta(u"Pl"_s), InferenceEvent::thinkingDelta(u"an"_s),
                              InferenceEvent::token(u"Checking"_s),
                              InferenceEvent::toolCallDelta(ToolCallDelta{0, u"c1"_s, u"calculate"_s, std::nullopt}),
                              callEvent(u"c1"_s, u"calculate"_s), InferenceEvent::providerTurnState(first),
                              InferenceEvent::grounding(grounding), InferenceEvent::responseMetadata(metadata),
                              InferenceEvent::usage(ChatUsage(1, 1)), InferenceEvent::usage(ChatUsage(10, 5)),
                              InferenceEvent::providerTurnState(second),
                              callEvent(u"c2"_s, u"get_time"_s, uR"({"timezone":"Mars/Olympus"})"_s)},
                             nullptr,
                             false},
            textResponse(u"It is 3."_s),
        };
        const auto consumed = run(orchestrator());
        QTRY_VERIFY(consumed->done);
        QVERIFY(consumed->endedNormally);
        QCOMPARE(describeAll(consumed->events),
                 (QStringList{u"thinking:Pl"_s, u"thinking:an"_s, u"token:Checking"_s, u"delta"_s, u"call:c1"_s,
                              u"state:k1"_s, u"grounding"_s, u"metadata"_s, u"usage"_s, u"usage"_s, u"state:k2"_s,
                              u"call:c2"_s, u"started:c1"_s, u"result:c1"_s, u"started:c2"_s, u"result:c2"_s,
                              u"token:It is 3."_s, u"completed"_s}));

        QCOMPARE(m_backend->requests.size(), 2);
        const ScriptedBackend::Request &next = m_backend->requests[1];
        QCOMPARE(choiceName(next.choice), u"auto"_s);
        QCOMPARE(next.tools.size(), 3);
        // The user's message, the assistant's reply and one tool message for each of the two
        // calls.
        QCOMPARE(next.messages.size(), 4);
        QCOMPARE(next.messages[0], m_backend->requests[0].messages[0]);

        const ChatMessage &assistant = next.messages[1];
        QCOMPARE(assistant.role, ChatMessage::Role::assistant);
        QCOMPARE(assistant.content, u"Checking"_s);
        // The deltas "Pl" and "an" are joined into one text.
        QCOMPARE(assistant.thinking, u"Plan"_s);
        QCOMPARE(assistant.toolCalls.size(), 2);
        QCOMPARE(assistant.toolCalls[0].id, u"c1"_s);
        QCOMPARE(assistant.modelName, u"gpt-test"_s);
        // The reply reported usage twice, and the later report replaces the earlier one; they are
        // not added up to 11 and 6.
        QCOMPARE(assistant.usage, ChatUsage(10, 5));
        QCOMPARE(assistant.grounding, grounding);
        QCOMPARE(assistant.responseMetadata, metadata);
        // Unlike usage, turn states accumulate, and they keep the order in which they arrived.
        QCOMPARE(assistant.providerTurnStates, (QList<ProviderTurnState>{first, second}));
        QCOMPARE(assistant.providerID, std::nullopt);
        QCOMPARE(assistant.modelID, std::nullopt);
        QVERIFY(assistant.attachments.isEmpty() && assistant.toolResults.isEmpty() && assistant.suggestions.isEmpty());

        // One tool message per call, in call order, each holding the result that was reported.
        const ChatMessage &answer = next.messages[2];
        QCOMPARE(answer.role, ChatMessage::Role::tool);
        QCOMPARE(answer.content, u"3"_s);
        QCOMPARE(answer.toolResults.size(), 1);
        // Compares whole results, including their generated ids, so the transcript must hold the
        // reported result itself and not a second one with equal text.
        QCOMPARE(answer.toolResults[0], *findResult(consumed->events, u"c1"_s));
        QCOMPARE(answer.modelName, std::nullopt);
        QVERIFY(answer.toolCalls.isEmpty() && answer.providerTurnStates.isEmpty());
        // A failed call's message carries the error, which the model reads.
        const ChatMessage &failure = next.messages[3];
        QCOMPARE(failure.content, u"Invalid tool arguments: Unknown time zone Mars/Olympus."_s);
        QCOMPARE(failure.toolResults[0].content, QString());
        // The result keeps content and error apart, but the message has just one text, and the
        // error fills it.
        QCOMPARE(failure.toolResults[0].error, failure.content);
    }

    // A consumer that keeps the reply's text anyway hands it to the next round: the turn asks
    // for it only once the consumer has read every event of the reply, however far behind.
    void theConsumersTextFeedsTheNextRound()
    {
        ScriptedResponse first;
        QString whole;
        // A hundred events make it likely that a turn which asked too early would find the
        // consumer still behind.
        for (int i = 0; i < 100; ++i) {
            first.events.append(InferenceEvent::token(u"part %1 "_s.arg(i)));
            whole += u"part %1 "_s.arg(i);
        }
        first.events.append(callEvent(u"c1"_s, u"calculate"_s));
        m_backend->script = {first, textResponse(u"It is 3."_s)};

        // A pointer to a pointer, because the callback has to exist before consume() can return
        // the record. The inner pointer stays null until then, and the callback dereferences it,
        // so it must not be asked earlier.
        auto consumed = std::make_shared<std::shared_ptr<Consumed>>();
        QStringList describedWhenAsked;
        const auto consumerText = [consumed, &describedWhenAsked] {
            QString text;
            for (const InferenceEvent &event : (*consumed)->events)
                if (event.kind() == InferenceEvent::Kind::token)
                    text += event.text();
            // Notes the last event read along with the text. If the request came before the call
            // event was consumed, the entry would not begin with call:c1.
            describedWhenAsked.append(describe((*consumed)->events.last()) + u" after "_s + text);
            return text;
        };
        *consumed = consume(orchestrator().stream(userHistory(), u"gpt-test"_s, true, {}, consumerText));
        QTRY_VERIFY((*consumed)->done);
        QVERIFY((*consumed)->endedNormally);
        // Asked once, when the consumer had every token and the call.
        QCOMPARE(describedWhenAsked, QStringList{u"call:c1 after "_s + whole});
        QCOMPARE(m_backend->requests.size(), 2);
        QCOMPARE(m_backend->requests[1].messages[1].content, whole);
        QCOMPARE(m_backend->requests[1].messages[1].toolCalls.size(), 1);
    }

    // Four rounds may use tools, and the fifth request offers none. Its nine calls are still
    // forwarded, which gives 4 + 9 = 13 call events, but only the first four ever start.
    void fifthResponseEndsTheTurnWithoutTools()
    {
        for (int round = 1; round <= 4; ++round)
            m_backend->script.append(callsResponse(round, 1));
        m_backend->script.append(callsResponse(5, 9)); // never run, never an error
        const auto consumed = run(orchestrator());
        QTRY_VERIFY(consumed->done);

        QVERIFY(consumed->endedNormally);
        const QStringList described = describeAll(consumed->events);
        QCOMPARE(described.last(), u"completed"_s);
        QCOMPARE(countPrefix(described, u"call:"_s), 13);
        QCOMPARE(countPrefix(described, u"started:"_s), 4);
        QCOMPARE(m_backend->requests.size(), 5);
        QStringList choices;
        for (const auto &request : m_backend->requests)
            choices.append(choiceName(request.choice) + u'/' + QString::number(request.tools.size()));
        QCOMPARE(choices, (QStringList{u"auto/3"_s, u"auto/3"_s, u"auto/3"_s, u"auto/3"_s, u"none/0"_s}));
        // The user's message plus, for each of four rounds, one assistant message and one tool
        // message: 9 in total.
        QCOMPARE(m_backend->requests[4].messages.size(), 1 + 4 * 2);
    }

    void callLimits_data()
    {
        QTest::addColumn<int>("perRound");
        QTest::addColumn<int>("total");
        QTest::addColumn<QList<int>>("callsPerResponse");
        QTest::addColumn<QString>("toolName");
        QTest::addColumn<bool>("fails");
        // How many calls get a started and a result event before the turn ends.
        QTest::addColumn<int>("handled");

        const QString calc = u"calculate"_s;
        QTest::newRow("8 in one response pass") << 8 << 16 << QList<int>{8, 0} << calc << false << 8;
        QTest::newRow("9 in one response fail") << 8 << 16 << QList<int>{9} << calc << true << 0;
        QTest::newRow("8 and 8 pass") << 8 << 16 << QList<int>{8, 8, 0} << calc << false << 16;
        // Two full rounds use up the total of 16, so the third reply is refused for a single call.
        QTest::newRow("17th call fails") << 8 << 16 << QList<int>{8, 8, 1} << calc << true << 16;
        QTest::newRow("short limits pass") << 2 << 3 << QList<int>{2, 1, 0} << calc << false << 3;
        QTest::newRow("short per-round limit") << 2 << 3 << QList<int>{3} << calc << true << 0;
        // The second reply would raise the total from 2 to 4, above 3. It is refused as a whole,
        // so handled stays at 2 and does not reach 3.
        QTest::newRow("short total limit") << 2 << 3 << QList<int>{2, 2} << calc << true << 2;
        // The tool does not exist, so its calls are answered with guidance and not run. They still
        // use up the total of 2, and the third call fails.
        QTest::newRow("guided calls count too") << 2 << 2 << QList<int>{2, 1} << u"google_search"_s << true << 2;
    }

    // Plays one scripted reply per entry of callsPerResponse. A trailing 0 is an empty reply that
    // lets a passing turn finish.
    void callLimits()
    {
        QFETCH(int, perRound);
        QFETCH(int, total);
        QFETCH(QList<int>, callsPerResponse);
        QFETCH(QString, toolName);
        QFETCH(bool, fails);
        QFETCH(int, handled);

        for (int i = 0; i < callsPerResponse.size(); ++i)
            m_backend->script.append(callsResponse(i + 1, callsPerResponse[i], toolName));
        ToolOrchestrator::Limits limits;
        limits.maximumCallsPerRound = perRound;
        limits.maximumTotalCalls = total;
        const auto consumed = run(orchestrator(limits));
        QTRY_VERIFY(consumed->done);

        const QStringList described = describeAll(consumed->events);
        // Holds for passing and failing rows alike: the turn fails on the reply that breaks a
        // limit, after the request for it was made.
        QCOMPARE(m_backend->requests.size(), callsPerResponse.size());
        // The refused response was still shown in full; none of its calls ran.
        QCOMPARE(countPrefix(described, u"call:"_s),
                 std::accumulate(callsPerResponse.begin(), callsPerResponse.end(), 0));
        QCOMPARE(countPrefix(described, u"started:"_s), handled);
        QCOMPARE(countPrefix(described, u"result:"_s), handled);
        if (fails) {
            QCOMPARE(consumed->errorMessage(), ToolOrchestrationError::tooManyCalls().message());
            QVERIFY(!described.contains(u"completed"_s));
        } else {
            QVERIFY(consumed->endedNormally);
            QCOMPARE(described.last(), u"completed"_s);
        }
    }

    // The guidance names the tools that can be used, so the model can correct itself in the next
    // round. It differs for names that do not exist and for tools that are merely disabled.
    void guidanceAnswersCallsThatCannotRun_data()
    {
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QString>("called");
        QTest::addColumn<QString>("guidance");
        QTest::newRow("unknown tool")
            << QStringList{u"calculate"_s} << u"google_search"_s
            << u"This tool does not exist. Available tools: calculate. Use these exact names. "
               u"Web search is not enabled. Ask the person to enable Web search in "
               u"Settings > Tools if needed; do not claim to have searched."_s;
        QTest::newRow("nothing enabled") << QStringList() << u"weather"_s
                                         << u"This tool is disabled. No tools are enabled for this request."_s;
    }

    // A call that cannot run does not fail the turn. It gets the usual started and result events,
    // with the guidance as the result's error, and the model is then asked again.
    void guidanceAnswersCallsThatCannotRun()
    {
        QFETCH(QStringList, enabled);
        QFETCH(QString, called);
        QFETCH(QString, guidance);
        m_enabled = QSet<QString>(enabled.begin(), enabled.end());
        m_backend->script = {callsResponse(1, 1, called), textResponse(u"Sorry."_s)};
        const auto consumed = run(orchestrator());
        QTRY_VERIFY(consumed->done);

        QVERIFY(consumed->endedNormally);
        QCOMPARE(describeAll(consumed->events),
                 (QStringList{u"call:r1-0"_s, u"started:r1-0"_s, u"result:r1-0"_s, u"token:Sorry."_s, u"completed"_s}));
        const ToolResult *result = findResult(consumed->events, u"r1-0"_s);
        QCOMPARE(result->content, QString());
        QCOMPARE(result->error, guidance);
        QCOMPARE(result->name, called);
        // Shows that the guidance came without touching the remote runner, which matters for the
        // disabled weather tool.
        QCOMPARE(m_remote->calls, 0);
        // Tools stay offered (possibly none) with the choice left to the model.
        for (const auto &request : m_backend->requests) {
            QCOMPARE(choiceName(request.choice), u"auto"_s);
            QCOMPARE(request.tools.size(), enabled.size());
        }
        QCOMPARE(m_backend->requests[1].messages.last().content, guidance);
    }

    // A tool's failure is information for the model and not an error of the turn: the timeout text
    // becomes the result, goes into the transcript, and the model answers it.
    void toolFailuresBecomeResultsAndTheTurnGoesOn()
    {
        m_remote->delay = 1h;
        m_backend->script = {callsResponse(1, 1, u"weather"_s), textResponse(u"It did not answer."_s)};
        const auto consumed = run(orchestrator());
        // The call has to be in flight before the clock moves; otherwise the 30 s would pass
        // before the timeout has begun to count.
        QTRY_COMPARE(m_remote->calls, 1);
        m_clock.advance(30s);
        QTRY_VERIFY(consumed->done);

        QVERIFY(consumed->endedNormally);
        QCOMPARE(findResult(consumed->events, u"r1-0"_s)->error, u"The tool timed out."_s);
        QCOMPARE(m_remote->cancellations, 1);
        QCOMPARE(m_backend->requests.size(), 2);
        QCOMPARE(m_backend->requests[1].messages.last().content, u"The tool timed out."_s);
    }

    // Uses a replacement executor that does no cutting of its own, so the limit seen here is
    // applied by the orchestrator.
    void resultsAreCutBeforeTheyAreReportedOrKept()
    {
        auto executor = std::make_shared<FixedExecutor>();
        executor->content = QString(200000, u'a');
        executor->error = QString(200000, u'e');
        m_backend->script = {callsResponse(1, 1), textResponse(u"ok"_s)};
        const auto consumed = run(orchestrator({}, executor));
        QTRY_VERIFY(consumed->done);

        const ToolResult *result = findResult(consumed->events, u"r1-0"_s);
        // The text is plain ASCII, so no character straddles the cut: 102381 letters plus the
        // 19-byte marker give exactly 102400.
        QCOMPARE(result->content.toUtf8().size(), 102400);
        QVERIFY(result->content.endsWith(u"\n[Result truncated]"_s));
        // Content and error are cut separately, each to the full limit, and do not share one.
        QCOMPARE(result->error->toUtf8().size(), 102400);
        const ChatMessage &kept = m_backend->requests[1].messages.last();
        QCOMPARE(kept.content, *result->error);
        QCOMPARE(kept.toolResults[0], *result);
    }

    void transcriptLimit_data()
    {
        QTest::addColumn<int>("slack"); // bytes allowed beyond the history's own size
        QTest::addColumn<QString>("remoteOutput");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("requests");
        const QString tooLarge = u"error"_s;
        // The reply completes although there is no room left, which shows that a final answer is
        // not measured against the limit.
        QTest::newRow("history at the limit") << 0 << QString() << QStringList{u"token:ok"_s, u"completed"_s} << 1;
        // The history is checked before the first request, so the model is never asked.
        QTest::newRow("history one byte over") << -1 << QString() << QStringList{tooLarge} << 0;
        // The assistant message with its call encodes to more than 50 bytes. The check comes
        // before the tools run, so there is no started event.
        QTest::newRow("model message over") << 50 << QString() << QStringList{u"call:r1-0"_s, tooLarge} << 1;
        // With 1000 bytes the assistant message fits, but 2000 bytes of output do not. The tool
        // has already run by then, so its result is still reported before the error.
        QTest::newRow("tool message over")
            << 1000 << QString(2000, u'x') << QStringList{u"call:r1-0"_s, u"started:r1-0"_s, u"result:r1-0"_s, tooLarge}
            << 1;
    }

    void transcriptLimit()
    {
        QFETCH(int, slack);
        QFETCH(QString, remoteOutput);
        QFETCH(QStringList, expected);
        QFETCH(int, requests);

        // The slash and the accented letter can take more than one byte each when encoded, so a
        // limit counted in characters would be wrong.
        const QList<ChatMessage> history{ChatMessage(ChatMessage::Role::system, u"Be brief / exact \u00E9"_s),
                                         ChatMessage(ChatMessage::Role::user, u"Weather?"_s)};
        m_remote->output = remoteOutput;
        // Only the row without slack needs a text reply. The others need a tool call to make the
        // transcript grow, except the one that fails before any request.
        m_backend->script = {slack == 0 ? textResponse(u"ok"_s) : callsResponse(1, 1, u"weather"_s),
                             textResponse(u"unreachable"_s)};
        ToolOrchestrator::Limits limits;
        // The limit is derived from the real encoding of this history, so slack counts exact bytes
        // above or below it.
        limits.maximumTranscriptBytes = json::encode(history).size() + slack;
        const auto consumed = run(orchestrator(limits), true, history);
        QTRY_VERIFY(consumed->done);

        QStringList described = describeAll(consumed->events);
        if (consumed->error) {
            QCOMPARE(consumed->errorMessage(), ToolOrchestrationError::transcriptTooLarge().message());
            // Appended after the events so that the expected lists can show where in the turn the
            // error came.
            described.append(u"error"_s);
        }
        QCOMPARE(described, expected);
        QCOMPARE(m_backend->requests.size(), requests);
    }

    void historyThatCannotBeEncodedIsTooLarge()
    {
        ChatMessage broken(ChatMessage::Role::user, u"hi"_s);
        // JSON has no way to write NaN, so encoding this message fails. A size that cannot be
        // determined is treated as too large, and no request is sent.
        broken.createdAt = Timestamp{std::nan("")};
        m_backend->script = {textResponse(u"ok"_s)};
        const auto consumed = run(orchestrator(), true, {broken});
        QTRY_VERIFY(consumed->done);
        QCOMPARE(consumed->errorMessage(), ToolOrchestrationError::transcriptTooLarge().message());
        QCOMPARE(m_backend->requests.size(), 0);
    }

    // TranscriptSize adds up messages one at a time. Its total must equal the length of the fully
    // encoded list after each step, separators and brackets included, or the limit would drift as
    // a turn grows.
    void transcriptSizeMatchesAFullEncoding()
    {
        ChatMessage withImage(ChatMessage::Role::user, u"Look at this \U0001F600 / \"quoted\"\n"_s);
        withImage.attachments = {ChatImageAttachment{QUuid::createUuid(), u"image/png"_s, QByteArray(1000, '\x89')}};
        ChatMessage assistant(ChatMessage::Role::assistant, QString());
        assistant.thinking = u"hmm"_s;
        assistant.toolCalls = {ToolCall{u"c/1"_s, u"calculate"_s, uR"({"expression":"1/2"})"_s, std::nullopt}};
        assistant.usage = ChatUsage(1, 2);
        assistant.providerTurnStates = {*ProviderTurnState::make(ProviderID::xAI, u"k"_s, u"\u2028v"_s)};
        ChatMessage tool(ChatMessage::Role::tool, u"0.5"_s);
        tool.toolResults = {ToolResult{QUuid::createUuid(), u"c/1"_s, u"calculate"_s, u"0.5"_s, std::nullopt}};

        QList<ChatMessage> messages;
        TranscriptSize size;
        // The empty list already has a size, that of its brackets.
        QCOMPARE(size.bytes(), json::encode(messages).size());
        // Between them the messages cover an image, thinking, calls, turn states, results and
        // empty text, with characters such as quotes, a line feed, an emoji and U+2028 whose
        // encoded length differs from their count.
        for (const ChatMessage &message :
             {withImage, assistant, tool, ChatMessage(ChatMessage::Role::system, QString())}) {
            messages.append(message);
            size.append(message);
            const qint64 full = json::encode(messages).size();
            QCOMPARE(size.bytes(), full);
            // The limit is inclusive: a list of exactly that many bytes fits, and one byte less of
            // room makes it throw.
            ensureTranscriptFits(messages, full);
            QVERIFY_THROWS_EXCEPTION(ToolOrchestrationError, ensureTranscriptFits(messages, full - 1));
        }
    }

    // The 5 s limit is below the tool's own 30 s timeout, so in the tool row it must be the
    // deadline that ends the wait.
    void deadlineEndsTheTurnWhereverItIs_data()
    {
        QTest::addColumn<int>("wallSeconds");
        QTest::addColumn<bool>("inTool");
        QTest::addColumn<QStringList>("before");
        QTest::newRow("mid-response, 120 s") << 120 << false << QStringList{u"token:Thinking"_s};
        QTest::newRow("mid-response, 5 s") << 5 << false << QStringList{u"token:Thinking"_s};
        QTest::newRow("mid-tool, 5 s") << 5 << true << QStringList{u"call:r1-0"_s, u"started:r1-0"_s};
    }

    void deadlineEndsTheTurnWhereverItIs()
    {
        QFETCH(int, wallSeconds);
        QFETCH(bool, inTool);
        QFETCH(QStringList, before);
        m_remote->delay = 1h;
        if (inTool)
            m_backend->script = {callsResponse(1, 1, u"weather"_s), textResponse(u"unreachable"_s)};
        else
            m_backend->script = {ScriptedResponse{{InferenceEvent::token(u"Thinking"_s)}, nullptr, true}};
        ToolOrchestrator::Limits limits;
        limits.maximumWallTime = std::chrono::seconds(wallSeconds);
        const auto consumed = run(orchestrator(limits));
        // Waits until the turn is stuck in the reply or in the tool. Advancing earlier would test
        // a turn that has not got that far.
        QTRY_COMPARE(describeAll(consumed->events), before);

        // Stops one millisecond short to prove that the turn does not end early, and the next
        // millisecond then reaches the limit exactly.
        m_clock.advance(std::chrono::seconds(wallSeconds) - 1ms);
        QCoreApplication::processEvents();
        QVERIFY(!consumed->done);
        m_clock.advance(1ms);
        QTRY_VERIFY(consumed->done);

        QCOMPARE(consumed->errorMessage(), ToolOrchestrationError::deadlineExceeded().message());
        // No cancelled event is added for the tool in flight, unlike when the generation is
        // stopped: the consumer gets the error and nothing else.
        QCOMPARE(describeAll(consumed->events), before);
        // The work in flight was stopped, and nothing further was asked.
        if (inTool)
            QTRY_COMPARE(m_remote->cancellations, 1);
        else
            QTRY_COMPARE(*m_backend->abandonedStreams, 1);
        QCOMPARE(m_backend->requests.size(), 1);
        // The tool's delay, its timeout and the turn's deadline must all have left the clock,
        // since a sleeper left behind would mean a task still running.
        QTRY_COMPARE(m_clock.sleeperCount(), 0);
    }

    void stoppingMidToolCancelsTheCallQuietly_data()
    {
        QTest::addColumn<bool>("consumerLeaves");
        QTest::newRow("generation stopped, consumer still reading") << false;
        QTest::newRow("consumer stops listening") << true;
    }

    // The two ways of stopping use different tokens. One sits in the context and stops the
    // generation, the other stops just the reader, and both must cancel the tool and leave no
    // error behind.
    void stoppingMidToolCancelsTheCallQuietly()
    {
        QFETCH(bool, consumerLeaves);
        m_remote->delay = 1h;
        m_backend->script = {callsResponse(1, 1, u"weather"_s), textResponse(u"unreachable"_s)};
        CancellationSource generation;
        CancellationSource consumer;
        GenerationContext context;
        context.cancellation = generation.token();
        context.cleanup = std::make_shared<LocalStreamCleanup>();
        const ToolOrchestrator tools = orchestrator();
        const auto consumed = consume(tools.stream(userHistory(), u"gpt-test"_s, true, context), consumer.token());
        // The tool has to be running first; a stop before that would give a different list of
        // events.
        QTRY_COMPARE(m_remote->calls, 1);

        (consumerLeaves ? consumer : generation).cancel();
        QTRY_VERIFY(consumed->done);
        QTRY_COMPARE(m_remote->cancellations, 1);
        QCoro::waitFor(context.cleanup->runAll()); // the turn's task has ended

        QVERIFY(!consumed->error);
        if (consumerLeaves) {
            QVERIFY(consumed->consumerCancelled);
        } else {
            // Stopping the generation closes the stream normally for a reader that is still there.
            // The open call gets a cancelled event so that it does not look unfinished, and
            // completed is not sent.
            QVERIFY(consumed->endedNormally);
            QCOMPARE(describeAll(consumed->events),
                     (QStringList{u"call:r1-0"_s, u"started:r1-0"_s, u"cancelled:r1-0"_s}));
        }
        // The second scripted reply is never requested, so a stopped turn does not go back to the
        // model.
        QCOMPARE(m_backend->requests.size(), 1);
        QTRY_COMPARE(m_clock.sleeperCount(), 0);
    }

    // An error from the model, unlike one from a tool, ends the turn. It reaches the consumer with
    // its own message, after the text that had already arrived, and the first round's results stay
    // valid.
    void backendErrorsEndTheTurnUnchanged()
    {
        m_backend->script = {
            callsResponse(1, 1),
            ScriptedResponse{
                {InferenceEvent::token(u"par"_s)}, std::make_exception_ptr(TestError(u"provider down"_s)), false},
        };
        const auto consumed = run(orchestrator());
        QTRY_VERIFY(consumed->done);
        QCOMPARE(consumed->errorMessage(), u"provider down"_s);
        QCOMPARE(describeAll(consumed->events),
                 (QStringList{u"call:r1-0"_s, u"started:r1-0"_s, u"result:r1-0"_s, u"token:par"_s}));
    }
};

// Runs the tests under a QCoreApplication, whose event loop the detached coroutines need to make
// progress.
QTEST_GUILESS_MAIN(tst_ToolOrchestrator)
#include "tst_ToolOrchestrator.moc"
