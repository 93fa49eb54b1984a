/*
 * Holds the state changes of the Images workspace, its start-up and the two hand-overs that end in
 * what the screen shows. Setters store first and emit `fieldChanged` afterwards, so a slot reads
 * the new value. Construction settles the stores, then loads the queue, and reserves unresolved
 * cloud requests once the event loop runs. A finished model download is offered again whenever a
 * batch ends or the screen is shown, until it is adopted or dropped. The output image follows the
 * first generated image, with bytes read from its file when they are not in memory.
 */
#include "ImageGenerationViewModel.h"

#include "ImageGalleryStoreQueue.h"

#include "isDefiniteProviderRefusal.h"

#include "CloudMediaScheduler.h"
#include "DetachedTask.h"
#include "GeneratedImageBytes.h"
#include "ImageGalleryFileStore.h"
#include "ImageUpscaleController.h"
#include "MediaQueueFileStore.h"
#include "ProviderSettingsStore.h"
#include "TessaryError.h"
#include "VolatileMediaQueueStore.h"

#include <QDir>
#include <QTimer>

namespace tessary {

template <class T>
void ImageGenerationViewModel::assignCompared(T &field, T value, ImageWorkspaceField which)
{
    // Compared before the move below, which leaves `value` unspecified.
    const bool changed = !(field == value);
    // An equal value is still stored: images compare without their ids.
    field = std::move(value);
    if (changed)
        Q_EMIT fieldChanged(which);
}

template <class T>
void ImageGenerationViewModel::assignAlways(T &field, T value, ImageWorkspaceField which)
{
    field = std::move(value);
    Q_EMIT fieldChanged(which);
}

// Expands the header's field list into setter definitions, so a new list entry gets its member,
// getter, enumerator and setter together. A type with a bare comma, such as a two-parameter hash,
// would split into two macro arguments and has to enter through an alias like `ImageRecipesByID`.
#define TESSARY_IMAGE_WORKSPACE_COMPARED_SETTER(Type, name, setter)            \
    void ImageGenerationViewModel::setter(Type value)                          \
    {                                                                          \
        assignCompared(m_##name, std::move(value), ImageWorkspaceField::name); \
    }
TESSARY_IMAGE_WORKSPACE_COMPARED_FIELDS(TESSARY_IMAGE_WORKSPACE_COMPARED_SETTER)
#undef TESSARY_IMAGE_WORKSPACE_COMPARED_SETTER

#define TESSARY_IMAGE_WORKSPACE_ALWAYS_SETTER(Type, name, setter)            \
    void ImageGenerationViewModel::setter(Type value)                        \
    {                                                                        \
        assignAlways(m_##name, std::move(value), ImageWorkspaceField::name); \
    }
TESSARY_IMAGE_WORKSPACE_ALWAYS_NOTIFYING_FIELDS(TESSARY_IMAGE_WORKSPACE_ALWAYS_SETTER)
#undef TESSARY_IMAGE_WORKSPACE_ALWAYS_SETTER

void ImageGenerationViewModel::setIsGenerating(bool value)
{
    // Read before the assignment overwrites the old value. Only true to false counts as an end;
    // storing false again does not.
    const bool ended = m_isGenerating && !value;
    assignCompared(m_isGenerating, value, ImageWorkspaceField::isGenerating);
    // A download that ended while the batch ran is taken over now.
    if (ended)
        adoptFinishedBrowserDownload();
}

void ImageGenerationViewModel::setWorkspaceIsVisible(bool value)
{
    assignCompared(m_workspaceIsVisible, value, ImageWorkspaceField::workspaceIsVisible);
    if (value)
        adoptFinishedBrowserDownload();
}

// There is no old value to compare with, so the signal goes out even if `change` alters nothing.
// The callback holds a reference into the list and must not add or remove jobs there. An index out
// of range does nothing and stays silent.
void ImageGenerationViewModel::updateQueueJob(qsizetype index, const std::function<void(MediaImageJob &)> &change)
{
    if (index < 0 || index >= m_queueJobs.size())
        return;
    change(m_queueJobs[index]);
    Q_EMIT fieldChanged(ImageWorkspaceField::queueJobs);
}

// Marking the download as ended here does not take it over; `adoptFinishedBrowserDownload` has to
// run afterwards.
void ImageGenerationViewModel::updateBrowserDownload(const std::function<void(BrowserDownload &)> &change)
{
    if (!m_browserDownload)
        return;
    change(*m_browserDownload);
    Q_EMIT fieldChanged(ImageWorkspaceField::browserDownload);
}

ImageGenerationViewModel::ImageGenerationViewModel(Configuration configuration, QObject *parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_upscaleController(new ImageUpscaleController(this))
{
    Q_ASSERT(m_configuration.service);
    Q_ASSERT(m_configuration.cloudScheduler);
    // The gallery store is settled first, because both the default queue store and the history
    // queue are built from it.
    if (!m_configuration.galleryStore)
        m_configuration.galleryStore = makeImageGalleryStore();
    if (!m_configuration.queueStore)
        m_configuration.queueStore = makeImageQueueStore(*m_configuration.galleryStore);
    m_historyQueue = std::make_unique<ImageGalleryStoreQueue>(m_configuration.galleryStore);

    // Members start value-initialised, so this flag would otherwise be false. It is set before
    // `loadQueue`, which clears it when reading fails.
    m_queueReadable = true;
    m_mediaOwnerRevision = QUuid::createUuid();
    m_steps = 8;
    m_size = QStringLiteral("768x768");
    m_guidance = 3.0;
    m_imageCount = 1;
    if (m_configuration.providerSettings)
        m_selectedProviderModelID = m_configuration.providerSettings->selectedImageModel();
    loadQueue();
}

ImageGenerationViewModel::~ImageGenerationViewModel()
{
    // The saves asked for still run (the queue waits for them); what waits on them ends.
    abandonHistoryWaiters();
}

ProviderSettingsStore *ImageGenerationViewModel::providerSettings() const
{
    return m_configuration.providerSettings;
}

void ImageGenerationViewModel::loadQueue()
{
    QList<MediaImageJob> jobs;
    try {
        jobs = m_configuration.queueStore->load();
    } catch (...) {
        // Nothing is written over a queue that could not be read: it may hold paid work.
        m_queueReadable = false;
        m_mediaQueueError = tessary::errorMessage(std::current_exception());
        return;
    }
    for (MediaImageJob &job : jobs) {
        // Nobody knows whether a submission cut short reached the provider.
        if (job.state == MediaJobState::submitting)
            job.state = MediaJobState::ambiguous;
    }
    // Assigned directly, without signals: this runs inside the constructor, before anything can be
    // connected. The rows are built after the state correction above, so they match the corrected
    // jobs.
    m_queueJobs = jobs;
    m_queuedImages = QueuedImageGeneration::rows(m_queueJobs);
    m_restoredQueuePaused = !m_queuedImages.isEmpty();

    QList<MediaImageJob> tracked;
    for (const MediaImageJob &job : std::as_const(m_queueJobs)) {
        if (job.trackingAbandoned == true)
            continue;
        const bool unresolved = job.state == MediaJobState::submitting || job.state == MediaJobState::accepted
                                || job.state == MediaJobState::ambiguous;
        // A job that holds results is listed whatever its state; `reserveRestoredCloudJobs`
        // decides which of these take a place.
        if (unresolved || !job.results.isEmpty())
            tracked.append(job);
    }
    // Creation does not wait for the reservations; they are made from the event loop.
    QTimer::singleShot(0, this, [this, tracked] { reserveRestoredCloudJobs(tracked); });
}

void ImageGenerationViewModel::reserveRestoredCloudJobs(const QList<MediaImageJob> &jobs)
{
    for (const MediaImageJob &job : jobs) {
        if (!job.model || isOnDevice(job.model->id.providerID()))
            continue;
        // Only a request that was sent, is not resolved and can still be looked up holds a place.
        if (!holdsCloudPlace(job))
            continue;
        // One place per job, for its open request: with `nextRequest` 2, the third task id is
        // reserved. The check above must come first, since `at` needs an index inside the list.
        m_configuration.cloudScheduler->reserve(job.taskIDs.at(job.nextRequest), job.model->id.providerID());
    }
}

bool ImageGenerationViewModel::downloadKeepsDefault(const BrowserDownload &download) const
{
    if (download.isSuperseded)
        return false;
    std::optional<ModelID> currentDefault;
    if (m_configuration.providerSettings)
        currentDefault = m_configuration.providerSettings->selectedImageModel();
    // Without settings the current default is empty, which matches only a download that also
    // started without one.
    return currentDefault == download.defaultWhenStarted;
}

void ImageGenerationViewModel::adoptFinishedBrowserDownload()
{
    if (!m_browserDownload || m_browserDownload->phase != BrowserDownloadPhase::ended)
        return;
    // A copy, because clearing the field below destroys the original while its model is still
    // needed.
    const BrowserDownload download = *m_browserDownload;
    const bool listed = std::any_of(m_providerModels.begin(), m_providerModels.end(), [&](const ModelDescriptor &m) {
        return m.id.rawValue() == download.model.rawValue();
    });
    // Decided before visibility is looked at, so an unlisted model is reported even while the
    // screen is hidden or a batch runs.
    if (!listed) {
        setBrowserDownload(std::nullopt);
        setUnresolvedDownloadedModelID(download.model);
        return;
    }
    if (!downloadKeepsDefault(download)) {
        setBrowserDownload(std::nullopt);
        return;
    }
    // Tried again when the screen is shown or the batch ends.
    if (!m_workspaceIsVisible || m_isGenerating)
        return;
    // Cleared before the selection changes: a slot that leads back here finds no download and
    // returns.
    setBrowserDownload(std::nullopt);
    setUnresolvedDownloadedModelID(std::nullopt);
    std::optional<ModelID> currentDefault;
    if (m_configuration.providerSettings)
        currentDefault = m_configuration.providerSettings->selectedImageModel();
    setBrowserSelection(BrowserSelection{download.model, currentDefault});
    setSelectedProviderModelID(download.model);
    setSelectedModelID(download.model.modelIdentifier());
    applySelectionDefaults();
    clearStaleGenerationFailure(false);
}

void ImageGenerationViewModel::syncDisplayedImage()
{
    if (m_generatedImages.isEmpty()) {
        setOutputURL(std::nullopt);
        setOutputImageData(std::nullopt);
        // During a batch the preview and progress belong to the running work and stay, even with
        // no images yet.
        if (!m_isGenerating) {
            setPreviewURL(std::nullopt);
            setPreviewImageData(std::nullopt);
            setProgress(std::nullopt);
        }
        return;
    }
    const GeneratedImage &first = m_generatedImages.first();
    setOutputURL(first.url);
    if (first.data || !first.file) {
        m_outputImageID = first.id;
        setOutputImageData(first.data);
        return;
    }
    // Bytes still in the gallery's file: those shown stay while they are this image's.
    if (m_outputImageID == first.id && m_outputImageData)
        return;
    m_outputImageID = first.id;
    // Emptied at once, so the previous image's bytes are not shown as this one's while the file is
    // read.
    setOutputImageData(std::nullopt);
    startDetached(loadOutputImage(QPointer(this), first));
}

// Static, with its arguments by value: the coroutine may outlive both the workspace and the list
// element it was started for.
QCoro::Task<> ImageGenerationViewModel::loadOutputImage(QPointer<ImageGenerationViewModel> workspace,
                                                        GeneratedImage image)
{
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await loadCarriedBytes(image);
    } catch (const TessaryError &) {
        // A file that cannot be read shows nothing, as an image without bytes.
    }
    // Anything may have changed during the wait. The workspace is tested first, then whether this
    // image is still the newest and still the one awaited; late bytes of a replaced image are
    // dropped.
    if (!workspace || workspace->m_generatedImages.isEmpty() || workspace->m_generatedImages.first().id != image.id
        || workspace->m_outputImageID != image.id)
        co_return;
    workspace->setOutputImageData(bytes);
}

std::shared_ptr<MediaQueueStoring> makeImageQueueStore(const ImageGalleryStoring &galleryStore)
{
    // The pointer cast yields null for any other kind of store, which then gets the in-memory
    // queue. The environment variable counts as set even when its value is empty.
    const auto *fileStore = dynamic_cast<const ImageGalleryFileStore *>(&galleryStore);
    if (qEnvironmentVariableIsSet("TESSARY_TEST_HARNESS") || !fileStore)
        return std::make_shared<VolatileMediaQueueStore>();
    return std::make_shared<MediaQueueFileStore>(
        QDir(fileStore->rootDirectory()).filePath(QStringLiteral("image-queue.json")));
}

} // namespace tessary
