#pragma once

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "HostResolving.h"
#include "PinnedGatewayTransporting.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace tessary {

// The largest picture a story keeps, inclusive; the smallest is one byte.
inline constexpr qint64 maximumStoryIllustrationBytes = 26'214'400;

// The key that names a story's file and media folder: its id's UTF-8 bytes in Base64 with the
// URL-safe alphabet and no padding ("story-1" is "c3RvcnktMQ"). Never begins with a dot.
QString storyFileKey(const QString &id);

// How illustrations are downloaded. Plain http goes only to the local bridge the app uses
// (`bridgeOrigin`); https hosts are resolved by `resolver` and reached over `transport`
// at a vetted address.
struct IllustrationDownloadConfiguration {
    std::shared_ptr<const HostResolving> resolver;
    std::shared_ptr<PinnedGatewayTransporting> transport;
    std::optional<QUrl> bridgeOrigin;
    AsyncClock *clock = &SystemClock::shared();
    // No byte for this long fails the download; the whole download may take the other.
    std::chrono::milliseconds requestTimeout{30'000};
    std::chrono::milliseconds resourceTimeout{60'000};

    // The system resolver, the pinned TLS transport and the default bridge address.
    static IllustrationDownloadConfiguration system();
};

struct DownloadedIllustration {
    QByteArray data;
    // The type the response declared, without parameters; absent when it declared none.
    std::optional<QString> mimeType;
};

// Whether a picture may be downloaded from `url`: https to a public host without user
// information, or plain http to the bridge at `bridgeOrigin` (a loopback address).
bool isAllowedIllustrationURL(const QUrl &url, const std::optional<QUrl> &bridgeOrigin);

// The bytes at `url`: a 2xx answer from the URL itself (plain http follows no redirect,
// https only within its origin), at most maximumStoryIllustrationBytes. Fails with
// StoryMediaError::downloadFailed, or imageTooLarge for a longer body.
QCoro::Task<DownloadedIllustration> downloadIllustration(QUrl url, IllustrationDownloadConfiguration configuration);

// A finished render of the local bridge: http://<loopback>[:port]/out/gen_<job>[.ext].
struct BridgeRenderReference {
    QString jobID;
    QUrl baseURL;
};
std::optional<BridgeRenderReference> bridgeRenderReference(const QUrl &url);

} // namespace tessary
