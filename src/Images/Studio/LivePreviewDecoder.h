#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>

#include <cstdint>
#include <optional>

template <typename T>
class QFutureWatcher;

namespace tessary {

// Decodes the step previews of a render away from the interface thread. Only the newest
// request counts: one decode runs at a time, requests made meanwhile replace each other, and
// a result that an newer request overtook is dropped. The interface thread only receives the
// finished image, already fitted to the size it is shown at.
class LivePreviewDecoder final : public QObject {
    Q_OBJECT

public:
    explicit LivePreviewDecoder(QObject *parent = nullptr);
    ~LivePreviewDecoder() override;

    // `bound` in device pixels; an empty bound keeps the image's own size.
    void decode(QByteArray bytes, QSize bound);
    // Forgets every request; nothing more is delivered for them.
    void clear();
    bool isBusy() const { return m_running.has_value(); }

    // The work of one request: the first frame with its orientation applied, scaled down to fit
    // `bound`. Null unless the bytes are a PNG, JPEG or WebP image this build reads.
    static QImage decodeFitted(const QByteArray &bytes, QSize bound);

Q_SIGNALS:
    // The newest request's image; null when its bytes did not decode.
    void decoded(const QImage &image, std::uint64_t request);

private:
    struct Request {
        QByteArray bytes;
        QSize bound;
        std::uint64_t number = 0;
    };
    void start(Request request);
    void finished();

    QFutureWatcher<QImage> *m_watcher;
    std::uint64_t m_newest = 0;
    std::optional<std::uint64_t> m_running;
    std::optional<Request> m_pending;
};

} // namespace tessary
