#pragma once

#include "SpeechRuntimeStatus.h"

#include <QCoro/QCoroTask>

#include <QUrl>

namespace tessary {

class LocalRuntimeManaging;

// The speech page's view of the local runtime until the stack view model drives it: the
// bridge's health reply says whether the bridge answers and whether its speech (espeak-ng on
// Linux) is available. "Start Bridge" goes to the runtime manager when there is one.
class BridgeSpeechRuntime final : public SpeechRuntimeStatus {
    Q_OBJECT

public:
    explicit BridgeSpeechRuntime(QUrl bridgeURL, LocalRuntimeManaging *runtime = nullptr, QObject *parent = nullptr);

    bool bridgeIsUp() const override { return m_bridge; }
    bool speechIsUp() const override { return m_speech; }
    bool isWorking() const override { return m_working; }
    QString message() const override { return m_message; }
    void setUpLocalRuntime() override;
    void startSpeechServer() override;

    // Asks the bridge for its health; never throws.
    QCoro::Task<> refresh();

private:
    void update(bool bridge, bool speech, bool working, const QString &message);

    QUrl m_bridgeURL;
    LocalRuntimeManaging *m_runtime;
    bool m_bridge = false;
    bool m_speech = false;
    bool m_working = false;
    QString m_message = QStringLiteral("Ready");
    // Only the latest of overlapping health checks is applied.
    quint64 m_refreshes = 0;
};

} // namespace tessary
