#include "AudioDevices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>

#include <dlfcn.h>

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(audioLog, "tessary.audio")

AudioDevices *load()
{
    QLibrary module(AudioDevices::modulePath());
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

QString AudioDevices::modulePath()
{
    QStringList folders;
    // The object this code was linked into: the app module, as it was opened.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&AudioDevices::modulePath), &info) != 0 && info.dli_fname)
        folders.append(QDir::cleanPath(QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath()));
    folders.append(QCoreApplication::applicationDirPath());
    for (const QString &folder : std::as_const(folders)) {
        const QString path = QDir(folder).filePath(QStringLiteral(TESSARY_AUDIO_MODULE_NAME));
        if (QFileInfo::exists(path))
            return path;
    }
    return QStringLiteral(TESSARY_AUDIO_MODULE_PATH);
}

AudioDevices *AudioDevices::shared()
{
    // Loaded once, never unloaded.
    static AudioDevices *const devices = load();
    return devices;
}

} // namespace tessary
