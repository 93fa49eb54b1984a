#pragma once

#include <QCoro/QCoroTask>

#include "Cancellation.h"
#include "VideoShot.h"

#include <QUrl>
#include <QUuid>

#include <optional>

namespace tessary {

// What the video service said about one task.
struct VideoTaskResult {
    enum class Case { processing, complete };

    Case state = Case::processing;
    // While processing: 0 to 100 when the service gave it.
    std::optional<int> progress;
    // Once complete: where the clip can be fetched, and the charge reported (finite, >= 0).
    QUrl url;
    std::optional<double> cost;

    static VideoTaskResult processing(std::optional<int> progress = std::nullopt)
    {
        return {Case::processing, progress, {}, std::nullopt};
    }
    static VideoTaskResult complete(QUrl url, std::optional<double> cost)
    {
        return {Case::complete, std::nullopt, std::move(url), cost};
    }

    friend bool operator==(const VideoTaskResult &, const VideoTaskResult &) = default;
};

// The image-to-video service as the video workspace uses it. The caller picks the task id,
// submits once, polls that id until the task is complete and downloads its clip.
class VideoGenerating {
public:
    virtual ~VideoGenerating() = default;
    virtual QCoro::Task<VideoTaskResult> submit(VideoShot shot, QUuid taskUUID,
                                                CancellationToken cancellation = {}) = 0;
    virtual QCoro::Task<VideoTaskResult> poll(QUuid taskUUID, CancellationToken cancellation = {}) = 0;
    virtual QCoro::Task<QByteArray> download(QUrl url, CancellationToken cancellation = {}) = 0;
};

} // namespace tessary
