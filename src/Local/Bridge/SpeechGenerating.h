#pragma once

#include <QCoro/QCoroTask>

#include "Cancellation.h"

#include <QByteArray>
#include <QStringList>

namespace tessary {

// What the speech view model asks of a speech backend.
class SpeechGenerating {
public:
    virtual ~SpeechGenerating() = default;

    // The voice names, sorted.
    virtual QCoro::Task<QStringList> availableVoices() = 0;
    // One short text as WAV audio. Cancelling `cancellation` abandons the clip, whose stop is
    // then confirmed before this returns.
    virtual QCoro::Task<QByteArray> generateSpeech(QString text, QString voice, double speed,
                                                   CancellationToken cancellation = {}) = 0;
    // Returns once every abandoned clip is confirmed stopped.
    virtual QCoro::Task<> stopSpeech() = 0;
};

} // namespace tessary
