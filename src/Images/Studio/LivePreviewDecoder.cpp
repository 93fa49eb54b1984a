#include "LivePreviewDecoder.h"

#include "BackgroundWorkPool.h"
#include "ImageBytes.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

namespace tessary {

LivePreviewDecoder::LivePreviewDecoder(QObject *parent)
    : QObject(parent)
    , m_watcher(new QFutureWatcher<QImage>(this))
{
    connect(m_watcher, &QFutureWatcher<QImage>::finished, this, &LivePreviewDecoder::finished);
}

LivePreviewDecoder::~LivePreviewDecoder()
{
    // The decode owns copies of its inputs; waiting keeps the pool from outliving its watcher.
    m_watcher->waitForFinished();
}

void LivePreviewDecoder::decode(QByteArray bytes, QSize bound)
{
    Request request{std::move(bytes), bound, ++m_newest};
    if (m_running)
        m_pending = std::move(request);
    else
        start(std::move(request));
}

void LivePreviewDecoder::clear()
{
    ++m_newest;
    m_pending.reset();
}

void LivePreviewDecoder::start(Request request)
{
    m_running = request.number;
    QFuture<QImage> future =
        QtConcurrent::run(backgroundWorkPool(), &LivePreviewDecoder::decodeFitted, request.bytes, request.bound);
    m_watcher->setFuture(future);
}

void LivePreviewDecoder::finished()
{
    const std::uint64_t number = m_running.value_or(0);
    m_running.reset();
    const QImage image = m_watcher->future().result();
    if (m_pending) {
        Request next = std::move(*m_pending);
        m_pending.reset();
        start(std::move(next));
    }
    if (number == m_newest)
        Q_EMIT decoded(image, number);
}

QImage LivePreviewDecoder::decodeFitted(const QByteArray &bytes, QSize bound)
{
    // Renders are PNG, JPEG or WebP; no other reader of the toolkit sees these bytes.
    const std::optional<QString> type = imageMIMEType(bytes);
    if (!type)
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, type->mid(6).toLatin1());
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Orientation may swap the sides; the bound is applied to the stored frame both ways.
    if (size.isValid() && bound.isValid() && !bound.isEmpty()) {
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        const QSize shown = turned ? size.transposed() : size;
        if (shown.width() > bound.width() || shown.height() > bound.height()) {
            const QSize fitted = shown.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
            reader.setScaledSize(turned ? fitted.transposed() : fitted);
        }
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Painted as is on the interface thread, without a conversion there.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace tessary
