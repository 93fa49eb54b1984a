#pragma once

// The story coordinator with a narrator: the OpenAI stand-in over TLS reached through the real
// backend and the provider router, and a scripted local narrator whose stop confirmation the
// test controls. Story checks are the shipped ones.

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "OpenAIStandIn.h"
#include "StoryCoordinatorTestSupport.h"

#include "LocalAdmissionWrapping.h"
#include "ProviderRouter.h"
#include "SystemResourceSnapshot.h"
#include "TessaryAdmission.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tessary {

// The tests' window on the turn's stop state.
class StoryTurnProbe {
public:
    explicit StoryTurnProbe(StoryCoordinator &coordinator)
        : c(coordinator)
    {}
    bool hasPendingStop() const { return c.m_pendingTextStop.has_value(); }
    bool isConfirmingStop() const { return c.m_textStopID.has_value(); }
    bool isRetryingStop() const { return c.m_textRetryInFlight; }
    std::optional<QString> lastAction() const { return c.m_lastAction; }
    std::optional<QString> lastSpecialID() const { return c.m_lastSpecialID; }
    std::optional<QString> retryStoryID() const { return c.m_retryStoryID; }
    bool hasCleanup() const { return bool(c.m_textCleanup); }
    // Runs each time a turn resumes from a wait, before the coordinator checks anything again.
    void onResume(std::function<void()> resumed) { c.m_turnResumed = std::move(resumed); }

private:
    StoryCoordinator &c;
};

} // namespace tessary

namespace tessary::test {

// The router's admission step, which no narrator model of these tests needs.
class NarratorAdmissionPassThrough final : public LocalAdmissionWrapping {
public:
    std::shared_ptr<ToolSupportingInferenceBackend>
    admittedChatBackend(std::shared_ptr<ToolSupportingInferenceBackend> backend, std::shared_ptr<TessaryAdmission>,
                        std::optional<quint64>, SystemResourceSource, std::shared_ptr<IdleModelReclaiming>, bool,
                        bool) override
    {
        return backend;
    }
    std::shared_ptr<ImageGenerating> admittedImageBackend(std::shared_ptr<ImageGenerating> backend,
                                                          std::shared_ptr<TessaryAdmission>, SystemResourceSource,
                                                          ModelDescriptor,
                                                          std::shared_ptr<IdleModelReclaiming>) override
    {
        return backend;
    }
};

// A local narrator: streams its script, registers a cleanup in the turn's registry as the
// bridge's client does, and holds its stream open until cancelled when told to stall. The
// cleanup fails with an unconfirmed stop `unconfirmedStops` times; its retry succeeds unless
// `retryFails`.
class ScriptedLocalNarrator final : public ToolSupportingInferenceBackend {
public:
    QStringList tokens;
    bool stall = false;
    // Thinking, a tool call and usage between the tokens, as reasoning models send them.
    bool noisy = false;
    int unconfirmedStops = 0;
    bool retryFails = false;
    int cleanupRuns = 0;
    int retries = 0;
    QList<std::shared_ptr<LocalStreamCleanup>> registries;
    QStringList models;
    // The user message of each request.
    QStringList requests;
    // The stream that stalls, to be ended by endStall.
    std::optional<AsyncStream<InferenceEvent>::Continuation> stalled;

    void endStall()
    {
        if (const auto continuation = std::exchange(stalled, std::nullopt)) {
            continuation->yield(InferenceEvent::completed());
            continuation->finish();
        }
    }

    QCoro::Task<QList<LocalModel>> listModels() override { co_return QList<LocalModel>{}; }

    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition>,
                                                std::optional<ToolChoice>, GenerationContext context) override
    {
        models.append(model);
        requests.append(messages.isEmpty() ? QString() : messages.constLast().content);
        auto [stream, continuation] = AsyncStream<InferenceEvent>::make();
        if (context.cleanup) {
            registries.append(context.cleanup);
            context.cleanup->add([this]() -> QCoro::Task<> {
                ++cleanupRuns;
                if (unconfirmedStops > 0) {
                    --unconfirmedStops;
                    throw LocalTextStopPending(
                        [this]() -> QCoro::Task<> {
                            ++retries;
                            if (retryFails)
                                throw LocalTextStopPending(nullptr, false);
                            co_return;
                        },
                        true);
                }
                co_return;
            });
        }
        for (const QString &token : std::as_const(tokens)) {
            if (noisy) {
                continuation.yield(InferenceEvent::thinkingDelta(QStringLiteral("{\"narration\":\"Hmm")));
                continuation.yield(InferenceEvent::toolCallCompleted(
                    ToolCall{QStringLiteral("call-1"), QStringLiteral("weather"), QStringLiteral("{}"), std::nullopt}));
                continuation.yield(InferenceEvent::usage(ChatUsage(3, 4)));
            }
            continuation.yield(InferenceEvent::token(token));
        }
        if (!stall) {
            continuation.yield(InferenceEvent::completed());
            continuation.finish();
        } else {
            stalled = continuation;
        }
        return std::move(stream);
    }
};

// The chat-completions stream of a reply sent as these tokens, with its finish and "[DONE]".
inline QList<QByteArray> narratorEvents(const QStringList &tokens)
{
    QList<QByteArray> events;
    for (const QString &token : tokens) {
        const QJsonObject delta{{QStringLiteral("content"), token}};
        const QJsonObject choice{{QStringLiteral("index"), 0}, {QStringLiteral("delta"), delta}};
        const QJsonObject chunk{{QStringLiteral("choices"), QJsonArray{choice}}};
        events.append("data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n");
    }
    events.append(R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
                  "\n\n");
    events.append("data: [DONE]\n\n");
    return events;
}

// A narrator's reply: the scene as JSON, with two choices unless others are given.
inline QString sceneReply(const QString &narration,
                          const QStringList &choices = {QStringLiteral("Climb the stair"),
                                                        QStringLiteral("Wait below")},
                          const QJsonObject &extra = {})
{
    QJsonObject scene = extra;
    scene.insert(QStringLiteral("narration"), narration);
    scene.insert(QStringLiteral("imagePrompt"), QStringLiteral("A lighthouse in a storm"));
    QJsonArray list;
    for (const QString &choice : choices)
        list.append(QJsonObject{{QStringLiteral("text"), choice}});
    scene.insert(QStringLiteral("choices"), list);
    return QString::fromUtf8(QJsonDocument(scene).toJson(QJsonDocument::Compact));
}

// `text` cut into pieces of `size` UTF-16 units (a surrogate pair may be cut).
inline QStringList tokensOf(const QString &text, qsizetype size = 7)
{
    QStringList tokens;
    for (qsizetype i = 0; i < text.size(); i += size)
        tokens.append(text.mid(i, size));
    return tokens;
}

struct NarratorHarness {
    OpenAIStandIn service;
    CoordinatorHarness h;
    std::shared_ptr<ScriptedLocalNarrator> local = std::make_shared<ScriptedLocalNarrator>();
    ModelID cloudModel{ProviderID::openAI, QStringLiteral("gpt-5.4")};
    ModelID localModel{ProviderID::localKelvo, QStringLiteral("narrator:q4")};

    NarratorHarness()
    {
        h.configuration.checks = StoryChecks::shipped();
        h.useProviders({{ProviderID::openAI, {modelOf(cloudModel.rawValue(), ModelCapability::chat, "Cloud Narrator")}},
                        {ProviderID::localKelvo, {modelOf(localModel.rawValue(), ModelCapability::chat, "Local")}},
                        {ProviderID::runware,
                         {modelOf("runware:bfl:5@1", ModelCapability::images, "FLUX 3 Image Klein"),
                          modelOf("runware:bfl:3@1", ModelCapability::images, "FLUX.2 Klein")}}});
        h.configuration.router = std::make_shared<ProviderRouter>(
            h.registry,
            ProviderRouter::ChatBackends{{ProviderID::openAI, service.chatBackend()}, {ProviderID::localKelvo, local}},
            ProviderRouter::ImageBackends{},
            [] {
                constexpr quint64 GiB = quint64(1) << 30;
                return SystemResourceSnapshot{2 * GiB, 64 * GiB, SystemResourceSnapshot::Pressure::normal,
                                              SystemResourceSnapshot::ThermalState::nominal};
            },
            std::make_shared<TessaryAdmission>(), nullptr, std::make_shared<NarratorAdmissionPassThrough>());
    }

    ~NarratorHarness()
    {
        // A turn still running ends before the stand-in goes.
        if (!h.coordinator)
            return;
        const StoryTurnProbe probe(*h.coordinator);
        if (h.coordinator->isGenerating() && !probe.hasPendingStop())
            h.coordinator->stopGeneration();
        (void)QTest::qWaitFor([&] { return !h.coordinator->isGenerating() || probe.hasPendingStop(); }, 120000);
    }

    // A coordinator over `stories` with the models listed and `model` chosen as the narrator.
    StoryCoordinator &make(const QList<StoryDocument> &stories, std::optional<ModelID> model = std::nullopt)
    {
        for (const StoryDocument &story : stories)
            h.library->save(story);
        StoryCoordinator &c = h.make();
        await(c.loadLibrary());
        if (!stories.isEmpty())
            settle();
        await(c.refreshModels(false));
        h.settings->setSelectedStoryTextModel(model.value_or(cloudModel));
        return c;
    }

    // Scripts the stand-in's next reply: the reply cut into tokens and streamed.
    void reply(const QString &text, qsizetype tokenSize = 7)
    {
        service.server.enqueue(LoopbackReply::eventStream(narratorEvents(tokensOf(text, tokenSize))));
    }

    // Waits until the turn has ended: the coordinator is no longer generating. The bounds of
    // these waits only keep a broken build from hanging: the shipped story scripts run under
    // the sanitizers on a shared machine.
    bool turnEnded()
    {
        (void)QTest::qWaitFor([&] { return !h.coordinator->isGenerating(); }, 120000);
        return !h.coordinator->isGenerating();
    }

    // Lets the selected story's checks arrive.
    void settle()
    {
        h.coordinator->compatibilityNotice(); // a read starts the checks when none are known
        QTRY_VERIFY_WITH_TIMEOUT(!h.coordinator->isCheckingSelectedStory(), 120000);
    }
};

} // namespace tessary::test

Q_DECLARE_METATYPE(tessary::JSONValue)
Q_DECLARE_METATYPE(tessary::StorySetupDraft)
