// The illustration request and its prompt, the illustration queue with its tracked jobs, the
// end of an illustration, the recording of its picture, and stopping an illustration.
#include "StoryCoordinator.h"

#include "CloudMediaScheduler.h"
#include "DetachedTask.h"
#include "EventLoop.h"
#include "ImageGenerationCancellation.h"
#include "ImageRejectionRewrite.h"
#include "KelvoImageBackend.h"
#include "MediaQueueError.h"
#include "MediaQueueStoring.h"
#include "PrivateStoryLibraryStore.h"
#include "ProviderSettingsStore.h"
#include "StoryDocumentError.h"
#include "StoryLibraryStoring.h"
#include "TessaryError.h"

#include <QDateTime>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// The list comes in by value, so the caller's own documents stay as they are and a changed copy
// goes back. Only the first entry with the story's id is replaced. With no match the list returns
// unchanged, so a story deleted in the meantime is not added again.
QList<StoryDocument> withStoryReplacedIn(QList<StoryDocument> documents, const StoryDocument &story)
{
    for (StoryDocument &listed : documents) {
        if (listed.id == story.id) {
            listed = story;
            break;
        }
    }
    return documents;
}

const QString unresolvedSceneText =
    u"This scene already has an unresolved illustration. Check Result or abandon tracking before generating again."_s;
const QString noStoryImageModelText = u"Choose an available story image model, or continue without illustrations."_s;
const QString unconfirmedIllustrationStopText =
    u"The illustration's renderer has not confirmed that it stopped. Choose Retry Stop Illustration; if the bridge "
    "is unavailable, restore the same bridge in Local Settings before retrying."_s;
const QString illustrationNegativePrompt = u"text, captions, watermark, logo, duplicate people"_s;
const QString defaultIllustrationSize = u"1024x1024"_s;

// Resumes the awaiting coroutine from the event loop, never inside the call that started it.
struct IllustrationLoopTurn {
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { resumeFromEventLoop(handle); }
    void await_resume() const {}
};

// Pictures from these three providers never enter the media queue: illustrateScene saves no job
// for them and instead keeps their cancellation object, which stopIllustration uses to end the
// render.
bool isLocalIllustrationProvider(ProviderID provider)
{
    return provider == ProviderID::localKelvo || provider == ProviderID::localMLX
           || provider == ProviderID::appleIntelligence;
}

// Ambiguous counts as open together with submitting and accepted, so isUnresolvedIllustration lets
// such a job go on blocking its scene.
bool isOpenIllustrationJobState(MediaJobState state)
{
    return state == MediaJobState::submitting || state == MediaJobState::accepted || state == MediaJobState::ambiguous;
}

// The cast on a pointer gives null for an exception of another type instead of throwing, so every
// std::exception ends up with some text: its own message for a TessaryError, otherwise what() read
// as UTF-8.
QString illustrationErrorText(const std::exception &error)
{
    if (const auto *known = dynamic_cast<const TessaryError *>(&error))
        return known->message();
    return QString::fromUtf8(error.what());
}

QString downloadModelText(const ModelDescriptor &model)
{
    return u"The story continues without an illustration. Download "_s + model.displayName
           + u" in Images, then choose Illustrate Scene."_s;
}

// "tessaryIllustrates" switches a story's pictures off only as the JSON boolean false.
bool illustrationsOff(const StoryDocument &story)
{
    const JSONValue *flag = jsonMember(story.extensions, u"tessaryIllustrates"_s);
    return flag && flag->boolValue() == std::optional<bool>(false);
}

// A missing key gives null, and illustrationPrompt tests the pointer before it reads the text, so
// a scene without the key simply has no such part in its prompt.
const QString *sceneExtensionText(const JSONValue::Object &extensions, const QString &key)
{
    const JSONValue *value = jsonMember(extensions, key);
    return value ? value->stringValue() : nullptr;
}

// Shapes the request by what the model says about its image options. A model that says nothing
// gets 8 steps and 1024x1024, and its guidance and negative prompt are left untouched.
ImageGenerationRequest illustrationRequest(const ModelDescriptor &model, const QString &prompt,
                                           std::shared_ptr<ImageGenerationCancellation> cancellation, bool ephemeral)
{
    ImageGenerationRequest request;
    const QString raw = model.id.rawValue();
    const qsizetype colon = raw.indexOf(u':');
    // Only the text after the first colon names the model in the request: an id "a:b:c" gives
    // "b:c", and an id without a colon is used whole.
    request.model = colon < 0 ? raw : raw.mid(colon + 1);
    request.prompt = prompt;
    const std::optional<ImageModelOptions> &options = model.imageOptions;
    if (!options) {
        request.steps = 8;
        request.size = defaultIllustrationSize;
    } else {
        // Steps are 0 for a model that does not take them. Otherwise the default, or 8 when there
        // is none, is raised to the minimum: a default of 4 with a minimum of 6 gives 6, and no
        // default with no minimum gives 8.
        request.steps =
            options->supportsSteps ? std::max(options->defaultSteps.value_or(8), options->minimumSteps.value_or(1)) : 0;
        // The model's default size wins, then the first size it lists, and the fixed size is used
        // only when it names neither.
        if (options->defaultSize)
            request.size = *options->defaultSize;
        else if (!options->supportedSizes.isEmpty())
            request.size = options->supportedSizes.first();
        else
            request.size = defaultIllustrationSize;
        if (options->supportsGuidance)
            request.guidance = options->defaultGuidance.value_or(3.5);
        // A model that does not say whether it takes a negative prompt is judged by its guidance
        // support.
        if (options->supportsNegativePrompt.value_or(options->supportsGuidance))
            request.negative = illustrationNegativePrompt;
    }
    request.count = 1;
    // For a local render this is the same object that illustrateScene keeps in
    // m_imageCancellation, so a cancel made there is visible through the request.
    request.cancellation = std::move(cancellation);
    request.ephemeral = ephemeral;
    return request;
}

// Read from the finished request rather than from the model, so the job's recipe holds the values
// chosen for this picture. Unset guidance is written as 0 and an unset negative prompt as an empty
// string.
GeneratedImageRecipe illustrationRecipe(const ModelDescriptor &model, const ImageGenerationRequest &request)
{
    GeneratedImageRecipe recipe;
    recipe.model = GeneratedImageRecipe::Model::provider(model.id);
    recipe.prompt = request.prompt;
    recipe.negativePrompt = request.negative.value_or(QString());
    recipe.steps = request.steps;
    recipe.size = request.size;
    recipe.guidance = request.guidance.value_or(0);
    recipe.imageCount = 1;
    return recipe;
}

// The scene as a JSON object, numbers kept exact, so it reads back unchanged.
JSONValue sceneValue(const StoryScene &scene)
{
    // The scene goes through its own encoder and back through the parser. runIllustration later
    // decodes this value and compares it with the current scene, so a number changed on the way
    // would make an untouched scene look edited.
    const QByteArray text = json::encode(scene);
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(text)), json::IntegerLiterals::exact);
}

} // namespace

// Results count as well as open states: a completed job that still holds a picture is unresolved,
// while a completed job without results is not. Once trackingAbandoned is true, neither the state
// nor the results matter.
bool StoryCoordinator::isUnresolvedIllustration(const MediaImageJob &job)
{
    return !job.trackingAbandoned.value_or(false) && (isOpenIllustrationJobState(job.state) || !job.results.isEmpty());
}

void StoryCoordinator::setIsGeneratingImage(bool on)
{
    assign(m_isGeneratingImage, on, StoryCoordinatorField::isGeneratingImage);
}

void StoryCoordinator::setIllustrationJobs(const QList<MediaImageJob> &jobs)
{
    assign(m_illustrationJobs, jobs, StoryCoordinatorField::illustrationJobs);
}

// The text is remembered besides being shown, so that clearIllustrationError can tell an
// illustration's message from one set elsewhere in the coordinator.
void StoryCoordinator::reportIllustrationError(const QString &text)
{
    setErrorMessage(text);
    m_illustrationErrorMessage = text;
}

// Takes the message down only while it is still the one reported for an illustration; a different
// message that replaced it stays. The remembered text is dropped in both cases.
void StoryCoordinator::clearIllustrationError()
{
    if (m_illustrationErrorMessage && m_errorMessage == m_illustrationErrorMessage)
        setErrorMessage(std::nullopt);
    m_illustrationErrorMessage.reset();
}

// Builds the prompt line by line in a fixed order: the scene's own prompt, the place, the
// viewpoint, the story's art style and the closing rules. Blank parts are left out instead of
// leaving empty lines; the viewpoint and the closing rules are always there.
QString StoryCoordinator::illustrationPrompt(const StoryScene &scene, const StoryDocument &story)
{
    QStringList lines;
    const QString prompt = scene.imagePrompt.trimmed();
    if (!prompt.isEmpty())
        lines.append(prompt);
    QStringList place;
    for (const QString &key : {u"locationName"_s, u"setting"_s}) {
        if (const QString *text = sceneExtensionText(scene.extensions, key)) {
            const QString trimmed = text->trimmed();
            if (!trimmed.isEmpty())
                place.append(trimmed);
        }
    }
    // "Harbor" and "At night" become one line, "Harbor — At night"; when one of the two is missing
    // or blank, the other stands alone without a dash.
    if (!place.isEmpty())
        lines.append(place.join(u" \u2014 "_s));
    lines.append(
        u"first-person POV, the camera is the protagonist's own eyes; the protagonist is not shown as a figure"_s);
    const QString style = story.facts.artStyle.trimmed();
    if (!style.isEmpty())
        lines.append(u"Art style: "_s + style);
    lines.append(u"A cinematic story illustration faithful to the scene's requested maturity and tone. No text, "
                 "captions, watermark, logo, or UI."_s);
    return lines.join(u'\n');
}

// Starts one run at a time. All checks come first, then a new cloud job goes into the queue, and
// only after that does the run start, so nothing is sent for a job that is not on record. A
// resumedJob carries an existing job on instead of making a second one for the scene.
void StoryCoordinator::illustrateScene(const QString &storyID, const QString &sceneID, bool clearsErrors,
                                       const std::optional<MediaImageJob> &resumedJob)
{
    if (m_isTransferring)
        return;
    if (const std::optional<QString> held = m_cleanupHold.refusal()) {
        setErrorMessage(*held);
        return;
    }
    const auto story = std::find_if(m_documents.cbegin(), m_documents.cend(),
                                    [&storyID](const StoryDocument &d) { return d.id == storyID; });
    if (story == m_documents.cend())
        return;
    if (isReadOnlyStory(*story) || illustrationsOff(*story))
        return;
    const auto scene = std::find_if(story->scenes.cbegin(), story->scenes.cend(),
                                    [&sceneID](const StoryScene &s) { return s.requestId == sceneID; });
    if (scene == story->scenes.cend() || scene->imagePrompt.trimmed().isEmpty())
        return;
    // The costly continuation check last: it is cached for the selected story only.
    const StoryDocument document = *story;
    // Copied like the document, because story and scene are iterators into m_documents and would
    // dangle once that list is replaced. The prompt and the scene kept in the job are thus taken
    // from the same state.
    const StoryScene found = *scene;
    if (!compatibilityReport(document).reasons.isEmpty())
        return;
    // Only one request can wait, and a newer one overwrites it: asking for scene 2 and then scene
    // 3 during a run leaves just scene 3. Only the ids are kept, so the story and scene are looked
    // up and checked afresh when the run ends.
    if (m_isGeneratingImage) {
        m_pendingIllustration = PendingIllustration{storyID, sceneID};
        return;
    }

    std::optional<ModelDescriptor> model;
    // A resumed job keeps the model it was made with, even if another one is selected now or that
    // model has left the list.
    if (resumedJob && resumedJob->model) {
        model = resumedJob->model;
    } else if (const std::optional<ModelID> chosen = selectedImageModelID()) {
        const auto listed = std::find_if(m_imageModels.cbegin(), m_imageModels.cend(),
                                         [&chosen](const ModelDescriptor &m) { return m.id == *chosen; });
        if (listed != m_imageModels.cend())
            model = *listed;
    }
    if (!model) {
        reportIllustrationError(noStoryImageModelText);
        return;
    }
    const ProviderID provider = model->id.providerID();
    // A localKelvo model must be ready in the cache before a run is started; one without image
    // options counts as not ready.
    if (provider == ProviderID::localKelvo
        && (!model->imageOptions || model->imageOptions->cacheState != LocalImageCacheState::ready)) {
        reportIllustrationError(downloadModelText(*model));
        return;
    }
    const bool cloud = !isLocalIllustrationProvider(provider);

    auto cancellation = std::make_shared<ImageGenerationCancellation>();
    // An open private library marks the request ephemeral. A local run hands this request straight
    // to the backend, while a cloud run works from the job.
    const ImageGenerationRequest request =
        illustrationRequest(*model, illustrationPrompt(found, document), cancellation, bool(m_privateStore));

    if (cloud) {
        // Without a readable queue a cloud job could not be recorded, so it is refused before
        // anything is sent. Local renders skip this, as they do not use the queue.
        if (!m_illustrationQueueReadable) {
            reportIllustrationError(MediaQueueError(MediaQueueError::Case::damaged).message());
            return;
        }
        // An unresolved job for the same scene blocks a new one, since its picture may still
        // arrive. A resumed job is itself in the queue and would block itself, so it skips the
        // check.
        if (!resumedJob) {
            const bool blocked =
                std::any_of(m_illustrationJobs.cbegin(), m_illustrationJobs.cend(), [&](const MediaImageJob &job) {
                    return job.ownerStoryID == storyID && job.ownerSceneID == sceneID && isUnresolvedIllustration(job);
                });
            if (blocked) {
                reportIllustrationError(unresolvedSceneText);
                return;
            }
        }
    }

    // A resumed job is copied with its id unchanged, because recordIllustrationJobUpdate and
    // releaseIllustrationJob find the queued entry by that id.
    MediaImageJob job =
        resumedJob ? *resumedJob
                   : MediaImageJob::capture(illustrationRecipe(*model, request), model, model->displayName, {request});
    if (!resumedJob) {
        job.ownershipRevision = m_illustrationOwnerRevision;
        // The writer model is noted in the job at this moment, so choosing another text model
        // during the run does not change it. It is left alone when recovery is off or there are no
        // settings.
        if (m_settings && m_settings->imageRejectionRecoveryEnabled())
            job.rejectionRecoveryWriter = m_settings->selectedStoryTextModel();
    }
    job.ownerStoryID = storyID;
    job.ownerSceneID = sceneID;
    // A resumed job keeps the scene saved with its first request. Taking the current scene here
    // would make the comparison in runIllustration succeed even after the scene had been edited.
    if (!(resumedJob && resumedJob->ownerScene))
        job.ownerScene = sceneValue(found);
    // Captured now and compared later: once m_illustrationOwnerRevision has moved on, updates and
    // results of this run are no longer accepted.
    const QUuid ownerRevision = m_illustrationOwnerRevision;

    // The job must be on the list before the save, because saveIllustrationQueue writes that list.
    // A resumed job is on it already.
    if (cloud && !resumedJob) {
        setIllustrationJobs(m_illustrationJobs + QList<MediaImageJob>{job});
        try {
            saveIllustrationQueue();
        } catch (const std::exception &error) {
            // The job stays, unsent and tracked: nothing was sent for it.
            reportIllustrationError(illustrationErrorText(error));
            return;
        }
    }

    // Marks this run as the current one. Finishing or stopping clears the id, and a run that finds
    // it gone or different at one of its checks goes no further.
    const QUuid generationID = QUuid::createUuid();
    m_imageGenerationID = generationID;
    // Null for a cloud run, which is how stopIllustration knows to cancel the task instead of the
    // render.
    m_imageCancellation = cloud ? nullptr : cancellation;
    m_illustrationSceneID = sceneID;
    setIsGeneratingImage(true);
    // A waiting request is started with false, so the message of the run that ended before it
    // stays on screen.
    if (clearsErrors) {
        setErrorMessage(std::nullopt);
        m_illustrationErrorMessage.reset();
    }

    // The run works from these copies, since the coordinator may be destroyed, or its selected
    // model and library may change, while the run is suspended. The store is settled here too: the
    // private one if it is open, otherwise the configured one.
    IllustrationInputs inputs;
    inputs.router = m_configuration.router;
    inputs.model = *model;
    inputs.job = job;
    inputs.ownerRevision = ownerRevision;
    inputs.request = request;
    inputs.generationID = generationID;
    inputs.storyID = storyID;
    inputs.sceneID = sceneID;
    inputs.resumedJob = resumedJob;
    inputs.store = m_privateStore ? std::shared_ptr<StoryLibraryStoring>(m_privateStore) : m_configuration.store;
    inputs.writerStop = m_imageRecoveryStop.get();
    inputs.scheduler = m_configuration.cloudScheduler;
    inputs.environment = m_illustrationRunEnvironment;
    const QPointer<StoryCoordinator> self(this);
    // The run waits for a turn of the event loop before it does anything. Were it to end inside
    // start(), this assignment would put back a handle that finishIllustration had just cleared.
    m_imageGenerationTask = TaskHandle::start([self, inputs = std::move(inputs)](CancellationToken token) {
        return runIllustration(self, inputs, std::move(token));
    });
    Q_EMIT changed();
}

void StoryCoordinator::illustrateLatestScene()
{
    const std::optional<qsizetype> index = selectedStoryIndex();
    if (!index)
        return;
    const StoryDocument &story = m_documents.at(*index);
    if (story.scenes.isEmpty())
        return;
    // A latest scene without a request identifier matches no scene and ends silently.
    const QString sceneID = story.scenes.last().requestId.value_or(u"scene-"_s + QString::number(story.scenes.size()));
    illustrateScene(story.id, sceneID, true);
}

// Works on a copy and shows it only after the write has succeeded. The running illustration is
// stopped at that point too, so a failed write changes nothing but the error message.
void StoryCoordinator::continueWithoutImages()
{
    const std::optional<qsizetype> index = selectedStoryIndex();
    if (!index)
        return;
    StoryDocument copy = m_documents.at(*index);
    copy.extensions.insert(u"tessaryIllustrates"_s, JSONValue(false));
    copy.updatedAt = double(QDateTime::currentMSecsSinceEpoch());
    // Called only for the exception it may throw, so that a library that cannot be written is
    // reported before a write is started.
    try {
        (void)writableLibraryStore();
    } catch (const std::exception &error) {
        setErrorMessage(illustrationErrorText(error));
        return;
    }
    // Written off the interface thread; listed once written.
    auto landed = [this, copy] {
        // m_documents is read when the write lands, not when it was asked for, so changes made to
        // other stories in between are kept.
        setDocuments(withStoryReplacedIn(m_documents, copy));
        stopIllustration();
        setErrorMessage(std::nullopt);
    };
    writeLibraryApart(activeLibrary()->saveApart(copy), std::move(landed),
                      [this](const std::exception &error) { setErrorMessage(illustrationErrorText(error)); });
}

// Throws instead of reporting, because the callers recover differently:
// recordIllustrationJobUpdate and markIllustrationTracking put the old jobs back, while
// illustrateScene keeps its new one. The first check also keeps a queue that could not be read
// from being overwritten.
void StoryCoordinator::saveIllustrationQueue()
{
    if (!m_illustrationQueueReadable)
        throw MediaQueueError(MediaQueueError::Case::damaged);
    // The private queue lives in memory only.
    if (m_privateStore)
        return;
    // Its file lies in the library's folder.
    m_cleanupHold.requireOpen();
    m_illustrationQueueStore->save(m_illustrationJobs);
}

// The job runner's record callback ends up here. The new state is put in place first and taken
// back if it cannot be saved, so a failed save does not leave the list ahead of the file.
void StoryCoordinator::recordIllustrationJobUpdate(const MediaImageJob &job, const QUuid &ownerRevision)
{
    if (m_illustrationOwnerRevision != ownerRevision)
        throw CancelledError();
    const auto found = std::find_if(m_illustrationJobs.cbegin(), m_illustrationJobs.cend(),
                                    [&job](const MediaImageJob &queued) { return queued.id == job.id; });
    // A job that has left the queue is not put back by a late update; the caller gets a
    // CancelledError instead.
    if (found == m_illustrationJobs.cend())
        throw CancelledError();
    const qsizetype index = found - m_illustrationJobs.cbegin();
    const QList<MediaImageJob> before = m_illustrationJobs;
    QList<MediaImageJob> jobs = m_illustrationJobs;
    jobs[index] = job;
    setIllustrationJobs(jobs);
    try {
        saveIllustrationQueue();
    } catch (...) {
        setIllustrationJobs(before);
        throw;
    }
}

// Ends a run that was not stopped. A run that is no longer the current one does nothing here, so
// its late ending cannot clear the state of the run that followed it.
void StoryCoordinator::finishIllustration(const QUuid &generationID)
{
    if (m_imageGenerationID != generationID)
        return;
    m_imageGenerationID.reset();
    m_imageCancellation.reset();
    m_imageGenerationTask.reset();
    m_imageJobCanceller.reset();
    setIsGeneratingImage(false);
    // The busy flag has to be off by now, or illustrateScene would only store the same request
    // again. The exchange empties the slot before the call, so a request is started once.
    if (const std::optional<PendingIllustration> waiting = std::exchange(m_pendingIllustration, std::nullopt))
        illustrateScene(waiting->storyID, waiting->sceneID, false);
}

// Writes the story with the new picture and returns the location of the one it replaced, or
// nothing if the scene had none, so that the caller can remove it. Each pass starts from the
// current document and counts only if that document was unchanged when the write ended.
QCoro::Task<std::optional<QUrl>> StoryCoordinator::storeIllustrationResult(QUrl location, QString storyID,
                                                                           QString sceneID,
                                                                           std::shared_ptr<StoryLibraryStoring> store)
{
    QPointer<StoryCoordinator> self(this);
    for (;;) {
        const QList<StoryDocument> &listed = self->m_documents;
        const auto story = std::find_if(listed.cbegin(), listed.cend(),
                                        [&storyID](const StoryDocument &d) { return d.id == storyID; });
        if (story == listed.cend())
            throw StoryDocumentError::storyNotFound(storyID);
        const auto scene = std::find_if(story->scenes.cbegin(), story->scenes.cend(),
                                        [&sceneID](const StoryScene &s) { return s.requestId == sceneID; });
        if (scene == story->scenes.cend())
            throw StoryDocumentError::storyNotFound(storyID);
        const StoryDocument base = *story;
        StoryDocument copy = base;
        // The copy has the same scenes in the same order, so the offset found in the listed story
        // is valid in it.
        StoryScene &target = copy.scenes[scene - story->scenes.cbegin()];
        std::optional<QUrl> previous;
        if (target.image) {
            // A private reference already is the location. Anything else is looked up through the
            // store, and this has to happen before the field is overwritten below.
            if (target.image->startsWith(u"private-story-media:"_s))
                previous = QUrl(*target.image);
            else
                previous = store->mediaFileURL(*target.image, storyID);
        }
        // On disk a plain path, never a file URL's text; in memory the reference as it is.
        target.image = location.isLocalFile() ? location.toLocalFile() : location.toString(QUrl::FullyEncoded);
        copy.updatedAt = double(QDateTime::currentMSecsSinceEpoch());
        // Written off the interface thread, in the library's write order.
        QCoro::Task<> writing = store->saveApart(copy);
        // During this wait the coordinator may be destroyed and m_documents replaced. The
        // references and iterators taken above must not be used afterwards, which is why the story
        // is looked up again.
        co_await std::move(writing);
        // The story names the new picture on disk: the one it replaced is no longer wanted.
        if (!self)
            co_return previous;
        const QList<StoryDocument> &now = self->m_documents;
        const auto current =
            std::find_if(now.cbegin(), now.cend(), [&storyID](const StoryDocument &d) { return d.id == storyID; });
        // Changed while it was written (a turn's scene landed): written again from the current copy.
        if (current != now.cend() && !isSameStory(*current, base))
            continue;
        // The checks read nothing of a scene's picture: their answer carries over to the new
        // copy before anyone is told of it, so the choices stay sensitive as the picture lands
        // (a choice that turns insensitive loses the keyboard focus).
        if (self->m_derivedCache && isSameStory(self->m_derivedCache->first, base))
            self->m_derivedCache->first = copy;
        // A story deleted during the write is not put back into the list.
        if (current != now.cend()) {
            QList<StoryDocument> documents = now;
            documents[current - now.cbegin()] = copy;
            self->setDocuments(documents);
            self->sortDocuments();
        }
        co_return previous;
    }
}

// Picks up a queued job again under its own record. It refuses while a picture is being made,
// because illustrateScene would then keep only the two ids as a waiting request and lose the job.
void StoryCoordinator::checkIllustrationResult(const QUuid &jobID)
{
    const auto found = std::find_if(m_illustrationJobs.cbegin(), m_illustrationJobs.cend(),
                                    [&jobID](const MediaImageJob &job) { return job.id == jobID; });
    if (found == m_illustrationJobs.cend() || !found->ownerStoryID || !found->ownerSceneID)
        return;
    if (m_isGeneratingImage)
        return;
    const qsizetype index = found - m_illustrationJobs.cbegin();
    if (!markIllustrationTracking(index, false))
        return;
    // Read from the list again: marking replaced it, so found must not be used any more, and this
    // copy carries the cleared mark.
    const MediaImageJob job = m_illustrationJobs.at(index);
    illustrateScene(*job.ownerStoryID, *job.ownerSceneID, true, job);
}

// The index must be valid for the current list; both callers get it from a search made just
// before.
bool StoryCoordinator::markIllustrationTracking(qsizetype index, bool abandoned)
{
    // The mark is saved or not made: a failed save puts the jobs back as they were.
    const QList<MediaImageJob> before = m_illustrationJobs;
    QList<MediaImageJob> jobs = m_illustrationJobs;
    jobs[index].trackingAbandoned = abandoned;
    setIllustrationJobs(jobs);
    try {
        saveIllustrationQueue();
    } catch (const std::exception &error) {
        setIllustrationJobs(before);
        reportIllustrationError(illustrationErrorText(error));
        return false;
    }
    return true;
}

void StoryCoordinator::abandonIllustrationTracking(const QUuid &jobID)
{
    if (m_isGeneratingImage)
        return;
    const auto found = std::find_if(m_illustrationJobs.cbegin(), m_illustrationJobs.cend(),
                                    [&jobID](const MediaImageJob &job) { return job.id == jobID; });
    if (found == m_illustrationJobs.cend())
        return;
    const qsizetype index = found - m_illustrationJobs.cbegin();
    // Copied because marking replaces the list that found points into, while the task ids are
    // needed afterwards.
    const MediaImageJob kept = *found;
    if (!markIllustrationTracking(index, true))
        return;
    // The mark is on disk before any place is freed; nothing is sent to the provider.
    CloudMediaScheduler *scheduler = m_configuration.cloudScheduler;
    if (!scheduler)
        return;
    // The places are freed in a later turn of the event loop, so waiting jobs are not resumed
    // inside this call. Each task id of the job is released in turn, with the waiters resumed
    // after each one.
    startDetached([scheduler, taskIDs = kept.taskIDs]() -> QCoro::Task<> {
        co_await IllustrationLoopTurn{};
        for (const QUuid &id : taskIDs) {
            scheduler->release(id);
            scheduler->resumeWaiters();
        }
    });
}

// Either retries a stop that the bridge has not confirmed or stops the current run. The waiting
// request is dropped in both cases, so it does not start in the stopped run's place. The busy flag
// stays on until the end of the run has been confirmed.
void StoryCoordinator::stopIllustration()
{
    m_pendingIllustration.reset();
    const QPointer<StoryCoordinator> self(this);
    if (m_pendingImageStop) {
        // Only one retry runs at a time, and it needs the service that it is sent through.
        if (m_imageRetryInFlight || !m_imageJobCanceller)
            return;
        m_imageRetryInFlight = true;
        clearIllustrationError();
        Q_EMIT changed();
        startDetached(retryIllustrationStop(self, *m_pendingImageStop, m_imageJobCanceller));
        return;
    }
    // Clearing the id first makes the run's own checks fail, so a run still waiting for its
    // picture will not put it into the story.
    m_imageGenerationID.reset();
    const std::optional<TaskHandle> task = std::exchange(m_imageGenerationTask, std::nullopt);
    if (!task)
        return;
    const QUuid stopID = QUuid::createUuid();
    // Identifies this stop, so that confirmIllustrationStop does nothing if the id has been
    // cleared or replaced while it waited.
    m_imageStopID = stopID;
    // A local render stops through its cancellation, which stops the bridge job; its task ends by
    // itself. A cloud run is cancelled: the remote task may still finish and stays tracked.
    if (const std::shared_ptr<ImageGenerationCancellation> cancellation = std::exchange(m_imageCancellation, nullptr))
        cancellation->cancel();
    else
        task->cancel();
    Q_EMIT changed();
    startDetached(confirmIllustrationStop(self, *task, stopID));
}

// With the generation id cleared, finishIllustration does nothing for a stopped run. This
// coroutine therefore settles the busy flag and any waiting request once the task has really
// ended.
QCoro::Task<> StoryCoordinator::confirmIllustrationStop(QPointer<StoryCoordinator> self, TaskHandle task, QUuid stopID)
{
    co_await task.waitFinished();
    // A stop the bridge did not confirm keeps the coordinator busy until it is retried.
    if (!self || self->m_imageStopID != stopID || self->m_pendingImageStop)
        co_return;
    self->finishIllustrationStop();
}

// Sends the stop again for the job ids kept from the unconfirmed one. Success ends it like any
// confirmed stop; failure leaves the coordinator busy with the message shown again, ready for
// another try.
QCoro::Task<> StoryCoordinator::retryIllustrationStop(QPointer<StoryCoordinator> self, KelvoImageStopPending pending,
                                                      std::shared_ptr<KelvoImageJobServing> canceller)
{
    // Runs after the click that asked for it, never inside it.
    co_await IllustrationLoopTurn{};
    // Carried out of the try block, so that self is checked once after the wait, before either
    // outcome touches it.
    std::exception_ptr failure;
    try {
        co_await stopLocalImageJobs(pending.jobIDs(), canceller);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        self->m_pendingImageStop.reset();
        self->clearIllustrationError();
        self->finishIllustrationStop();
    } else {
        // A new KelvoImageStopPending replaces the kept one, so the next retry uses the job ids it
        // names. After any other failure the earlier one stays in place.
        try {
            std::rethrow_exception(failure);
        } catch (const KelvoImageStopPending &still) {
            self->m_pendingImageStop = still;
        } catch (...) {
        }
        self->reportIllustrationError(unconfirmedIllustrationStopText);
    }
    self->m_imageRetryInFlight = false;
    Q_EMIT self->changed();
}

// The counterpart of finishIllustration for a stopped run. A request found waiting here was made
// after the stop was asked for, as stopIllustration drops earlier ones and the busy flag makes
// later ones wait.
void StoryCoordinator::finishIllustrationStop()
{
    m_imageStopID.reset();
    m_imageJobCanceller.reset();
    setIsGeneratingImage(false);
    Q_EMIT changed();
    if (const std::optional<PendingIllustration> waiting = std::exchange(m_pendingIllustration, std::nullopt))
        illustrateScene(waiting->storyID, waiting->sceneID, false);
}

} // namespace tessary
