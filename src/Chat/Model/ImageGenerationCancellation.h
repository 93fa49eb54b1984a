#pragma once

#include <QHash>
#include <QUuid>

#include <functional>
#include <mutex>

namespace tessary {

// A cancellation token that travels inside an image request and that the requester fires.
// Shared by reference and compared by identity. It may be fired from any thread; its handlers
// run on the firing thread, once each, after the lock is released.
class ImageGenerationCancellation {
public:
    using Handler = std::function<void()>;

    ImageGenerationCancellation() = default;
    ImageGenerationCancellation(const ImageGenerationCancellation &) = delete;
    ImageGenerationCancellation &operator=(const ImageGenerationCancellation &) = delete;

    // Fires the token: the stored handlers run once each; a second call does nothing.
    void cancel();
    // Stores `handler` under `id` and answers true while the token has not fired. Once it has,
    // nothing is stored, the handler runs at once (outside the lock) and the answer is false.
    bool addHandler(const QUuid &id, Handler handler);
    void removeHandler(const QUuid &id);
    bool isCancelled() const;

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    QHash<QUuid, Handler> m_handlers;
};

} // namespace tessary
