#pragma once

#include "ProviderTransport.h"
#include "RunwareVideoRules.h"
#include "VideoGenerating.h"
#include "resolveProviderCredential.h"

#include <memory>

namespace tessary {

// Runware's image-to-video service: one videoInference task per shot, getResponse polls,
// the finished MP4 fetched from the clip host without the key. Keeps no state; never waits,
// retries or maps one error to another.
class RunwareVideoAdapter final : public VideoGenerating {
public:
    struct Configuration {
        std::shared_ptr<ProviderTransport> transport;
        ProviderCredentialSource credential;
        QUrl apiOrigin = runwareAPIOrigin();
        QUrl videoOrigin = runwareVideoOrigin();
    };

    static constexpr qint64 maximumTaskResponseBytes = 1'048'576;
    static constexpr int taskTimeoutMilliseconds = 60'000;
    static constexpr int downloadTimeoutMilliseconds = 120'000;

    using Reply = RunwareTaskWire::Reply;

    explicit RunwareVideoAdapter(Configuration configuration);

    // Validates the shot (VideoError invalidShot) and sends its videoInference task.
    QCoro::Task<VideoTaskResult> submit(VideoShot shot, QUuid taskUUID, CancellationToken cancellation = {}) override;
    QCoro::Task<VideoTaskResult> poll(QUuid taskUUID, CancellationToken cancellation = {}) override;
    // The clip's bytes: a URL outside the clip rule, a type other than "video/mp4" or bytes
    // that are no MP4 file fail with VideoError invalidResponse.
    QCoro::Task<QByteArray> download(QUrl url, CancellationToken cancellation = {}) override;

    // Sends one task (a JSON object) with the key and reads the reply for `taskUUID`. No key:
    // ProviderError authentication before anything is sent; transport errors as they come.
    QCoro::Task<VideoTaskResult> postTask(QByteArray taskObject, QUuid taskUUID, CancellationToken cancellation = {});

    // The task objects, as JSON text.
    static QByteArray videoInferenceTask(const VideoShot &shot, const QUuid &taskUUID);
    static QByteArray getResponseTask(const QUuid &taskUUID);
    // The request that carries a task to `apiOrigin`, with its key.
    static ProviderRequest taskRequest(const QUrl &apiOrigin, const QByteArray &taskObject, const QString &key);

    // What a reply with HTTP 200 says about the task: VideoError invalidResponse for a reply
    // outside the rules; its error entries are read by RunwareTaskWire::readTaskErrors (`key`
    // redacted from their messages), and a looked-up task that an entry ends, or whose item has
    // the "status" "error", is MediaRemoteTaskError failed with Runware's reason; a reply that
    // is not JSON fails with the JSON reader's error.
    static VideoTaskResult parseTaskResponse(QByteArrayView body, const QUuid &taskUUID,
                                             const QUrl &videoOrigin = runwareVideoOrigin(), Reply kind = Reply::lookUp,
                                             const QString &key = {});

    const Configuration &configuration() const { return *m_configuration; }

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
