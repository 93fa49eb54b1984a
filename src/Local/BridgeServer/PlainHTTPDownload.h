#pragma once

#include "AsyncClock.h"
#include "Cancellation.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QUrl>

#include <chrono>

namespace tessary {

// A plain-http GET of a whole body from a server on this computer, watched by an injectable
// clock: it ends when no byte came for `requestTimeout` or the whole took `resourceTimeout`.
// Redirects are not followed (a redirect is no 2xx answer). Callers check the address first.
struct PlainHTTPDownloadLimits {
    qint64 maximumBytes = 0;
    AsyncClock *clock = &SystemClock::shared();
    std::chrono::milliseconds requestTimeout{30'000};
    std::chrono::milliseconds resourceTimeout{120'000};
};

struct PlainHTTPDownloadResult {
    QByteArray body;
    // The answer's Content-Type header as sent; empty when it had none.
    QByteArray contentType;
};

// Why a download brought no body: too large (declared or sent), or anything else (no answer,
// not 2xx, cut, silent too long).
class PlainHTTPDownloadError : public std::exception {
public:
    enum class Kind { failed, tooLarge };
    explicit PlainHTTPDownloadError(Kind kind)
        : m_kind(kind)
    {}
    Kind kind() const { return m_kind; }
    const char *what() const noexcept override
    {
        return m_kind == Kind::tooLarge ? "download too large" : "download failed";
    }

private:
    Kind m_kind;
};

// Throws PlainHTTPDownloadError, or CancelledError when `cancellation` fires first.
QCoro::Task<PlainHTTPDownloadResult> downloadPlainHTTP(QUrl url, PlainHTTPDownloadLimits limits,
                                                       CancellationToken cancellation = {});

} // namespace tessary
