#pragma once

// Doubles for the stack view model's tests: a launcher that plays the runtime script's part,
// a clock whose pauses pass at once, and one loopback server answering for all three local
// services as the test sets them up.

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "LoopbackServer.h"
#include "ManagedProcessLaunching.h"
#include "ManualClock.h"
#include "StackError.h"
#include "StackService.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <optional>

namespace tessary::test {

// Records every request; `answer` plays the script (and may throw as a failed run does).
// With `hold` set, runs wait until the gate clock is advanced.
class ScriptedLauncher final : public ManagedProcessLaunching {
public:
    using Answer = std::function<QString(const ManagedProcessRequest &)>;

    QCoro::Task<QString> run(ManagedProcessRequest request, CancellationToken) override
    {
        requests.append(request);
        if (hold)
            co_await gate.sleep(std::chrono::hours(1), {});
        const std::shared_ptr<ManagedProcessAccessLease> lease = request.accessLease;
        try {
            QString output = answer ? answer(request) : QString();
            if (lease)
                lease->release();
            co_return output;
        } catch (...) {
            if (lease)
                lease->release();
            throw;
        }
    }

    QStringList subcommands() const
    {
        QStringList names;
        for (const ManagedProcessRequest &request : requests)
            names.append(request.arguments.value(2));
        return names;
    }

    QList<ManagedProcessRequest> requests;
    Answer answer;
    bool hold = false;
    ManualClock gate;
};

// Pauses pass at once and are counted.
class InstantClock final : public AsyncClock {
public:
    Duration now() const override { return m_now; }
    QCoro::Task<> sleep(Duration duration, CancellationToken) override
    {
        sleeps.append(duration);
        m_now += duration;
        co_return;
    }
    QList<Duration> sleeps;

private:
    Duration m_now{};
};

// The bridge, Ollama and the speech server on one loopback port; a service that is "down"
// answers 503, which the health check counts as no answer.
class LocalServices {
public:
    LocalServices()
    {
        server.setResponder([this](const ReceivedRequest &request) {
            const QString path = request.path();
            if (path == u"/api/health") {
                ++healthRequests;
                if (!bridgeUp)
                    return LoopbackReply(503);
                QJsonObject reply;
                if (bridgeAPIVersion)
                    reply.insert(QStringLiteral("api"), *bridgeAPIVersion);
                if (bridgeHubCache)
                    reply.insert(QStringLiteral("image_storage"),
                                 QJsonObject{{QStringLiteral("hub_cache"), *bridgeHubCache}});
                reply.insert(QStringLiteral("image"), QJsonObject{{QStringLiteral("available"), imageUp}});
                return LoopbackReply::json(200, QJsonDocument(reply).toJson(QJsonDocument::Compact));
            }
            if (path == u"/api/tags" || path == u"/api/ps")
                return ollamaUp ? LoopbackReply::json(200, R"({"models":[]})") : LoopbackReply(503);
            if (path == u"/v1/models")
                return speechUp ? LoopbackReply::json(200, R"({"object":"list","data":[]})") : LoopbackReply(503);
            return LoopbackReply(503);
        });
    }

    LocalServiceEndpoints endpoints() const { return {server.origin(), server.origin(), server.origin()}; }

    LoopbackServer server;
    bool bridgeUp = false;
    std::optional<int> bridgeAPIVersion = 14;
    // The image-model hub cache the bridge reports reading.
    std::optional<QString> bridgeHubCache;
    bool ollamaUp = true;
    bool speechUp = false;
    // Whether the bridge says its image server answers.
    bool imageUp = false;
    int healthRequests = 0;
};

} // namespace tessary::test
