// The coordinator's state: construction with the illustration queue, the model lists, the two
// one-entry caches, saving one story, the edit guard and the library order.
#include "StoryCoordinator.h"

#include "BackgroundWorkPool.h"
#include "isDefiniteProviderRefusal.h"

#include "CloudMediaScheduler.h"
#include "DetachedTask.h"
#include "ImageRejectionRewrite.h"
#include "MediaQueueFileStore.h"
#include "PrivateStoryLibraryStore.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsStore.h"
#include "StoryContinuationOperations.h"
#include "StoryLibraryStore.h"
#include "StoryMechanicsReplay.h"
#include "StoryTransferError.h"
#include "TessaryError.h"
#include "VolatileMediaQueueStore.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// Both model labels of the setup draft fall back to this text in refreshModels, when no model is
// chosen or the chosen one is not listed.
QString noModelAvailable()
{
    return u"No model available"_s;
}

// The cast sees the thrown type because the handlers catch by reference. A TessaryError gives its
// own message; the text of any other exception is read as UTF-8.
QString errorText(const std::exception &error)
{
    if (const auto *known = dynamic_cast<const TessaryError *>(&error))
        return known->message();
    return QString::fromUtf8(error.what());
}

// Gives nothing both for no choice and for a choice missing from the list, so a caller cannot tell
// the two apart from the result.
std::optional<QString> displayNameOf(const QList<ModelDescriptor> &models, const std::optional<ModelID> &id)
{
    if (!id)
        return std::nullopt;
    for (const ModelDescriptor &model : models) {
        if (model.id == *id)
            return model.displayName;
    }
    return std::nullopt;
}

} // namespace

// These two functions do the computing behind mechanicsState and compatibilityReport. They reach
// the coordinator through its configuration, so another configuration can bring different checks.
StoryChecks StoryChecks::shipped()
{
    StoryChecks checks;
    checks.mechanics = [](const StoryDocument &document) -> std::optional<StoryMechanicsState> {
        try {
            return replay(document);
        } catch (const std::exception &) {
            // A story that cannot be replayed has no state; its gates and cards say so.
            return std::nullopt;
        }
    };
    checks.continuation = [](const StoryDocument &document) {
        return continuationReport(document, true, continuationOperations());
    };
    return checks;
}

StoryCoordinator::StoryCoordinator(Configuration configuration, QObject *parent)
    : StoryWorkspaceCoordinating(parent)
    , m_configuration(std::move(configuration))
    , m_imageRecoveryStop(std::make_unique<ImageRejectionWriterStop>())
    , m_settings(m_configuration.settings)
{
    // Signal is connected to signal: the stop object's state changes are passed on as the
    // coordinator's own changed, so a view needs only that one connection.
    connect(m_imageRecoveryStop.get(), &ImageRejectionWriterStop::pendingChanged, this,
            &StoryWorkspaceCoordinating::changed);
    connect(m_imageRecoveryStop.get(), &ImageRejectionWriterStop::isRetryingChanged, this,
            &StoryWorkspaceCoordinating::changed);

    // The model choices and the rewrite switch live in the settings; views read them through here.
    if (m_settings) {
        for (auto signal : {&ProviderSettingsStore::selectedStoryTextModelChanged,
                            &ProviderSettingsStore::selectedStoryImageModelChanged,
                            &ProviderSettingsStore::imageRejectionRecoveryEnabledChanged})
            connect(m_settings.data(), signal, this, &StoryWorkspaceCoordinating::changed);
    }

    // Every write into the library's files, whichever path asks for it, waits for the hold.
    if (m_configuration.store)
        m_configuration.store->shareCleanupHold(m_cleanupHold);

    // The queue file lives beside an on-disk library only; in memory for anything else.
    m_illustrationQueueStore = m_configuration.illustrationQueueStore;
    // A store given in the configuration wins. Otherwise the file store needs both an on-disk
    // library and a run outside tests; a null library store fails the cast and so ends up with the
    // volatile queue.
    if (!m_illustrationQueueStore) {
        const auto *onDisk = dynamic_cast<const StoryLibraryStore *>(m_configuration.store.get());
        if (onDisk && !m_configuration.isRunningUnderTests)
            m_illustrationQueueStore = std::make_shared<MediaQueueFileStore>(
                QDir(onDisk->rootDirectory()).filePath(u"Media/illustration-queue.json"_s));
        else
            m_illustrationQueueStore = std::make_shared<VolatileMediaQueueStore>();
    }

    // A queue that cannot be loaded does not stop construction. The job list stays as it was, the
    // unreadable flag is set and the constructor returns before any scheduler place is reserved.
    try {
        m_illustrationJobs = m_illustrationQueueStore->load();
    } catch (const std::exception &error) {
        // The file stays as it is and the store refuses to write over it.
        m_illustrationQueueReadable = false;
        // Set directly rather than through setErrorMessage: nobody outside can be connected yet
        // while the constructor runs, so the message is simply there to be read afterwards.
        m_errorMessage = errorText(error);
        return;
    }
    reclaimIllustrationSlots();
}

StoryCoordinator::~StoryCoordinator() = default;

// Runs at the end of construction, once the queue has loaded, so that jobs left from an earlier
// run count against the scheduler again.
void StoryCoordinator::reclaimIllustrationSlots()
{
    CloudMediaScheduler *scheduler = m_configuration.cloudScheduler;
    if (!scheduler)
        return;
    // Only work that may be running remotely holds a place: an unsent job would fill the
    // scheduler at every start.
    for (const MediaImageJob &job : std::as_const(m_illustrationJobs)) {
        // The test has to come first, since the next line reads the job's model and the task ID at
        // nextRequest. With nextRequest 2, the third task ID is the one reserved.
        if (holdsCloudPlace(job))
            scheduler->reserve(job.taskIDs.at(qsizetype(job.nextRequest)), job.model->id.providerID());
    }
}

// The private store takes precedence for as long as it is set, so reads and writes switch library
// together. Without it the configured store is dereferenced and must exist.
StoryLibraryStoring &StoryCoordinator::libraryStore() const
{
    if (m_privateStore)
        return *m_privateStore;
    return *m_configuration.store;
}

// Asks the hold on every call, so an operation in several steps is checked again at each one:
// saveDocument passes here before preparing and commitSave again before writing.
StoryLibraryStoring &StoryCoordinator::writableLibraryStore() const
{
    m_cleanupHold.requireOpen();
    return libraryStore();
}

// The specific signal goes out before the general one, so directly connected listeners of
// fieldChanged run before those of changed.
void StoryCoordinator::announce(StoryCoordinatorField field)
{
    Q_EMIT fieldChanged(field);
    Q_EMIT changed();
}

void StoryCoordinator::setErrorMessage(const std::optional<QString> &message)
{
    assign(m_errorMessage, message, StoryCoordinatorField::errorMessage);
}

// The generation rises before the list is assigned, so code that reacts to the new list already
// sees the new number.
void StoryCoordinator::setDocuments(const QList<StoryDocument> &documents)
{
    ++m_documentsGeneration;
    assign(m_documents, documents, StoryCoordinatorField::documents);
}

void StoryCoordinator::setSelectedStoryID(const std::optional<QString> &id)
{
    assign(m_selectedStoryID, id, StoryCoordinatorField::selectedStoryID);
}

void StoryCoordinator::setStreamingNarrative(const QString &text)
{
    assign(m_streamingNarrative, text, StoryCoordinatorField::streamingNarrative);
}

// An absent label means keep the present one. Both are changed in a copy of the draft and assigned
// once, so no one sees one label new and the other old.
void StoryCoordinator::setModelLabels(const std::optional<QString> &text, const std::optional<QString> &image)
{
    StorySetupDraft setup = m_setup;
    if (text)
        setup.textModelLabel = *text;
    if (image)
        setup.imageModelLabel = *image;
    assign(m_setup, setup, StoryCoordinatorField::setup);
}

void StoryCoordinator::setSetup(const StorySetupDraft &setup)
{
    assign(m_setup, setup, StoryCoordinatorField::setup);
}

void StoryCoordinator::setCustomAction(const QString &action)
{
    assign(m_customAction, action, StoryCoordinatorField::customAction);
}

void StoryCoordinator::setLibrarySearch(const QString &search)
{
    assign(m_librarySearch, search, StoryCoordinatorField::librarySearch);
}

// Each co_await may resume after the coordinator or its settings have gone, so both are tested
// again after a suspension before they are used. The registry is held by a shared pointer of its
// own and outlives the wait regardless.
QCoro::Task<> StoryCoordinator::refreshModels(bool refreshLocalCatalog)
{
    QPointer<StoryCoordinator> self(this);
    const std::shared_ptr<ProviderRegistry> registry = m_configuration.registry;
    if (!registry)
        co_return;
    if (refreshLocalCatalog) {
        try {
            co_await registry->refreshModels(ProviderID::localKelvo);
        } catch (...) {
            // The lists below are read from the registry all the same.
        }
        if (!self)
            co_return;
    }
    // Both lists are asked for at once; the text list is awaited first.
    QCoro::Task<QList<ModelDescriptor>> textList = registry->availableModels(ModelCapability::chat);
    QCoro::Task<QList<ModelDescriptor>> imageList = registry->availableModels(ModelCapability::images);
    const QList<ModelDescriptor> textModels = co_await std::move(textList);
    const QList<ModelDescriptor> imageModels = co_await std::move(imageList);
    if (!self || !self->m_settings)
        co_return;
    const ProviderSettingsSnapshot snapshot = co_await self->m_settings->snapshot();
    if (!self || !self->m_settings)
        co_return;

    // Nothing below suspends.
    ProviderSettingsStore &settings = *self->m_settings;
    const QList<ProviderID> &providers = self->m_configuration.availableProviders;
    // From here to the end the lists, availabilities, default choices and labels are updated
    // without a suspension, so no other coroutine on this thread can resume between them.
    self->assign(self->m_textModels, textModels, StoryCoordinatorField::textModels);
    self->assign(self->m_textAvailability,
                 ProviderWorkspaceAvailability::evaluate(ModelCapability::chat, snapshot, textModels, providers),
                 StoryCoordinatorField::textAvailability);
    // A saved choice that is no longer listed stays saved.
    if (!settings.selectedStoryTextModel() && !textModels.isEmpty())
        settings.setSelectedStoryTextModel(textModels.first().id);
    // Read after the default has been chosen, so a first refresh already shows the new choice. If
    // the saved model is no longer listed, the label says that no model is available while the
    // saved choice itself is kept.
    const QString textLabel = displayNameOf(textModels, settings.selectedStoryTextModel()).value_or(noModelAvailable());

    self->assign(self->m_imageModels, imageModels, StoryCoordinatorField::imageModels);
    self->assign(self->m_imageAvailability,
                 ProviderWorkspaceAvailability::evaluate(ModelCapability::images, snapshot, imageModels, providers),
                 StoryCoordinatorField::imageAvailability);
    // Unlike the text default, which is the first of its list, the image default prefers a local
    // model wherever it stands. With two cloud models followed by a local one, the third is
    // chosen.
    if (!settings.selectedStoryImageModel() && !imageModels.isEmpty()) {
        const auto local = std::find_if(imageModels.cbegin(), imageModels.cend(), [](const ModelDescriptor &model) {
            return model.id.providerID() == ProviderID::localKelvo;
        });
        settings.setSelectedStoryImageModel(local != imageModels.cend() ? local->id : imageModels.first().id);
    }
    const QString imageLabel =
        displayNameOf(imageModels, settings.selectedStoryImageModel()).value_or(noModelAvailable());
    self->setModelLabels(textLabel, imageLabel);
}

std::optional<ModelID> StoryCoordinator::selectedTextModelID() const
{
    return m_settings ? m_settings->selectedStoryTextModel() : std::nullopt;
}

std::optional<ModelID> StoryCoordinator::selectedImageModelID() const
{
    return m_settings ? m_settings->selectedStoryImageModel() : std::nullopt;
}

bool StoryCoordinator::imageRejectionRecoveryEnabled() const
{
    return m_settings && m_settings->imageRejectionRecoveryEnabled();
}

void StoryCoordinator::setImageRejectionRecoveryEnabled(bool enabled)
{
    if (m_settings)
        m_settings->setImageRejectionRecoveryEnabled(enabled);
}

// Decides whether a cache entry still fits. A NaN is unequal even to itself, so a plain copy of a
// story holding one would miss the cache every time if only values were compared.
bool StoryCoordinator::isSameStory(const StoryDocument &a, const StoryDocument &b)
{
    // Shared storage holds the very same values, NaNs included, which a full compare would call
    // different: the facts and the texts are small and compared as they are.
    const bool shared = a.scenes.isSharedWith(b.scenes) && a.extensions.isSharedWith(b.extensions)
                        && a.authorCast.isSharedWith(b.authorCast) && a.authorVars.isSharedWith(b.authorVars)
                        && a.schemaVersion == b.schemaVersion && a.id == b.id && a.title == b.title && a.tone == b.tone
                        && a.opening == b.opening && a.seed == b.seed && a.draft == b.draft
                        && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt && a.facts == b.facts;
    // The full comparison runs only when the quick one fails, and still finds equal stories whose
    // contents are stored separately.
    return shared || a == b;
}

// Looks in the derived state first, then in the one-entry cache, and replays only when neither
// holds this story. As a failed replay is not kept here, asking again for the same story tries it
// again.
std::optional<StoryMechanicsState> StoryCoordinator::mechanicsState(const StoryDocument &document)
{
    if (m_derivedCache && isSameStory(m_derivedCache->first, document))
        return m_derivedCache->second.mechanics;
    if (m_mechanicsCache && isSameStory(m_mechanicsCache->first, document))
        return m_mechanicsCache->second;
    std::optional<StoryMechanicsState> state = m_configuration.checks.mechanics(document);
    // A failed replay leaves the cache as it was.
    if (state)
        m_mechanicsCache.emplace(document, state);
    return state;
}

// Same order of lookup as mechanicsState, but every computed report is kept and replaces the one
// before, so two stories asked for in turn push each other out.
StoryCompatibilityReport StoryCoordinator::compatibilityReport(const StoryDocument &document)
{
    if (m_derivedCache && isSameStory(m_derivedCache->first, document))
        return m_derivedCache->second.report;
    if (m_compatibilityCache && isSameStory(m_compatibilityCache->first, document))
        return m_compatibilityCache->second;
    StoryCompatibilityReport report = m_configuration.checks.continuation(document);
    m_compatibilityCache.emplace(document, report);
    return report;
}

// Besides dropping cached results and the prepared import, this gives the workspace a new
// revision. Work still carrying the old one is then refused as stale by requireEditable and
// writeChangeApart.
void StoryCoordinator::invalidateCaches()
{
    m_mechanicsCache.reset();
    m_compatibilityCache.reset();
    m_derivedCache.reset();
    m_preparedImport.reset();
    m_importRevision.reset();
    assign(m_workspaceRevision, QUuid::createUuid(), StoryCoordinatorField::workspaceRevision);
}

// The time stamp is put on before the save is prepared, because the prepared document is both what
// the store is given and what commitSaved puts in the list.
void StoryCoordinator::saveDocument(const StoryDocument &document)
{
    commitSave(writableLibraryStore().prepareSave(stampedNow(document)));
}

StoryDocument StoryCoordinator::stampedNow(StoryDocument document)
{
    // Milliseconds since the epoch, in UTC. A double holds whole numbers exactly up to 2^53, so no
    // precision is lost, and the library order compares these values.
    document.updatedAt = double(QDateTime::currentMSecsSinceEpoch());
    return document;
}

// The store writes first. If it throws, the list, the error message, the caches and the revision
// all stay as they were.
void StoryCoordinator::commitSave(const PreparedStorySave &prepared)
{
    writableLibraryStore().savePrepared(prepared);
    commitSaved(prepared.document);
}

// Returns before the write has finished. The count raised here is lowered in landLibraryWrite, and
// the library active now is handed along so that the landing can tell whether it has been switched
// meanwhile.
void StoryCoordinator::writeLibraryApart(QCoro::Task<> write, std::function<void()> landed,
                                         std::function<void(const std::exception &)> failed)
{
    ++m_libraryWrites;
    Q_EMIT changed();
    startDetached(landLibraryWrite(QPointer<StoryCoordinator>(this), activeLibrary(), std::move(write),
                                   std::move(landed), std::move(failed)));
}

// The caller must have raised m_libraryWrites already. All arguments are taken by value, as the
// coroutine keeps them in its frame and may outlive the call that started it.
QCoro::Task<> StoryCoordinator::landLibraryWrite(QPointer<StoryCoordinator> self,
                                                 std::shared_ptr<StoryLibraryStoring> store, QCoro::Task<> write,
                                                 std::function<void()> landed,
                                                 std::function<void(const std::exception &)> failed)
{
    std::exception_ptr failure;
    try {
        co_await std::move(write);
    } catch (...) {
        // Kept for later rather than handled here, so that the count below is lowered after a
        // failure just as after a success.
        failure = std::current_exception();
    }
    // With the coordinator gone neither callback runs, though the write itself has been awaited to
    // its end.
    if (!self)
        co_return;
    --self->m_libraryWrites;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            failed(error);
        } catch (...) {
        }
    } else if (self->activeLibrary() == store) {
        // Only a write to the library still in use updates what is shown. If private mode began
        // during a write to the saved library, the callback is skipped and that library is marked
        // as changed instead.
        landed();
    } else if (store == self->m_configuration.store) {
        // Landed in the library private mode set aside: it is listed again when private mode ends.
        self->m_savedLibraryChanged = true;
    }
    // The callbacks run foreign code that may destroy the coordinator, so it is tested once more
    // before the signal.
    if (!self)
        co_return;
    Q_EMIT self->changed();
    self->advanceWaitingTurn();
}

// Computes the new story on a worker thread and then saves it to the active library. A stale
// revision, a closed hold or a failed change is thrown to the awaiting caller; a failed save is
// reported through the failed callback instead.
QCoro::Task<> StoryCoordinator::writeChangeApart(std::function<StoryDocument()> change, QUuid revision,
                                                 std::function<void(const StoryDocument &)> landed,
                                                 std::function<void(const std::exception &)> failed)
{
    // Holds either the story or the failure. Carrying the exception as a value keeps the co_await
    // below from throwing, so the transferring flag is cleared first and a stale revision is
    // reported ahead of the change's own error.
    struct Changed {
        std::optional<StoryDocument> story;
        std::exception_ptr failure;
    };
    auto changing = [change = std::move(change)] {
        Changed changed;
        try {
            changed.story = change();
        } catch (...) {
            changed.failure = std::current_exception();
        }
        return changed;
    };
    QPointer<StoryCoordinator> self(this);
    setTransferring(true);
    QFuture<Changed> future = QtConcurrent::run(backgroundWorkPool(), std::move(changing));
    Changed changed = co_await future;
    if (!self)
        co_return;
    // Cleared before the checks that may throw, so a refusal does not leave the coordinator marked
    // as transferring.
    self->setTransferring(false);
    // A change made for a revision that has gone is dropped.
    if (self->m_workspaceRevision != revision)
        throw StoryTransferError::staleOwner();
    if (changed.failure)
        std::rethrow_exception(changed.failure);
    (void)self->writableLibraryStore();
    // The story is present here, since a change without one has a failure and was rethrown above.
    const StoryDocument story = std::move(*changed.story);
    // Fetched once, so that the store which saves is the same one the landing compares with the
    // active library.
    const std::shared_ptr<StoryLibraryStoring> library = self->activeLibrary();
    // Raised here because this path awaits landLibraryWrite itself instead of going through
    // writeLibraryApart, and the landing lowers the count once.
    ++self->m_libraryWrites;
    Q_EMIT self->changed();
    QCoro::Task<> landing = landLibraryWrite(
        self, library, library->saveApart(story), [landed, story] { landed(story); }, std::move(failed));
    co_await std::move(landing);
}

// Brings the memory in line with a save that has succeeded. A story that is not in the list is not
// added; the list is still sorted and the caches are still dropped.
void StoryCoordinator::commitSaved(const StoryDocument &stamped)
{
    QList<StoryDocument> documents = m_documents;
    const auto listed = std::find_if(documents.begin(), documents.end(),
                                     [&stamped](const StoryDocument &story) { return story.id == stamped.id; });
    if (listed != documents.end())
        *listed = stamped;
    // Newest first. With times 300, 200 and 100, saving the last at 400 gives 400, 300, 200;
    // stories with equal times keep their order.
    std::stable_sort(documents.begin(), documents.end(),
                     [](const StoryDocument &a, const StoryDocument &b) { return a.updatedAt > b.updatedAt; });
    // setDocuments marks a listing under way as stale even when the list did not change.
    setDocuments(documents);
    setErrorMessage(std::nullopt);
    // Comes last and changes the revision, so every save makes edits that began under the earlier
    // revision stale.
    invalidateCaches();
}

// Orders the list as commitSaved does, but leaves the error message alone and does not call
// invalidateCaches.
void StoryCoordinator::sortDocuments()
{
    QList<StoryDocument> documents = m_documents;
    std::stable_sort(documents.begin(), documents.end(),
                     [](const StoryDocument &a, const StoryDocument &b) { return a.updatedAt > b.updatedAt; });
    setDocuments(documents);
}

// Nothing is returned both without a selection and when the selected ID is not in the list, so
// callers need no separate check for a story that has gone.
std::optional<qsizetype> StoryCoordinator::selectedStoryIndex() const
{
    if (!m_selectedStoryID)
        return std::nullopt;
    for (qsizetype i = 0; i < m_documents.size(); ++i) {
        if (m_documents[i].id == *m_selectedStoryID)
            return i;
    }
    return std::nullopt;
}

// The pointer leads into m_documents and holds only until that list changes, so code that needs
// the story longer must copy it.
const StoryDocument *StoryCoordinator::selectedDocument() const
{
    const std::optional<qsizetype> index = selectedStoryIndex();
    return index ? &m_documents[*index] : nullptr;
}

// The order decides which refusal is given: stale revision, then cleanup hold, then work under
// way, then a story that may not be edited. With writable false the last check is skipped, and no
// derived state is computed.
void StoryCoordinator::requireEditable(const QUuid &revision, bool writable)
{
    if (revision != m_workspaceRevision)
        throw StoryTransferError::staleOwner();
    // Every change to a story starts here: none while the cleanup holds the library.
    m_cleanupHold.requireOpen();
    if (!isIdle())
        throw StoryTransferError::invalid(u"Finish generation and acknowledged cleanup before changing this story."_s);
    if (!writable)
        return;
    // An action may wait for the checks the gates take from the worker thread.
    if (const StoryDocument *selected = selectedDocument(); selected && !selectedDerivedState()) {
        // Copied out of the list, so that the cache key and the derivation use the same story and
        // do not depend on the list's storage.
        const StoryDocument document = *selected;
        // Derives on the calling thread when the worker's result is not there yet, which can take
        // time for a long story, so that the edit check below has a state to judge by.
        m_derivedCache.emplace(document, derive(m_configuration.checks, document));
    }
    // The reason the story is blocked is used as the message when there is one; the read-only
    // sentence covers the rest.
    if (!canEditSelectedStory())
        throw StoryTransferError::invalid(continuationBlockReason().value_or(u"This copy is read-only."_s));
}

} // namespace tessary
