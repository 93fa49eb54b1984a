// The gates of the workspace protocol, over the selected story's checks from the worker thread.
#include "StoryCoordinator.h"

#include "BackgroundWorkPool.h"
#include "DetachedTask.h"
#include "ImageRejectionRewrite.h"
#include "StoryContracts.h"
#include "StoryContinuationOperations.h"
#include "StoryTransferError.h"
#include "TessaryError.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// A TessaryError hands over its own QString message unchanged; any other exception only offers
// what(), whose bytes are read as UTF-8.
QString errorMessageText(const std::exception &error)
{
    if (const auto *known = dynamic_cast<const TessaryError *>(&error))
        return known->message();
    return QString::fromUtf8(error.what());
}

QString pendingReceiptBlockReason()
{
    return u"This frontier has no acknowledged turn receipt. Undo it before continuing; export preserves the recorded "
           "copy."_s;
}

QString pendingReceiptNotice()
{
    return u"This frontier has no acknowledged turn receipt. Undo it before continuing. Reading and export remain "
           "available."_s;
}

// Missing mechanics or a missing special status counts as no pending receipt. canContinue
// therefore tests for those two cases itself and refuses them.
bool hasPendingReceipt(const std::optional<StoryMechanicsState> &mechanics)
{
    return mechanics && mechanics->specialStatus && mechanics->specialStatus->pending;
}

// Null means the story carries no policy object, which canRecheckCompatibility takes as nothing to
// recheck.
const JSONValue::Object *transferPolicy(const StoryDocument &story)
{
    return jsonObjectMember(story.extensions, u"transferPolicy"_s);
}

// The old copy of the editing rules recorded character changes per scene; such a story can
// have its characters edited only once it keeps an edit history.
bool hasLegacyCharacterChanges(const StoryDocument &story)
{
    // The edit history settles the question by itself: once its key is present, recorded scene
    // changes no longer count.
    if (story.extensions.contains(u"narvex.editHistory.v1"_s))
        return false;
    return std::any_of(story.scenes.cbegin(), story.scenes.cend(), [](const StoryScene &scene) {
        const auto found = scene.extensions.constFind(u"canonicalChanges"_s);
        // A missing key, a value that is not an array and an empty array all count as no change.
        // One scene with a single entry is enough to make the whole story legacy.
        const JSONValue::Array *changes = found != scene.extensions.cend() ? found->arrayValue() : nullptr;
        return changes && !changes->isEmpty();
    });
}

} // namespace

// Runs both parts one after the other on the calling thread. The continuation check must come
// first, because it supplies the whole state and the mechanics are then filled in.
StoryCoordinator::DerivedState StoryCoordinator::derive(const StoryChecks &checks, const StoryDocument &document)
{
    DerivedState state = checkContinuation(checks, document);
    state.mechanics = checks.mechanics(document);
    return state;
}

// Fills the report and the branchable flag only. The mechanics stay unset, and derive, deriveApart
// and deriveHere each add them afterwards.
StoryCoordinator::DerivedState StoryCoordinator::checkContinuation(const StoryChecks &checks,
                                                                   const StoryDocument &document)
{
    // Both checks share one script context.
    const StoryContractsScope scope;
    DerivedState state;
    state.report = checks.continuation(document);
    // Without a policy, a branch would be checked on the same content, so the first report answers
    // for it too. With one, a second check runs on a copy: a story whose only reasons stem from
    // its policy has a blocking report and is still branchable.
    if (!document.extensions.contains(u"transferPolicy"_s)) {
        state.branchable = state.report.reasons.isEmpty();
    } else {
        // A branch is a new copy: its old transfer policy does not come along.
        StoryDocument copy = document;
        copy.extensions.remove(u"transferPolicy"_s);
        state.branchable = checks.continuation(copy).reasons.isEmpty();
    }
    return state;
}

// Null means either that no story is selected or that its check has not answered yet, and the
// gates below treat both as not allowed. Asking has a side effect: on a cache miss it starts the
// check. The pointer leads into m_derivedCache, so it must not be kept past the next applyCheck.
const StoryCoordinator::DerivedState *StoryCoordinator::selectedDerivedState() const
{
    const StoryDocument *selected = selectedDocument();
    if (!selected)
        return nullptr;
    if (m_derivedCache && isSameStory(m_derivedCache->first, *selected))
        return &m_derivedCache->second;
    // A running check is left alone only if both its revision and its story match. The same story
    // under a newer revision is checked again, since applyCheck discards an answer for an older
    // revision.
    if (!m_runningCheck || m_runningCheck->revision != m_workspaceRevision
        || !isSameStory(m_runningCheck->document, *selected))
        startCheck(*selected);
    return nullptr;
}

// The arguments are taken by value because the coroutine suspends and the caller's objects may be
// gone when it resumes. Each pool job gets its own copies as well.
QCoro::Task<StoryCoordinator::DerivedState> StoryCoordinator::deriveApart(StoryChecks checks, StoryDocument document)
{
    // The replay and the continuation check need nothing of each other: they run side by side.
    QFuture<std::optional<StoryMechanicsState>> replayed =
        QtConcurrent::run(backgroundWorkPool(), [checks, document] { return checks.mechanics(document); });
    QFuture<DerivedState> checked =
        QtConcurrent::run(backgroundWorkPool(), [checks, document] { return checkContinuation(checks, document); });
    // This result replaces the whole state, so the mechanics can only be stored after it.
    DerivedState state = co_await checked;
    state.mechanics = co_await replayed;
    co_return state;
}

StoryCoordinator::DerivedState StoryCoordinator::deriveHere(const StoryChecks &checks, const StoryDocument &document)
{
    // A short story's continuation check costs less than the script context another thread
    // would make for it.
    constexpr qsizetype scenesCheckedHere = 100;
    // A story of 99 scenes is handled entirely on this thread; from 100 scenes on, the
    // continuation check goes to the pool.
    if (document.scenes.size() < scenesCheckedHere) {
        DerivedState state = checkContinuation(checks, document);
        state.mechanics = checks.mechanics(document);
        return state;
    }
    QFuture<DerivedState> checked =
        QtConcurrent::run(backgroundWorkPool(), [checks, document] { return checkContinuation(checks, document); });
    // The replay runs here while the pool works on the continuation check, so the two overlap
    // before the wait below.
    std::optional<StoryMechanicsState> mechanics = checks.mechanics(document);
    // Waiting on a worker thread: a check not yet started runs here.
    DerivedState state = checked.result();
    state.mechanics = std::move(mechanics);
    return state;
}

void StoryCoordinator::startCheck(const StoryDocument &document) const
{
    const QUuid revision = m_workspaceRevision;
    // Recorded before the work starts, so that gates asked in the meantime find it and do not
    // start the same check again.
    m_runningCheck = RunningCheck{revision, document};
    // The pointer turns null when the coordinator is destroyed, so an answer arriving later is
    // dropped. The const_cast is needed because the gates are const but the answer changes the
    // coordinator.
    QPointer<StoryCoordinator> self(const_cast<StoryCoordinator *>(this));
    startDetached([self, checks = m_configuration.checks, document, revision]() -> QCoro::Task<> {
        // Named, not made inside the co_await: g++ 12 destroys the call's arguments there twice.
        QCoro::Task<DerivedState> deriving = deriveApart(checks, document);
        DerivedState state = co_await std::move(deriving);
        if (self && self->m_waitingTurn && self->m_turnResumed) {
            // The callback is copied so that it outlives its own call even if the member is
            // replaced meanwhile. It runs before the answer is applied, and self is tested again
            // afterwards because the call may have destroyed the coordinator.
            const std::function<void()> resumed = self->m_turnResumed;
            resumed();
        }
        if (self)
            self->applyCheck(revision, document, std::move(state));
    });
}

void StoryCoordinator::applyCheck(const QUuid &revision, const StoryDocument &document, DerivedState state)
{
    // Only the record of this very check is cleared; a newer check that has taken its place stays
    // registered.
    if (m_runningCheck && m_runningCheck->revision == revision && isSameStory(m_runningCheck->document, document))
        m_runningCheck.reset();
    const StoryDocument *selected = selectedDocument();
    if (revision != m_workspaceRevision || !selected || !isSameStory(*selected, document)) {
        // A stale answer; the story now selected gets its own check.
        if (m_waitingTurn && (!selected || selected->id != m_waitingTurn->storyID))
            endWaitingTurn(true);
        // Called for its side effect: it starts a check if the current selection has no cached
        // answer. When another check is already running, its own arrival comes through here again.
        if (!m_runningCheck)
            selectedDerivedState();
        return;
    }
    // The cache must be filled before the announcement and before the waiting turn advances, so
    // that gates asked from there find this answer instead of starting another check.
    m_derivedCache.emplace(document, std::move(state));
    announce(StoryCoordinatorField::selectedStoryChecks);
    advanceWaitingTurn();
}

// Null covers three cases: no selection, a check still under way, and a finished check whose
// replay gave no state.
const StoryMechanicsState *StoryCoordinator::selectedMechanics() const
{
    const DerivedState *derived = selectedDerivedState();
    return derived && derived->mechanics ? &*derived->mechanics : nullptr;
}

bool StoryCoordinator::isIdle() const
{
    return isIdleButForWrites() && m_libraryWrites == 0;
}

// Leaves pending library writes out of account; isIdle adds them. An image recovery stop that is
// still pending counts as busy even when nothing is being generated.
bool StoryCoordinator::isIdleButForWrites() const
{
    return !m_isTransferring && !m_isGenerating && !m_isGeneratingImage && !m_textStopID && !m_imageStopID
           && !m_pendingTextStop && !m_pendingImageStop && m_imageRecoveryStop->pending().isEmpty();
}

// The cheap tests come first, so no check is started while the coordinator is busy or the story is
// read-only.
bool StoryCoordinator::canEditSelectedStory() const
{
    if (!isIdle())
        return false;
    const StoryDocument *selected = selectedDocument();
    if (!selected || isReadOnlyStory(*selected))
        return false;
    const DerivedState *derived = selectedDerivedState();
    return derived && derived->report.reasons.isEmpty();
}

// Of the running work, only a transfer blocks here. Generation and text stops do not, which is why
// canRetry tests them itself.
bool StoryCoordinator::canContinue() const
{
    if (m_isTransferring)
        return false;
    const StoryDocument *selected = selectedDocument();
    if (!selected || isReadOnlyStory(*selected))
        return false;
    // A story without scenes passes; otherwise only the last scene decides whether the story has
    // ended.
    if (!selected->scenes.isEmpty() && selected->scenes.last().isEnding)
        return false;
    const DerivedState *derived = selectedDerivedState();
    if (!derived || !derived->mechanics || !derived->mechanics->specialStatus)
        return false;
    const StorySpecialStatus &status = *derived->mechanics->specialStatus;
    return status.ok && !status.pending && derived->report.reasons.isEmpty();
}

// The order sets which reason wins: a pending receipt, then the read-only state, then the report.
// No reason does not mean that the story can continue: a check still running or a final ending
// scene also gives none, while canContinue refuses.
std::optional<QString> StoryCoordinator::continuationBlockReason() const
{
    const StoryDocument *selected = selectedDocument();
    if (!selected)
        return std::nullopt;
    const DerivedState *derived = selectedDerivedState();
    if (derived && hasPendingReceipt(derived->mechanics))
        return pendingReceiptBlockReason();
    if (isReadOnlyStory(*selected)) {
        if (selected->isReadOnlySource())
            return u"Recorded copy. Reading and export are available; a supported branch is a separate copy."_s;
        QStringList reasons;
        const JSONValue *listed = jsonMember(*transferPolicy(*selected), u"reasons"_s);
        if (const JSONValue::Array *entries = listed ? listed->arrayValue() : nullptr) {
            for (const JSONValue &entry : *entries) {
                // Entries that are not strings are skipped: a list of "a", 3 and "b" adds "a b" to
                // the sentence below.
                if (const QString *text = entry.stringValue())
                    reasons.append(*text);
            }
        }
        return u"Continuation paused by an earlier compatibility check. Recheck with this version. "_s
               + reasons.join(u' ');
    }
    if (derived && !derived->report.reasons.isEmpty())
        return derived->report.summary();
    return std::nullopt;
}

std::optional<QString> StoryCoordinator::compatibilityNotice() const
{
    if (!selectedDocument())
        return std::nullopt;
    const DerivedState *derived = selectedDerivedState();
    // Nothing is said until the check has answered.
    if (!derived)
        return std::nullopt;
    if (hasPendingReceipt(derived->mechanics))
        return pendingReceiptNotice();
    // Unlike continuationBlockReason, this gives the report's summary even when the report holds
    // no reasons.
    return derived->report.summary();
}

bool StoryCoordinator::canEditCharacters() const
{
    const StoryDocument *selected = selectedDocument();
    if (selected && hasLegacyCharacterChanges(*selected))
        return false;
    // The selection can be used without a test here, because canEditSelectedStory is true only
    // when a story is selected.
    return canEditSelectedStory() && !selected->scenes.isEmpty();
}

// The last action may only be repeated in the story it belongs to, so the remembered story must
// still be the selected one.
bool StoryCoordinator::canRetry() const
{
    return canContinue() && m_lastAction && m_retryStoryID == m_selectedStoryID && !m_isGenerating && !m_textStopID
           && !m_pendingTextStop;
}

bool StoryCoordinator::canBranch() const
{
    if (!isIdle())
        return false;
    const StoryDocument *selected = selectedDocument();
    if (!selected || selected->scenes.isEmpty() || selected->isReadOnlySource())
        return false;
    const DerivedState *derived = selectedDerivedState();
    // The branchable flag is used instead of the report's reasons, so a story held back only by
    // its own transfer policy can still be branched.
    return derived && derived->branchable;
}

bool StoryCoordinator::canRecheckCompatibility() const
{
    if (!isIdle())
        return false;
    const StoryDocument *selected = selectedDocument();
    const JSONValue::Object *policy = selected ? transferPolicy(*selected) : nullptr;
    if (!policy || selected->isReadOnlySource())
        return false;
    const JSONValue *profile = jsonMember(*policy, u"profile"_s);
    const QString *profileText = profile ? profile->stringValue() : nullptr;
    const JSONValue *readOnly = jsonMember(*policy, u"readOnly"_s);
    // A missing, non-text or different profile allows a recheck, and so does a matching profile
    // marked read-only. A matching profile with readOnly false or absent leaves nothing to
    // recheck.
    return !profileText || *profileText != u"native-shared-contracts-v3"_s
           || (readOnly && readOnly->boolValue().value_or(false));
}

void StoryCoordinator::recheckCompatibility(const QUuid &revision)
{
    requireEditable(revision, false);
    const StoryDocument *selected = selectedDocument();
    if (!selected || !canRecheckCompatibility())
        throw StoryTransferError::invalid(u"This source is a recorded or restricted copy."_s);
    (void)writableLibraryStore();
    // The policy is made off the interface thread, written in the library's order and listed
    // once written; a failure says why.
    auto change = [stored = *selected] {
        const StoryContractsScope scope;
        return stampedNow(makeTransferPolicy(stored, std::nullopt, continuationOperations()));
    };
    QPointer<StoryCoordinator> self(this);
    auto landed = [self](const StoryDocument &stamped) { self->commitSaved(stamped); };
    auto failed = [self](const std::exception &error) { self->setErrorMessage(errorMessageText(error)); };
    // The lambda is mutable because the captured task is moved out when awaited. The catch handles
    // what the task itself throws, since no caller is left to receive it, and self is tested
    // because the coordinator may be gone by then.
    startDetached([self, rechecking = writeChangeApart(std::move(change), revision, std::move(landed),
                                                       std::move(failed))]() mutable -> QCoro::Task<> {
        try {
            co_await std::move(rechecking);
        } catch (const std::exception &error) {
            if (self)
                self->setErrorMessage(errorMessageText(error));
        }
    });
}

bool StoryCoordinator::isIllustrationError() const
{
    // The first test matters when neither message is set: two empty optionals compare equal and
    // would otherwise count as an illustration error.
    return m_illustrationErrorMessage && m_errorMessage == m_illustrationErrorMessage;
}

std::optional<QString> StoryCoordinator::illustratingSceneID() const
{
    return m_isGeneratingImage ? m_illustrationSceneID : std::nullopt;
}

bool StoryCoordinator::canRetryIllustrationStop() const
{
    return m_pendingImageStop && !m_imageRetryInFlight;
}

bool StoryCoordinator::canRetryWriterStop() const
{
    return !m_imageRecoveryStop->pending().isEmpty() && !m_imageRecoveryStop->isRetrying();
}

void StoryCoordinator::retryWriterStop()
{
    // Guards the stop object itself, not the coordinator: if it is destroyed before the task runs,
    // nothing happens.
    startDetached([stop = QPointer<ImageRejectionWriterStop>(m_imageRecoveryStop.get())]() -> QCoro::Task<> {
        if (stop)
            co_await stop->stop();
    });
}

QList<MediaImageJob> StoryCoordinator::trackedIllustrationJobs() const
{
    QList<MediaImageJob> tracked;
    for (const MediaImageJob &job : m_illustrationJobs) {
        const bool open = job.state == MediaJobState::unsent || job.state == MediaJobState::submitting
                          || job.state == MediaJobState::accepted || job.state == MediaJobState::ambiguous;
        // An open job is kept even without results, and a job in any other state only if it has
        // some. An accepted job with no results is thus listed, while a closed job with none is
        // left out.
        if (open || !job.results.isEmpty())
            tracked.append(job);
    }
    return tracked;
}

QSet<QUuid> StoryCoordinator::takeEndedPrivateIllustrationIDs()
{
    // The set is emptied before the signal goes out, so a slot that calls this again gets an empty
    // set and causes no further signal.
    const QSet<QUuid> taken = std::exchange(m_endedPrivateIllustrationIDs, {});
    if (!taken.isEmpty())
        Q_EMIT changed();
    return taken;
}

} // namespace tessary
