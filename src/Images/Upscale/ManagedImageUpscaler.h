#pragma once

#include "AsyncClock.h"
#include "ImageUpscaling.h"
#include "OwnedMLXConfiguration.h"
#include "OwnedMLXOperation.h"
#include "SystemResourceSnapshot.h"

#include <QByteArrayView>

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

class TessaryAdmission;

// Upscales one image through a short-lived owned worker (`tessary-worker`), under the local
// admission gate. The image is checked here (never decoded) and handed to the worker as it is
// stored; the worker's PNG is checked before it is returned. Stateless: every call owns its
// worker, its result and its admission lease.
class ManagedImageUpscaler final : public ImageUpscaling {
public:
    using ConfigurationAction = std::function<QCoro::Task<OwnedMLXConfiguration>()>;

    struct Configuration {
        // The worker's launch; called anew for every upscale, after admission.
        ConfigurationAction configuration;
        std::shared_ptr<TessaryAdmission> admission;
        SystemResourceSource resources = &SystemResourceSnapshot::current;
        AsyncClock *clock = &SystemClock::shared();
        OwnedMLXOperation::Seconds deadline = OwnedMLXOperation::standardDeadline;
    };

    static inline const QString admissionLabel = QStringLiteral("image upscaling");
    static constexpr qint64 largestImageBytes = 67'108'864;
    static constexpr int largestSourceSide = 2048;
    static constexpr qint64 largestSourcePixels = 1'048'576;
    static constexpr int largestResultSide = 8192;
    static constexpr qint64 largestResultPixels = 16'777'216;

    static QString sizeMessage();
    // A worker that ended without confirming its cleanup, whose end was confirmed afterwards.
    static QString workerEndedMessage();

    explicit ManagedImageUpscaler(Configuration configuration);

    QCoro::Task<UpscaledImage> upscale(QByteArray image, int scale, Progress progress,
                                       CancellationToken cancellation) override;
    QSize imagePixelSize(const QByteArray &image, int scale, bool validate) const override;

    // The oriented pixel size from the image's header. Throws InferenceError::invalidResponse
    // for bytes that are no single PNG, JPEG or WebP image with a size.
    static QSize orientedPixelSize(QByteArrayView image);
    // Throws InferenceError::server with sizeMessage() unless `size` may be upscaled `scale` times.
    static void validateSize(QSize size, int scale);
    // Throws InferenceError::invalidResponse for a result outside 8192 pixels a side or 16 megapixels.
    static void validateResultSize(QSize size);
    // The bytes the memory rule is asked about.
    static quint64 memoryEstimate(QSize size, int scale);

private:
    Configuration m_configuration;
};

} // namespace tessary
