#pragma once

#include "LocalRuntimeID.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace tessary {

// One download or installation of the local set-up, each confirmed on its own.
enum class LocalSetupDownload { bridgeRuntime, imageRuntime, speechRuntime, speechRepair, text, image, speech };

// What the confirmation of a local set-up download says. Pure texts; the onboarding sheet
// reads the destination folder and its free space when it builds the dialog.
namespace localSetupDownload {

// The dialog's title; "Confirm download" when nothing is pending.
QString title(std::optional<LocalSetupDownload> download, bool systemSpeech = false);
QString confirmTitle(LocalSetupDownload download);
// `systemSpeech`: the speech runtime is set up from this computer's espeak-ng and python3,
// so its texts name those instead of downloads.
QString explanation(LocalSetupDownload download, bool systemSpeech = false);
// The runtime whose model folder receives the download; none for the installations, which
// go to the application's "Runtimes" folder.
std::optional<LocalRuntimeID> destinationRuntime(LocalSetupDownload download);
// The explanation, a blank line, "Destination: <path>" and, when the free space is known,
// " · <size> available" with the size in decimal units ("12.3 GB").
QString message(LocalSetupDownload download, const QString &destinationPath, std::optional<qint64> freeSpaceBytes,
                bool systemSpeech = false, const QLocale &locale = QLocale());

// The Ollama model the text download pulls, and the image model the image download fetches.
inline const QString textModelID = QStringLiteral("granite3.3:2b");
inline const QString imageModelID = QStringLiteral("flux2-klein");
inline const QString imageProgressText = QStringLiteral("Downloading FLUX.2 Klein 4B (about 4.6 GB)…");
inline const QString imageCompletionText = QStringLiteral("FLUX.2 Klein is ready for local image generation");

} // namespace localSetupDownload

} // namespace tessary
