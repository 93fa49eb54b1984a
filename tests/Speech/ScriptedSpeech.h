#pragma once

#include "Cancellation.h"
#include "SpeechError.h"
#include "SpeechGenerating.h"
#include "SpeechTestSupport.h"

#include <QCoro/QCoroSignal>

#include <QObject>
#include <QTimer>

#include <optional>

namespace tessary::test {

// A speech backend the test scripts: clips that wait until the test lets them go, failures,
// stops that are or are not confirmed, and voice lists.
class ScriptedSpeech final : public QObject, public SpeechGenerating {
    Q_OBJECT

public:
    QStringList texts;
    bool hold = false;
    // The audio of every clip.
    QByteArray clip = wav(QByteArray(200, '\1'));
    std::optional<SpeechError::Case> failure;
    // What a cancelled clip does: confirm its stop (CancelledError) or not (stopUnconfirmed).
    bool stopConfirms = true;
    // A clip that ignores cancellation and returns its audio anyway.
    bool ignoresCancellation = false;
    bool retryConfirms = true;
    int retries = 0;
    std::optional<QStringList> voiceList;
    int voiceRequests = 0;

    void proceed() { Q_EMIT proceeded(); }

    QCoro::Task<QStringList> availableVoices() override
    {
        ++voiceRequests;
        if (!voiceList)
            throw SpeechError(SpeechError::Case::unavailable);
        co_return QStringList(*voiceList);
    }

    QCoro::Task<QByteArray> generateSpeech(QString text, QString, double, CancellationToken cancellation) override
    {
        texts.append(text);
        if (hold) {
            const CancellationRegistration registration =
                cancellation.onCancel([this] { QTimer::singleShot(0, this, [this] { Q_EMIT proceeded(); }); });
            co_await qCoro(this, &ScriptedSpeech::proceeded);
        }
        if (cancellation.isCancelled() && !ignoresCancellation) {
            if (!stopConfirms)
                throw SpeechError(SpeechError::Case::stopUnconfirmed);
            throw CancelledError();
        }
        if (failure)
            throw SpeechError(*failure);
        co_return QByteArray(clip); // a copy: the task moves from what it returns
    }

    QCoro::Task<> stopSpeech() override
    {
        ++retries;
        if (!retryConfirms)
            throw SpeechError(SpeechError::Case::stopUnconfirmed);
        co_return;
    }

Q_SIGNALS:
    void proceeded();
};

} // namespace tessary::test
