// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AsyncStream.h"
#include "AwaitTask.h"
#include "BridgeStack.h"
#include "InferenceEvent.h"
#include "KelvoHTTPClient.h"
#include "KelvoInferenceBackend.h"
#include "KelvoSpeechBackend.h"
#include "LocalStreamCleanup.h"
#include "ProviderHTTPTransport.h"
#include "SpeechPendingStops.h"
#include "TessaryAdmission.h"
#include "TessaryError.h"
#include "pairedToolHistory.h"

#include <QJsonArray>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

constexpr quint64 endToEndGiB = quint64(1) << 30;

QCoro::Task<std::optional<InferenceEvent>> nextEvent(std::shared_ptr<AsyncStream<InferenceEvent>> events)
{
    co_return co_await events->next();
}

struct EndToEndReply {
    QList<InferenceEvent> events;
    bool failed = false;
    QString error;

    int count(InferenceEvent::Kind kind) const
    {
        return int(std::count_if(events.cbegin(), events.cend(),
                                 [kind](const InferenceEvent &event) { return event.kind() == kind; }));
    }
};

QCoro::Task<EndToEndReply> readAll(std::shared_ptr<AsyncStream<InferenceEvent>> events)
{
    EndToEndReply reply;
    try {
        for (;;) {
            std::optional<InferenceEvent> next = co_await events->next();
            if (!next)
                break;
            reply.events.append(std::move(*next));
        }
    } catch (const TessaryError &error) {
        reply.failed = true;
        reply.error = error.message();
    } catch (...) {
        reply.failed = true;
    }
    co_return reply;
}

struct CleanupOutcome {
    bool failed = false;
};

QCoro::Task<CleanupOutcome> runAllCleanups(std::shared_ptr<LocalStreamCleanup> cleanup)
{
    CleanupOutcome outcome;
    try {
        co_await cleanup->runAll();
    } catch (...) {
        outcome.failed = true;
    }
    co_return outcome;
}

AsyncStream<InferenceEvent> chat(KelvoInferenceBackend &backend, const QString &model,
                                 std::shared_ptr<LocalStreamCleanup> cleanup)
{
    return backend.streamWithTools({ChatMessage(ChatMessage::Role::user, u"Hello"_s)}, model, {}, std::nullopt,
                                   GenerationContext{false, std::move(cleanup), {}});
}

} // namespace

class tst_BridgeEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chatRelayedThroughTheBridge()
    {
        BridgeStack stack;
        QVERIFY(stack.isUp());
        KelvoInferenceBackend backend(stack.bridgeURL(), std::make_shared<KelvoHTTPClient>());

        const QList<LocalModel> models = await(backend.listModels());
        QCOMPARE(models.size(), 2);

        auto cleanup = std::make_shared<LocalStreamCleanup>();
        const EndToEndReply reply =
            await(readAll(std::make_shared<AsyncStream<InferenceEvent>>(chat(backend, u"llama3:latest"_s, cleanup))));
        QVERIFY(!reply.failed);
        int tokens = 0;
        for (const InferenceEvent &event : reply.events)
            tokens += event.kind() == InferenceEvent::Kind::token ? 1 : 0;
        QCOMPARE(tokens, 3);
        QCOMPARE(reply.events.last().kind(), InferenceEvent::Kind::completed);
        QVERIFY(!await(runAllCleanups(cleanup)).failed);
        QCOMPARE(stack.ollamaLog().value(u"chat_requests"_s).toInt(), 1);
    }

    // A tool round stopped before its call ran leaves the call without a result; the next turn
    // still reaches the model, whose server refuses a call that no tool message answers.
    void aTurnAfterAStoppedToolRound()
    {
        BridgeStack stack;
        QVERIFY(stack.isUp());
        KelvoInferenceBackend backend(stack.bridgeURL(), std::make_shared<KelvoHTTPClient>());
        ChatMessage calling(ChatMessage::Role::assistant, QString());
        calling.toolCalls = {ToolCall{u"call_1"_s, u"get_time"_s, u"{}"_s, std::nullopt}};
        const QList<ChatMessage> history{ChatMessage(ChatMessage::Role::user, u"What time is it?"_s), calling,
                                         ChatMessage(ChatMessage::Role::user, u"Never mind, just say hi."_s)};
        ToolDefinition tool;
        tool.function.name = u"get_time"_s;
        auto cleanup = std::make_shared<LocalStreamCleanup>();
        const EndToEndReply reply = await(readAll(std::make_shared<AsyncStream<InferenceEvent>>(backend.streamWithTools(
            history, u"llama3"_s, {tool}, std::nullopt, GenerationContext{false, cleanup, {}}))));
        QVERIFY2(!reply.failed, qPrintable(reply.error));
        QCOMPARE(reply.events.last().kind(), InferenceEvent::Kind::completed);
        QVERIFY(!await(runAllCleanups(cleanup)).failed);

        const QJsonArray sent =
            stack.ollamaLog().value(u"chat_bodies"_s).toArray().last().toObject().value(u"messages"_s).toArray();
        QCOMPARE(sent.size(), 4);
        QCOMPARE(sent[2].toObject(), (QJsonObject{{u"role"_s, u"tool"_s},
                                                  {u"content"_s, unansweredToolCallError()},
                                                  {u"tool_call_id"_s, u"call_1"_s}}));
    }

    // The consumer stops while the model still talks: the stop goes through the bridge's
    // cancel, is confirmed, and the model server sees its request closed.
    void stopReachesTheModelServer()
    {
        BridgeStack stack;
        QVERIFY(stack.isUp());
        KelvoInferenceBackend backend(stack.bridgeURL(), std::make_shared<KelvoHTTPClient>());
        auto cleanup = std::make_shared<LocalStreamCleanup>();
        {
            auto events = std::make_shared<AsyncStream<InferenceEvent>>(chat(backend, u"endless"_s, cleanup));
            const std::optional<InferenceEvent> first = await(nextEvent(events));
            QVERIFY(first && first->kind() == InferenceEvent::Kind::token);
        }
        QVERIFY(!await(runAllCleanups(cleanup)).failed);
        QTRY_COMPARE_WITH_TIMEOUT(stack.ollamaLog().value(u"chats_closed_by_client"_s).toInt(), 1, 30'000);
    }

    // An error the model server reports mid-reply reaches the app with the server's reason,
    // and a reply the server ends before "[DONE]" is no finished answer.
    void modelServerFailuresMidReply_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("reported") << u"model runner has unexpectedly stopped"_s
                                  << u"model runner has unexpectedly stopped"_s;
        QTest::newRow("cut short") << QString() << u"The model server ended the reply before it was complete."_s;
    }

    void modelServerFailuresMidReply()
    {
        QFETCH(QString, error);
        QFETCH(QString, message);
        StandInOllamaModel faulty;
        faulty.tokens = 2;
        faulty.errorAfterTokens = error;
        faulty.endsEarly = error.isEmpty();
        BridgeStack stack({{u"faulty"_s, faulty}});
        QVERIFY(stack.isUp());
        KelvoInferenceBackend backend(stack.bridgeURL(), std::make_shared<KelvoHTTPClient>());
        auto cleanup = std::make_shared<LocalStreamCleanup>();
        const EndToEndReply reply =
            await(readAll(std::make_shared<AsyncStream<InferenceEvent>>(chat(backend, u"faulty"_s, cleanup))));
        QVERIFY(reply.failed);
        QCOMPARE(reply.error, message);
        QCOMPARE(reply.count(InferenceEvent::Kind::token), 2);
        QCOMPARE(reply.count(InferenceEvent::Kind::completed), 0);
        QVERIFY(!await(runAllCleanups(cleanup)).failed);
    }

    void speechThroughEspeak()
    {
        if (QStandardPaths::findExecutable(u"espeak-ng"_s).isEmpty())
            QSKIP("espeak-ng is not installed");
        BridgeStack stack;
        QVERIFY(stack.isUp());
        KelvoSpeechBackend::Configuration configuration;
        configuration.baseURL = stack.bridgeURL();
        configuration.transport = std::make_shared<ProviderHTTPTransport>();
        configuration.resources = [] {
            return SystemResourceSnapshot{2 * endToEndGiB, 16 * endToEndGiB, SystemResourceSnapshot::Pressure::normal,
                                          SystemResourceSnapshot::ThermalState::nominal};
        };
        configuration.admission = std::make_shared<TessaryAdmission>();
        configuration.pendingStops = std::make_shared<SpeechPendingStops>();
        KelvoSpeechBackend speech(configuration);

        const QStringList voices = await(speech.availableVoices());
        QVERIFY(!voices.isEmpty());
        // The backend hands out only audio that passed its WAV check.
        const QByteArray audio = await(speech.generateSpeech(u"Hello there."_s, voices.first(), 1.0));
        QVERIFY(audio.size() > 1'000);
        QVERIFY(audio.startsWith("RIFF"));
        // The clip went from the synthesiser to the app without touching the disk.
        QVERIFY(QDir(stack.output.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_BridgeEndToEnd)
#include "tst_BridgeEndToEnd.moc"
