#pragma once

#include <QCoro/QCoroTask>

#include "SpeechGenerating.h"
#include "SystemResourceSnapshot.h"

#include <QUrl>

#include <memory>

namespace tessary {

class ProviderTransport;
class SpeechPendingStops;
class TessaryAdmission;

// The speech client of the local bridge: voices, one short clip at a time under local
// admission ("speech generation", 1 GiB), and the stop of abandoned clips. A clip that fails
// or is abandoned after it was asked for keeps the admission lease until the bridge confirms
// that its worker stopped; until then every local task is refused as busy and the speech view
// offers Retry Stop.
class KelvoSpeechBackend final : public SpeechGenerating {
public:
    static const QString speechModel;
    static const QString admissionLabel;
    static constexpr quint64 memoryEstimate = quint64(1) << 30;
    static constexpr int maximumTextScalars = 2'000;

    struct Configuration {
        QUrl baseURL = QUrl(QStringLiteral("http://127.0.0.1:5300"));
        std::shared_ptr<ProviderTransport> transport;
        SystemResourceSource resources;
        std::shared_ptr<TessaryAdmission> admission;
        std::shared_ptr<SpeechPendingStops> pendingStops;
    };

    explicit KelvoSpeechBackend(Configuration configuration);

    QCoro::Task<QStringList> availableVoices() override;
    QCoro::Task<QByteArray> generateSpeech(QString text, QString voice, double speed,
                                           CancellationToken cancellation = {}) override;
    QCoro::Task<> stopSpeech() override;

    // Whether a text, voice and speed may be sent at all.
    static bool acceptsInput(const QString &text, const QString &voice, double speed);

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
