#pragma once

#include "LocalSetupDownload.h"

#include <QList>
#include <QString>

#include <optional>

namespace tessary {

// What the local set-up page knows when it is drawn: the local services' health, the
// installation probes, and which runtimes this platform can install at all.
struct LocalSetupState {
    bool hasCheckedLocalServices = false;
    bool isWorking = false;
    bool bridgeRunning = false;
    bool ollamaRunning = false;
    qsizetype installedModels = 0;
    bool bridgeRuntimeIsInstalled = false;
    bool ollamaExecutableFound = false;
    bool imageRuntimeIsInstalled = false;
    bool speechRuntimeLooksValid = false;
    bool speechServerPackagesLookPresent = false;
    // The mflux image runtime and the mlx-audio speech runtime exist for Apple silicon only;
    // where they cannot be installed their rows say so, are never ready and offer nothing.
    bool imageRuntimeIsSupported = false;
    bool speechRuntimeIsSupported = false;
    // Local images come from an image server the user runs, which the bridge renders with:
    // the row shows whether it answers and checks it again on request.
    bool imagesComeFromServer = false;
    bool imageServerAnswers = false;
    // The speech runtime is the offline server over this computer's espeak-ng, whose voices
    // come with the package: nothing is downloaded for it, and its row says so.
    bool speechUsesSystemVoices = false;
};

// What a checklist button does when pressed.
enum class LocalSetupAction {
    none,
    startOllama,      // start the Ollama executable found
    getOllama,        // open Ollama's download page
    refreshBridge,    // check the services again
    startBridge,      // start the installed bridge at once
    review,           // open the confirmation of `download`
    checkImageServer, // ask the image server again; nothing is installed
};

// One row of the local set-up checklist.
struct LocalSetupRow {
    QString name;
    bool isReady = false;
    QString detail;
    std::optional<QString> buttonTitle;
    LocalSetupAction action = LocalSetupAction::none;
    std::optional<LocalSetupDownload> download;

    // "<name>, ready. <detail>" or "<name>, needs setup. <detail>".
    QString accessibilityLabel() const;
    // "<button title>, <name>".
    QString buttonAccessibilityLabel() const;

    friend bool operator==(const LocalSetupRow &, const LocalSetupRow &) = default;
};

namespace localSetupChecklist {

// The five rows, in order: Ollama, the bridge, the Granite model, images, speech.
QList<LocalSetupRow> rows(const LocalSetupState &state);
// The row buttons work only once the services were checked and while nothing runs.
inline bool buttonsEnabled(const LocalSetupState &state)
{
    return state.hasCheckedLocalServices && !state.isWorking;
}

// Local text chat works only with the bridge and Ollama running and a chat model in Ollama.
inline bool textChatIsReady(const LocalSetupState &state)
{
    return state.bridgeRunning && state.ollamaRunning && state.installedModels >= 1;
}

inline const QString notAvailableHere = QStringLiteral("Not available on this platform");

} // namespace localSetupChecklist

} // namespace tessary
