/*
 * Works out where the runtimes, helper scripts and outside programs of the local stack lie, and
 * prepares folders that backups should skip. The fixed locations are plain paths below the
 * application's folder and say nothing about whether a file exists. The search functions walk a
 * list of candidates in order and return the first that passes a check on disk, or nothing.
 * Results are not cached, so a runtime installed later is found by the next call. Only
 * createBackupExcludedDirectory writes to the disk.
 */
#include "RuntimeLocations.h"

#include "ApplicationSupportDirectory.h"
#include "DirectoryCreation.h"
#include "FileSystemError.h"
#include "LocalFileURL.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

const QString firstChoiceGenerator = QStringLiteral("mflux-generate-flux2");
const QString secondGenerator = QStringLiteral("mflux-generate-z-image-turbo");
const QString flux3Generator = QStringLiteral("mflux-generate-flux3");

// Names as they appear in site-packages, which is where checkSpeechServerPackages looks for them.
const QStringList speechServerPackages{QStringLiteral("fastapi"), QStringLiteral("uvicorn"),
                                       QStringLiteral("webrtcvad"), QStringLiteral("multipart"),
                                       QStringLiteral("en_core_web_sm")};

// Both compared with the start of an existing tag and written as the start of a new one, so a
// folder tagged here is recognised on the next call.
constexpr QByteArrayView cacheDirectoryTagSignature = "Signature: 8a477f597d28d172789f06886806bc55";

QUrl runtimesFolder()
{
    return appendingPath(applicationSupportDirectory(), QStringLiteral("Runtimes"));
}

// The order of `folders` is the priority: a file in an earlier folder hides one of the same name
// in a later folder.
std::optional<QUrl> resource(const QStringList &folders, const QString &fileName)
{
    for (const QString &folder : folders) {
        const QString path = folder + QLatin1Char('/') + fileName;
        if (QFileInfo(path).isFile())
            return standardizedFileURL(path);
    }
    return std::nullopt;
}

bool executableIn(const QUrl &folder, const QString &name)
{
    return isExecutableFile(folder.toLocalFile() + QLatin1Char('/') + name);
}

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

bool hasCacheDirectoryTag(const QString &path)
{
    // O_NOFOLLOW makes a link at this path fail to open. It then counts as no tag, and the caller
    // puts a real file in its place.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    char head[64] = {};
    const ssize_t read = ::read(fd, head, sizeof head);
    ::close(fd);
    // The length is tested first, so a shorter file is never compared past what was read. Whatever
    // follows the signature is ignored.
    return read >= cacheDirectoryTagSignature.size()
           && QByteArrayView(head, cacheDirectoryTagSignature.size()) == cacheDirectoryTagSignature;
}

} // namespace

QUrl bridgePythonURL()
{
    return appendingPath(runtimesFolder(), QStringLiteral("environments/bridge/bin/python"));
}

QUrl bridgeProgramURL()
{
    return appendingPath(runtimesFolder(), QStringLiteral("environments/bridge/bin/tessary-bridge"));
}

QUrl imageEnvironmentBinDirectory()
{
    return appendingPath(runtimesFolder(), QStringLiteral("environments/image/bin"));
}

QUrl flux3RuntimeBinDirectory()
{
    return appendingPath(runtimesFolder(), QStringLiteral("environments/image-flux3/bin"));
}

QUrl speechPythonURL()
{
    return appendingPath(runtimesFolder(), QStringLiteral("environments/speech/bin/python"));
}

// Looks beside the executable first, then in the installed helper folder, which is also taken
// relative to the executable. The macro must be a string literal, as it is joined to "/" at
// compile time.
QStringList applicationResourceFolders(const QString &executableDirectory)
{
    return {standardizedPath(executableDirectory + QStringLiteral("/resources")),
            standardizedPath(executableDirectory + QStringLiteral("/" TESSARY_INSTALLED_HELPER_FOLDER))};
}

// Needs a running QCoreApplication, from which the executable's folder comes.
QStringList applicationResourceFolders()
{
    return applicationResourceFolders(QCoreApplication::applicationDirPath());
}

std::optional<QUrl> resourceBootstrapScript(const QStringList &folders)
{
    return resource(folders, QStringLiteral("quenra-runtime-bootstrap.sh"));
}

// The folder that holds the bootstrap script, so it follows whichever candidate
// resourceBootstrapScript picked.
std::optional<QUrl> resourceRuntimeSupportDirectory(const QStringList &folders)
{
    const auto script = resourceBootstrapScript(folders);
    if (!script)
        return std::nullopt;
    return standardizedFileURL(QFileInfo(script->toLocalFile()).path());
}

std::optional<QUrl> resourceBridgeServerScript(const QStringList &folders)
{
    return resource(folders, QStringLiteral("server.py"));
}

std::optional<QUrl> resourceSpeechServerScript(const QStringList &folders)
{
    return resource(folders, QStringLiteral("quenra-speech-server.py"));
}

// Unlike the scripts, which only have to be files, the program must also be executable; one
// without that permission is passed over for the next folder.
std::optional<QUrl> resourceBridgeProgram(const QStringList &folders)
{
    for (const QString &folder : folders) {
        const QString path = folder + QStringLiteral("/tessary-bridge");
        if (isExecutableFile(path))
            return standardizedFileURL(path);
    }
    return std::nullopt;
}

// The older folder below `stackRoot` is used only when the base lacks the first-choice generator
// and the older one has either generator. With neither, the base is returned although nothing
// usable may be there, so a result is no proof of an installation.
QUrl imageRuntimeBinDirectory(const QUrl &stackRoot, const std::optional<QUrl> &override)
{
    const QUrl base = override ? standardizedFileURL(override->toLocalFile()) : imageEnvironmentBinDirectory();
    if (executableIn(base, firstChoiceGenerator))
        return base;
    const QUrl older = appendingPath(stackRoot, QStringLiteral("image/venv/bin"));
    if (executableIn(older, firstChoiceGenerator) || executableIn(older, secondGenerator))
        return older;
    return base;
}

// Repeats the choice of folder and then tests it, because imageRuntimeBinDirectory also answers
// when nothing is installed. Either generator is enough.
bool imageRuntimeIsInstalled(const QUrl &stackRoot, const std::optional<QUrl> &override)
{
    const QUrl folder = imageRuntimeBinDirectory(stackRoot, override);
    return executableIn(folder, firstChoiceGenerator) || executableIn(folder, secondGenerator);
}

// Needs both the interpreter and the generator in one folder, and has no older folder to fall back
// on.
bool flux3ImageRuntimeIsInstalled(const std::optional<QUrl> &override)
{
    const QUrl folder = override ? standardizedFileURL(override->toLocalFile()) : flux3RuntimeBinDirectory();
    return executableIn(folder, QStringLiteral("python")) && executableIn(folder, flux3Generator);
}

// System-wide places come before the user's own folder, so a system copy wins when both exist.
QStringList ollamaExecutableCandidates(const QString &homeDirectory)
{
    return {QStringLiteral("/usr/local/bin/ollama"), QStringLiteral("/usr/bin/ollama"),
            QStringLiteral("/snap/bin/ollama"), standardizedPath(homeDirectory + QStringLiteral("/.local/bin/ollama"))};
}

std::optional<QUrl> locateOllamaExecutable(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        if (isExecutableFile(candidate))
            return standardizedFileURL(candidate);
    }
    return std::nullopt;
}

std::optional<QUrl> locateOllamaExecutable()
{
    return locateOllamaExecutable(ollamaExecutableCandidates(QDir::homePath()));
}

// Looks for files only and starts no interpreter, so it shows that the packages are present, not
// that they can be imported.
bool checkSpeechServerPackages(const std::optional<QUrl> &environmentRoot)
{
    // The ".." parts are resolved as text: "speech/bin/python/../.." becomes "speech" even where
    // "python" is a link to an interpreter elsewhere.
    const QString root = environmentRoot ? standardizedPath(environmentRoot->toLocalFile())
                                         : standardizedPath(speechPythonURL().toLocalFile() + QStringLiteral("/../.."));
    const QDir lib(root + QStringLiteral("/lib"));
    // A missing "lib" folder gives an empty list, and the answer is then false.
    const QStringList versions =
        lib.entryList({QStringLiteral("python3.*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString &version : versions) {
        const QString packages = lib.filePath(version) + QStringLiteral("/site-packages/");
        // Starts afresh for each version: packages spread over two Python versions do not add up
        // to a complete set.
        bool complete = true;
        for (const QString &name : speechServerPackages) {
            // A package may be a folder or a single module file, so "multipart" or "multipart.py"
            // will do.
            if (!exists(packages + name) && !exists(packages + name + QStringLiteral(".py"))) {
                complete = false;
                break;
            }
        }
        if (complete)
            return true;
    }
    return false;
}

// Creates the folder, then marks it with a cache directory tag. If the tag cannot be written this
// throws, but the folder stays, and a later call tries the tag again.
void createBackupExcludedDirectory(const QUrl &url)
{
    const QString folder = standardizedPath(url.toLocalFile());
    createDirectoryWithIntermediates(folder);

    const QString tag = folder + QStringLiteral("/CACHEDIR.TAG");
    // With a tag already in place, repeated calls write nothing.
    if (hasCacheDirectoryTag(tag))
        return;
    // Written beside and renamed over, so a link in its place is replaced, never followed
    // (a save file would write through to the link's target).
    QByteArray temporary = QFile::encodeName(folder + QStringLiteral("/.CACHEDIR.TAG.XXXXXX"));
    // Replaces the X's within `temporary`, which from here on holds the real name for the rename
    // and the unlink. Being in the same folder, the file can be renamed without crossing file
    // systems.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw FileSystemError::fromErrno(QStringLiteral("write"), tag, errno);
    const QByteArray content = cacheDirectoryTagSignature.toByteArray()
                               + "\n# This file is a cache directory tag created by Tessary.\n"
                                 "# For information about cache directory tags, see https://bford.info/cachedir/\n";
    int error = 0;
    // mkostemp makes the file readable by its owner alone; the wider mode lets programs of other
    // users read the tag. A short write counts as a failure.
    if (::fchmod(fd, 0644) != 0 || ::write(fd, content.constData(), size_t(content.size())) != content.size())
        error = errno ? errno : EIO;
    // The descriptor is closed even after an error, and the first error is the one kept.
    if (::close(fd) != 0 && !error)
        error = errno;
    // Renamed only once the content is complete and closed, so a half-written tag never stands
    // under the final name.
    if (!error && ::rename(temporary.constData(), QFile::encodeName(tag).constData()) != 0)
        error = errno;
    if (!error)
        return;
    ::unlink(temporary.constData());
    // Reports the saved error, since unlink may have changed errno, and names the tag rather than
    // the temporary file.
    throw FileSystemError::fromErrno(QStringLiteral("write"), tag, error);
}

// The URL is built on the first call and lives until the program ends, so the reference may be
// kept.
const QUrl &ollamaDownloadPage()
{
    static const QUrl page(QStringLiteral("https://ollama.com/download/linux"));
    return page;
}

const QUrl &flux3ModelPage()
{
    static const QUrl page(QStringLiteral("https://huggingface.co/mflux-community/flux-3-image-klein-mflux-q4"));
    return page;
}

// The file test comes first because folders usually carry the execute bit too, where it means
// permission to enter. A link counts as what it points to.
bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

} // namespace tessary
