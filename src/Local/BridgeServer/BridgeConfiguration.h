#pragma once

#include "SystemResourceSnapshot.h"

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace tessary {

// How one bridge process runs: where it listens, which model server it relays chat to, where
// it may write, and (for tests) the scenario that scripts its replies.
struct BridgeConfiguration {
    // The kind of model server behind the chat endpoint.
    enum class UpstreamKind {
        ollama, // Ollama: models from its own API, idle models released through it
        openAI, // any other OpenAI-compatible server (llama.cpp's server, vLLM): models from /v1/models
    };

    static constexpr quint16 defaultPort = 5300;

    quint16 port = defaultPort;
    // The model server's base URL, without "/v1".
    QUrl upstream = QUrl(QStringLiteral("http://127.0.0.1:11434"));
    UpstreamKind upstreamKind = UpstreamKind::ollama;
    // The image server behind the image endpoints, one that speaks the Stable Diffusion web
    // API ("/sdapi/v1/..."); the bridge installs and downloads nothing for it.
    QUrl imageUpstream = QUrl(QStringLiteral("http://127.0.0.1:7860"));
    // How often a running render's progress is asked of the image server, and how many
    // unanswered asks in a row mean the server went away.
    std::chrono::milliseconds imageProgressInterval{500};
    int imageProgressFailures = 6;
    // Finished renders kept in memory (ephemeral ones) before the oldest is dropped.
    int keptEphemeralImages = 16;
    // The output folder. Speech clips stay in memory; those an older bridge left in its
    // ".ephemeral" folder are removed at start.
    QString outputRoot;
    // The speech synthesiser; looked up on PATH when it has no slash.
    QString speechProgram = QStringLiteral("espeak-ng");
    // The image-model folders the health reply names, when the app started the bridge with them.
    QString imageModelRoot;
    QString imageHubCache;
    // Scenario mode: the script that replaces the named endpoints' work, and the control
    // routes that exist only in this mode.
    std::optional<QJsonObject> scenario;
    // Memory readings for the load safeguard.
    SystemResourceSource resources = &SystemResourceSnapshot::current;

    // The HTTP server's limits: open connections, the deadlines of a request's head and body,
    // and the body bytes all requests may hold together.
    int maximumConnections = 64;
    std::chrono::milliseconds requestHeadTimeout{10'000};
    std::chrono::milliseconds requestBodyTimeout{60'000};
    qint64 requestBodyBudget = 67'108'864;

    std::chrono::milliseconds speechTimeout{120'000};
    // How long an idle-model release waits for Ollama's list to show the unloads.
    std::chrono::milliseconds releaseSettle{5'000};
    std::chrono::milliseconds releaseInterval{250};

    // The settings the environment gives: TESSARY_BRIDGE_PORT, TESSARY_BRIDGE_UPSTREAM (or
    // OLLAMA_HOST), TESSARY_BRIDGE_UPSTREAM_KIND ("ollama" or "openai"),
    // TESSARY_BRIDGE_IMAGE_UPSTREAM (the image server, port 7860 unless given), TESSARY_OUTPUT_ROOT
    // (else the app's "Outputs" folder), TESSARY_IMAGE_MODELS and HF_HUB_CACHE (or HF_HOME).
    // Throws std::invalid_argument with a message for a value it cannot use.
    static BridgeConfiguration fromEnvironment(const QProcessEnvironment &environment);
    // The model server's endpoint at `path` ("/v1/chat/completions").
    QUrl upstreamEndpoint(const QString &path) const;

    // The default output folder: "Outputs" in the app's data folder.
    static QString defaultOutputRoot();
    // "127.0.0.1:11434", "localhost:8080" or a whole http URL; absent when unusable.
    static std::optional<QUrl> upstreamFromText(const QString &text);
};

} // namespace tessary
