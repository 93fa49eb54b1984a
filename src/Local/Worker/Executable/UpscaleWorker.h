#pragma once

#include "OwnedMLXFrames.h"

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>

#include <optional>

class QSocketNotifier;

namespace tessary {

// One upscale job of the owned worker, on the worker's side of the frames: reads the job and
// the image from `input`, takes the shared generation lock, has the image server upscale the
// image, and writes progress, the upscaler's name, the PNG and its confirmed cleanup to
// `output`. A cancel frame stops it at any point; the end of its input (the app has gone)
// ends it without a word.
class UpscaleWorker final : public QObject {
    Q_OBJECT

public:
    UpscaleWorker(int input, int output, QUrl imageServer, QObject *parent = nullptr);
    ~UpscaleWorker() override;

    void start();

Q_SIGNALS:
    // The process's exit status.
    void finished(int status);

private:
    enum class Phase { job, image, working, ended };

    void readInput();
    void handleFrame(const OwnedMLXFrame &frame);
    void acceptJob(const QByteArray &payload);
    void acceptImage(const QByteArray &payload);
    void askForUpscalers();
    void upscalersArrived(int status, const QByteArray &body, bool ok);
    void upscaleArrived(int status, const QByteArray &body, bool ok);
    void sendJSON(const QJsonObject &object);
    void sendFrame(quint8 type, const QByteArray &payload);
    void fail(const QString &code);
    void end(QJsonObject terminal, int status = 0);
    void abortRequest();
    void finishRequest();

    int m_input;
    int m_output;
    QUrl m_imageServer;
    QSocketNotifier *m_notifier = nullptr;
    OwnedMLXFrameReader m_reader;
    Phase m_phase = Phase::job;
    QString m_jobID;
    QString m_gatePath;
    QSize m_size;
    int m_scale = 0;
    QImage m_source;
    QString m_upscaler;
    int m_lock = -1;
    // The running request's context: deleting it aborts the request.
    QPointer<QObject> m_request;
    bool m_outputBroken = false;
};

} // namespace tessary
