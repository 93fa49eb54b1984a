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
// and its interrupt ends whatever renders. Whose render runs is learnt from what the server
// itself tells, never from its clock, which may be off or in another zone. The request names
// its render with a task id of the bridge's choosing ("force_task_id"), and the server's task
// progress ("/internal/progress") tells whether that task waits, runs or has ended. A server
// without task ids has only its global progress: the render is the bridge's own when the
// server was idle just before the request went out and the first render seen since is of the
// steps asked and one job (its job timestamp then names it). Anything else (a render already
// running, another seen first, a server that says too little) leaves the bridge unable to
// tell: the job then shows only that it waits ("queued"), with no one's step or preview.
//
// Only a render known to be the bridge's own is interrupted, after a fresh look at the
// progress; a stop of the running render is confirmed once the server's render has ended. A
// stop of a job that waits, or whose render cannot be told apart, withdraws the request: the
// job ends at once and the bridge is free for the next. On a server with task ids the
// withdrawn task is watched, and interrupted should the server start it.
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
    // Ends the running job, if any, interrupting its render on the server when it is known to
    // be the bridge's own; `stopped` runs once that render has ended, or at once when there is
    // nothing to interrupt. A withdrawn task the server names and still holds is interrupted
    // should it start before then; `stopped` waits for it too (the owner bounds how long).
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
        // The running render's job count; absent when the server does not say. 0: nothing
        // runs; -1: a render has begun and not yet counted its jobs.
        std::optional<int> jobCount;
        std::optional<int> jobNo;
    };
    static std::optional<ServerProgress> progressFromServer(QByteArrayView body);
    // One task's progress ("/internal/progress"); absent when the reply is not one.
    struct TaskProgress {
        bool active = false;
        bool queued = false;
        bool completed = false;
        std::optional<double> fraction; // 0 to 1, while active
        QByteArray preview;             // decoded; empty when none is sent or not an image
        std::optional<int> previewID;   // the preview's number, to ask only for a newer one
    };
    static std::optional<TaskProgress> taskProgressFromServer(QByteArrayView body);

private:
    class Job;
    class WithdrawnTask;
    // What a look at the server's progress says of the job's render.
    enum class Whose {
        own,     // it runs now
        waiting, // the server holds it behind another render
        ended,   // it ran and has ended: its reply is due
        unknown, // the bridge cannot tell
    };
    struct ServerModel {
        QString id;
        QString title;
    };

    void listServerModels(std::function<void(bool reachable, std::optional<QList<ServerModel>>)> done);
    void start(Job *job, const QString &checkpoint);
    void render(Job *job);
    void sendRender(Job *job);
    // Asks the server's progress now, unless an ask is already out; its answer goes to seen().
    void pollProgress(Job *job);
    void askTaskProgress(Job *job);
    void askServerProgress(Job *job);
    void progressFailed(Job *job);
    // Whose render the global progress shows, learning the job's own as it goes.
    static Whose whoseRender(Job *job, const ServerProgress &progress);
    void seen(Job *job, Whose whose, int step, const QByteArray &preview);
    void interruptOwnRender(Job *job);
    // Ends a stopped job whose render is not known to run: its request closes and the bridge
    // is free at once; a task the server holds is watched (`watch`).
    void withdraw(Job *job, bool watch);
    void watchWithdrawn(const QString &taskID);
    void lookAtWithdrawn(WithdrawnTask *task);
    void endWatch(WithdrawnTask *task);
    void runWhenDrained();
    void finishRender(Job *job, QByteArray body, int status, bool ok, const QString &failure);
    void fail(Job *job, const QString &message);
    void endJob(Job *job);
    void dropOldOutputs();
    QString outputFolder() const;

    const BridgeConfiguration &m_configuration;
    QHash<QString, Job *> m_jobs;
    QList<QString> m_finishedOrder;
    QPointer<Job> m_running;
    // Withdrawn tasks the server may still start.
    QList<WithdrawnTask *> m_withdrawn;
    // Runs once the bridge, told to stop, has no render of its own left on the server.
    std::function<void()> m_whenDrained;
    // The checkpoint last switched to, so a render of the same model switches nothing.
    QString m_checkpoint;
    bool m_reachable = false;
};

} // namespace tessary
