#include <QCoro/QCoroTask>
#include "TestPaths.h"

#include "AwaitTask.h"
#include "InferenceError.h"
#include "LocalMLXAdapter.h"
#include "LocalMLXChatBackend.h"
#include "LocalStreamCleanup.h"
#include "LocalTextStopPending.h"
#include "OwnedMLXOperation.h"
#include "ProviderError.h"
#include "ProviderRegistry.h"
#include "StandInWorker.h"

#include <QJsonArray>
#include <QTest>

#include <csignal>

using namespace tessary;
using namespace Qt::StringLiterals;
using tessary::test::StandInWorker;
using Step = StandInWorker;
using Role = ChatMessage::Role;

namespace {

const QString pilot = u"mlx-community/Qwen3-0.6B-4bit"_s;

// A reply as the consumer saw it: its tokens, whether it completed, and how it ended.
struct Reply {
    QStringList tokens;
    int completions = 0;
    std::exception_ptr error;

    QString failure() const
    {
        if (!error)
            return {};
        try {
            std::rethrow_exception(error);
        } catch (const CancelledError &) {
            return u"cancelled"_s;
        } catch (const LocalTextStopPending &pending) {
            return pending.holdsAdmission() ? u"pending, holding admission"_s : u"pending"_s;
        } catch (const TessaryError &e) {
            return e.message();
        }
    }
};

// Reads a stream to its end, or only its first `limit` events and then stops reading. The
// stream is shared: g++ 12 mishandles a coroutine parameter that owns it by value.
QCoro::Task<Reply> read(std::shared_ptr<AsyncStream<InferenceEvent>> stream, int limit)
{
    Reply reply;
    try {
        for (int seen = 0; seen != limit; ++seen) {
            const std::optional<InferenceEvent> event = co_await stream->next();
            if (!event)
                break;
            if (event->kind() == InferenceEvent::Kind::token)
                reply.tokens.append(event->text());
            else if (event->kind() == InferenceEvent::Kind::completed)
                ++reply.completions;
        }
    } catch (...) {
        reply.error = std::current_exception();
    }
    stream->cancel();
    co_return reply;
}

struct Fixture {
    StandInWorker worker;
    int configurations = 0;
    std::shared_ptr<LocalStreamCleanup> cleanup = std::make_shared<LocalStreamCleanup>();
    std::exception_ptr configurationFailure;

    LocalMLXChatBackend backend()
    {
        return LocalMLXChatBackend([this]() -> QCoro::Task<OwnedMLXConfiguration> {
            ++configurations;
            if (configurationFailure)
                std::rethrow_exception(configurationFailure);
            co_return worker.configuration({{u"HF_TOKEN_API_KEY"_s, u"hf-secret"_s}});
        });
    }

    Reply chat(QList<ChatMessage> messages, QString model = pilot, QList<ToolDefinition> tools = {},
               std::optional<ToolChoice> choice = std::nullopt, bool thinking = false, int limit = -1)
    {
        GenerationContext context;
        context.extendedThinkingRequested = thinking;
        context.cleanup = cleanup;
        LocalMLXChatBackend chatBackend = backend();
        auto stream = std::make_shared<AsyncStream<InferenceEvent>>(chatBackend.streamWithTools(
            std::move(messages), std::move(model), std::move(tools), std::move(choice), context));
        return test::await(read(stream, limit));
    }

    std::exception_ptr runCleanups()
    {
        std::exception_ptr failure;
        try {
            test::await(cleanup->runAll());
        } catch (...) {
            failure = std::current_exception();
        }
        return failure;
    }
};

QList<ChatMessage> userSays(const QString &text)
{
    return {ChatMessage(Role::user, text)};
}

ToolDefinition clockTool()
{
    ToolDefinition tool;
    tool.function.name = u"get_time"_s;
    tool.function.description = u"The time"_s;
    return tool;
}

} // namespace

class tst_LocalMLXChatBackend : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unsupportedRequestsRunNothing_data()
    {
        QTest::addColumn<QList<ChatMessage>>("messages");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("withTool");
        QTest::addColumn<std::optional<ToolChoice>>("choice");
        QTest::addColumn<bool>("thinking");
        const auto hello = userSays(u"hello"_s);
        QTest::newRow("prefixed identifier")
            << hello << u"localMLX:"_s + pilot << false << std::optional<ToolChoice>() << false;
        QTest::newRow("another model") << hello << u"mlx-community/Other"_s << false << std::optional<ToolChoice>()
                                       << false;
        QTest::newRow("tool choice auto") << hello << pilot << false << std::optional(ToolChoice::automatic()) << false;
        QTest::newRow("a tool") << hello << pilot << true << std::optional<ToolChoice>() << false;
        QTest::newRow("extended thinking") << hello << pilot << false << std::optional<ToolChoice>() << true;
        QTest::newRow("empty history") << QList<ChatMessage>{} << pilot << false << std::optional<ToolChoice>()
                                       << false;
        ChatMessage calling(Role::assistant, u"checking"_s);
        ToolCall call;
        call.id = u"c1"_s;
        call.name = u"get_time"_s;
        calling.toolCalls = {call};
        QTest::newRow("earlier tool call")
            << QList<ChatMessage>{ChatMessage(Role::user, u"time?"_s), calling, ChatMessage(Role::user, u"and now?"_s)}
            << pilot << false << std::optional<ToolChoice>() << false;
        QTest::newRow("tool message") << QList<ChatMessage>{ChatMessage(Role::tool, u"12:00"_s)} << pilot << false
                                      << std::optional<ToolChoice>() << false;
        ChatMessage picture(Role::user, u"what is this?"_s);
        picture.attachments = {ChatImageAttachment{QUuid::createUuid(), u"image/png"_s, QByteArray("png")}};
        QTest::newRow("image attachment")
            << QList<ChatMessage>{picture} << pilot << false << std::optional<ToolChoice>() << false;
    }

    void unsupportedRequestsRunNothing()
    {
        QFETCH(QList<ChatMessage>, messages);
        QFETCH(QString, model);
        QFETCH(bool, withTool);
        QFETCH(std::optional<ToolChoice>, choice);
        QFETCH(bool, thinking);
        Fixture fixture;
        const Reply reply =
            fixture.chat(messages, model, withTool ? QList{clockTool()} : QList<ToolDefinition>{}, choice, thinking);
        QCOMPARE(reply.failure(), LocalMLXChatBackend::unsupportedRequestMessage());
        QCOMPARE(fixture.configurations, 0);
        QVERIFY(!fixture.worker.launched());
        QCOMPARE(fixture.runCleanups(), std::exception_ptr());
    }

    void tokensInOrderThenCompleted()
    {
        Fixture fixture;
        fixture.worker.setSteps({Step::step("read"), Step::token(u"Hel"_s), Step::token(u"lo"_s), Step::cleaned()});
        const QList<ChatMessage> history{ChatMessage(Role::system, u"Be brief."_s), ChatMessage(Role::user, u"Hi"_s),
                                         ChatMessage(Role::assistant, u"Hello."_s),
                                         ChatMessage(Role::user, u"Again"_s)};
        // A tool choice of none asks for nothing the pilot lacks.
        const Reply reply = fixture.chat(history, pilot, {}, ToolChoice::none());
        QCOMPARE(reply.failure(), QString());
        QCOMPARE(reply.tokens, (QStringList{u"Hel"_s, u"lo"_s}));
        QCOMPARE(reply.completions, 1);
        QCOMPARE(fixture.configurations, 1);

        const QJsonObject job = fixture.worker.receivedFrames().first();
        QCOMPARE(job.value(u"operation"_s).toString(), u"text"_s);
        QCOMPARE(job.value(u"model"_s).toString(), pilot);
        const QJsonArray messages = job.value(u"messages"_s).toArray();
        QCOMPARE(messages.size(), 4);
        const QStringList roles{u"system"_s, u"user"_s, u"assistant"_s, u"user"_s};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(messages[i].toObject().keys(), (QStringList{u"content"_s, u"role"_s}));
            QCOMPARE(messages[i].toObject().value(u"role"_s).toString(), roles[i]);
            QCOMPARE(messages[i].toObject().value(u"content"_s).toString(), history[i].content);
        }
        const QJsonObject environment = fixture.worker.events(u"started"_s).first().value(u"environment"_s).toObject();
        QVERIFY(!environment.contains(u"HF_TOKEN_API_KEY"_s));
        QCOMPARE(fixture.runCleanups(), std::exception_ptr());
        QTRY_COMPARE(fixture.worker.leaseReleases(), 1);
    }

    void malformedOutputEndsAsCancellation_data()
    {
        QTest::addColumn<QJsonObject>("output");
        QTest::newRow("a second entry") << Step::send({{u"token"_s, u"a"_s}, {u"extra"_s, u"b"_s}});
        QTest::newRow("a number") << Step::send({{u"token"_s, 5}});
        QTest::newRow("binary") << Step::step("sendBinary", {{u"size"_s, 4}});
        QTest::newRow("not JSON") << Step::step("sendText", {{u"text"_s, u"token"_s}});
    }

    void malformedOutputEndsAsCancellation()
    {
        QFETCH(QJsonObject, output);
        Fixture fixture;
        fixture.worker.setSteps(
            {Step::step("read"), Step::token(u"ok"_s), output, Step::step("readUntilCancel"), Step::cleaned()});
        const Reply reply = fixture.chat(userSays(u"hi"_s));
        QCOMPARE(reply.failure(), u"cancelled"_s);
        QCOMPARE(reply.tokens, QStringList{u"ok"_s});
        QCOMPARE(reply.completions, 0);
        QVERIFY(fixture.worker.receivedFrames().last().contains(u"cancel"_s));
        QCOMPARE(fixture.runCleanups(), std::exception_ptr());
    }

    void workerErrorIsTheReplysError()
    {
        Fixture fixture;
        fixture.worker.setSteps({Step::step("read"), Step::cleaned({{u"error"_s, u"context_limit"_s}})});
        const Reply reply = fixture.chat(userSays(u"hi"_s));
        QCOMPARE(reply.failure(), OwnedMLXOperation::workerErrorMessage(u"context_limit"_s));
    }

    void consumerStoppingStopsTheWorker()
    {
        Fixture fixture;
        fixture.worker.setSteps({Step::step("read"), Step::token(u"a"_s), Step::step("readUntilCancel"),
                                 Step::cleaned({{u"cancelled"_s, true}})});
        const Reply reply = fixture.chat(userSays(u"hi"_s), pilot, {}, std::nullopt, false, 1);
        QCOMPARE(reply.tokens, QStringList{u"a"_s});
        // The registered cleanup waits for the worker's confirmed stop.
        QCOMPARE(fixture.runCleanups(), std::exception_ptr());
        QVERIFY(fixture.worker.receivedFrames().last().contains(u"cancel"_s));
        QTRY_COMPARE(fixture.worker.leaseReleases(), 1);
    }

    void crashedWorkerLeavesAPendingStop()
    {
        Fixture fixture;
        fixture.worker.setSteps({Step::step("read"), Step::step("lock"), Step::step("holdLockInChild"),
                                 Step::token(u"a"_s), Step::step("crash")});
        const Reply reply = fixture.chat(userSays(u"hi"_s));
        QCOMPARE(reply.failure(), u"pending"_s);
        QVERIFY(fixture.runCleanups());
        QCOMPARE(fixture.worker.leaseReleases(), 0);
        const auto holder = fixture.worker.events(u"holder"_s).first().value(u"pid"_s).toInteger();
        QCOMPARE(::kill(pid_t(holder), SIGKILL), 0);
        QTRY_VERIFY(!fixture.runCleanups());
        QTRY_COMPARE(fixture.worker.leaseReleases(), 1);
    }

    void configurationFailureIsTheReplysError()
    {
        Fixture fixture;
        fixture.configurationFailure =
            std::make_exception_ptr(InferenceError::server(u"This build is missing its managed MLX supervisor."_s));
        const Reply reply = fixture.chat(userSays(u"hi"_s));
        QCOMPARE(reply.failure(), u"This build is missing its managed MLX supervisor."_s);
        QVERIFY(!fixture.worker.launched());
    }

    void catalogueWithoutServerOrProcess()
    {
        Fixture fixture;
        LocalMLXChatBackend chatBackend = fixture.backend();
        const QList<LocalModel> models = test::await(chatBackend.listModels());
        QCOMPARE(models.size(), 1);
        QCOMPARE(models.first().name, pilot);
        QCOMPARE(models.first().sizeGB, std::nullopt);

        LocalMLXAdapter adapter([] { return std::optional<QString>(); });
        QCOMPARE(adapter.descriptor().displayName, u"Managed MLX"_s);
        QVERIFY(!adapter.descriptor().requiresCredential);
        const ModelDescriptor &descriptor = LocalMLXAdapter::pilotDescriptor();
        QCOMPARE(descriptor.id.rawValue(), u"localMLX:"_s + pilot);
        QCOMPARE(descriptor.displayName, u"Qwen3 0.6B \u00b7 MLX"_s);
        QCOMPARE(descriptor.contextWindow, 4096);
        QCOMPARE(descriptor.memoryRequirementBytes, std::optional<std::uint64_t>(2147483648ULL));
        QCOMPARE(descriptor.routingPolicy, ModelRoutingPolicy::local);
        QCOMPARE(test::await(adapter.discoverModels({})), QList{descriptor});
        QCOMPARE(adapter.fallbackModels(), QList{descriptor});
        QVERIFY(!fixture.worker.launched());
    }

    void listedButUnavailableWithoutTheRuntime()
    {
        QTemporaryDir folder;
        const auto probe =
            LocalMLXAdapter::installedRuntimeProbe(QUrl::fromLocalFile(folder.path()), {folder.filePath(u"res"_s)});
        auto adapter = std::make_shared<LocalMLXAdapter>(probe);
        QCOMPARE(adapter->unavailableReason(), u"This build is missing its managed MLX supervisor."_s);
        QVERIFY(adapter->fallbackModels().isEmpty());

        ProviderSettingsSnapshot settings;
        settings.enabledProviders = {ProviderID::localMLX};
        ProviderRegistry registry({adapter},
                                  [settings]() -> QCoro::Task<ProviderSettingsSnapshot> { co_return settings; });
        QVERIFY(test::await(registry.availableModels(ModelCapability::chat)).isEmpty());
        try {
            test::await(registry.refreshModels(ProviderID::localMLX));
            QFAIL("discovered models without the runtime");
        } catch (const ProviderError &error) {
            QCOMPARE(error.provider(), ProviderID::localMLX);
            QCOMPARE(error.providerText()->description(), u"This build is missing its managed MLX supervisor."_s);
        }

        // With the supervisor but no interpreter, then with both.
        QDir(folder.path()).mkpath(u"res"_s);
        QFile(folder.filePath(u"res/owned_mlx_supervisor.py"_s)).open(QIODevice::WriteOnly);
        QCOMPARE(adapter->unavailableReason(), u"The managed MLX runtime is not installed on this computer."_s);
        const QString python = folder.filePath(u"Runtimes/environments/text/bin/python"_s);
        QDir().mkpath(QFileInfo(python).path());
        QVERIFY(QFile::copy(tessary::test::builtPath(TESSARY_STAND_IN_WORKER_PATH), python));
        QCOMPARE(adapter->unavailableReason(), std::nullopt);
        QCOMPARE(test::await(registry.refreshModels(ProviderID::localMLX)),
                 QList<ModelDescriptor>{LocalMLXAdapter::pilotDescriptor()});
        QCOMPARE(test::await(registry.availableModels(ModelCapability::chat)).size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_LocalMLXChatBackend)
#include "tst_LocalMLXChatBackend.moc"
