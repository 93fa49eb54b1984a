// The stack view model's installs and downloads, its commands for Ollama, the speech server
// and resident models, and its model-folder checks.
#include "StackViewModel.h"

#include "ApplicationSupportDirectory.h"
#include "HuggingFaceHubImageModel.h"
#include "LocalFileURL.h"
#include "LocalModelStorageBookmarking.h"
#include "LocalModelStorageStore.h"
#include "ManagedProcessLaunching.h"
#include "RawValueEnum.h"
#include "RuntimeIdentifiers.h"
#include "RuntimeLocations.h"
#include "StackError.h"
#include "TessaryError.h"

#include <QFileInfo>

namespace tessary {

namespace {

// The image step's last line names the server that answered.
QString imageServerReadyMessage(const QString &said)
{
    const QStringList lines = said.split(u'\n', Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString trimmed = line->trimmed();
        if (trimmed.startsWith(u"Image server ready"))
            return trimmed;
    }
    return QStringLiteral("Image server ready");
}

constexpr qsizetype licenseBytesLimit = 80;

QString kindName(bool upscale)
{
    return upscale ? QStringLiteral("upscale") : QStringLiteral("text");
}

QString readySuffix()
{
    return QStringLiteral(" is ready for local image generation");
}

} // namespace

// Installs and downloads.

void StackViewModel::beginScriptOperation(const QString &startingMessage, ScriptOperation operation)
{
    beginOperation(startingMessage, true, [operation = std::move(operation)](std::shared_ptr<StackViewModel> self) {
        return self->runScriptOperation(operation);
    });
}

void StackViewModel::installLocalImageRuntime(std::optional<QString> family)
{
    if (family == u"flux3-klein") {
        installFlux3Runtime();
        return;
    }
    beginOperation(QStringLiteral("Checking the image server…"), true,
                   [](std::shared_ptr<StackViewModel> self) { return self->installLocalImageRuntimeBody(); });
}

QCoro::Task<> StackViewModel::installLocalImageRuntimeBody()
{
    // Local images come from an image server the user runs: the step asks that server for its
    // models and installs nothing, so its answer alone decides success. The script says where
    // it was reached, or why not and how to start one.
    std::optional<QString> failure;
    QString said;
    try {
        said = co_await runRuntimeScript(QStringLiteral("image"), LocalRuntimeID::imageDiffusers, {});
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    if (failure) {
        fail(*failure);
        setWorking(false);
        co_await refresh();
        co_return;
    }
    setMessage(imageServerReadyMessage(said));
    setWorking(false);
    co_await refresh();
    bumpLocalImageModelsRevision();
}

void StackViewModel::installFlux3Runtime()
{
    beginScriptOperation(QStringLiteral("Installing the separate FLUX 3 runtime…"),
                         {QStringLiteral("image-flux3"),
                          LocalRuntimeID::imageDiffusers,
                          {},
                          std::nullopt,
                          QStringLiteral("FLUX 3 runtime installed. Its model weights are a separate confirmed "
                                         "download.")});
}

void StackViewModel::installSpeechRuntime()
{
    beginScriptOperation(
        QStringLiteral("Installing the local speech runtime…"),
        {QStringLiteral("speech"), std::nullopt, {}, std::nullopt, QStringLiteral("Speech runtime installed")});
}

void StackViewModel::repairSpeechRuntime()
{
    beginScriptOperation(
        QStringLiteral("Repairing the local speech runtime…"),
        {QStringLiteral("speech"), std::nullopt, {}, std::nullopt, QStringLiteral("Speech runtime repaired")});
}

void StackViewModel::downloadSpeechModel()
{
    // Here the speech voices come with espeak-ng: the step checks that it speaks, and
    // downloads nothing.
    beginScriptOperation(QStringLiteral("Checking espeak-ng speech…"), {QStringLiteral("prefetch-speech"),
                                                                        LocalRuntimeID::speech,
                                                                        {},
                                                                        std::nullopt,
                                                                        QStringLiteral("espeak-ng speech is ready")});
}

void StackViewModel::installManagedRuntime(bool upscale)
{
    const QString kind = kindName(upscale);
    beginScriptOperation(
        QStringLiteral("Installing managed ") + kind + QStringLiteral(" runtime…"),
        {kind,
         std::nullopt,
         {},
         std::nullopt,
         QStringLiteral("Managed ") + kind + QStringLiteral(" runtime installed. Model files are unchanged.")});
}

void StackViewModel::prefetchManagedModel(bool upscale)
{
    beginScriptOperation(QStringLiteral("Downloading the pinned offline model…"),
                         {QStringLiteral("prefetch-") + kindName(upscale),
                          upscale ? LocalRuntimeID::imageDiffusers : LocalRuntimeID::huggingFaceMLX,
                          {},
                          std::nullopt,
                          QStringLiteral("Pinned model verified.")});
}

void StackViewModel::setActiveImageDownloadModelID(std::optional<QString> modelID)
{
    assign(m_activeImageDownloadModelID, std::move(modelID), &StackViewModel::activeImageDownloadModelIDChanged);
}

void StackViewModel::setImageDownloadFailure(std::optional<LocalImageDownloadFailure> failure)
{
    assign(m_imageDownloadFailure, std::move(failure), &StackViewModel::imageDownloadFailureChanged);
}

void StackViewModel::refuseImageDownload(const QString &downloadID, const QString &message)
{
    setActiveImageDownloadModelID(std::nullopt);
    setLastOperationFailed(true);
    setMessage(message);
    setImageDownloadFailure(LocalImageDownloadFailure{downloadID, message});
}

bool StackViewModel::imageDownloadPreflight(const QString &downloadID)
{
    QString refusal;
    if (const std::optional<QString> outdated = outdatedBridgeMessage()) {
        refusal = *outdated + QStringLiteral(" Nothing was downloaded.");
    } else if (const std::optional<BridgeImageStorageMismatch> mismatch = imageStorageMismatch()) {
        refusal = QStringLiteral("Image models are set to ") + mismatch->selectedHubCache.toLocalFile()
                  + QStringLiteral(", but the running bridge still reads ") + mismatch->bridgeHubCache.toLocalFile()
                  + QStringLiteral(". Restart the bridge in Settings › Local before downloading, so the weights land "
                                   "where image generation looks for them. Nothing was downloaded.");
    } else {
        return false;
    }
    refuseImageDownload(downloadID, refusal);
    return true;
}

QString StackViewModel::hubDownloadLicense(const std::optional<QString> &license)
{
    const QString unknown = QStringLiteral("unknown");
    if (!license || license->isEmpty() || license->toUtf8().size() > licenseBytesLimit)
        return unknown;
    for (const char32_t scalar : license->toUcs4()) {
        const bool allowed = QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar) || scalar == U'.'
                             || scalar == U'-' || scalar == U'_';
        if (!allowed)
            return unknown;
    }
    return *license;
}

void StackViewModel::prefetchImageModel(const QString &modelID, const QString &startingMessage,
                                        const QString &successMessage)
{
    if (m_isWorking || imageDownloadPreflight(modelID))
        return;
    if (!isValidLocalModelID(modelID)) {
        refuseImageDownload(modelID,
                            QStringLiteral("“") + modelID + QStringLiteral("” is not a valid local image model ID."));
        return;
    }
    startImageDownload(startingMessage, modelID, QStringLiteral("prefetch-image"), {modelID}, successMessage);
}

void StackViewModel::downloadImageModel(const QString &modelID, const QString &displayName)
{
    prefetchImageModel(modelID, QStringLiteral("Downloading ") + displayName + QStringLiteral("…"),
                       displayName + readySuffix());
}

void StackViewModel::downloadLocalImageModel(const HuggingFaceHubImageModel &model)
{
    const QString downloadID = QStringLiteral("hf:") + model.repositoryID;
    if (m_isWorking || imageDownloadPreflight(downloadID))
        return;
    if (model.isGated) {
        refuseImageDownload(downloadID,
                            QStringLiteral("Accept this model’s access terms on Hugging Face before downloading it."));
        return;
    }
    if (!isValidHuggingFaceRepositoryID(model.repositoryID)) {
        refuseImageDownload(downloadID, QStringLiteral("Hugging Face returned an invalid model repository ID."));
        return;
    }
    const QString name = model.displayName();
    startImageDownload(
        QStringLiteral("Downloading ") + name + QStringLiteral("…"), downloadID, QStringLiteral("prefetch-image-model"),
        {model.repositoryID, rawValue(model.baseModel), hubDownloadLicense(model.license)}, name + readySuffix());
}

void StackViewModel::startImageDownload(const QString &startingMessage, const QString &downloadID,
                                        const QString &subcommand, QStringList arguments, const QString &successMessage)
{
    // The body sets the download's ID and clears the last failure before its first wait.
    beginOperation(startingMessage, true,
                   [subcommand, arguments = std::move(arguments), downloadID,
                    successMessage](std::shared_ptr<StackViewModel> self) {
                       return self->imageDownloadBody(subcommand, arguments, downloadID, successMessage);
                   });
}

QCoro::Task<> StackViewModel::imageDownloadBody(QString subcommand, QStringList arguments, QString downloadID,
                                                QString successMessage)
{
    setActiveImageDownloadModelID(downloadID);
    setImageDownloadFailure(std::nullopt);
    std::optional<QString> failure;
    try {
        co_await runRuntimeScript(subcommand, LocalRuntimeID::imageDiffusers, arguments);
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    if (failure) {
        fail(*failure);
        setImageDownloadFailure(LocalImageDownloadFailure{downloadID, *failure});
        setActiveImageDownloadModelID(std::nullopt);
        setWorking(false);
        co_await refresh();
        bumpLocalImageModelsRevision();
        co_return;
    }
    setMessage(successMessage);
    setImageDownloadFailure(std::nullopt);
    co_await refresh();
    bumpLocalImageModelsRevision();
    // The view model stays busy until the catalogues have reloaded, so nothing starts between.
    if (m_refreshLocalImageCatalog) {
        const auto reload = m_refreshLocalImageCatalog;
        co_await reload();
    }
    setActiveImageDownloadModelID(std::nullopt);
    setWorking(false);
}

// Ollama, the speech server and resident models.

QUrl StackViewModel::requireOllamaExecutable() const
{
    if (const std::optional<QUrl> executable = m_configuration.locateOllamaExecutable())
        return *executable;
    throw StackError::commandFailed(QStringLiteral("Ollama is not installed in a standard location."));
}

void StackViewModel::pullOllamaModel(const QString &identifier)
{
    if (m_isWorking)
        return;
    const QString trimmed = identifier.trimmed();
    if (!isValidLocalModelID(trimmed)) {
        fail(QStringLiteral("Enter a valid Ollama model ID, such as granite3.3:2b."));
        return;
    }
    beginOperation(QStringLiteral("Downloading ") + trimmed + QStringLiteral("…"), false,
                   [trimmed](std::shared_ptr<StackViewModel> self) { return self->pullBody(trimmed); });
}

QCoro::Task<> StackViewModel::pullBody(QString identifier)
{
    try {
        if (!m_health.ollama)
            throw StackError::commandFailed(QStringLiteral("Start Ollama before downloading a model."));
        ManagedProcessRequest request;
        request.executable = requireOllamaExecutable();
        request.arguments = {QStringLiteral("pull"), identifier};
        request.mode = ManagedProcessMode::attached();
        request.failureLabel = QFileInfo(request.executable.toLocalFile()).fileName();
        co_await m_configuration.service.launcher()->run(std::move(request), {});
        setMessage(QStringLiteral("Downloaded ") + identifier);
    } catch (...) {
        // Marked as failed, so the status line keeps showing it once the work has ended.
        fail(errorMessage(std::current_exception()));
    }
    setWorking(false);
    co_await refresh();
}

void StackViewModel::startOllama(std::optional<QUrl> executable)
{
    if (m_isWorking)
        return;
    if (m_health.ollama) {
        setMessage(QStringLiteral("Ollama is already running"));
        return;
    }
    beginOperation(QStringLiteral("Starting Ollama…"), false,
                   [executable = std::move(executable)](std::shared_ptr<StackViewModel> self) {
                       return self->startOllamaBody(executable);
                   });
}

QCoro::Task<> StackViewModel::launchOllama(QUrl executable)
{
    const auto self = shared_from_this();
    // Ollama makes its default folder on its first start; opening a missing one would fail, so
    // a missing default folder is made first (a chosen or configured one never is).
    m_configuration.modelStorage->prepareFolder(LocalRuntimeID::ollama);
    LocalModelStorageStore::AccessGrant grant = m_configuration.modelStorage->accessLease(LocalRuntimeID::ollama);
    ManagedProcessRequest request;
    request.executable = executable;
    request.arguments = {QStringLiteral("serve")};
    request.environment = std::move(grant.environment);
    request.mode = ManagedProcessMode::detached(appendingPath(m_stackRoot, QStringLiteral("logs/ollama.out")));
    request.failureLabel = QFileInfo(executable.toLocalFile()).fileName();
    // The launcher releases the lease when the server ends, and on every failure to start it.
    request.accessLease = std::move(grant.lease);
    co_await m_configuration.service.launcher()->run(std::move(request), {});
}

QCoro::Task<> StackViewModel::startOllamaBody(std::optional<QUrl> executable)
{
    try {
        const QUrl program = executable ? *executable : requireOllamaExecutable();
        const QUrl root = m_stackRoot;
        const bool opened = !m_stackRootAccessIsActive && m_configuration.bookmarks->startAccessing(root);
        std::exception_ptr launchFailure;
        try {
            co_await launchOllama(program);
        } catch (...) {
            launchFailure = std::current_exception();
        }
        if (opened)
            m_configuration.bookmarks->stopAccessing(root);
        if (launchFailure)
            std::rethrow_exception(launchFailure);
        setMessage(QStringLiteral("Ollama launched"));
    } catch (...) {
        // A start that did not happen is a failure, shown and said as one.
        fail(errorMessage(std::current_exception()));
    }
    setWorking(false);
    co_await sleep(std::chrono::seconds(1));
    co_await refresh();
}

void StackViewModel::startSpeechServer()
{
    if (m_isWorking)
        return;
    // A second server could not take the port, and its output goes nowhere: launching it
    // would report a start that never happened.
    if (m_health.speech) {
        setMessage(QStringLiteral("Speech server is already running"));
        return;
    }
    beginOperation(QStringLiteral("Starting speech server…"), false,
                   [](std::shared_ptr<StackViewModel> self) { return self->startSpeechServerBody(); });
}

QCoro::Task<> StackViewModel::startSpeechServerBody()
{
    std::shared_ptr<ManagedProcessAccessLease> lease;
    try {
        if (!m_configuration.speechRuntimeLooksValid())
            throw StackError::commandFailed(QStringLiteral("Install the speech runtime first."));
        m_configuration.modelStorage->prepareFolder(LocalRuntimeID::speech);
        LocalModelStorageStore::AccessGrant grant = m_configuration.modelStorage->accessLease(LocalRuntimeID::speech);
        lease = grant.lease;
        if (!m_configuration.speechServerPackagesLookPresent()) {
            setMessage(QStringLiteral("Repairing the speech runtime…"));
            co_await runRuntimeScript(QStringLiteral("speech"), std::nullopt, {});
            if (!m_configuration.speechServerPackagesLookPresent())
                throw StackError::commandFailed(QStringLiteral("The speech runtime still cannot start its server."));
            setMessage(QStringLiteral("Starting speech server…"));
        }
        QMap<QString, QString> environment = std::move(grant.environment);
        environment.insert(QStringLiteral("HF_HUB_OFFLINE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("TRANSFORMERS_OFFLINE"), QStringLiteral("1"));
        const std::optional<QUrl> script = resourceSpeechServerScript(m_configuration.resourceFolders);
        if (!script)
            throw StackError::commandFailed(
                QStringLiteral("The offline speech launcher is missing. Reinstall this app build."));

        const QUrl &endpoint = m_configuration.service.endpoints().speech;
        ManagedProcessRequest request;
        request.executable = speechPythonURL();
        request.arguments = {script->toLocalFile(),
                             QStringLiteral("--host"),
                             endpoint.host(),
                             QStringLiteral("--port"),
                             QString::number(endpoint.port(5301)),
                             QStringLiteral("--log-dir"),
                             m_configuration.speechLogFolder.toLocalFile()};
        request.environment = std::move(environment);
        request.mode = ManagedProcessMode::detached(QUrl::fromLocalFile(QStringLiteral("/dev/null")));
        request.failureLabel = QFileInfo(request.executable.toLocalFile()).fileName();
        // From here the launcher owns the lease: it releases it on a failed start too.
        request.accessLease = std::exchange(lease, nullptr);
        co_await m_configuration.service.launcher()->run(std::move(request), {});
        setMessage(QStringLiteral("Speech server launched"));
    } catch (...) {
        if (lease)
            lease->release();
        fail(errorMessage(std::current_exception()));
    }
    setWorking(false);
    co_await sleep(std::chrono::seconds(1));
    co_await refresh();
}

void StackViewModel::stopSpeechServer()
{
    beginScriptOperation(
        QStringLiteral("Stopping the speech server…"),
        {QStringLiteral("stop-speech"), std::nullopt, {}, std::nullopt, QStringLiteral("Speech server stopped")});
}

void StackViewModel::unloadResidentModels()
{
    beginOperation(QStringLiteral("Unloading resident local models…"), true,
                   [](std::shared_ptr<StackViewModel> self) { return self->unloadBody(); });
}

QCoro::Task<> StackViewModel::unloadBody()
{
    try {
        const QStringList unloaded = co_await m_configuration.service.unloadResidentModels();
        setMessage(unloaded.isEmpty() ? QStringLiteral("No local models are resident")
                                      : QStringLiteral("Resident local models unloaded"));
    } catch (...) {
        fail(errorMessage(std::current_exception()));
    }
    co_await refresh();
    setWorking(false);
}

// Model folders.

void StackViewModel::chooseModelFolder(LocalRuntimeID runtime)
{
    if (!m_configuration.modelFolderPanel)
        return;
    const QString name = displayName(runtime);
    ModelFolderPanelRequest request{m_configuration.modelStorage->location(runtime).url,
                                    QStringLiteral("Choose an existing ") + name
                                        + QStringLiteral(" model folder. No files will be moved or deleted.")};
    const std::weak_ptr<StackViewModel> weak = weak_from_this();
    m_configuration.modelFolderPanel(request, [weak, runtime, name](std::optional<QUrl> folder) {
        const auto self = weak.lock();
        if (!self || !folder || folder->isEmpty())
            return;
        try {
            self->m_configuration.modelStorage->chooseFolder(*folder, runtime);
            self->setMessage(QStringLiteral("Using ") + folder->toLocalFile() + QStringLiteral(" for ") + name);
        } catch (...) {
            self->setMessage(errorMessage(std::current_exception()));
        }
    });
}

QUrl StackViewModel::selectedImageHubCache() const
{
    if (const std::optional<QUrl> chosen = m_configuration.modelStorage->imageHubCache())
        return *chosen;
    return m_configuration.modelStorage->location(LocalRuntimeID::imageDiffusers).url;
}

std::optional<BridgeImageStorageMismatch> StackViewModel::imageStorageMismatch() const
{
    const std::optional<QUrl> selected = m_configuration.modelStorage->imageHubCache();
    if (!m_health.kelvo || !m_health.bridgeImageHubCache || !selected)
        return std::nullopt;
    if (isSameStorageFolder(*selected, *m_health.bridgeImageHubCache))
        return std::nullopt;
    return BridgeImageStorageMismatch{*selected, *m_health.bridgeImageHubCache};
}

} // namespace tessary
