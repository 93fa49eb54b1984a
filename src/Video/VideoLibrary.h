#pragma once

#include "MediaJobState.h"
#include "RunwareVideoRules.h"
#include "Timestamp.h"
#include "VideoShot.h"

#include <QList>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace tessary {

class PropertyList;

// A submitted Runware task whose clip has not been received.
struct PendingVideo {
    // The task id; also its scheduler place and, later, its clip's id.
    QUuid id;
    VideoShot shot;
    std::optional<QUrl> resultURL;
    std::optional<double> cost;
    std::optional<MediaJobState> state;
    std::optional<bool> trackingAbandoned;

    // "id" and "shot" always; the others only when present.
    PropertyList toPropertyList() const;
    static PendingVideo fromPropertyList(const PropertyList &dictionary);

    friend bool operator==(const PendingVideo &, const PendingVideo &) = default;
};

// A finished clip.
struct VideoClip {
    QUuid id;
    VideoShot shot;
    QByteArray data; // the MP4 file
    std::optional<double> cost;
    Timestamp createdAt;
    // Where the library store keeps the clip's file, once it has read the clip back; takes
    // no part in equality and is never encoded.
    std::optional<QUrl> storageURL;
    // That file with the size the store found, when the store left the bytes there: `data` is
    // then empty until a poster, the player or an export reads them. Never encoded.
    std::optional<StoredFile> dataFile;

    // The MP4's size, wherever its bytes are.
    qint64 byteCount() const { return dataFile && data.isEmpty() ? dataFile->size : data.size(); }

    PropertyList toPropertyList() const;
    static VideoClip fromPropertyList(const PropertyList &dictionary);

    friend bool operator==(const VideoClip &a, const VideoClip &b)
    {
        return a.id == b.id && a.shot == b.shot && a.data == b.data && a.dataFile == b.dataFile && a.cost == b.cost
               && a.createdAt == b.createdAt;
    }
};

// Everything the video workspace keeps between runs.
struct VideoLibrary {
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    QList<VideoShot> shots;
    QList<PendingVideo> pending;
    QList<VideoClip> clips; // newest first

    // The gate of every save and load. VideoError storageLimit for another version or a
    // repeated id (within each list, or between pending tasks and clips); the shot's own
    // error for a shot that breaks its rules; damagedLibrary for a result URL outside the
    // clip rule, a cost that is negative or not finite, or clip bytes that are no MP4 file.
    void validate(const QUrl &videoOrigin = runwareVideoOrigin()) const;

    // The keyed form: all four keys required.
    PropertyList toPropertyList() const;
    static VideoLibrary fromPropertyList(const PropertyList &dictionary);

    friend bool operator==(const VideoLibrary &, const VideoLibrary &) = default;
};

} // namespace tessary
