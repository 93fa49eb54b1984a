/*
 * Holds the state of the video workspace and keeps three things in step: what observers see, what
 * the store has on disk, and the places the cloud scheduler reserves for unresolved tasks. An edit
 * typically asks refusesChanges(), changes a copy of m_library, shows it through setLibrary() and
 * then calls save(), putting the old value back where a failed save must not stick. Loading ends
 * in adoptLoadedLibrary(), whether it ran in the constructor or on a pool thread. Changes of
 * context, such as clearing or private mode, first stop the current wait and preparation, then
 * replace the session token.
 */
#include "VideoViewModel.h"

#include "BackgroundWorkPool.h"
#include "CloudMediaScheduler.h"
#include "FreedMemory.h"
#include "GuardedImageLoader.h"
#include "NetworkPinnedGatewayTransport.h"
#include "SystemHostResolver.h"
#include "VideoError.h"
#include "VideoLibraryFileStore.h"
#include "VideoViewModelTexts.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrentRun>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// An image from outside the app, fetched under the URL safety rules with its byte cap.
QCoro::Task<QByteArray> guardedImageDownload(QUrl url, qint64 maximumBytes, CancellationToken cancellation)
{
    GuardedImageLoader::Configuration configuration;
    configuration.resolver = std::make_shared<SystemHostResolver>();
    configuration.transport = std::make_shared<NetworkPinnedGatewayTransport>();
    configuration.maximumBytes = maximumBytes;
    const GuardedImageLoader loader(std::move(configuration));
    // The loader lives in the coroutine frame, so it outlasts the suspended download. The
    // parameters are taken by value for the same reason.
    QByteArray bytes = co_await loader.download(std::move(url), std::move(cancellation));
    co_return bytes;
}

} // namespace

// The scheduler and the clock are plain pointers that this model never deletes, so whoever passes
// them in must keep them alive longer than the model.
VideoViewModel::VideoViewModel(Configuration configuration, QObject *parent)
    : QObject(parent)
    , m_service(std::move(configuration.service))
    , m_store(std::move(configuration.store))
    , m_cloudScheduler(configuration.cloudScheduler ? configuration.cloudScheduler : &CloudMediaScheduler::shared())
    , m_sleep(configuration.sleep ? std::move(configuration.sleep) : defaultVideoSleep())
    , m_deadlineClock(configuration.deadlineClock ? configuration.deadlineClock : &ContinuousClock::shared())
    , m_downloadImage(std::move(configuration.downloadImage))
    , m_videoOrigin(std::move(configuration.videoOrigin))
    , m_status(videotext::chooseImage())
{
    if (!m_downloadImage) {
        m_downloadImage = guardedImageDownload;
    }
    if (configuration.loadsInBackground) {
        // Set before the read starts, so refusesChanges() already turns edits away while the
        // library only looks empty.
        m_isLoadingLibrary = true;
        m_loadID = QUuid::createUuid();
        startDetached(loadInBackground(QPointer(this), m_store, *m_loadID));
        return;
    }
    std::optional<VideoLibrary> loaded;
    try {
        // A failed load leaves `loaded` empty, which adoptLoadedLibrary() takes as an unreadable
        // store.
        loaded = m_store->load();
    } catch (const std::exception &) {
    }
    adoptLoadedLibrary(std::move(loaded));
}

// Static, with a guarded pointer and a shared store, because the model may be destroyed while the
// pool thread is still reading.
QCoro::Task<> VideoViewModel::loadInBackground(QPointer<VideoViewModel> self,
                                               std::shared_ptr<VideoLibraryStoring> store, QUuid load)
{
    // The file store keeps no state and the other stores lock theirs; the model saves
    // nothing while this runs.
    QFuture<std::optional<VideoLibrary>> reading =
        QtConcurrent::run(backgroundWorkPool(), [store]() -> std::optional<VideoLibrary> {
            // The failure becomes an empty optional on the pool thread, so both ways of loading
            // hand adoptLoadedLibrary() the same result.
            try {
                return store->load();
            } catch (const std::exception &) {
                return std::nullopt;
            }
        });
    std::optional<VideoLibrary> loaded = co_await reading;
    // The model may be gone by now, or clearLibrary() may have dropped the load; an empty m_loadID
    // also compares unequal to `load`.
    if (!self || self->m_loadID != load)
        co_return;
    self->m_loadID.reset();
    self->adoptLoadedLibrary(std::move(loaded));
    // The pool thread's buffers of the read are gone; their pages go back too.
    returnFreedMemory();
    // Lowered only after adoption, so a slot that reacts to libraryChanged with an edit is still
    // refused until adoption is complete.
    self->m_isLoadingLibrary = false;
    Q_EMIT self->isLoadingLibraryChanged();
}

// Returns true with the error line already set, so a caller only has to return. The cleanup hold
// is asked first and wins when both reasons apply.
bool VideoViewModel::refusesChanges()
{
    if (const std::optional<QString> held = m_cleanupHold.refusal()) {
        setError(*held);
        return true;
    }
    if (!m_isLoadingLibrary)
        return false;
    setError(videotext::libraryStillLoading());
    return true;
}

void VideoViewModel::setHeldByCleanup(bool held)
{
    m_cleanupHold.setHeld(held);
    // Only the hold's own message is withdrawn; an error from another cause stays visible.
    if (!held && m_error == m_cleanupHold.refusalText())
        setError(std::nullopt);
}

void VideoViewModel::adoptLoadedLibrary(std::optional<VideoLibrary> loaded)
{
    // The read is over, so the request to wait no longer applies. Other errors are kept.
    if (m_error == videotext::libraryStillLoading())
        setError(std::nullopt);
    if (!loaded) {
        // Whatever the store's reason, the file stays as it is and nothing is written over it.
        setError(VideoError(VideoError::Case::damagedLibrary).message());
        // save() fails while this is false; clearLibrary() sets it back once the store has been
        // emptied.
        m_storeIsReadable = false;
        return;
    }
    // Unresolved tasks keep counting against the two cloud places from the first moment, so
    // no other paid work can start in a place a restored task may still be using.
    for (const PendingVideo &pending : std::as_const(loaded->pending)) {
        // Reserved under the task's own id, which is also the key releaseCloudSlot() uses to give
        // the place back.
        if (holdsCloudSlot(pending))
            m_cloudScheduler->reserve(pending.id, ProviderID::runware);
    }
    // Read before the library is moved from just below.
    const bool hasPending = !loaded->pending.isEmpty();
    // Private mode began while the library was read: it is set aside with the rest.
    if (m_isPrivate && m_priorSession)
        m_priorSession->first = std::move(*loaded);
    else
        setLibrary(std::move(*loaded));
    if (hasPending && !m_isPrivate)
        setStatus(videotext::existingTask());
}

VideoViewModel::~VideoViewModel()
{
    // A run or preparation still going finds the model gone at its next step.
    if (m_generation)
        m_generation->cancel();
    if (m_preparation)
        m_preparation->cancel();
}

VideoViewModel::Sleep VideoViewModel::defaultVideoSleep()
{
    return [](CancellationToken cancellation) {
        return ContinuousClock::shared().sleep(defaultSleepInterval, std::move(cancellation));
    };
}

// Missing values count as "may still be running": no state gives true, and so does any state other
// than unsent or failed. An unsent or failed task gives false, and trackingAbandoned set to true
// gives false whatever the state.
bool VideoViewModel::holdsCloudSlot(const PendingVideo &pending)
{
    if (pending.trackingAbandoned.value_or(false))
        return false;
    return !pending.state || (*pending.state != MediaJobState::unsent && *pending.state != MediaJobState::failed);
}

// Observed state: observers hear of a change only when the value differs.

void VideoViewModel::setDraft(std::optional<VideoShot> draft)
{
    if (m_draft == draft)
        return;
    // The value is stored before the signal goes out, so a slot that calls draft() reads the new
    // one. The setters below keep the same order.
    m_draft = std::move(draft);
    Q_EMIT draftChanged();
}

void VideoViewModel::setLibrary(VideoLibrary library)
{
    if (m_library == library)
        return;
    m_library = std::move(library);
    Q_EMIT libraryChanged();
}

void VideoViewModel::setActiveTaskID(std::optional<QUuid> id)
{
    if (m_activeTaskID == id)
        return;
    m_activeTaskID = id;
    Q_EMIT activeTaskIDChanged();
}

void VideoViewModel::setPreparingImage(bool preparing)
{
    if (m_isPreparingImage == preparing)
        return;
    m_isPreparingImage = preparing;
    Q_EMIT isPreparingImageChanged();
}

void VideoViewModel::setPrivate(bool isPrivate)
{
    if (m_isPrivate == isPrivate)
        return;
    m_isPrivate = isPrivate;
    Q_EMIT isPrivateChanged();
}

void VideoViewModel::setStatus(const QString &status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void VideoViewModel::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void VideoViewModel::setEndedPrivateTaskIDs(QSet<QUuid> ids)
{
    if (m_endedPrivateTaskIDs == ids)
        return;
    m_endedPrivateTaskIDs = std::move(ids);
    Q_EMIT endedPrivateTaskIDsChanged();
}

void VideoViewModel::addEndedTaskIDs(const QList<QUuid> &ids)
{
    // Built as a copy and set once, so several new ids cause one signal and ids already present
    // cause none.
    QSet<QUuid> ended = m_endedPrivateTaskIDs;
    for (const QUuid &id : ids)
        ended.insert(id);
    setEndedPrivateTaskIDs(std::move(ended));
}

// The pointer leads into m_library.pending and is good only until the library is next replaced, so
// look it up again after setLibrary() or save(). A write through it sends no signal; the caller
// must emit libraryChanged.
PendingVideo *VideoViewModel::pendingEntry(const QUuid &id)
{
    for (PendingVideo &pending : m_library.pending) {
        if (pending.id == id)
            return &pending;
    }
    return nullptr;
}

// Sending: one shot at a time, the rest handed on until its clip is stored.

void VideoViewModel::renderShots(std::optional<QList<QUuid>> ids)
{
    if (refusesChanges())
        return;
    if (hasActiveTask())
        return;
    QList<QUuid> order;
    if (ids) {
        order = *ids;
    } else {
        for (const VideoShot &shot : std::as_const(m_library.shots))
            order.append(shot.id);
    }
    // Sends the first id still in the plan and passes on those after it. With A, B, C where A has
    // been removed, B is sent and C remains; if none is found, nothing is sent.
    for (qsizetype position = 0; position < order.size(); ++position) {
        const auto planned = std::find_if(m_library.shots.cbegin(), m_library.shots.cend(),
                                          [&](const VideoShot &shot) { return shot.id == order[position]; });
        if (planned == m_library.shots.cend())
            continue;
        // A copy, because `planned` points into m_library and sendShot() takes a reference, which
        // would dangle if the library were replaced during the call.
        const VideoShot first = *planned;
        sendShot(first, first.id, order.mid(position + 1));
        return;
    }
}

void VideoViewModel::renderDraft(std::optional<VideoShot> shot)
{
    if (refusesChanges())
        return;
    if (hasActiveTask())
        return;
    if (!shot)
        shot = m_draft;
    if (!shot)
        return;
    // A draft has no place in the plan, so there is no plan id and nothing to follow it.
    sendShot(*shot, std::nullopt, {});
}

// Tracked tasks.

void VideoViewModel::checkResult(const QUuid &id)
{
    if (refusesChanges())
        return;
    if (hasActiveTask())
        return;
    PendingVideo *entry = pendingEntry(id);
    if (!entry || entry->state == MediaJobState::failed)
        return;
    // Copied now, since `entry` no longer points at valid data once setLibrary() replaces the
    // list.
    const PendingVideo before = *entry;
    VideoLibrary updated = m_library;
    for (PendingVideo &pending : updated.pending) {
        if (pending.id == id) {
            // Taking up tracking again also makes holdsCloudSlot() count the task again, unless it
            // is unsent.
            pending.trackingAbandoned = false;
            break;
        }
    }
    setLibrary(std::move(updated));
    if (!save()) {
        // Only this entry is put back. The write bypasses setLibrary(), so the signal is emitted
        // by hand.
        if (PendingVideo *restored = pendingEntry(id)) {
            *restored = before;
            Q_EMIT libraryChanged();
        }
        return;
    }
    const PendingVideo tracked = *pendingEntry(id);
    // Only a task known to be unsent is submitted with a send. A missing state does not equal
    // unsent, so such a task is treated as possibly sent.
    submitShot(tracked, tracked.state == MediaJobState::unsent, {});
}

void VideoViewModel::forgetTask(const QUuid &id)
{
    if (refusesChanges())
        return;
    // The task being waited for cannot be forgotten; stopWaiting() has to come first.
    if (m_activeTaskID == id)
        return;
    const VideoLibrary copy = m_library;
    if (!pendingEntry(id))
        return;
    VideoLibrary updated = m_library;
    for (PendingVideo &pending : updated.pending) {
        if (pending.id == id) {
            // The entry stays in the library, only marked, so checkResult() can pick it up again
            // later.
            pending.trackingAbandoned = true;
            break;
        }
    }
    setLibrary(std::move(updated));
    if (!save()) {
        setLibrary(copy);
        return;
    }
    // Released only after the mark is saved. After a failed save the restored entry may still hold
    // its place, and releasing it would let other paid work in.
    startDetached(releaseCloudSlot(id));
}

void VideoViewModel::stopWaiting()
{
    // Ends only the local wait. The pending entry and its cloud place are left alone, so the task
    // can still be checked later.
    if (m_generation)
        m_generation->cancel();
    m_operationID.reset();
    setActiveTaskID(std::nullopt);
    m_generation.reset();
    setStatus(videotext::stoppedWaiting());
}

QCoro::Task<> VideoViewModel::releaseCloudSlot(QUuid id)
{
    // Nothing is awaited here, so the body finishes within the call and does not depend on the
    // model living on.
    m_cloudScheduler->release(id);
    co_return;
}

QCoro::Task<> VideoViewModel::releaseCloudSlots(QSet<QUuid> ids)
{
    // Touches no field: only the scheduler's places change.
    CloudMediaScheduler *scheduler = m_cloudScheduler;
    for (const QUuid &id : std::as_const(ids))
        scheduler->release(id);
    co_return;
}

// Library.

bool VideoViewModel::deleteClips(const QSet<QUuid> &ids)
{
    if (refusesChanges())
        return false;
    const bool matches = std::any_of(m_library.clips.cbegin(), m_library.clips.cend(),
                                     [&](const VideoClip &clip) { return ids.contains(clip.id); });
    // Nothing to delete counts as success, without a save or a signal.
    if (!matches)
        return true;
    const VideoLibrary copy = m_library;
    VideoLibrary updated = m_library;
    updated.clips.removeIf([&](const VideoClip &clip) { return ids.contains(clip.id); });
    setLibrary(std::move(updated));
    if (save())
        return true;
    setLibrary(copy);
    return false;
}

void VideoViewModel::clearLibrary()
{
    // The disk first: a library left there would come back at the next start.
    m_store->removeAll();
    // Gathered before the library is emptied, because afterwards no entry names these tasks. This
    // happens outside private mode too.
    QList<QUuid> ended;
    for (const PendingVideo &pending : std::as_const(m_library.pending)) {
        if (holdsCloudSlot(pending))
            ended.append(pending.id);
    }
    // In private mode the library set aside is cleared as well, so its tasks count too: one held
    // task here and two there give three ids.
    if (m_isPrivate && m_priorSession) {
        for (const PendingVideo &pending : std::as_const(m_priorSession->first.pending)) {
            if (holdsCloudSlot(pending))
                ended.append(pending.id);
        }
    }
    addEndedTaskIDs(ended);
    stopWaiting();
    cancelPreparation();
    m_sessionID = QUuid::createUuid();
    setLibrary(VideoLibrary());
    setDraft(std::nullopt);
    // Private mode stays on, so an empty session takes the place of the old one and leaving later
    // brings nothing back.
    if (m_isPrivate)
        m_priorSession = std::pair{VideoLibrary(), std::optional<VideoShot>()};
    else
        m_priorSession.reset();
    setPreparingImage(false);
    m_storeIsReadable = true;
    // A library still being read is not shown once cleared.
    if (m_loadID) {
        // With the id gone, loadInBackground() returns before it lowers the loading flag, so that
        // has to be done here.
        m_loadID.reset();
        m_isLoadingLibrary = false;
        Q_EMIT isLoadingLibraryChanged();
    }
    setError(std::nullopt);
    // Set last, because stopWaiting() above wrote its own status line.
    setStatus(videotext::libraryCleared());
}

bool VideoViewModel::save()
{
    // Private work is never written. Reporting success keeps callers from rolling their change
    // back.
    if (m_isPrivate)
        return true;
    // Saving now would write an empty library over the one not yet read.
    if (refusesChanges())
        return false;
    if (!m_storeIsReadable) {
        setError(VideoError(VideoError::Case::damagedLibrary).message());
        return false;
    }
    try {
        m_store->save(m_library);
        // The file store names each clip's stored file only once it has read it back.
        if (dynamic_cast<VideoLibraryFileStore *>(m_store.get()))
            setLibrary(m_store->load());
    } catch (const std::exception &) {
        // A failed read-back ends here as well as a failed write. m_library keeps the new value; a
        // caller that wants the old one must restore it.
        setError(videotext::saveFailed());
        return false;
    }
    return true;
}

// Shot plan.

void VideoViewModel::addShot()
{
    if (refusesChanges())
        return;
    if (!m_draft)
        return;
    VideoShot copy = *m_draft;
    try {
        copy.validate();
    } catch (const TessaryError &error) {
        setError(error.message());
        return;
    }
    copy.id = QUuid::createUuid();
    // Only the default name is replaced, numbered by position: with two shots in the plan the new
    // one becomes "Shot 3".
    if (copy.name == u"Untitled shot"_s)
        copy.name = u"Shot "_s + QString::number(m_library.shots.size() + 1);
    VideoLibrary updated = m_library;
    updated.shots.append(copy);
    try {
        // The library is checked as a whole with the new shot in it, before observers or the store
        // see it.
        updated.validate(m_videoOrigin);
    } catch (const TessaryError &error) {
        setError(error.message());
        return;
    }
    setLibrary(std::move(updated));
    save();
    setStatus(videotext::shotAdded());
}

void VideoViewModel::moveShots(const QUuid &id, int offset)
{
    if (refusesChanges())
        return;
    const auto found = std::find_if(m_library.shots.cbegin(), m_library.shots.cend(),
                                    [&](const VideoShot &shot) { return shot.id == id; });
    if (found == m_library.shots.cend())
        return;
    const qsizetype index = found - m_library.shots.cbegin();
    // The two shots trade places and those between stay put: in A, B, C, D, moving A by 2 gives C,
    // B, A, D. A target outside the plan, such as -1 for the first shot, changes nothing.
    const qsizetype target = index + offset;
    if (target < 0 || target >= m_library.shots.size())
        return;
    VideoLibrary updated = m_library;
    updated.shots.swapItemsAt(index, target);
    setLibrary(std::move(updated));
    save();
}

bool VideoViewModel::removeShot(const QUuid &id)
{
    if (refusesChanges())
        return false;
    VideoLibrary updated = m_library;
    // An unknown id leaves the library equal, so no signal is sent, but the save still runs and
    // its result is returned.
    updated.shots.removeIf([&](const VideoShot &shot) { return shot.id == id; });
    setLibrary(std::move(updated));
    return save();
}

// Private mode.

void VideoViewModel::enterPrivateMode()
{
    // A second entry would overwrite the session set aside with the private one.
    if (m_isPrivate)
        return;
    stopWaiting();
    cancelPreparation();
    m_sessionID = QUuid::createUuid();
    // Taken before the library and draft are emptied. It is kept in memory only; nothing is
    // written to the store here.
    m_priorSession = std::pair{m_library, m_draft};
    setLibrary(VideoLibrary());
    setDraft(std::nullopt);
    setPrivate(true);
    setPreparingImage(false);
    setError(std::nullopt);
    setStatus(videotext::privateWork());
}

void VideoViewModel::leavePrivateMode()
{
    if (!m_isPrivate)
        return;
    // Gathered while m_library is still the private one, since the restore below drops these
    // entries.
    QList<QUuid> ended;
    for (const PendingVideo &pending : std::as_const(m_library.pending)) {
        if (holdsCloudSlot(pending))
            ended.append(pending.id);
    }
    addEndedTaskIDs(ended);
    stopWaiting();
    cancelPreparation();
    m_sessionID = QUuid::createUuid();
    if (m_priorSession) {
        setLibrary(m_priorSession->first);
        setDraft(m_priorSession->second);
    } else {
        setLibrary(VideoLibrary());
        setDraft(std::nullopt);
    }
    m_priorSession.reset();
    // Switched off only after the saved library is back. The other way round, a save made from a
    // slot on isPrivateChanged would write private work to disk.
    setPrivate(false);
    setPreparingImage(false);
    setError(std::nullopt);
    // Said only when there was saved work to bring back.
    const bool restored =
        m_draft || !m_library.shots.isEmpty() || !m_library.pending.isEmpty() || !m_library.clips.isEmpty();
    setStatus(restored ? videotext::savedWorkRestored() : QString());
}

std::optional<QString> VideoViewModel::privateModeDiscardDescription() const
{
    if (!m_isPrivate)
        return std::nullopt;
    // The draft counts as one item: two clips, one shot and a draft give "4 video items".
    const qsizetype count =
        m_library.clips.size() + m_library.shots.size() + m_library.pending.size() + (m_draft ? 1 : 0);
    if (count == 0)
        return std::nullopt;
    return QString::number(count) + u" video items"_s;
}

} // namespace tessary
