#pragma once

#include <QCoro/QCoroTask>

#include "ImageGalleryEntry.h"
#include "ImageUpscaling.h"
#include "LocalTextStopPending.h"
#include "TaskHandle.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

enum class ImageUpscaleControllerField { isRunning, isStopping, progress, completedCount, errorMessage };

// Runs one batch of gallery upscales at a time, image after image, and hands each copy on.
// A batch, its progress and its error count only while `session` is the one it started
// under; an owner that renews the session disowns the running batch. Main thread.
class ImageUpscaleController final : public QObject {
    Q_OBJECT

public:
    // Takes one finished copy; may throw, which ends the batch with that error.
    using ResultAction = std::function<void(const ImageGalleryEntry &)>;

    explicit ImageUpscaleController(QObject *parent = nullptr);
    ~ImageUpscaleController() override;

    static QString noBackendMessage();
    static QString remoteImageMessage();
    // The label a copy's provenance gives the upscaler the image server ran.
    static QString algorithmVersion(const QString &upscaler);

    bool isRunning() const { return m_isRunning; }
    bool isStopping() const { return m_isStopping; }
    double progress() const { return m_progress; }
    int completedCount() const { return m_completedCount; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool hasPendingStop() const { return m_pending.has_value(); }

    const std::shared_ptr<ImageUpscaling> &backend() const { return m_backend; }
    void setBackend(std::shared_ptr<ImageUpscaling> backend) { m_backend = std::move(backend); }

    QUuid session() const { return m_session; }
    void setSession(const QUuid &session) { m_session = session; }
    // A new session (late results of the running batch are dropped), a cancel, and no error
    // text: what private mode's start and end do.
    void renewSession();

    // Starts a batch; does nothing while one runs or a stop is pending, or for no entries.
    void start(const QList<ImageGalleryEntry> &entries, int scale, ResultAction result);
    void cancel();
    // Retries a stop the worker did not confirm; without one, cancels the running batch.
    void retryStop();
    void clearErrorMessage() { setErrorMessage(std::nullopt); }
    // Why a batch was not started, shown (and said) where its progress would have been; nothing
    // while one runs or a stop is pending.
    void refuse(const QString &message);

    // Ends once the running batch (or retry) has ended; at once without one.
    QCoro::Task<> waitUntilIdle() const;

Q_SIGNALS:
    void fieldChanged(tessary::ImageUpscaleControllerField field);

private:
    static QCoro::Task<> runBatch(QPointer<ImageUpscaleController> self, std::shared_ptr<ImageUpscaling> backend,
                                  QList<ImageGalleryEntry> entries, int scale, QUuid session, ResultAction result,
                                  CancellationToken cancellation);
    static QCoro::Task<> runRetry(QPointer<ImageUpscaleController> self, LocalTextStopPending pending);
    void finishBatch(std::exception_ptr error, const QUuid &session);

    void setRunning(bool value);
    void setStopping(bool value);
    void setProgress(double value);
    void setCompletedCount(int value);
    void setErrorMessage(std::optional<QString> value);

    bool m_isRunning = false;
    bool m_isStopping = false;
    double m_progress = 0;
    int m_completedCount = 0;
    std::optional<QString> m_errorMessage;
    std::shared_ptr<ImageUpscaling> m_backend;
    std::optional<TaskHandle> m_task;
    TaskHandle m_retry;
    QUuid m_session = QUuid::createUuid();
    std::optional<LocalTextStopPending> m_pending;
};

// What the gallery and the studio are given to upscale their selection: the controller whose
// state their controls show, and the action that starts a batch of the selected ids.
struct GalleryUpscaleActions {
    QPointer<ImageUpscaleController> controller;
    std::function<void(const QSet<QUuid> &, int)> start;
};

} // namespace tessary

Q_DECLARE_METATYPE(tessary::ImageUpscaleControllerField)
