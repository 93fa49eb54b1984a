/*
 * Translates in both directions between environment variables and model folders. On the way in,
 * readConfiguredAssignments picks a runtime's variables out of an environment, and
 * platformDefaultFolder gives the folder for when none applies. On the way out, processEnvironment
 * turns a finished StorageLocation into the variables for a child process, branching on the
 * runtime and on where the folder came from. hubCacheFolder reads such a map back to find the hub
 * cache, so its path rules have to match those of the setters here. The functions keep no state
 * between calls.
 */
#include "StorageProcessEnvironment.h"

#include "LocalFileURL.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace tessary {

namespace {

using Variable = StorageAssignmentVariable;

QString pathOf(const QUrl &url)
{
    return url.toLocalFile();
}

QString pathOf(const QUrl &url, const QString &component)
{
    return appendingPath(url, component).toLocalFile();
}

// Returns the first assignment for the variable, or nothing when the environment did not set it.
// Callers rely on that difference to decide whether a path is passed on, derived or left out.
std::optional<QUrl> configured(const StorageLocation &location, Variable variable)
{
    for (const StorageAssignment &assignment : location.configuredAssignments) {
        if (assignment.variable() == variable)
            return assignment.url();
    }
    return std::nullopt;
}

void set(QMap<QString, QString> &environment, Variable variable, const QString &path)
{
    environment.insert(rawValue(variable), path);
}

// HF_HOME = F and HF_HUB_CACHE = F/hub.
void setHuggingFaceHome(QMap<QString, QString> &environment, const QUrl &home)
{
    set(environment, Variable::hfHome, pathOf(home));
    set(environment, Variable::hfHubCache, pathOf(home, QStringLiteral("hub")));
}

// The configured HF_HOME and HF_HUB_CACHE as set, the cache derived when only the home is.
void setConfiguredHuggingFace(QMap<QString, QString> &environment, const StorageLocation &location)
{
    const auto home = configured(location, Variable::hfHome);
    const auto cache = configured(location, Variable::hfHubCache);
    if (home)
        set(environment, Variable::hfHome, pathOf(*home));
    // An explicit cache wins over one derived from the home. With only HF_HOME=/h the result gains
    // HF_HUB_CACHE=/h/hub; with only HF_HUB_CACHE=/c no HF_HOME is made up; with neither, nothing
    // is set.
    if (cache)
        set(environment, Variable::hfHubCache, pathOf(*cache));
    else if (home)
        set(environment, Variable::hfHubCache, pathOf(*home, QStringLiteral("hub")));
}

// Spreads one root over all five image variables. For /data/img, HF_HOME is /data/img/huggingface,
// HF_HUB_CACHE is /data/img/huggingface/hub, and the other two caches are /data/img/mflux and
// /data/img/diffusers.
void setImageRoot(QMap<QString, QString> &environment, const QUrl &root)
{
    set(environment, Variable::tessaryImageModels, pathOf(root));
    // A root that is already named huggingface serves as the home itself, which avoids a nested
    // huggingface/huggingface.
    setHuggingFaceHome(environment, huggingFaceFolder(root));
    set(environment, Variable::mfluxCacheDir, pathOf(root, QStringLiteral("mflux")));
    set(environment, Variable::diffusersCache, pathOf(root, QStringLiteral("diffusers")));
}

// Same layout as the image root, without the mflux and diffusers caches.
void setSpeechRoot(QMap<QString, QString> &environment, const QUrl &root)
{
    set(environment, Variable::tessarySpeechModels, pathOf(root));
    setHuggingFaceHome(environment, huggingFaceFolder(root));
}

QUrl folderFromValue(const QString &value)
{
    return standardizedFileURL(expandingTilde(value));
}

} // namespace

QList<StorageAssignmentVariable> storageVariables(LocalRuntimeID runtime)
{
    switch (runtime) {
    case LocalRuntimeID::ollama:
        return {Variable::ollamaModels};
    case LocalRuntimeID::huggingFaceMLX:
        return {Variable::hfHome, Variable::hfHubCache};
    case LocalRuntimeID::imageDiffusers:
        return {Variable::tessaryImageModels, Variable::hfHome, Variable::hfHubCache, Variable::mfluxCacheDir,
                Variable::diffusersCache};
    case LocalRuntimeID::speech:
        return {Variable::tessarySpeechModels, Variable::hfHome, Variable::hfHubCache};
    }
    return {};
}

QUrl platformDefaultFolder(LocalRuntimeID runtime, const QUrl &homeDirectory, const QMap<QString, QString> &environment)
{
    if (runtime == LocalRuntimeID::ollama)
        return appendingPath(homeDirectory, QStringLiteral(".ollama/models"));
    // The XDG rule: a relative value is invalid and ignored.
    const QString cache = environment.value(QStringLiteral("XDG_CACHE_HOME")).trimmed();
    // A value such as "cache/x" or "~/c" is not absolute and falls through to the home folder's
    // .cache, while /var/c gives /var/c/huggingface.
    if (!cache.isEmpty() && QDir::isAbsolutePath(cache))
        return appendingPath(folderFromValue(cache), QStringLiteral("huggingface"));
    return appendingPath(homeDirectory, QStringLiteral(".cache/huggingface"));
}

QUrl huggingFaceFolder(const QUrl &folder)
{
    if (QFileInfo(folder.toLocalFile()).fileName().compare(QLatin1String("huggingface"), Qt::CaseInsensitive) == 0)
        return folder;
    return appendingPath(folder, QStringLiteral("huggingface"));
}

QList<StorageAssignment> readConfiguredAssignments(LocalRuntimeID runtime, const QMap<QString, QString> &environment)
{
    QList<StorageAssignment> assignments;
    // Walking storageVariables rather than the map keeps precedence order; the map itself is
    // sorted by name.
    for (const Variable variable : storageVariables(runtime)) {
        const auto found = environment.constFind(rawValue(variable));
        if (found == environment.constEnd())
            continue;
        const QString value = found.value().trimmed();
        if (value.isEmpty())
            continue;
        // Trimming has to come before the tilde is expanded, or a value with a leading space would
        // hide its tilde.
        assignments.append(StorageAssignment::make(variable, expandingTilde(value)));
    }
    return assignments;
}

QMap<QString, QString> processEnvironment(const StorageLocation &location)
{
    QMap<QString, QString> environment;
    const QUrl &folder = location.url;
    const bool fromConfiguration = location.source == StorageLocationSource::runtimeConfiguration;
    const bool chosen = location.source == StorageLocationSource::appPreference;

    switch (location.runtime) {
    case LocalRuntimeID::ollama:
        // With no assignment listed, the location's own folder is used, so first() is not called
        // on an empty list.
        if (fromConfiguration && !location.configuredAssignments.isEmpty())
            set(environment, Variable::ollamaModels, pathOf(location.configuredAssignments.first().url()));
        else
            set(environment, Variable::ollamaModels, pathOf(folder));
        break;
    case LocalRuntimeID::huggingFaceMLX:
        if (fromConfiguration)
            setConfiguredHuggingFace(environment, location);
        else
            setHuggingFaceHome(environment, folder);
        break;
    case LocalRuntimeID::imageDiffusers:
        // A chosen folder is a root with subfolders for the caches, unlike the platform default
        // below, where the folder is itself the Hugging Face home.
        if (chosen) {
            setImageRoot(environment, folder);
        } else if (fromConfiguration) {
            // A configured image root decides all five variables, so separately configured cache
            // variables are replaced by folders under it.
            if (const auto root = configured(location, Variable::tessaryImageModels)) {
                setImageRoot(environment, *root);
            } else {
                // Without a root, each configured variable is passed on as it stands. The call
                // after the loop matters when HF_HOME is set alone: it adds the hub cache that the
                // loop cannot know of.
                for (const StorageAssignment &assignment : location.configuredAssignments)
                    set(environment, assignment.variable(), pathOf(assignment.url()));
                setConfiguredHuggingFace(environment, location);
            }
        } else {
            // Just the two Hugging Face variables are set here; the image root and the mflux and
            // diffusers caches stay unset.
            setHuggingFaceHome(environment, folder);
        }
        break;
    case LocalRuntimeID::speech:
        if (chosen) {
            setSpeechRoot(environment, folder);
        } else if (fromConfiguration) {
            if (const auto root = configured(location, Variable::tessarySpeechModels))
                setSpeechRoot(environment, *root);
            else
                setConfiguredHuggingFace(environment, location);
        } else {
            setHuggingFaceHome(environment, folder);
        }
        break;
    }
    return environment;
}

QUrl hubCacheFolder(const QMap<QString, QString> &environment, const QUrl &homeDirectory)
{
    const auto nonEmpty = [&](Variable variable) -> std::optional<QString> {
        const QString value = environment.value(rawValue(variable));
        if (value.isEmpty())
            return std::nullopt;
        return value;
    };
    // The image root is asked first because setImageRoot lets it override the cache variables.
    // Both build the path through huggingFaceFolder plus "hub", so /data/img gives
    // /data/img/huggingface/hub in either place.
    if (const auto root = nonEmpty(Variable::tessaryImageModels))
        return appendingPath(huggingFaceFolder(folderFromValue(*root)), QStringLiteral("hub"));
    // The explicit cache comes before HF_HOME, the same precedence that setConfiguredHuggingFace
    // applies. A speech root needs no case of its own, since setSpeechRoot also writes
    // HF_HUB_CACHE.
    if (const auto cache = nonEmpty(Variable::hfHubCache))
        return folderFromValue(*cache);
    if (const auto home = nonEmpty(Variable::hfHome))
        return appendingPath(folderFromValue(*home), QStringLiteral("hub"));
    return appendingPath(homeDirectory, QStringLiteral(".cache/huggingface/hub"));
}

} // namespace tessary
