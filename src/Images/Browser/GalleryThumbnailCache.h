#pragma once

#include "GeneratedImage.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QSize>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QUuid>

#include <atomic>
#include <memory>

namespace tessary {

// Thumbnails of gallery images, read, decoded and fitted to the box they are shown in on a pool
// of their own, and kept within a byte budget (least recently used first out), so a gallery of
// thousands of images never reads, decodes or scales on the interface thread and never holds
// every image decoded. A thumbnail comes in a format that paints as a plain copy. Views ask
// for what they show; a decode queued for an image no longer shown, or for a box the image no
// longer asks for, is dropped before it starts.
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
    // A few screens of thumbnails at the sizes a grid shows; a shown thumbnail stays with its
    // view when the cache lets it go.
    static constexpr qint64 defaultByteBudget = 32 * 1024 * 1024;

    explicit GalleryThumbnailCache(qint64 byteBudget = defaultByteBudget, QObject *parent = nullptr);
    ~GalleryThumbnailCache() override;

    // The image fitted into `box` device pixels (aspect kept, never enlarged) at `pixelRatio`:
    // at once when cached, else loading (a decode is queued, `thumbnailReady` follows) or
    // unavailable (neither the bytes nor the file decode). A queued decode of the same image
    // for another box is dropped.
    Lookup request(const GeneratedImage &image, QSize box, qreal pixelRatio = 1);
    // Queued decodes of every other image are dropped.
    void keepOnly(const QSet<QUuid> &shown);
    void setMaximumThreads(int threads);

    qint64 cachedBytes() const { return m_cache.totalCost(); }
    qsizetype pendingCount() const { return m_pending.size(); }
    // Decodes that ran, for tests and the benchmark.
    int decodeCount() const { return m_decodes->load(); }
    bool waitForIdle(int milliseconds);

    // The bytes decoded to fit `box` (orientation applied, aspect kept, never enlarged), in a
    // format that paints as a copy; null when they are not an image or too large. Thread-safe.
    static QImage decode(const QByteArray &bytes, QSize box);
    // The bytes first, else the stored file's, else a local file's; null when none decodes.
    static QImage load(const GeneratedImage &image, QSize box);

Q_SIGNALS:
    void thumbnailReady(const QUuid &id);

private:
    struct Key {
        QUuid id;
        QSize box;
        // Hundredths, so that the key compares exactly.
        int ratio = 100;
        friend bool operator==(const Key &, const Key &) = default;
        friend size_t qHash(const Key &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.id, key.box.width(), key.box.height(), key.ratio);
        }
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
