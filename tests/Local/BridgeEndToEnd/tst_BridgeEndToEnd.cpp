// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AsyncStream.h"
#include "AwaitTask.h"
#include "InferenceEvent.h"
#include "KelvoHTTPClient.h"
#include "KelvoInferenceBackend.h"
#include "KelvoSpeechBackend.h"
#include "LocalStreamCleanup.h"
#include "ProviderHTTPTransport.h"
#include "SpeechPendingStops.h"
#include "StandInOllama.h"
#include "TessaryAdmission.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

constexpr quint64 endToEndGiB = quint64(1) << 30;

// Starts a program that prints "LISTENING <port>" once it serves; 0 when it did not.
quint16 startListening(QProcess &process, const QString &program, const QStringList &arguments,
                       const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForStarted(30'000))
        return 0;
    QByteArray line;
    while (!line.endsWith('\n')) {
        if (!process.canReadLine() && !process.waitForReadyRead(30'000))
            return 0;
        line = process.readLine();
    }
    return line.startsWith("LISTENING ") ? quint16(line.mid(10).trimmed().toUInt()) : 0;
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(30'000))
        process.kill();
    process.waitForFinished(30'000);
}

// Ollama stand-in and bridge, each a process of its own.
struct Stack {
    QTemporaryDir models;
    QTemporaryDir output;
    QProcess ollama;
    QProcess bridge;
    quint16 ollamaPort = 0;
    quint16 bridgePort = 0;

    Stack()
    {
        StandInOllamaModel short_;
        short_.tokens = 3;
        StandInOllama::install(models.path(), u"llama3"_s, short_);
        StandInOllamaModel endless;
        endless.tokens = 2;
        endless.endless = true;
        StandInOllama::install(models.path(), u"endless"_s, endless);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"OLLAMA_HOST"_s, u"127.0.0.1:0"_s);
        environment.insert(u"OLLAMA_MODELS"_s, models.path());
        ollamaPort = startListening(ollama, QStringLiteral(TESSARY_STAND_IN_OLLAMA_BINARY), {u"serve"_s}, environment);
        if (ollamaPort == 0)
            return;
        bridgePort = startListening(bridge, QStringLiteral(TESSARY_BRIDGE_BINARY),
                                    {u"--port"_s, u"0"_s, u"--upstream"_s, u"http://127.0.0.1:%1"_s.arg(ollamaPort),
                                     u"--upstream-kind"_s, u"ollama"_s, u"--output-root"_s, output.path()});
    }
    ~Stack()
    {
        stop(bridge);
        stop(ollama);
    }

    bool isUp() const { return ollamaPort != 0 && bridgePort != 0; }
    QUrl bridgeURL() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(bridgePort)); }

    // What the stand-in Ollama saw.
    QJsonObject ollamaLog() const
    {
        QNetworkAccessManager manager;
        QNetworkReply *reply =
            manager.get(QNetworkRequest(QUrl(u"http://127.0.0.1:%1/_standin/log"_s.arg(ollamaPort))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished() && !finished.wait(30'000))
            return {};
        const QJsonObject log = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return log;
    }
};

QCoro::Task<std::optional<InferenceEvent>> nextEvent(std::shared_ptr<AsyncStream<InferenceEvent>> events)
{
    co_return co_await events->next();
}

struct EndToEndReply {
    QList<InferenceEvent> events;
    bool failed = false;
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
        Stack stack;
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

    // The consumer stops while the model still talks: the stop goes through the bridge's
    // cancel, is confirmed, and the model server sees its request closed.
    void stopReachesTheModelServer()
    {
        Stack stack;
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

    void speechThroughEspeak()
    {
        if (QStandardPaths::findExecutable(u"espeak-ng"_s).isEmpty())
            QSKIP("espeak-ng is not installed");
        Stack stack;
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
    }
};

QTEST_GUILESS_MAIN(tst_BridgeEndToEnd)
#include "tst_BridgeEndToEnd.moc"
