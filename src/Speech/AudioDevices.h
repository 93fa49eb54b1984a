#pragma once

#include <QString>

#include "AudioPlaying.h"

// QAudioFormat is used as a value only: every member used here is inline, so the app does not
// link Qt Multimedia.
#include <QAudioFormat>
#include <QByteArray>

#include <functional>
#include <memory>

namespace tessary {

// Capture from the default input, opened by AudioDevices::openInput.
class AudioCapture {
public:
    virtual ~AudioCapture() = default;
    virtual QAudioFormat format() const = 0;
    // What has arrived since the last call.
    virtual QByteArray readAll() = 0;
};

// The audio devices through Qt Multimedia, in a module loaded at their first use: with the
// sound server's and codecs' libraries it brings, linking it slowed every start of the app.
class AudioDevices {
public:
    enum class InputError { none, noDevice, noFormat, cannotOpen };

    struct InputHandlers {
        std::function<void()> readyRead;
        // The device failed, or the audio inputs changed.
        std::function<void()> failed;
    };

    virtual bool hasDefaultInput() const = 0;
    virtual bool hasDefaultOutput() const = 0;

    // The default input in `preferred`, or in the device's own format when it does not support
    // that one. Null with `error` set when it cannot be opened. Handlers run on the calling
    // thread and never after the capture is destroyed.
    virtual std::unique_ptr<AudioCapture> openInput(const QAudioFormat &preferred, InputHandlers handlers,
                                                    InputError &error) = 0;

    // Null when there is no output device or it does not support `format`.
    virtual std::unique_ptr<AudioPlaying> openOutput(const QAudioFormat &format, const QByteArray &samples) = 0;

    // The module, loaded at the first call; null (and the reason logged) when it cannot be.
    static AudioDevices *shared();
    // Where the module is loaded from: beside the app module (installed, the library folder),
    // else beside the executable, else where the build put it.
    static QString modulePath();

protected:
    ~AudioDevices() = default;
};

// The module's one exported function.
using AudioDevicesEntry = AudioDevices *();

} // namespace tessary
