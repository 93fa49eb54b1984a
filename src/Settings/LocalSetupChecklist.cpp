#include "LocalSetupChecklist.h"

namespace tessary {

QString LocalSetupRow::accessibilityLabel() const
{
    return name + QStringLiteral(", ") + (isReady ? QStringLiteral("ready") : QStringLiteral("needs setup"))
           + QStringLiteral(". ") + detail;
}

QString LocalSetupRow::buttonAccessibilityLabel() const
{
    return buttonTitle.value_or(QString()) + QStringLiteral(", ") + name;
}

namespace localSetupChecklist {

namespace {

QString counted(qsizetype count, const char *noun)
{
    return QString::number(count) + u' ' + QString::fromLatin1(noun) + (count == 1 ? QString() : QStringLiteral("s"));
}

LocalSetupRow ollamaRow(const LocalSetupState &state)
{
    LocalSetupRow row{QStringLiteral("Ollama for text"), state.ollamaRunning, {}, {}, LocalSetupAction::none, {}};
    if (!state.hasCheckedLocalServices)
        row.detail = QStringLiteral("Checking…");
    else if (state.ollamaRunning && state.installedModels == 0)
        row.detail = QStringLiteral("Running; no installed models found");
    else if (state.ollamaRunning)
        row.detail =
            QStringLiteral("Running; ") + counted(state.installedModels, "installed model") + QStringLiteral(" found");
    else if (state.ollamaExecutableFound)
        row.detail = QStringLiteral("Installed but not running");
    else
        row.detail = QStringLiteral("Not installed");
    if (!state.ollamaRunning) {
        row.buttonTitle = state.ollamaExecutableFound ? QStringLiteral("Start") : QStringLiteral("Get Ollama…");
        row.action = state.ollamaExecutableFound ? LocalSetupAction::startOllama : LocalSetupAction::getOllama;
    }
    return row;
}

LocalSetupRow bridgeRow(const LocalSetupState &state)
{
    LocalSetupRow row{QStringLiteral("Local bridge"), state.bridgeRunning, {}, {}, LocalSetupAction::none, {}};
    if (state.bridgeRunning) {
        row.detail = QStringLiteral("Running privately at 127.0.0.1:5300");
        row.buttonTitle = QStringLiteral("Refresh");
        row.action = LocalSetupAction::refreshBridge;
    } else if (state.bridgeRuntimeIsInstalled) {
        row.detail = QStringLiteral("Installed; ready to start");
        row.buttonTitle = QStringLiteral("Start");
        row.action = LocalSetupAction::startBridge;
    } else {
        row.detail = QStringLiteral("App-managed; no source folder or Terminal needed");
        row.buttonTitle = QStringLiteral("Install");
        row.action = LocalSetupAction::review;
        row.download = LocalSetupDownload::bridgeRuntime;
    }
    return row;
}

LocalSetupRow textModelRow(const LocalSetupState &state)
{
    const qsizetype n = state.installedModels;
    LocalSetupRow row{QStringLiteral("Granite 3.3 2B chat model"), n >= 1, {}, {}, LocalSetupAction::none, {}};
    if (n >= 1) {
        row.detail = QStringLiteral("Using ") + counted(n, "model") + QStringLiteral(" already on disk");
    } else {
        row.detail = QStringLiteral("About 1.5 GB \u00B7 Apache 2.0 \u00B7 saved in your Ollama model folder");
        // Ollama does the download, so it is offered only while Ollama runs.
        if (state.ollamaRunning) {
            row.buttonTitle = QStringLiteral("Review Download…");
            row.action = LocalSetupAction::review;
            row.download = LocalSetupDownload::text;
        }
    }
    return row;
}

LocalSetupRow imageRow(const LocalSetupState &state)
{
    LocalSetupRow row{QStringLiteral("Local images"), false, {}, {}, LocalSetupAction::none, {}};
    if (state.imagesComeFromServer) {
        row.isReady = state.imageServerAnswers;
        if (row.isReady) {
            row.detail = QStringLiteral("Your image server answers; it keeps its own models");
        } else {
            row.detail = QStringLiteral("Optional: start an image server that offers the Stable Diffusion web API, "
                                        "then check again");
            row.buttonTitle = QStringLiteral("Check Again");
            row.action = LocalSetupAction::checkImageServer;
        }
        return row;
    }
    if (!state.imageRuntimeIsSupported) {
        // The managed image runtime is built for Apple silicon.
        row.detail = notAvailableHere;
        return row;
    }
    row.isReady = state.imageRuntimeIsInstalled;
    row.action = LocalSetupAction::review;
    if (state.imageRuntimeIsInstalled) {
        row.detail = QStringLiteral("Runtime installed. FLUX.2 Klein is a separate 4.6 GB download.");
        row.buttonTitle = QStringLiteral("Review Model…");
        row.download = LocalSetupDownload::image;
    } else {
        row.detail = QStringLiteral("Optional Apple-silicon runtime; installed in app storage");
        row.buttonTitle = QStringLiteral("Install Runtime");
        row.download = LocalSetupDownload::imageRuntime;
    }
    return row;
}

LocalSetupRow speechRow(const LocalSetupState &state)
{
    const bool valid = state.speechRuntimeLooksValid;
    const bool needsRepair = valid && !state.speechServerPackagesLookPresent;
    const bool system = state.speechUsesSystemVoices;
    LocalSetupRow row{system ? QStringLiteral("Speech with espeak-ng") : QStringLiteral("Speech with mlx-audio"),
                      false,
                      {},
                      {},
                      LocalSetupAction::none,
                      {}};
    if (!state.speechRuntimeIsSupported) {
        row.detail = notAvailableHere;
        return row;
    }
    row.isReady = valid && !needsRepair;
    if (needsRepair) {
        row.detail = QStringLiteral("Runtime is installed, and its speech server is missing. Repair leaves speech "
                                    "models where they are.");
        row.buttonTitle = QStringLiteral("Repair Runtime");
        row.action = LocalSetupAction::review;
        row.download = LocalSetupDownload::speechRepair;
    } else if (valid && system) {
        // The voices came with espeak-ng: there is no model to download.
        row.detail = QStringLiteral("Runtime installed. Its voices come with espeak-ng.");
    } else if (valid) {
        row.detail = QStringLiteral("Runtime installed. Kokoro is a separate 390 MB download.");
        row.buttonTitle = QStringLiteral("Review Model…");
        row.action = LocalSetupAction::review;
        row.download = LocalSetupDownload::speech;
    } else {
        row.detail = system ? QStringLiteral("Optional offline speech from this computer’s espeak-ng")
                            : QStringLiteral("Optional Apple-silicon speech runtime");
        row.buttonTitle = QStringLiteral("Install Runtime");
        row.action = LocalSetupAction::review;
        row.download = LocalSetupDownload::speechRuntime;
    }
    return row;
}

} // namespace

QList<LocalSetupRow> rows(const LocalSetupState &state)
{
    return {ollamaRow(state), bridgeRow(state), textModelRow(state), imageRow(state), speechRow(state)};
}

} // namespace localSetupChecklist

} // namespace tessary
