// Thumbnails decoded away from the interface thread, kept within a budget.
#include "GalleryThumbnailCache.h"

#include "TessaryError.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cmath>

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

namespace {

QSize clampedBox(QSize box)
{
    return {std::clamp(box.width(), 1, GalleryThumbnailCache::maximumSide),
            std::clamp(box.height(), 1, GalleryThumbnailCache::maximumSide)};
}

// What the backing store takes as a plain copy: a format converted once here rather than at
// every paint on the interface thread.
QImage paintReady(QImage image)
{
    const QImage::Format format = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != format)
        image.convertTo(format);
    return image;
}

} // namespace

GalleryThumbnailCache::Lookup GalleryThumbnailCache::request(const GeneratedImage &image, QSize box, qreal pixelRatio)
{
    const Key key{image.id, clampedBox(box), int(std::lround(std::max(pixelRatio, 0.01) * 100))};
    if (const Entry *entry = m_cache.object(key))
        return entry->unavailable ? Lookup{State::unavailable, {}} : Lookup{State::ready, entry->image};
    // Nothing to decode at all: unavailable without a trip to the pool.
    if ((!image.data || image.data->isEmpty()) && !image.file && !image.url)
        return {State::unavailable, {}};
    if (m_pending.contains(key))
        return {State::loading, {}};
    // A view asks for one box at a time: the decode for the box it asked for before (a size
    // slider dragged on) is not wanted any more.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it.key().id != key.id) {
            ++it;
            continue;
        }
        it.value()->store(true);
        it = m_pending.erase(it);
    }
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    m_pending.insert(key, cancelled);
    const auto decodes = m_decodes;
    const qreal ratio = key.ratio / 100.0;
    m_pool.start([this, key, image, cancelled, decodes, ratio] {
        if (cancelled->load())
            return;
        decodes->fetch_add(1);
        QImage decoded = load(image, key.box);
        decoded.setDevicePixelRatio(ratio);
        // The cache outlives every job (its destructor waits for them).
        QMetaObject::invokeMethod(
            this, [this, key, decoded] { delivered(key, decoded); }, Qt::QueuedConnection);
    });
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

QImage GalleryThumbnailCache::decode(const QByteArray &bytes, QSize box)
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
    // The reader's size is before the orientation is applied: a quarter turn swaps the box.
    const QSize target = clampedBox(box);
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize fit = turned ? target.transposed() : target;
    if (size.width() > fit.width() || size.height() > fit.height())
        size.scale(fit, Qt::KeepAspectRatio);
    reader.setScaledSize(size.expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    return paintReady(std::move(image));
}

QImage GalleryThumbnailCache::load(const GeneratedImage &image, QSize box)
{
    if (image.data) {
        QImage decoded = decode(*image.data, box);
        if (!decoded.isNull())
            return decoded;
    } else if (image.file && image.file->size <= maximumFileBytes) {
        // The gallery's file, read here on the cache's own thread.
        try {
            return decode(image.file->read(), box);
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
    return decode(file.read(maximumFileBytes), box);
}

} // namespace tessary
