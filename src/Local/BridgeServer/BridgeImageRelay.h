#pragma once

#include "BridgeConfiguration.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace tessary {

class HTTPExchange;

// The bridge's image API, run on an image server the user runs (one that speaks the Stable
// Diffusion web API). One render at a time: a submit answers at once with the job, the render
// runs as one txt2img request while its progress (step and preview) is asked every half
// second, and every status answer comes from what the bridge already holds. Finished images
// are served from the bridge's own origin: ephemeral ones from memory only, the others from
// the "images" folder of the outputs; a delete removes them. Without an image server the model
// list is empty and a submit answers runtime_missing. Memory figures the server does not
// report are not made up.
//
// The server is shared: its own web page and scripts render on it too, one render at a time,
// and its progress is global. The running render is the bridge's own only when the progress
// names a render that started after the bridge's request went out (its job timestamp), of the
// steps asked and one job; until then the job waits ("queued") and shows no one else's step
// or preview. Only the bridge's own render is ever interrupted: a stop of a job still waiting
// is confirmed once the progress shows another program's render running, and its render
// interrupted the moment it starts; a stop of the running render is confirmed once the
// server's render has ended. A stop that comes before the progress has shown whose render
// runs is answered from the progress it asks for.
class BridgeImageRelay : public QObject {
    Q_OBJECT

public:
    // Body bytes of the image server's replies: a txt2img reply carries the image as Base64.
    static constexpr qint64 maximumRenderReplyBytes = 75'000'000;
    static constexpr qint64 maximumImageBytes = 52'428'800;
    static constexpr qint64 maximumListBytes = 4'194'304;
    static constexpr qint64 maximumProgressBytes = 16'777'216;

    explicit BridgeImageRelay(const BridgeConfiguration &configuration, QObject *parent = nullptr);
    ~BridgeImageRelay() override;

    void models(HTTPExchange *exchange);
    void submit(HTTPExchange *exchange);
    void status(HTTPExchange *exchange);
    void cancel(HTTPExchange *exchange, const QString &jobID);
    void remove(HTTPExchange *exchange, const QString &jobID);
    // GET of an output or preview path ("/out/..."); false when the path is none of ours.
    bool serveFile(HTTPExchange *exchange, const QString &path);

    // Asks the image server for its models, noting whether it answered; `done` runs once,
    // unless `context` goes first.
    void probe(QObject *context, std::function<void()> done);
    // Whether the image server answered its model list when last asked.
    bool isServerReachable() const { return m_reachable; }
    QUrl serverURL() const { return m_configuration.imageUpstream; }
    // Ends the running render, if any, interrupting it on the server when it is the bridge's
    // own; `stopped` runs once the server has answered the interrupt, or at once when there is
    // nothing to interrupt. A render still waiting behind another program's is interrupted
    // the moment it starts, and `stopped` runs once it has ended.
    void stopAll(std::function<void()> stopped = {});

    bool isRendering() const;
    int jobCount() const { return int(m_jobs.size()); }

    // A txt2img reply: the reply with its first image's text emptied, and that image decoded in
    // the reply's own buffer; no image when the reply is not one the bridge can read.
    struct RenderReply {
        QJsonObject object;
        std::optional<QByteArray> image;
    };
    static RenderReply readRenderReply(QByteArray body);

    // The model list as the bridge answers it, made from the image server's sd-models reply;
    // absent when that reply is not a list of models.
    static std::optional<QJsonArray> modelListFromServer(QByteArrayView body);
    // A running render's step, total and preview from the server's progress reply; absent
    // when the reply is not one.
    struct ServerProgress {
        int step = 0;
        int total = 0;
        bool interrupted = false;
        QByteArray preview; // decoded; empty when none or not an image
        // When the running (or last) render started, as the server says it; empty when it
        // does not.
        QString jobTimestamp;
        // The running render's job count; absent when the server does not say. 0: nothing runs.
        std::optional<int> jobCount;
    };
    static std::optional<ServerProgress> progressFromServer(QByteArrayView body);

private:
    class Job;
    struct ServerModel {
        QString id;
        QString title;
    };

    void listServerModels(std::function<void(bool reachable, std::optional<QList<ServerModel>>)> done);
    void start(Job *job, const QString &checkpoint);
    void render(Job *job);
    void pollProgress(Job *job);
    // Whether the render the progress reply describes is the job's own, learning it as it goes.
    bool isOwnRender(Job *job, const ServerProgress &progress) const;
    void interruptOwnRender(Job *job);
    void finishRender(Job *job, QByteArray body, int status, bool ok, const QString &failure);
    void fail(Job *job, const QString &message);
    void endJob(Job *job);
    void dropOldOutputs();
    QString outputFolder() const;

    const BridgeConfiguration &m_configuration;
    QHash<QString, Job *> m_jobs;
    QList<QString> m_finishedOrder;
    QPointer<Job> m_running;
    // Runs once the job that waited when the bridge was told to stop has ended.
    std::function<void()> m_whenDrained;
    // The checkpoint last switched to, so a render of the same model switches nothing.
    QString m_checkpoint;
    bool m_reachable = false;
};

} // namespace tessary
