#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>

namespace tessary {
class HTTPExchange;
class HTTPListener;
} // namespace tessary

namespace tessary::test {

// An image server speaking the Stable Diffusion web API as the bridge and the upscale worker
// use it: the models (sd-models), the model switch (options), txt2img, progress with a preview
// of the current step, interrupt, the upscalers and the single-image upscale. Images are PNGs
// drawn from the prompt and the seed, so the same request gives the same bytes; steps are paced
// by a timer. What it does is set with Behaviour, in process or through
// "POST /_stand-in/behaviour" (a test route of its own).
//
// Like the real server it is shared by whoever reaches it (its own web page, scripts, the
// bridge): it renders one txt2img at a time and keeps the others waiting in the order they
// came; a render goes on to its end when its client has gone; "/sdapi/v1/progress" is global,
// naming the running render only by its job timestamp ("yyyyMMddHHmmss", when it started, on
// the server's own clock and in its own time zone), count and step total (the last render's
// total until the first step of the next); interrupt ends whatever renders. A render's task id
// is the "force_task_id" its client sent, else one of the server's own, and
// "POST /internal/progress" tells of one task: queued, active (with its progress and preview)
// or completed (the last 16), as newer servers do; `taskIDs` off is an older server
// that has neither. A request it cannot read is FastAPI's 422 with a "detail" list, and a
// failed render its 500 with the exception's name in "error" and what failed in "errors".
class StandInImageServer : public QObject {
    Q_OBJECT

public:
    struct Behaviour {
        int stepMs = 20;
        // A preview with every progress answer while a render runs.
        bool previews = true;
        // A step follows only once a progress answer has shown the one before, so every step
        // is seen whatever the pace of the asker.
        bool stepAfterProgress = false;
        // Steps are taken only when the test calls advance().
        bool manualSteps = false;
        // txt2img refuses this field when sent, as FastAPI does a value of the wrong type, or one
        // it does not know when its model forbids those (empty: none).
        QString refusedField;
        // The render runs out of GPU memory at this step, failing with status 500 (-1: never).
        int failAtStep = -1;
        // The server goes away at this step: connections dropped and the port closed (-1: never).
        int vanishAtStep = -1;
        // Interrupt answers 500 and the render goes on.
        bool refuseInterrupt = false;
        // Task ids taken from the client and told of by "/internal/progress"; off, the route is
        // missing and "force_task_id" is ignored, as on older servers.
        bool taskIDs = true;
        // The finished image is seeded noise that PNG cannot compress, so its size is its pixels'.
        bool noise = false;
        QStringList models{QStringLiteral("dreamshaper-8"), QStringLiteral("sd-turbo")};
        // The upscalers "GET /sdapi/v1/upscalers" lists, by name.
        QStringList upscalers{QStringLiteral("None"), QStringLiteral("Lanczos"), QStringLiteral("Nearest"),
                              QStringLiteral("R-ESRGAN 4x+"), QStringLiteral("R-ESRGAN General 4xV3")};
        // The single-image upscale never answers.
        bool stallUpscale = false;
        // The single-image upscale's output is this many pixels narrower than asked, besides
        // the rounding down to a multiple of 8 the real server does.
        int upscaleWidthShortfall = 0;

        QJsonObject toJson() const;
        static Behaviour fromJson(const QJsonObject &object);
    };

    struct Log {
        int renders = 0;
        int interrupts = 0;
        // The prompts of the renders an interrupt ended, in order.
        QStringList interruptedPrompts;
        // The prompts of the renders that ran to their end (or failure), in order.
        QStringList finishedPrompts;
        int progressAsks = 0;
        QStringList switches; // checkpoints switched to, in order
        QList<QJsonObject> renderBodies;
        int upscalerAsks = 0;
        QList<QJsonObject> upscaleBodies;
        QJsonObject toJson() const;
    };

    explicit StandInImageServer(QObject *parent = nullptr);
    ~StandInImageServer() override;

    bool listen(quint16 port = 0);
    quint16 port() const;
    QUrl origin() const;
    void close();

    Behaviour &behaviour() { return m_behaviour; }
    const Log &log() const { return m_log; }
    bool isRendering() const { return bool(m_render); }
    // The prompt being rendered; empty when none.
    QString renderingPrompt() const;
    int waitingCount() const { return int(m_waiting.size()); }
    // Takes `steps` steps of the running render at once (with manualSteps).
    void advance(int steps = 1);
    // The server restarts on the same port: every connection dropped, renders running or
    // waiting gone, and what progress told (timestamps, tasks) forgotten.
    void restart();
    // The clock job timestamps are read from; the system's local time when absent. A server
    // elsewhere reads its own: another zone (QDateTime::toTimeZone) or an offset (addSecs).
    std::function<QDateTime()> clock;

    // The image a finished render of `prompt` and `seed` gives.
    static QByteArray renderedImage(const QString &prompt, qint64 seed, int width, int height, double done = 1.0);
    static QByteArray noiseImage(qint64 seed, int width, int height);
    static QString title(const QString &model);

private:
    struct Render;

    void handle(HTTPExchange *exchange);
    void txt2img(HTTPExchange *exchange);
    void progress(HTTPExchange *exchange);
    void taskProgress(HTTPExchange *exchange);
    void extraSingleImage(HTTPExchange *exchange);
    void step();
    void startNext();
    void finish(int status, const QJsonObject &body);
    static QJsonValue upscalerWeights(const QString &name);
    static QJsonObject validationError(const QString &field, const QString &message);
    static QJsonObject serverError(const QString &error, const QString &errors);
    void vanish();

    HTTPListener *m_listener = nullptr;
    quint16 m_port = 0;
    Behaviour m_behaviour;
    Log m_log;
    QString m_checkpoint;
    std::unique_ptr<Render> m_render;
    std::deque<std::unique_ptr<Render>> m_waiting;
    // The timestamp of the last render started: the server keeps it after the render ends, as
    // it keeps the step total until the next render's sampler has begun.
    QString m_lastTimestamp;
    int m_lastSteps = 0;
    // The tasks that ended, newest last.
    QStringList m_finishedTasks;
    int m_taskCount = 0;
    QTimer m_stepTimer;
    // Upscales left unanswered; dropped with the server.
    QList<QPointer<HTTPExchange>> m_stalled;
};

} // namespace tessary::test
