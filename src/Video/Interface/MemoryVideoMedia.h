#pragma once

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "Cancellation.h"

#include <QByteArray>

#include <chrono>

namespace tessary {

class VideoThumbnailSlots;

// Makes Qt Multimedia decode through FFmpeg unless the environment chose a backend; call before
// the first media object of the process is made.
void useFFmpegMediaBackend();

// The longest a poster extraction may take before it counts as failed: a broken file may
// never give a frame, and the slot it holds must come back.
inline constexpr std::chrono::seconds posterGuardTimeout{10};
inline constexpr int posterMaximumWidth = 480;
inline constexpr int posterMaximumHeight = 320;

// The frame at half the clip's duration, within 480 by 320, as a metadata-free PNG. The clip
// is read from memory (never written to a file) and decoded through VideoMedia; the frame is
// converted and encoded on the thread pool. Holds one of `slots` for the whole extraction and
// always gives it back. Throws CancelledError when cancelled and VideoError invalidResponse for
// bytes that give no frame (no movie, no positive duration, the guard time-out on `clock`) or
// when clips cannot be decoded here at all.
QCoro::Task<QByteArray> videoPosterFrame(QByteArray clip, CancellationToken cancellation, VideoThumbnailSlots &slots,
                                         AsyncClock &clock);
QCoro::Task<QByteArray> videoPosterFrame(QByteArray clip, CancellationToken cancellation = {});

} // namespace tessary
