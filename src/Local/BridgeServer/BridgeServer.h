#pragma once

#include <functional>

#include "BridgeConfiguration.h"
#include "BridgeModelCatalog.h"

#include <QJsonArray>
#include <QObject>

#include <memory>

namespace tessary {

class BridgeChatRelay;
class BridgeImageRelay;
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
// is made by espeak-ng, and images are rendered by the image server the user runs (one that
// speaks the Stable Diffusion web API, BridgeImageRelay).
//
//   GET  api/health                 the API version, the chat models and their memory needs
//   POST api/chat                   one streamed chat job
//   POST api/chat/cancel/<job>      stops a job; {"stopped": true} once it holds nothing
//   GET  api/voices                 the speech voices
//   POST api/tts                    one clip, kept in memory; {"url": "/out/.ephemeral/tts_<id>.wav"}
//   POST api/tts/cancel/<id>        stops a clip
//   GET  out/.ephemeral/<clip>      the clip's WAV bytes, once
//   POST api/ollama/release         unloads idle Ollama models
//   GET  api/image/models           the image server's models; none when no server answers
//   POST api/image                  one render job (runtime_missing without an image server)
//   GET  api/image/status?job=<id>  the job's step, phase, preview and output
//   POST api/image/cancel/<id>      stops a render; answered once the server has stopped it
//   DELETE api/image/<id>           removes a finished job and its image
//   GET  out/.ephemeral/image_<id>.png, out/images/<id>.png   the images, and previews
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
    // Stops listening, ends every job and closes every connection. `closed` runs once the image
    // server has been told to interrupt the bridge's own render (at once when none runs).
    void close(std::function<void()> closed = {});

    const BridgeConfiguration &configuration() const { return m_configuration; }
    bool isScenarioMode() const { return bool(m_scenario); }
    // Scenario mode only.
    void setScenario(QJsonObject script);
    QJsonArray requestLog() const;
    void clearRequestLog();

    int runningChatJobs() const;
    bool isRenderingImage() const;
    // Image jobs the bridge holds, running or finished.
    int imageJobCount() const;
    bool isSpeaking() const;

    // The most body bytes a request to this path may carry.
    static qint64 bodyLimit(const QByteArray &method, const QString &path);

private:
    void handle(HTTPExchange *exchange);
    void health(HTTPExchange *exchange);
    void control(HTTPExchange *exchange);
    std::optional<QJsonObject> scripted(const QString &endpoint);
    // Answers with the scenario's reply for the endpoint, if it has one.
    bool answeredByScript(HTTPExchange *exchange, const QString &endpoint);

    BridgeConfiguration m_configuration;
    std::unique_ptr<BridgeScenario> m_scenario;
    BridgeModelCatalog *m_catalog;
    // The model server's list as last read, for a health answer while the server is slow.
    QList<BridgeModelCatalog::Model> m_knownModels;
    BridgeChatRelay *m_chat;
    BridgeSpeech *m_speech;
    BridgeImageRelay *m_image;
    BridgeModelRelease *m_release;
    HTTPListener *m_listener;
};

} // namespace tessary
