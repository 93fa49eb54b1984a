// Thumbnails decoded away from the interface thread, kept within a budget.
#include "GalleryThumbnailCache.h"

#include "TessaryError.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

namespace tessary {

GalleryThumbnailCache::GalleryThumbnailCache(qint64 byteBudget, QObject *parent)
    : QObject(parent)
    , m_cache(std::max<qint64>(byteBudget, 1))
{
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
    m_pool.setObjectName(QStringLiteral("gallery-thumbnails"));
}

GalleryThumbnailCache::~GalleryThumbnailCache()
{
    for (const auto &cancelled : std::as_const(m_pending))
        cancelled->store(true);
    m_pool.clear();
    m_pool.waitForDone();
}

void GalleryThumbnailCache::setMaximumThreads(int threads)
{
    m_pool.setMaxThreadCount(std::max(threads, 1));
}

bool GalleryThumbnailCache::waitForIdle(int milliseconds)
{
    return m_pool.waitForDone(milliseconds);
}

int GalleryThumbnailCache::bucketSide(int side)
{
    const int clamped = std::clamp(side, 1, maximumSide);
    return std::min(((clamped + 63) / 64) * 64, maximumSide);
}

GalleryThumbnailCache::Lookup GalleryThumbnailCache::request(const GeneratedImage &image, int side)
{
    const Key key{image.id, bucketSide(side)};
    if (const Entry *entry = m_cache.object(key))
        return entry->unavailable ? Lookup{State::unavailable, {}} : Lookup{State::ready, entry->image};
    // Nothing to decode at all: unavailable without a trip to the pool.
    if ((!image.data || image.data->isEmpty()) && !image.file && !image.url)
        return {State::unavailable, {}};
    if (!m_pending.contains(key)) {
        auto cancelled = std::make_shared<std::atomic_bool>(false);
        m_pending.insert(key, cancelled);
        const auto decodes = m_decodes;
        m_pool.start([this, key, image, cancelled, decodes] {
            if (cancelled->load())
                return;
            decodes->fetch_add(1);
            const QImage decoded = load(image, key.side);
            // The cache outlives every job (its destructor waits for them).
            QMetaObject::invokeMethod(
                this, [this, key, decoded] { delivered(key, decoded); }, Qt::QueuedConnection);
        });
    }
    return {State::loading, {}};
}

void GalleryThumbnailCache::keepOnly(const QSet<QUuid> &shown)
{
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (shown.contains(it.key().id)) {
            ++it;
            continue;
        }
        it.value()->store(true);
        it = m_pending.erase(it);
    }
}

void GalleryThumbnailCache::delivered(const Key &key, const QImage &image)
{
    const auto pending = m_pending.constFind(key);
    // Dropped meanwhile: the next request decodes again.
    if (pending == m_pending.constEnd() || pending.value()->load())
        return;
    m_pending.erase(pending);
    auto *entry = new Entry{image, image.isNull()};
    m_cache.insert(key, entry, std::max<qint64>(image.sizeInBytes(), 64));
    Q_EMIT thumbnailReady(key.id);
}

QImage GalleryThumbnailCache::decode(const QByteArray &bytes, int side)
{
    if (bytes.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(int(maximumSourcePixels * 4 / (1024 * 1024)));
    QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > maximumSourcePixels)
        return {};
    const int target = std::clamp(side, 1, maximumSide);
    if (size.width() > target || size.height() > target)
        size.scale(target, target, Qt::KeepAspectRatio);
    reader.setScaledSize(size.expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    return image;
}

QImage GalleryThumbnailCache::load(const GeneratedImage &image, int side)
{
    if (image.data) {
        QImage decoded = decode(*image.data, side);
        if (!decoded.isNull())
            return decoded;
    } else if (image.file && image.file->size <= maximumFileBytes) {
        // The gallery's file, read here on the cache's own thread.
        try {
            return decode(image.file->read(), side);
        } catch (const TessaryError &) {
            return {};
        }
    }
    if (!image.url || !image.url->isLocalFile())
        return {};
    const QFileInfo info(image.url->toLocalFile());
    if (!info.isFile() || info.size() > maximumFileBytes)
        return {};
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return decode(file.read(maximumFileBytes), side);
}

} // namespace tessary
