// Private mode: the library, the selection and the illustration queue set aside in memory while
// the stories live in an in-memory library; and erasing the whole library for the local data
// cleanup.
#include "StoryCoordinator.h"

#include "CloudMediaScheduler.h"
#include "DetachedTask.h"
#include "PrivateStoryLibraryStore.h"
#include "StoryIllustrationDownload.h"
#include "StoryLibraryStoring.h"
#include "StoryTransferError.h"

using namespace Qt::StringLiterals;

namespace tessary {

void StoryCoordinator::handOverUnresolvedIllustrations(const QList<MediaImageJob> &jobs)
{
    const qsizetype before = m_endedPrivateIllustrationIDs.size();
    for (const MediaImageJob &job : jobs) {
        if (!isUnresolvedIllustration(job))
            continue;
        for (const QUuid &taskID : job.taskIDs)
            m_endedPrivateIllustrationIDs.insert(taskID);
    }
    if (m_endedPrivateIllustrationIDs.size() != before)
        Q_EMIT changed();
}

void StoryCoordinator::clearRetryAndError()
{
    m_lastAction.reset();
    m_lastSpecialID.reset();
    m_retryStoryID.reset();
    setErrorMessage(std::nullopt);
}

void StoryCoordinator::enterPrivateMode()
{
    if (m_privateStore)
        return;
    invalidateCaches();
    setLibrarySearch(QString());
    stopGeneration();
    stopIllustration();
    // Runs of the normal queue that outlive the switch find their owner gone.
    m_illustrationOwnerRevision = QUuid::createUuid();
    m_savedIllustrationJobs = m_illustrationJobs;
    setIllustrationJobs({});
    m_savedLibraryState = SavedLibraryState{m_documents, m_selectedStoryID};
    if (m_configuration.makePrivateStore)
        m_privateStore = m_configuration.makePrivateStore();
    else
        m_privateStore = std::make_shared<PrivateStoryLibraryStore>(PrivateStoryLibraryStore::defaultLoadImageData(
            m_configuration.isRunningUnderTests ? IllustrationDownloadConfiguration{}
                                                : IllustrationDownloadConfiguration::system()));
    setDocuments({});
    setSelectedStoryID(std::nullopt);
    clearRetryAndError();
    m_pendingIllustration.reset();
}

void StoryCoordinator::leavePrivateMode()
{
    if (!m_privateStore)
        return;
    invalidateCaches();
    setLibrarySearch(QString());
    stopGeneration();
    stopIllustration();
    // The private jobs go; the places of those still running remotely stay held until the user
    // releases them.
    handOverUnresolvedIllustrations(m_illustrationJobs);
    m_illustrationOwnerRevision = QUuid::createUuid();
    setIllustrationJobs(m_savedIllustrationJobs.value_or(QList<MediaImageJob>{}));
    m_savedIllustrationJobs.reset();
    m_privateStore.reset();
    const SavedLibraryState saved = std::exchange(m_savedLibraryState, std::nullopt).value_or(SavedLibraryState{});
    setDocuments(saved.documents);
    setSelectedStoryID(saved.selectedStoryID);
    clearRetryAndError();
    m_pendingIllustration.reset();
    // A change written to the library while it was set aside is read back from its files.
    if (std::exchange(m_savedLibraryChanged, false))
        startDetached(loadLibrary());
}

std::optional<QString> StoryCoordinator::privateModeDiscardDescription() const
{
    if (!m_privateStore || m_documents.isEmpty())
        return std::nullopt;
    if (m_documents.size() == 1)
        return u"1 story"_s;
    return QString::number(m_documents.size()) + u" stories"_s;
}

std::optional<QString> StoryCoordinator::eraseRefusal() const
{
    if (!isIdle())
        return u"Finish generation and cleanup before erasing the story library."_s;
    return std::nullopt;
}

void StoryCoordinator::setHeldByCleanup(bool held)
{
    // Nothing to wait for here: every write into the library is counted by the hold from when
    // it is asked for, and the cleanup waits for those and checks that none is left before it
    // holds; one asked for from now on is refused.
    m_cleanupHold.setHeld(held);
    if (!held && m_errorMessage == m_cleanupHold.refusalText())
        setErrorMessage(std::nullopt);
}

void StoryCoordinator::eraseLibrary()
{
    if (const std::optional<QString> refusal = eraseRefusal())
        throw StoryTransferError::invalid(*refusal);
    stopGeneration();
    stopIllustration();
    // The on-disk library goes also while private mode is on; the queue file lies inside it.
    m_configuration.store->eraseAll();
    invalidateCaches();
    handOverUnresolvedIllustrations(m_illustrationJobs);
    // The queue set aside by private mode held the erased stories' jobs: theirs are handed over
    // too, or their places would stay taken with no job left to release them.
    if (m_savedIllustrationJobs)
        handOverUnresolvedIllustrations(*m_savedIllustrationJobs);
    m_illustrationOwnerRevision = QUuid::createUuid();
    setIllustrationJobs({});
    m_savedIllustrationJobs.reset();
    // Leaving private mode must bring no erased story back, and no story of the private library
    // may be listed again by a later load.
    if (m_savedLibraryState)
        m_savedLibraryState = SavedLibraryState{};
    if (m_privateStore)
        m_privateStore->eraseAll();
    setDocuments({});
    setSelectedStoryID(std::nullopt);
    StorySetupDraft setup = m_setup;
    setup.title.clear();
    setup.premise.clear();
    setSetup(setup);
    setCustomAction(QString());
    clearRetryAndError();
}

QCoro::Task<> StoryCoordinator::abandonEndedPrivateIllustrations(QSet<QUuid> ids)
{
    // The remote work goes on; only its places are given back.
    if (CloudMediaScheduler *scheduler = m_configuration.cloudScheduler) {
        for (const QUuid &id : std::as_const(ids)) {
            scheduler->release(id);
            scheduler->resumeWaiters();
        }
    }
    co_return;
}

} // namespace tessary
