#include "AudioDevices.h"

#include "AppModule.h"

#include <QLoggingCategory>

namespace tessary {

namespace {
Q_LOGGING_CATEGORY(audioLog, "tessary.audio")
} // namespace

QString AudioDevices::modulePath()
{
    return appmodule::path(reinterpret_cast<const void *>(&AudioDevices::modulePath),
                           QStringLiteral(TESSARY_AUDIO_MODULE_NAME), QStringLiteral(TESSARY_AUDIO_MODULE_PATH));
}

AudioDevices *AudioDevices::shared()
{
    // Loaded once, never unloaded.
    static AudioDevices *const devices = [] {
        void *entry = appmodule::entry(modulePath(), "tessaryAudioDevices", audioLog(), "Audio devices");
        return entry ? reinterpret_cast<AudioDevicesEntry *>(entry)() : nullptr;
    }();
    return devices;
}

} // namespace tessary
