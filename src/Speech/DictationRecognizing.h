#pragma once

#include <QCoro/QCoroTask>

#include <QString>
#include <QStringList>

#include <functional>

namespace tessary {

// The recognition engine behind a dictation session. Every call is made on the main thread;
// the callbacks come later, each as a queued job of its own on the main thread, never inside
// start, finish or stop.
class DictationRecognizing {
public:
    // The whole transcript so far, and whether it is final.
    using ResultHandler = std::function<void(const QString &text, bool isFinal)>;
    // A recognition error, or the audio device changed or went away.
    using FailureHandler = std::function<void()>;

    virtual ~DictationRecognizing() = default;

    // True when recognition and the microphone may be used.
    virtual QCoro::Task<bool> authorize() = 0;
    // A recognizer for the locale exists here and works on this computer.
    virtual bool supportsOnDeviceRecognition(const QString &locale) const = 0;
    // The locale identifiers recognition is installed for.
    virtual QStringList supportedLocales() const = 0;
    // Begins capturing and recognizing, or throws with everything it set up taken down.
    virtual void start(const QString &locale, ResultHandler onResult, FailureHandler onFailure) = 0;
    // Stops the audio and lets recognition end with its final transcript.
    virtual void finish() = 0;
    // Ends everything at once, without a final transcript.
    virtual void stop() = 0;
    // The audio comes from a recorded file, not the microphone.
    virtual bool readsRecordedFile() const { return false; }

protected:
    DictationRecognizing() = default;
};

} // namespace tessary
