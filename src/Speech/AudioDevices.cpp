#include "AudioDevices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(audioLog, "tessary.audio")

AudioDevices *load()
{
    // Beside the executable when installed that way, else where the build put it.
    QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(TESSARY_AUDIO_MODULE_NAME));
    if (!QFileInfo::exists(path))
        path = QStringLiteral(TESSARY_AUDIO_MODULE_PATH);
    QLibrary module(path);
    if (!module.load()) {
        qCWarning(audioLog, "Audio devices are not available: %s", qUtf8Printable(module.errorString()));
        return nullptr;
    }
    const auto entry = reinterpret_cast<AudioDevicesEntry *>(module.resolve("tessaryAudioDevices"));
    if (!entry) {
        qCWarning(audioLog, "Audio devices are not available: %s", qUtf8Printable(module.errorString()));
        return nullptr;
    }
    return entry();
}

} // namespace

AudioDevices *AudioDevices::shared()
{
    // Loaded once, never unloaded.
    static AudioDevices *const devices = load();
    return devices;
}

} // namespace tessary
