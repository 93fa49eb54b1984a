#include "LocalSetupDownload.h"

#include "fileByteCountText.h"

namespace tessary::localSetupDownload {

QString title(std::optional<LocalSetupDownload> download, bool systemSpeech)
{
    if (systemSpeech && download == LocalSetupDownload::speechRuntime)
        return QStringLiteral("Set up offline speech?");
    if (!download)
        return QStringLiteral("Confirm download");
    switch (*download) {
    case LocalSetupDownload::bridgeRuntime:
        return QStringLiteral("Install the local bridge?");
    case LocalSetupDownload::imageRuntime:
        return QStringLiteral("Install the mflux image runtime?");
    case LocalSetupDownload::speechRuntime:
        return QStringLiteral("Install the mlx-audio speech runtime?");
    case LocalSetupDownload::speechRepair:
        return QStringLiteral("Repair the speech runtime?");
    case LocalSetupDownload::text:
        return QStringLiteral("Download Granite 3.3 2B?");
    case LocalSetupDownload::image:
        return QStringLiteral("Download FLUX.2 Klein 4B?");
    case LocalSetupDownload::speech:
        return QStringLiteral("Download Kokoro speech?");
    }
    return {};
}

QString confirmTitle(LocalSetupDownload download)
{
    switch (download) {
    case LocalSetupDownload::bridgeRuntime:
    case LocalSetupDownload::imageRuntime:
    case LocalSetupDownload::speechRuntime:
        return QStringLiteral("Install Runtime");
    case LocalSetupDownload::speechRepair:
        return QStringLiteral("Repair Runtime");
    case LocalSetupDownload::text:
        return QStringLiteral("Download 1.5 GB");
    case LocalSetupDownload::image:
        return QStringLiteral("Download 4.6 GB");
    case LocalSetupDownload::speech:
        return QStringLiteral("Download 390 MB");
    }
    return {};
}

QString explanation(LocalSetupDownload download, bool systemSpeech)
{
    if (systemSpeech && download == LocalSetupDownload::speechRuntime)
        return QStringLiteral("Sets up the offline speech server from this computer’s python3 and espeak-ng packages "
                              "in Tessary’s application data folder; nothing is downloaded. A missing package is "
                              "named so you can install it.");
    if (systemSpeech && download == LocalSetupDownload::speechRepair)
        return QStringLiteral("Sets up the speech server again in the runtime already in Tessary’s application data "
                              "folder; nothing is downloaded. Voices stay where they are.");
    switch (download) {
    case LocalSetupDownload::bridgeRuntime:
        // This build ships the bridge program: installing it copies that file and fetches
        // nothing, so the text says so rather than naming downloads that never happen.
        return QStringLiteral("Installs the local bridge that ships with Tessary into Tessary’s application data "
                              "folder; nothing is downloaded. It listens only at 127.0.0.1:5300.");
    case LocalSetupDownload::imageRuntime:
        return QStringLiteral("Downloads managed Python 3.11.13 and mflux 0.18.0 from PyPI into Tessary’s "
                              "Application Support folder. Apple silicon required. Model weights are a separate "
                              "confirmation.");
    case LocalSetupDownload::speechRuntime:
        return QStringLiteral("Downloads managed Python 3.11.13, mlx-audio 0.4.4, its speech server, and Misaki "
                              "0.9.4 from PyPI into Tessary’s Application Support folder. Apple silicon required. "
                              "Kokoro is a separate confirmation.");
    case LocalSetupDownload::speechRepair:
        return QStringLiteral("Adds the pinned speech server to the mlx-audio runtime already in Application "
                              "Support. FastAPI, Uvicorn, and WebRTC VAD are what the server imports before it can "
                              "listen. Speech models stay where they are.");
    case LocalSetupDownload::text:
        return QStringLiteral("Ollama will download granite3.3:2b into your current Ollama model folder. Apache "
                              "2.0. Existing models are untouched.");
    case LocalSetupDownload::image:
        return QStringLiteral("The managed mflux runtime will download Runpod/FLUX.2-klein-4B-mflux-4bit into your "
                              "selected image-model folder. Apache 2.0.");
    case LocalSetupDownload::speech:
        return QStringLiteral("The managed mlx-audio runtime will download mlx-community/Kokoro-82M-bf16 into your "
                              "selected speech-model folder. Apache 2.0.");
    }
    return {};
}

std::optional<LocalRuntimeID> destinationRuntime(LocalSetupDownload download)
{
    switch (download) {
    case LocalSetupDownload::text:
        return LocalRuntimeID::ollama;
    case LocalSetupDownload::image:
        return LocalRuntimeID::imageDiffusers;
    case LocalSetupDownload::speech:
        return LocalRuntimeID::speech;
    case LocalSetupDownload::bridgeRuntime:
    case LocalSetupDownload::imageRuntime:
    case LocalSetupDownload::speechRuntime:
    case LocalSetupDownload::speechRepair:
        return std::nullopt;
    }
    return std::nullopt;
}

QString message(LocalSetupDownload download, const QString &destinationPath, std::optional<qint64> freeSpaceBytes,
                bool systemSpeech, const QLocale &locale)
{
    QString text = explanation(download, systemSpeech) + QStringLiteral("\n\nDestination: ") + destinationPath;
    // The runtimes folder never shows a free space, whatever the caller knows of it.
    if (freeSpaceBytes && destinationRuntime(download))
        text += QStringLiteral(" \u00B7 ") + fileByteCountText(*freeSpaceBytes, locale) + QStringLiteral(" available");
    return text;
}

} // namespace tessary::localSetupDownload
