#pragma once

// Backends, providers and a view-model harness shared by the chat session tests.

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>
#include <QtTest>

#include "AwaitTask.h"
#include "ChatViewModel.h"
#include "InMemoryChatConversationStore.h"
#include "InMemoryCredentialStore.h"
#include "InferenceBackend.h"
#include "LocalCleanupSignal.h"
#include "ManualClock.h"
#include "ProviderAdapter.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsStore.h"
#include "UserDefaults.h"

#include <functional>
#include <memory>

namespace tessary::test {

using Role = ChatMessage::Role;

// Spins the event loop until `condition` holds; false after `timeoutMs`.
inline bool spinUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// Lets every task that is ready run, without waiting for anything else.
inline void settle(int turns = 20)
{
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// What a cleanup a backend registers does when the turn's cleanups run: succeed, fail, or
// wait until the test opens the gate.
struct CleanupControl {
    int runs = 0;
    std::exception_ptr failure;
    bool holds = false;
    LocalCleanupSignal gate;

    void open()
    {
        holds = false;
        gate.finish();
    }
};

inline QCoro::Task<> runControlledCleanup(std::shared_ptr<CleanupControl> control)
{
    ++control->runs;
    if (control->holds) {
        const LocalCleanupSignal gate = control->gate;
        co_await gate.wait();
    }
    if (control->failure)
        std::rethrow_exception(control->failure);
}

// One request a backend received, with the producer side of its stream.
struct StreamCall {
    QList<ChatMessage> messages;
    QString model;
    QList<ToolDefinition> tools;
    GenerationContext context;
    std::optional<AsyncStream<InferenceEvent>::Continuation> output;

    void push(const InferenceEvent &event) const { output->yield(event); }
    void finish() const { output->finish(); }
    template <class E>
    void fail(E error) const
    {
        output->fail(std::move(error));
    }
};

// Streams 40 short tokens behind `sent`, checking that the stored reply (`reply`) follows, and
// counts the tokens it took where it already was, whenever it had room for them: a token must
// not copy the whole reply. `beforeEach` runs before every token.
inline void streamTokensCountingInPlace(const StreamCall &call, QString &sent,
                                        const std::function<const QString &()> &reply,
                                        const std::function<void()> &beforeEach, int &inPlace)
{
    inPlace = 0;
    for (int round = 0; round < 40; ++round) {
        beforeEach();
        if (QTest::currentTestFailed())
            return;
        const QString token = QStringLiteral(" w%1").arg(round);
        const QChar *place = reply().constData();
        const bool room = reply().capacity() - reply().size() >= token.size();
        call.push(InferenceEvent::token(token));
        sent += token;
        QTRY_COMPARE(reply(), sent);
        if (room) {
            QCOMPARE(reply().constData(), place);
            ++inPlace;
        }
    }
}

// A chat backend the test scripts: each stream takes the next scripted reply (its events,
// then the end or an error) or, with none left, stays open for the test to feed.
class ScriptedBackend : public ToolSupportingInferenceBackend {
public:
    struct Reply {
        QList<InferenceEvent> events;
        std::exception_ptr failure;
    };

    QCoro::Task<QList<LocalModel>> listModels() override
    {
        const QList<LocalModel> answer = models;
        const std::exception_ptr error = listFailure;
        if (error)
            std::rethrow_exception(error);
        co_return answer;
    }

    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice>, GenerationContext context) override
    {
        auto [events, output] = AsyncStream<InferenceEvent>::make();
        if (cleanup && context.cleanup) {
            const std::shared_ptr<CleanupControl> control = cleanup;
            context.cleanup->add([control] { return runControlledCleanup(control); });
        }
        const auto cancelled = cancelledStreams;
        output.setOnTermination([cancelled](StreamTermination how) {
            if (how == StreamTermination::cancelled)
                ++*cancelled;
        });
        calls.append(StreamCall{messages, model, tools, context, output});
        if (!replies.isEmpty()) {
            const Reply reply = replies.takeFirst();
            for (const InferenceEvent &event : reply.events)
                output.yield(event);
            if (reply.failure)
                output.fail(reply.failure);
            else
                output.finish();
        }
        return std::move(events);
    }

    QList<LocalModel> models;
    std::exception_ptr listFailure;
    QList<Reply> replies;
    QList<StreamCall> calls;
    std::shared_ptr<CleanupControl> cleanup;
    std::shared_ptr<int> cancelledStreams = std::make_shared<int>(0);
};

inline ModelDescriptor chatModel(ProviderID provider, const QString &identifier, const QString &name,
                                 QSet<ModelCapability> capabilities = {ModelCapability::chat, ModelCapability::tools},
                                 std::optional<std::int64_t> contextWindow = std::nullopt)
{
    ModelDescriptor d;
    d.id = ModelID(provider, identifier);
    d.displayName = name;
    d.capabilities = capabilities;
    d.capabilityStatuses =
        ModelDescriptor::derivedCapabilityStatuses(capabilities, CapabilityEvidenceSource::liveMetadata);
    d.provenance = CatalogProvenance::live;
    d.contextWindow = contextWindow;
    return d;
}

// An adapter whose discovery answers the scripted models.
class ListedAdapter final : public ProviderAdapter {
public:
    ListedAdapter(ProviderID provider, QList<ModelDescriptor> models)
        : ProviderAdapter(tessary::descriptor(provider))
        , models(std::move(models))
    {}

    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken) override
    {
        ++discoverCalls;
        co_return QList<ModelDescriptor>(models);
    }
    QList<ModelDescriptor> fallbackModels() const override { return models; }

    QList<ModelDescriptor> models;
    int discoverCalls = 0;
};

// Providers as the chat sees them: settings, a registry over scripted adapters, and a hook
// that can hold the registry's settings reads so refreshes finish in the order a test wants.
struct Providers {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    std::unique_ptr<ProviderSettingsStore> settings;
    std::shared_ptr<ProviderRegistry> registry;
    QHash<ProviderID, std::shared_ptr<ListedAdapter>> adapters;
    // Called before each settings read of the registry; a test may make it wait.
    std::function<QCoro::Task<>()> beforeSettingsRead;

    explicit Providers(const QHash<ProviderID, QList<ModelDescriptor>> &models)
    {
        QSet<ProviderID> all;
        for (ProviderID p : allCases<ProviderID>())
            all.insert(p);
        settings = std::make_unique<ProviderSettingsStore>(*defaults, std::make_shared<InMemoryCredentialStore>(), all);
        QList<std::shared_ptr<ProviderAdapter>> list;
        QSet<ProviderID> credentials;
        for (auto it = models.begin(); it != models.end(); ++it) {
            auto adapter = std::make_shared<ListedAdapter>(it.key(), it.value());
            adapters.insert(it.key(), adapter);
            list.append(adapter);
            if (!isOnDevice(it.key()))
                settings->allowDataSharing(it.key());
            credentials.insert(it.key());
        }
        settings->setCredentialProviders(credentials);
        ProviderSettingsStore *store = settings.get();
        auto *hook = &beforeSettingsRead;
        registry = std::make_shared<ProviderRegistry>(list, [store, hook]() -> QCoro::Task<ProviderSettingsSnapshot> {
            if (*hook)
                co_await (*hook)();
            co_return co_await store->snapshot();
        });
    }
};

// A view model over an in-memory store and a scripted backend, built on demand so a test can
// change the configuration first.
struct Harness {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    std::shared_ptr<InMemoryChatConversationStore> store = std::make_shared<InMemoryChatConversationStore>();
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    std::unique_ptr<ManualClock> clock = std::make_unique<ManualClock>();
    ChatViewModel::Configuration configuration;
    std::unique_ptr<ChatViewModel> model;

    ~Harness()
    {
        // No task of a test outlives it: stop what still runs and let the stop finish.
        if (model && model->isGenerating()) {
            model->cancelGeneration();
            if (backend->cleanup)
                backend->cleanup->open();
            waitUntilIdle();
        }
        model.reset();
        settle();
    }

    Harness()
    {
        configuration.service = backend;
        configuration.defaults = defaults.get();
        configuration.conversationStore = store;
        configuration.clock = clock.get();
        configuration.toolRegistry = ToolRegistry{{QStringLiteral("calculate"), QStringLiteral("get_time")}};
    }

    // A view model without a registry: the scripted backend serves the model "llama3".
    ChatViewModel &make()
    {
        if (!defaults->contains(ChatViewModel::selectedModelKey()))
            defaults->setString(ChatViewModel::selectedModelKey(), QStringLiteral("llama3"));
        model = std::make_unique<ChatViewModel>(configuration);
        return *model;
    }

    ChatViewModel &makeWith(Providers &providers, std::shared_ptr<ProviderRouter> router = nullptr)
    {
        configuration.providerRegistry = providers.registry;
        configuration.providerSettings = providers.settings.get();
        configuration.providerRouter = std::move(router);
        model = std::make_unique<ChatViewModel>(configuration);
        return *model;
    }

    const ChatConversation &active() const { return *model->activeConversation(); }

    // Sends `text` and waits until the backend has been asked for the reply.
    StreamCall &sendAndWaitForStream(const QString &text)
    {
        const qsizetype before = backend->calls.size();
        model->setDraft(text);
        model->send();
        if (!spinUntil([&] { return backend->calls.size() > before; }))
            QTest::qFail("the backend was never asked", __FILE__, __LINE__);
        return backend->calls.last();
    }

    bool waitUntilIdle(int timeoutMs = 5000)
    {
        return spinUntil([&] { return !model->isGenerating(); }, timeoutMs);
    }
};

inline QStringList roles(const ChatConversation &conversation)
{
    QStringList out;
    for (const ChatMessage &m : conversation.messages)
        out.append(rawValue(m.role));
    return out;
}

inline QStringList contents(const QList<ChatMessage> &messages)
{
    QStringList out;
    for (const ChatMessage &m : messages)
        out.append(m.content);
    return out;
}

} // namespace tessary::test
