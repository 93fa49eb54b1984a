#pragma once

#include "GeneratedImage.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QUuid>

#include <atomic>
#include <memory>

namespace tessary {

// Thumbnails of gallery images, decoded on a pool of their own and kept within a byte budget
// (least recently used first out), so a gallery of thousands of images never decodes on the
// interface thread and never holds every image decoded. Views ask for what they show; a
// decode queued for an image no longer shown is dropped before it starts.
class GalleryThumbnailCache final : public QObject {
    Q_OBJECT

public:
    enum class State { loading, ready, unavailable };
    struct Lookup {
        State state = State::loading;
        QImage image;
    };

    // The longest side decoded, in pixels; a source larger than this many pixels is refused.
    static constexpr int maximumSide = 4096;
    static constexpr qint64 maximumSourcePixels = 16'777'216;
    // A file named by an image's URL is read only up to this size.
    static constexpr qint64 maximumFileBytes = 64 * 1024 * 1024;

    explicit GalleryThumbnailCache(qint64 byteBudget = 128 * 1024 * 1024, QObject *parent = nullptr);
    ~GalleryThumbnailCache() override;

    // The image decoded to fit a square of `side` pixels: at once when cached, else loading
    // (a decode is queued, `thumbnailReady` follows) or unavailable (neither the bytes nor the
    // file decode).
    Lookup request(const GeneratedImage &image, int side);
    // Queued decodes of every other image are dropped.
    void keepOnly(const QSet<QUuid> &shown);
    void setMaximumThreads(int threads);

    qint64 cachedBytes() const { return m_cache.totalCost(); }
    qsizetype pendingCount() const { return m_pending.size(); }
    // Decodes that ran, for tests and the benchmark.
    int decodeCount() const { return m_decodes->load(); }
    bool waitForIdle(int milliseconds);

    // The bytes decoded to fit `side` (orientation applied); null when they are not an image
    // or too large. Thread-safe.
    static QImage decode(const QByteArray &bytes, int side);
    // The bytes first, else the stored file's, else a local file's; null when none decodes.
    static QImage load(const GeneratedImage &image, int side);
    // The side a request of `side` pixels is decoded at: steps of 64, so dragging a size slider
    // does not decode at every pixel.
    static int bucketSide(int side);

Q_SIGNALS:
    void thumbnailReady(const QUuid &id);

private:
    struct Key {
        QUuid id;
        int side = 0;
        friend bool operator==(const Key &, const Key &) = default;
        friend size_t qHash(const Key &key, size_t seed = 0) { return qHashMulti(seed, key.id, key.side); }
    };
    struct Entry {
        QImage image;
        bool unavailable = false;
    };
    void delivered(const Key &key, const QImage &image);

    QThreadPool m_pool;
    QCache<Key, Entry> m_cache;
    QHash<Key, std::shared_ptr<std::atomic_bool>> m_pending;
    std::shared_ptr<std::atomic_int> m_decodes = std::make_shared<std::atomic_int>(0);
};

} // namespace tessary
