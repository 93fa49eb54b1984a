#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tessary {

// Where the managed local runtime lives. Every path is below the application folder's
// "Runtimes" folder; nothing here checks that it exists, and nothing is cached, so the
// answers follow installs and removals at once.

QUrl bridgePythonURL();              // Runtimes/environments/bridge/bin/python
QUrl bridgeProgramURL();             // Runtimes/environments/bridge/bin/tessary-bridge
QUrl imageEnvironmentBinDirectory(); // Runtimes/environments/image/bin
QUrl flux3RuntimeBinDirectory();     // Runtimes/environments/image-flux3/bin
QUrl speechPythonURL();              // Runtimes/environments/speech/bin/python

// The folders searched for the application's resources (helper programs and scripts), in
// order: "resources" beside the executable (a build tree or an unpacked bundle), then the app's
// library folder of the prefix the executable is installed under ("<prefix>/bin/tessary" and
// "<prefix>/lib/tessary", the modules' folder).
QStringList applicationResourceFolders(const QString &executableDirectory);
QStringList applicationResourceFolders(); // of the running executable

// The resources the local runtime needs; none when no resource folder holds the file.
std::optional<QUrl> resourceBootstrapScript(const QStringList &folders = applicationResourceFolders());
// The folder that holds the bootstrap script.
std::optional<QUrl> resourceRuntimeSupportDirectory(const QStringList &folders = applicationResourceFolders());
std::optional<QUrl> resourceBridgeServerScript(const QStringList &folders = applicationResourceFolders());
std::optional<QUrl> resourceSpeechServerScript(const QStringList &folders = applicationResourceFolders());
// The local bridge program built with the application ("tessary-bridge"); none unless executable.
std::optional<QUrl> resourceBridgeProgram(const QStringList &folders = applicationResourceFolders());

// The bin folder that holds the image generators: `override` (or the managed image
// environment) when it has the first-choice generator, else an older stack layout's
// "image/venv/bin" when that has either generator, else `override` or the managed folder.
QUrl imageRuntimeBinDirectory(const QUrl &stackRoot, const std::optional<QUrl> &override = std::nullopt);
bool imageRuntimeIsInstalled(const QUrl &stackRoot, const std::optional<QUrl> &override = std::nullopt);
// Both "python" and "mflux-generate-flux3" are executable in `override` or the managed folder.
bool flux3ImageRuntimeIsInstalled(const std::optional<QUrl> &override = std::nullopt);

// The places an Ollama installation puts its executable on Linux, in lookup order.
QStringList ollamaExecutableCandidates(const QString &homeDirectory);
// The first executable of `candidates`; none when none is.
std::optional<QUrl> locateOllamaExecutable(const QStringList &candidates);
std::optional<QUrl> locateOllamaExecutable(); // the standard places

// Whether the speech environment (`environmentRoot`, else the managed one) holds every
// package its server imports, in some "lib/python3.*/site-packages" folder.
bool checkSpeechServerPackages(const std::optional<QUrl> &environmentRoot = std::nullopt);

// Creates the folder with its parents (an existing folder is fine) and marks it as a cache
// that backups leave out, with a "CACHEDIR.TAG" file. Throws FileSystemError.
void createBackupExcludedDirectory(const QUrl &url);

// The two fixed pages the interface links to.
const QUrl &ollamaDownloadPage();
const QUrl &flux3ModelPage();

// True when an executable regular file (a link to one counts) is at `path`.
bool isExecutableFile(const QString &path);

} // namespace tessary
