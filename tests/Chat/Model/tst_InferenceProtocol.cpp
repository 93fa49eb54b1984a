#include "InferenceBackend.h"
#include "InferenceError.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::json;

namespace {

struct Call {
    QString entry;
    QList<ToolDefinition> tools;
    std::optional<ToolChoice> choice;
    bool extendedThinking = false;
};

AsyncStream<InferenceEvent> finishedStream()
{
    auto [stream, producer] = AsyncStream<InferenceEvent>::make();
    producer.yield(InferenceEvent::completed());
    producer.finish();
    return std::move(stream);
}

class PlainBackend : public InferenceBackend {
public:
    QCoro::Task<QList<LocalModel>> listModels() override { co_return {}; }
    AsyncStream<InferenceEvent> stream(QList<ChatMessage>, QString, GenerationContext context) override
    {
        calls.append({QStringLiteral("stream"), {}, std::nullopt, context.extendedThinkingRequested});
        return finishedStream();
    }
    QList<Call> calls;
};

class ToolBackend : public ToolSupportingInferenceBackend {
public:
    QCoro::Task<QList<LocalModel>> listModels() override { co_return {}; }
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage>, QString, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice> choice, GenerationContext context) override
    {
        calls.append({QStringLiteral("streamWithTools"), tools, choice, context.extendedThinkingRequested});
        return finishedStream();
    }
    QList<Call> calls;
};

ToolDefinition clockTool()
{
    ToolDefinition tool;
    tool.function.name = QStringLiteral("get_time");
    tool.function.description = QStringLiteral("Current time");
    tool.function.parameters = decode<JSONValue>("{\"type\":\"object\",\"properties\":{}}");
    return tool;
}

} // namespace

class tst_InferenceProtocol : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void toolChoiceReading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("auto") << QByteArray("[\"auto\"]") << true << int(ToolChoice::Kind::auto_) << QString();
        QTest::newRow("none") << QByteArray("[\"none\"]") << true << int(ToolChoice::Kind::none) << QString();
        QTest::newRow("required") << QByteArray("[\"required\"]") << true << int(ToolChoice::Kind::required)
                                  << QString();
        QTest::newRow("AUTO") << QByteArray("[\"AUTO\"]") << false << 0 << QString();
        QTest::newRow("function without type") << QByteArray("[{\"function\":{\"name\":\"get_time\"}}]") << true
                                               << int(ToolChoice::Kind::function) << QStringLiteral("get_time");
        QTest::newRow("type without function") << QByteArray("[{\"type\":\"function\"}]") << false << 0 << QString();
        QTest::newRow("number") << QByteArray("[1]") << false << 0 << QString();
    }

    void toolChoiceReading()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(int, kind);
        QFETCH(QString, name);
        try {
            const ToolChoice choice = decode<QList<ToolChoice>>(json).value(0, ToolChoice::none());
            QVERIFY(ok);
            QCOMPARE(int(choice.kind()), kind);
            QCOMPARE(choice.functionName(), name);
        } catch (const JsonCodingError &e) {
            QVERIFY2(!ok, qPrintable(e.message()));
            if (json == "[\"AUTO\"]")
                QCOMPARE(e.description(), QStringLiteral("Unknown tool choice"));
        }
    }

    void toolChoiceAndDefinitionWriting()
    {
        QCOMPARE(encode(QList<ToolChoice>{ToolChoice::function(QStringLiteral("get_time")), ToolChoice::required(),
                                          ToolChoice::automatic(), ToolChoice::none()}),
                 QByteArray(
                     "[{\"type\":\"function\",\"function\":{\"name\":\"get_time\"}},\"required\",\"auto\",\"none\"]"));
        QCOMPARE(ToolChoice::function(QStringLiteral("a")), ToolChoice::function(QStringLiteral("a")));
        QVERIFY(ToolChoice::function(QStringLiteral("a")) != ToolChoice::function(QStringLiteral("b")));

        const QByteArray definition = encode(clockTool());
        QVERIFY(definition.startsWith("{\"type\":\"function\",\"function\":{\"name\":\"get_time\","
                                      "\"description\":\"Current time\",\"parameters\":{"));
        QCOMPARE(decode<ToolDefinition>(definition), clockTool());
        QVERIFY_THROWS_EXCEPTION(
            JsonCodingError,
            decode<ToolDefinition>("{\"type\":\"function\",\"function\":{\"name\":\"x\",\"parameters\":{}}}"));
    }

    void inferenceErrorMessagesAndEquality()
    {
        QCOMPARE(InferenceError::server(QString()).message(), QString());
        QCOMPARE(InferenceError::server(QStringLiteral("disk full")).message(), QStringLiteral("disk full"));
        QVERIFY(InferenceError::server(QStringLiteral("a")) == InferenceError::server(QStringLiteral("a")));
        QVERIFY(!(InferenceError::server(QStringLiteral("a")) == InferenceError::server(QStringLiteral("b"))));
        QVERIFY(InferenceError::invalidResponse() == InferenceError::invalidResponse());
        QVERIFY(!(InferenceError::invalidResponse() == InferenceError::noModels()));
        QCOMPARE(
            InferenceError::kelvoUnavailable().message(),
            QStringLiteral(
                "Kelvo is offline. Use Set Up Local Runtime, or Start Kelvo from the sidebar or the Tessary menu."));
        QCOMPARE(InferenceError::invalidResponse().message(),
                 QStringLiteral("Kelvo returned a response the app could not read."));
        QCOMPARE(InferenceError::noModels().message(),
                 QStringLiteral("No Ollama models are installed. Pull a model before starting a conversation."));
    }

    void streamPreferringToolsPassesEverythingThrough()
    {
        ToolBackend tools;
        GenerationContext context;
        context.extendedThinkingRequested = true;
        streamPreferringTools(tools, {}, QStringLiteral("m"), {clockTool()}, std::nullopt, context);
        streamPreferringTools(tools, {}, QStringLiteral("m"), {clockTool()}, ToolChoice::required(),
                              GenerationContext());
        // A plain stream on a tool backend is a tool stream with no tools and no choice.
        tools.stream({}, QStringLiteral("m"), GenerationContext());

        QCOMPARE(tools.calls.size(), 3);
        QCOMPARE(tools.calls[0].tools, QList<ToolDefinition>{clockTool()});
        QVERIFY(!tools.calls[0].choice);
        QVERIFY(tools.calls[0].extendedThinking);
        QCOMPARE(tools.calls[1].choice, std::optional(ToolChoice::required()));
        QVERIFY(!tools.calls[1].extendedThinking); // outside a generation it reads false
        QVERIFY(tools.calls[2].tools.isEmpty());
        QVERIFY(!tools.calls[2].choice);

        PlainBackend plain;
        auto stream =
            streamPreferringTools(plain, {}, QStringLiteral("m"), {clockTool()}, ToolChoice::required(), context);
        QCOMPARE(plain.calls.size(), 1);
        QCOMPARE(plain.calls[0].entry, QStringLiteral("stream"));
        QVERIFY(plain.calls[0].extendedThinking);
        const auto first =
            QCoro::waitFor([](AsyncStream<InferenceEvent> s) -> QCoro::Task<std::optional<InferenceEvent>> {
                co_return co_await s.next();
            }(std::move(stream)));
        QCOMPARE(first, std::optional(InferenceEvent::completed()));
    }

    // A consumer that falls behind gets each burst of text of one kind as one event once a
    // backlog has built up; every other event keeps its place and payload, and a consumer that
    // keeps up gets every delta as sent.
    void waitingTextDeltasOfOneKindAreJoined()
    {
        using E = InferenceEvent;
        constexpr int backlog = int(AsyncStream<E>::coalescingBacklog);
        const ToolCallDelta delta{0, QStringLiteral("c1"), QStringLiteral("get_time"), QStringLiteral("{")};
        QList<E> sent;
        for (int i = 0; i < backlog; ++i)
            sent.append(E::usage(ChatUsage()));
        sent += QList<E>{E::token(QStringLiteral("He")),
                         E::token(QStringLiteral("llo")),
                         E::thinkingDelta(QStringLiteral("hm")),
                         E::thinkingDelta(QStringLiteral("m")),
                         E::token(QStringLiteral(" ")),
                         E::toolCallDelta(delta),
                         E::toolCallDelta(delta),
                         E::token(QStringLiteral("a")),
                         E::token(QString()),
                         E::token(QStringLiteral("b")),
                         E::completed()};
        auto read = [](AsyncStream<E> stream, bool keepUp, QList<E> events,
                       AsyncStream<E>::Continuation producer) -> QCoro::Task<QList<E>> {
            QList<E> received;
            for (const E &event : events) {
                producer.yield(event);
                if (keepUp)
                    received.append(*co_await stream.next());
            }
            producer.finish();
            while (std::optional<E> event = co_await stream.next())
                received.append(*event);
            co_return received;
        };

        auto [behind, behindProducer] = AsyncStream<E>::make();
        QList<E> joined = sent.first(backlog);
        joined += QList<E>{E::token(QStringLiteral("Hello")),
                           E::thinkingDelta(QStringLiteral("hmm")),
                           E::token(QStringLiteral(" ")),
                           E::toolCallDelta(delta),
                           E::toolCallDelta(delta),
                           E::token(QStringLiteral("ab")),
                           E::completed()};
        QVERIFY(QCoro::waitFor(read(std::move(behind), false, sent, behindProducer)) == joined);

        auto [keepingUp, keepingUpProducer] = AsyncStream<E>::make();
        QVERIFY(QCoro::waitFor(read(std::move(keepingUp), true, sent, keepingUpProducer)) == sent);
    }

    void eventsCompareByKindAndPayload()
    {
        QVERIFY(InferenceEvent::token(QStringLiteral("a")) == InferenceEvent::token(QStringLiteral("a")));
        QVERIFY(InferenceEvent::token(QStringLiteral("a")) != InferenceEvent::thinkingDelta(QStringLiteral("a")));
        ToolCall call;
        call.id = QStringLiteral("c1");
        call.name = QStringLiteral("get_time");
        QVERIFY(InferenceEvent::toolStarted(call) != InferenceEvent::toolCancelled(call));
        QVERIFY(InferenceEvent::toolCallCompleted(call) == InferenceEvent::toolCallCompleted(call));
    }
};

QTEST_GUILESS_MAIN(tst_InferenceProtocol)
#include "tst_InferenceProtocol.moc"
