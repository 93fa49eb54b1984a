// A turn's scene recorded in its story with the turn's undo record, and Undo of the last turn.
#include "StoryCoordinator.h"

#include "DetachedTask.h"
#include "StoryContracts.h"
#include "StoryTransferError.h"
#include "StoryCanonLedger.h"
#include "StoryDocument.h"
#include "StoryEditHistory.h"
#include "StoryLibraryStoring.h"
#include "StoryMechanicsReplay.h"
#include "StoryPostSceneAutomation.h"
#include "StoryReplyParsing.h"
#include "StorySpecialChecks.h"
#include "StoryTurnUndo.h"
#include "TessaryError.h"

#include <QDateTime>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// A TessaryError carries a message written for the reader, so that one is used as it stands; other
// exceptions have only what(), whose bytes are read as UTF-8.
QString sceneErrorText(const std::exception &error)
{
    if (const auto *known = dynamic_cast<const TessaryError *>(&error))
        return known->message();
    return QString::fromUtf8(error.what());
}

QString capabilitiesKey()
{
    return u"narvex.capabilities.v1"_s;
}

// commitScene's saved scenes hold the Special receipt under this key, and undoLastTurn reads it
// back to learn which ability the removed turn used.
QString specialReceiptKey()
{
    return u"narvex.special.v1"_s;
}

// The capability record with "special-turns-v1" among its requirements: the string
// requirements kept, sorted and without duplicates; anything else of the old record dropped.
JSONValue capabilitiesWithSpecialTurns(const JSONValue::Object &extensions)
{
    // The list starts with the new requirement, so the result holds it even when the story has no
    // record yet or its "requires" is no array.
    QStringList requires_{u"special-turns-v1"_s};
    if (const JSONValue::Object *record = jsonObjectMember(extensions, capabilitiesKey())) {
        const JSONValue *listed = jsonMember(*record, u"requires"_s);
        if (const JSONValue::Array *entries = listed ? listed->arrayValue() : nullptr) {
            for (const JSONValue &entry : *entries) {
                if (const QString *text = entry.stringValue())
                    requires_.append(*text);
            }
        }
    }
    // std::unique drops only equal neighbours, so the sort has to come first. An old list of
    // "zeta", 4 and "special-turns-v1" ends as "special-turns-v1", "zeta".
    std::sort(requires_.begin(), requires_.end());
    requires_.erase(std::unique(requires_.begin(), requires_.end()), requires_.end());
    JSONValue::Array array;
    for (const QString &requirement : std::as_const(requires_))
        array.append(JSONValue(requirement));
    JSONValue::Object record;
    record.insert(u"version"_s, JSONValue(1));
    record.insert(u"requires"_s, JSONValue(array));
    return JSONValue(record);
}

// Works on its own copy of the list, so the coordinator's documents change only when the caller
// passes the result to setDocuments. An id that is not listed gives the list back unchanged.
QList<StoryDocument> withStoryReplaced(QList<StoryDocument> documents, const StoryDocument &story)
{
    for (StoryDocument &listed : documents) {
        if (listed.id == story.id) {
            listed = story;
            break;
        }
    }
    return documents;
}

} // namespace

// Prepares and commits in one go. A story that is not in the list gives an empty AppliedScene and
// sets no error message.
StoryCoordinator::AppliedScene StoryCoordinator::applyScene(const StoryScene &scene,
                                                            const std::optional<QString> &action,
                                                            const QString &storyID,
                                                            const std::optional<QString> &specialID)
{
    const auto listed = std::find_if(m_documents.cbegin(), m_documents.cend(),
                                     [&storyID](const StoryDocument &story) { return story.id == storyID; });
    if (listed == m_documents.cend())
        return {};
    return commitScene(prepareScene(*listed, scene, action, specialID), scene, action, specialID);
}

// Builds the story as it would be saved, on a copy, and writes nothing. A failure comes back in
// prepared.failure for commitScene to show; prepared.story is filled only on success. A state
// passed as `replayed` is used instead of replaying the story with the action already recorded as
// chosen, so it has to describe that story and not the bare base.
StoryCoordinator::PreparedScene StoryCoordinator::prepareScene(const StoryDocument &base, const StoryScene &scene,
                                                               const std::optional<QString> &action,
                                                               const std::optional<QString> &specialID,
                                                               const StoryMechanicsState *replayed)
{
    PreparedScene prepared;
    prepared.base = base;
    StoryDocument story = base;
    // Captured before the action is written into the last scene, so the record sees the story as
    // it was before this turn.
    const StoryTurnUndo undo = StoryTurnUndo::capture(story);
    // The action belongs to the scene it was chosen in, not to the new one. An opening turn has no
    // earlier scene, so its action is stored nowhere here.
    if (action && !story.scenes.isEmpty())
        story.scenes.last().chosen = *action;

    StoryScene applied;
    try {
        // One replay serves the automation and the Special receipt.
        const StoryMechanicsState state = replayed ? *replayed : replay(story);
        applied = applyAutomation(scene, story, state);
        const QString turnID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        // A status the replay has already derived is handed on; without one the receipt is made
        // from the story itself. No receipt means neither the scene nor the capability record is
        // touched.
        const std::optional<JSONValue> receipt =
            state.specialStatus ? makeSpecialTurnEvent(*state.specialStatus, state.special, specialID, turnID)
                                : makeSpecialTurnEvent(story, state.special, specialID, turnID);
        if (receipt) {
            applied.extensions.insert(specialReceiptKey(), *receipt);
            story.extensions.insert(capabilitiesKey(), capabilitiesWithSpecialTurns(story.extensions));
        }
    } catch (const std::exception &error) {
        // These failures say what went wrong in sentences of their own.
        prepared.failure = sceneErrorText(error);
        return prepared;
    }
    try {
        // The ledger's own error text is replaced by one fixed sentence, unlike the failures
        // before and after this step.
        applied = story.applyCanonDelta(applied);
    } catch (const std::exception &) {
        prepared.failure = u"The scene contained an invalid continuity delta. The last saved scene is unchanged."_s;
        return prepared;
    }
    try {
        applied = updateStoryline(applied, story);
        // Added after the steps that return a new `applied`, so the undo record is on the very
        // scene that gets appended.
        applied.extensions.insert(storyextensionkeys::turnUndo(), storyExtensionValue(undo));
    } catch (const std::exception &error) {
        prepared.failure = sceneErrorText(error);
        return prepared;
    }
    // Scene ids address illustrations and cards: never one the model chose.
    prepared.sceneID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    applied.requestId = prepared.sceneID;
    story.scenes.append(applied);
    story.draft = false;
    // Stamped here, so the checks computed with the prepared story hold for the saved one.
    story.updatedAt = double(QDateTime::currentMSecsSinceEpoch());
    prepared.story = std::move(story);
    return prepared;
}

// Takes the scene, action and Special again because a stale preparation has to be redone from
// them. The list and caches change only after the write has succeeded, so a failed save leaves the
// story in memory as it was.
StoryCoordinator::AppliedScene StoryCoordinator::commitScene(PreparedScene prepared, const StoryScene &scene,
                                                             const std::optional<QString> &action,
                                                             const std::optional<QString> &specialID)
{
    // A copy, because `prepared` may be replaced as a whole further down.
    const QString storyID = prepared.base.id;
    const auto listed = std::find_if(m_documents.cbegin(), m_documents.cend(),
                                     [&storyID](const StoryDocument &story) { return story.id == storyID; });
    if (listed == m_documents.cend())
        return {};
    // Prepared from a copy that has changed since: prepared again from the current one (and
    // saved again, when the earlier one was already written).
    if (!prepared.writeFailure && !isSameStory(*listed, prepared.base))
        prepared = prepareScene(*listed, scene, action, specialID);
    // Covers a failure of the first preparation as well as one of the repeated preparation just
    // above.
    if (prepared.failure) {
        setErrorMessage(*prepared.failure);
        return {};
    }
    const StoryDocument &story = prepared.story;
    try {
        // An error from an earlier write is thrown again here so that it takes the same path to
        // the message as an error from a save made now.
        if (prepared.writeFailure)
            std::rethrow_exception(prepared.writeFailure);
        if (prepared.written) {
            // On disk already.
        } else if (prepared.save) {
            writableLibraryStore().savePrepared(*prepared.save);
        } else {
            writableLibraryStore().save(story);
        }
    } catch (const std::exception &error) {
        setErrorMessage(sceneErrorText(error));
        return {};
    }
    setDocuments(withStoryReplaced(m_documents, story));
    invalidateCaches();
    sortDocuments();
    // The checks enter the cache after invalidateCaches, so that they are not dropped along with
    // the outdated entries. They were computed for exactly this story, which is also the key.
    if (prepared.checks) {
        m_derivedCache.emplace(story, std::move(*prepared.checks));
        if (m_selectedStoryID == story.id)
            announce(StoryCoordinatorField::selectedStoryChecks);
    }
    // Only an explicit false turns illustration off; a missing member or one that is not a boolean
    // leaves it on.
    const JSONValue *illustrates = jsonMember(story.extensions, u"tessaryIllustrates"_s);
    const bool illustrate = !(illustrates && illustrates->boolValue() == std::optional<bool>(false));
    return {prepared.sceneID, illustrate};
}

// Checks that an undo is possible, gathers from the removed scene what a retry needs, and leaves
// the change itself to writeChangeApart. It returns before the undo has been written.
void StoryCoordinator::undoLastTurn()
{
    if (!canEditCharacters())
        return;
    const std::optional<qsizetype> index = selectedStoryIndex();
    if (!index)
        return;
    const StoryDocument stored = m_documents.at(*index);
    if (stored.scenes.isEmpty())
        return;
    // The action that led to a scene is stored on the scene before it. With three scenes, the
    // undone turn's action is the `chosen` of the second; with a single scene there is none and
    // the text stays empty.
    const StoryScene &removed = stored.scenes.constLast();
    const QString remembered =
        stored.scenes.size() < 2 ? QString() : stored.scenes.at(stored.scenes.size() - 2).chosen.value_or(QString());
    std::optional<QString> specialID;
    if (const JSONValue::Object *receipt = jsonObjectMember(removed.extensions, specialReceiptKey())) {
        if (const JSONValue *ability = jsonMember(*receipt, u"abilityId"_s); ability && ability->stringValue())
            specialID = *ability->stringValue();
    }
    // The store itself is not needed yet: the call only brings out an error before any work is
    // started.
    try {
        (void)writableLibraryStore();
    } catch (const std::exception &error) {
        setErrorMessage(sceneErrorText(error));
        return;
    }
    // The undo and the edit history's trim take long for a long story: made off the interface
    // thread, written in the library's order, and the story loses its turn in the list once it
    // is written.
    auto change = [stored] {
        const StoryContractsScope scope;
        StoryDocument copy = stored;
        const StoryScene removed = copy.scenes.takeLast();
        bool recorded = false;
        // Three outcomes: true means the record was applied, false means the scene has none and
        // the older way below is taken, and an exception ends the undo before anything is written.
        try {
            recorded = copy.applyTurnUndo(removed);
        } catch (const std::exception &) {
            throw StoryTransferError::invalid(
                u"The saved turn's Undo record could not be read. The story is unchanged."_s);
        }
        if (!recorded) {
            // Scenes written before turns kept an undo record.
            copy.restoreCanonUndo(removed);
            // Without a record the state is rebuilt from what remains: the new last scene loses
            // its choice and its own summary becomes the storyline again, or the storyline is
            // removed if that summary is missing or empty.
            if (!copy.scenes.isEmpty()) {
                copy.scenes.last().chosen.reset();
                const JSONValue *summary = jsonMember(copy.scenes.constLast().extensions, u"storylineSummary"_s);
                if (summary && summary->stringValue() && !summary->stringValue()->isEmpty())
                    copy.extensions.insert(storyextensionkeys::storyline(), *summary);
                else
                    copy.extensions.remove(storyextensionkeys::storyline());
            } else {
                copy.extensions.remove(storyextensionkeys::storyline());
                copy.draft = true;
            }
        }
        // The turn is already gone from the copy, so the count passed is the shortened one.
        copy = trimEditHistory(copy, copy.scenes.size(), false);
        copy.updatedAt = double(QDateTime::currentMSecsSinceEpoch());
        return copy;
    };
    QPointer<StoryCoordinator> self(this);
    // Runs with the written story. The three retry fields are set only here, so a failed undo
    // leaves the previous ones in place.
    auto landed = [self, remembered, specialID](const StoryDocument &copy) {
        self->setDocuments(withStoryReplaced(self->m_documents, copy));
        self->invalidateCaches();
        self->sortDocuments();
        self->m_lastAction = remembered;
        self->m_lastSpecialID = specialID;
        self->m_retryStoryID = copy.id;
    };
    auto failed = [self](const std::exception &error) { self->setErrorMessage(sceneErrorText(error)); };
    // writeChangeApart is called while the capture is built, so it gets the workspace revision of
    // this moment. The lambda is mutable because awaiting moves the task out of the capture.
    startDetached([self, undoing = writeChangeApart(std::move(change), m_workspaceRevision, std::move(landed),
                                                    std::move(failed))]() mutable -> QCoro::Task<> {
        try {
            co_await std::move(undoing);
        } catch (const std::exception &error) {
            // The coordinator may have been destroyed during the wait, so the pointer is tested
            // first.
            if (self)
                self->setErrorMessage(sceneErrorText(error));
        }
    });
}

} // namespace tessary
