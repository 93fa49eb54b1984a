// The library and the selection: loading, selecting, renaming and deleting stories, what the
// workspace draws of the selected story, and the narrator and illustration model choices.
#include "StoryCoordinator.h"

#include "BackgroundWorkPool.h"
#include "PrivateStoryLibraryStore.h"
#include "ProviderSettingsStore.h"
#include "StoryCharacterEditPolicy.h"
#include "StoryContracts.h"
#include "StoryEditHistory.h"
#include "StoryLibraryStore.h"
#include "StoryPresentationCache.h"
#include "StoryTransferError.h"
#include "TessaryError.h"
#include "UnicodeText.h"

#include <QCoro/QCoroFuture>
#include <QThreadPool>

#include <mutex>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

constexpr qsizetype maximumTitleCharacters = 500;

struct Listing {
    QList<StoryDocument> stories;
    std::optional<QString> failure;
};

QString failureText(const std::exception &error)
{
    if (const auto *known = dynamic_cast<const TessaryError *>(&error))
        return known->message();
    return QString::fromUtf8(error.what());
}

} // namespace

QCoro::Task<> StoryCoordinator::loadLibrary()
{
    // The character policy's field lists take three script contexts to read, once per process:
    // read now, off the interface thread, rather than when the first editor opens.
    static std::once_flag policyRead;
    std::call_once(policyRead,
                   [] { backgroundWorkPool()->start([] { (void)StoryCharacterEditPolicy::isAvailable(); }); });
    QPointer<StoryCoordinator> self(this);
    const std::shared_ptr<StoryLibraryStoring> store = activeLibrary();
    // Read in the library's write order, off the interface thread: the listing also removes
    // what saves cut short by a crash left behind, which must never race a save in progress.
    // A listing the library changed under (a save landed meanwhile) is read again.
    Listing listing;
    for (;;) {
        const quint64 generation = m_documentsGeneration;
        listing = {};
        try {
            QCoro::Task<QList<StoryDocument>> reading = store->loadStoriesApart();
            listing.stories = co_await std::move(reading);
        } catch (const std::exception &error) {
            listing.failure = failureText(error);
        }
        if (!self || activeLibrary() != store)
            co_return;
        if (listing.failure || m_documentsGeneration == generation)
            break;
    }
    std::optional<QCoro::Task<>> sweeping;
    if (listing.failure) {
        setErrorMessage(listing.failure);
    } else {
        setDocuments(listing.stories);
        if (!m_selectedStoryID && !m_documents.isEmpty())
            setSelectedStoryID(m_documents.first().id);
        sweeping.emplace(removeUnnamedMedia(store, std::move(listing.stories)));
    }
    co_await refreshModels(false);
    if (sweeping)
        co_await std::move(*sweeping);
}

QCoro::Task<> StoryCoordinator::removeUnnamedMedia(std::shared_ptr<StoryLibraryStoring> store,
                                                   QList<StoryDocument> stories)
{
    // While work runs a picture may be stored and not yet named; a queue that could not be read
    // may name pictures of its own. Asked for while idle, the sweep runs before any write asked
    // for later, so it never sees a picture stored for a save still to come.
    if (!isIdle() || !m_illustrationQueueReadable)
        co_return;
    QList<QByteArray> naming;
    for (const QList<MediaImageJob> *jobs :
         {&m_illustrationJobs, m_savedIllustrationJobs ? &*m_savedIllustrationJobs : nullptr}) {
        if (!jobs)
            continue;
        for (const MediaImageJob &job : *jobs)
            naming.append(json::encode(job));
    }
    try {
        QCoro::Task<> sweeping = store->removeUnnamedMediaApart(std::move(stories), std::move(naming));
        co_await std::move(sweeping);
    } catch (...) {
        // What could not be removed is left for the next sweep.
    }
}

void StoryCoordinator::selectStory(const QString &id)
{
    const bool listed = std::any_of(m_documents.cbegin(), m_documents.cend(),
                                    [&id](const StoryDocument &story) { return story.id == id; });
    if (!listed)
        return;
    if (m_selectedStoryID != id) {
        stopGeneration();
        stopIllustration();
        m_lastAction.reset();
        m_lastSpecialID.reset();
        m_retryStoryID.reset();
        setCustomAction(QString());
        invalidateCaches();
    }
    setSelectedStoryID(id);
    setStreamingNarrative(QString());
    setErrorMessage(std::nullopt);
}

void StoryCoordinator::deleteSelectedStory()
{
    // Asked for while another change is being written, it lands after that one.
    if (!isIdleButForWrites() || !m_selectedStoryID)
        return;
    stopIllustration();
    const QString id = *m_selectedStoryID;
    try {
        (void)writableLibraryStore();
    } catch (const std::exception &error) {
        setErrorMessage(failureText(error));
        return;
    }
    auto landed = [this, id] {
        QList<StoryDocument> documents = m_documents;
        documents.removeIf([&id](const StoryDocument &story) { return story.id == id; });
        setDocuments(documents);
        // Another story chosen meanwhile stays chosen.
        if (!m_selectedStoryID || *m_selectedStoryID == id)
            setSelectedStoryID(documents.isEmpty() ? std::nullopt : std::optional(documents.first().id));
        invalidateCaches();
    };
    writeLibraryApart(activeLibrary()->deleteStoryApart(id), std::move(landed),
                      [this](const std::exception &error) { setErrorMessage(failureText(error)); });
}

QCoro::Task<bool> StoryCoordinator::renameStory(QString title, QUuid revision)
{
    requireEditable(revision, false);
    const StoryDocument *selected = selectedDocument();
    if (!selected)
        throw StoryTransferError::staleOwner();
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty() || unicodetext::graphemeCount(trimmed, maximumTitleCharacters) > maximumTitleCharacters)
        throw StoryTransferError::invalid(u"Use a title of 1–500 characters."_s);
    (void)writableLibraryStore();
    // The edit history's step takes long for a long story: made off the interface thread, and
    // listed once written. The caller hears of a failure.
    auto change = [previous = *selected, trimmed] {
        const StoryContractsScope scope;
        StoryDocument renamed = previous;
        renamed.title = trimmed;
        // A read-only copy keeps its setup as recorded (the character policy refuses to edit it);
        // only its name in the library changes.
        if (!previous.isReadOnly()) {
            renamed.facts.title = trimmed;
            renamed = applyStartingSetupEdit(previous, renamed, QUuid::createUuid().toString(QUuid::WithoutBraces));
        }
        return stampedNow(std::move(renamed));
    };
    const auto listed = std::make_shared<bool>(false);
    const auto failure = std::make_shared<std::exception_ptr>();
    QPointer<StoryCoordinator> self(this);
    auto landed = [self, listed](const StoryDocument &stamped) {
        self->commitSaved(stamped);
        *listed = true;
    };
    auto failed = [failure](const std::exception &) { *failure = std::current_exception(); };
    QCoro::Task<> writing = writeChangeApart(std::move(change), revision, std::move(landed), std::move(failed));
    co_await std::move(writing);
    if (*failure)
        std::rethrow_exception(*failure);
    co_return *listed;
}

QList<StoryLibraryPresentation> StoryCoordinator::libraryPresentations() const
{
    QList<StoryLibraryPresentation> rows;
    rows.reserve(m_documents.size());
    for (const StoryDocument &story : m_documents)
        rows.append(makeLibraryPresentation(story));
    return filteredLibrary(rows, m_librarySearch);
}

std::optional<StoryDocument> StoryCoordinator::selectedStory() const
{
    const StoryDocument *selected = selectedDocument();
    return selected ? std::optional(*selected) : std::nullopt;
}

std::optional<StoryLibraryPresentation> StoryCoordinator::selectedLibraryItem() const
{
    const StoryDocument *selected = selectedDocument();
    return selected ? std::optional(makeLibraryPresentation(*selected)) : std::nullopt;
}

StorySceneContext StoryCoordinator::sceneContext(const StoryDocument &document) const
{
    StorySceneContext context;
    context.canContinue = canContinue();
    context.continuationBlockReason = continuationBlockReason();
    context.mechanics = selectedMechanics();
    context.resolveImage = [this, id = document.id](const QString &reference) {
        const StoryLibraryStoring &store = libraryStore();
        return StorySceneImage{store.mediaFileURL(reference, id), store.mediaData(reference)};
    };
    return context;
}

QList<StoryScenePresentation> StoryCoordinator::scenePresentations() const
{
    const StoryDocument *selected = selectedDocument();
    return selected ? makeScenePresentations(*selected, sceneContext(*selected)) : QList<StoryScenePresentation>();
}

std::optional<StoryScenePresentation> StoryCoordinator::latestScene() const
{
    const StoryDocument *selected = selectedDocument();
    return selected ? makeLatestScenePresentation(*selected, sceneContext(*selected)) : std::nullopt;
}

StoryCoordinator::PresentationKey StoryCoordinator::presentationKey(const StoryDocument &selected) const
{
    return {m_workspaceRevision, selected.id, selected.updatedAt, selected.scenes.size(),
            selectedMechanics() != nullptr};
}

QList<StoryCharacterPresentation> StoryCoordinator::castPresentations() const
{
    const StoryDocument *selected = selectedDocument();
    if (!selected)
        return {};
    const PresentationKey key = presentationKey(*selected);
    if (m_castCache && m_castCache->first == key)
        return m_castCache->second;
    // Until the replay has answered, the cast is drawn from what the author wrote.
    QList<StoryCharacterPresentation> cast = tessary::castPresentations(*selected, selectedMechanics(), {});
    cast = finishedCastPresentations(*selected, std::move(cast), [this, id = selected->id](const QString &reference) {
        const StoryLibraryStoring &store = libraryStore();
        return std::optional(StoryCharacterPortrait{store.mediaData(reference), store.mediaFileURL(reference, id)});
    });
    m_castCache.emplace(key, cast);
    return cast;
}

QList<StoryLedgerEntryPresentation> StoryCoordinator::ledgerEntries() const
{
    const StoryDocument *selected = selectedDocument();
    if (!selected)
        return {};
    const PresentationKey key = presentationKey(*selected);
    if (m_ledgerCache && m_ledgerCache->first == key)
        return m_ledgerCache->second;
    m_ledgerCache.emplace(key, tessary::ledgerEntries(*selected, selectedMechanics()));
    return m_ledgerCache->second;
}

void StoryCoordinator::selectNarratorModel(const ModelID &model)
{
    const auto found = std::find_if(m_textModels.cbegin(), m_textModels.cend(),
                                    [&model](const ModelDescriptor &descriptor) { return descriptor.id == model; });
    if (found == m_textModels.cend() || !m_settings) {
        setErrorMessage(u"This narrator model is unavailable. Choose an available model from the browser."_s);
        return;
    }
    m_settings->setSelectedStoryTextModel(model);
    setModelLabels(found->displayName, std::nullopt);
}

void StoryCoordinator::selectImageModel(const ModelID &model)
{
    const auto found = std::find_if(m_imageModels.cbegin(), m_imageModels.cend(),
                                    [&model](const ModelDescriptor &descriptor) { return descriptor.id == model; });
    if (found == m_imageModels.cend() || !m_settings) {
        setErrorMessage(u"This image model is unavailable. Choose an available model from the browser."_s);
        return;
    }
    m_settings->setSelectedStoryImageModel(model);
    setModelLabels(std::nullopt, found->displayName);
}

} // namespace tessary
