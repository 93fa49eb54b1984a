#pragma once

#include "BridgeConfiguration.h"
#include "BridgeModelCatalog.h"

#include <QJsonArray>
#include <QObject>

#include <memory>

namespace tessary {

class BridgeChatRelay;
class BridgeModelRelease;
class BridgeScenario;
class BridgeSpeech;
class HTTPExchange;
class HTTPListener;

// The local bridge: the HTTP API the app's local chat, speech and idle-model release use, on
// 127.0.0.1 only. It answers only requests that name its own address and port as their host
// and that no web page sent (so neither DNS rebinding nor a cross-site form can drive it),
// reads no request larger than its endpoint needs, and writes no file: speech clips are handed
// over from memory.
// Chat is relayed to the model server (Ollama, or another OpenAI-compatible server), speech
// is made by espeak-ng, and the image endpoints say that no local image runtime is installed.
//
//   GET  api/health                 the API version, the chat models and their memory needs
//   POST api/chat                   one streamed chat job
//   POST api/chat/cancel/<job>      stops a job; {"stopped": true} once it holds nothing
//   GET  api/voices                 the speech voices
//   POST api/tts                    one clip, kept in memory; {"url": "/out/.ephemeral/tts_<id>.wav"}
//   POST api/tts/cancel/<id>        stops a clip
//   GET  out/.ephemeral/<clip>      the clip's WAV bytes, once
//   POST api/ollama/release         unloads idle Ollama models
//   api/image/...                   runtime_missing
//
// In scenario mode it also has "POST /_scenario" (replace the script), "GET /_scenario/log"
// and "DELETE /_scenario/log" (the requests received), which exist in no other mode.
class BridgeServer : public QObject {
    Q_OBJECT

public:
    // The current interface version.
    static constexpr int apiVersion = 14;

    explicit BridgeServer(BridgeConfiguration configuration, QObject *parent = nullptr);
    ~BridgeServer() override;

    bool listen();
    quint16 port() const;
    QString errorString() const;
    // Stops listening, ends every job and closes every connection.
    void close();

    const BridgeConfiguration &configuration() const { return m_configuration; }
    bool isScenarioMode() const { return bool(m_scenario); }
    // Scenario mode only.
    void setScenario(QJsonObject script);
    QJsonArray requestLog() const;
    void clearRequestLog();

    int runningChatJobs() const;
    bool isSpeaking() const;

    // The most body bytes a request to this path may carry.
    static qint64 bodyLimit(const QByteArray &method, const QString &path);

private:
    void handle(HTTPExchange *exchange);
    void health(HTTPExchange *exchange);
    void control(HTTPExchange *exchange);
    std::optional<QJsonObject> scripted(const QString &endpoint);

    BridgeConfiguration m_configuration;
    std::unique_ptr<BridgeScenario> m_scenario;
    BridgeModelCatalog *m_catalog;
    // The model server's list as last read, for a health answer while the server is slow.
    QList<BridgeModelCatalog::Model> m_knownModels;
    BridgeChatRelay *m_chat;
    BridgeSpeech *m_speech;
    BridgeModelRelease *m_release;
    HTTPListener *m_listener;
};

} // namespace tessary
