// The Special's getters and settings, and the character edits: from the current scene on, or
// of the starting setup of a story without scenes, with a new portrait imported safely.
#include "StoryCoordinator.h"

#include "BackgroundWorkPool.h"
#include "GeneratedImage.h"
#include "MetadataFreePNG.h"
#include "PortableStoryImages.h"
#include "StoryCharacterEditDraft.h"
#include "StoryCharacterEditPolicy.h"
#include "StoryContracts.h"
#include "StoryEditHistory.h"
#include "StoryJSONBridge.h"
#include "StoryLibraryStoring.h"
#include "StoryMechanicsReplay.h"
#include "StorySpecialEditDraft.h"
#include "StoryTransferError.h"
#include "StoryValueText.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// Names the extension object that lists what a story needs from a reader. capabilitiesWith reads
// its "requires" list, and the starting-relationship edits and the Special settings both write it,
// so they must share this one key.
const QString editCapabilitiesKey = u"narvex.capabilities.v1"_s;
// 25 × 1024 × 1024 bytes. The message in portraitTooLargeMessage states the same limit in words,
// so the two change together.
constexpr qint64 maximumPortraitFileBytes = 26'214'400;
// 6 × 1024 × 1024 bytes, and a limit on the re-encoded PNG rather than on the file the player
// picked.
constexpr qsizetype maximumPortraitPNGBytes = 6'291'456;

// Gives a new 36-character identifier on each call, upper-case and without braces. Edit-history
// events, a Special without an identifier and stored portraits take their names from it.
QString freshEditIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The text entries the story's capabilities require, with `capability`, sorted and each once.
JSONValue::Array capabilitiesWith(const StoryDocument &story, const QString &capability)
{
    // Starting with the new capability means the result holds it even when the story has no
    // capabilities object yet. Entries that are not text are left out of the new list.
    QStringList texts{capability};
    if (const JSONValue::Object *capabilities = jsonObjectMember(story.extensions, editCapabilitiesKey)) {
        if (const JSONValue::Array *required = capabilities->value(u"requires"_s).arrayValue()) {
            for (const JSONValue &entry : *required) {
                if (const QString *text = entry.stringValue())
                    texts.append(*text);
            }
        }
    }
    // std::unique drops only neighbouring duplicates, so the sort has to come first. With "b" and
    // "a" already required and "a" added, the list goes from a, b, a to a, a, b and ends as a, b.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    JSONValue::Array list;
    for (const QString &text : std::as_const(texts))
        list.append(JSONValue(text));
    return list;
}

QString portraitTooLargeMessage()
{
    return u"Choose a portrait no larger than 25 MiB."_s;
}

// "protagonist" and the key with its first character upper-cased.
QString protagonistFactKey(const QString &key)
{
    // For example, "age" becomes "protagonistAge". Setting and clearing both go through this
    // function, so a clear removes the same entry that a set wrote.
    return u"protagonist"_s + key.left(1).toUpper() + key.mid(1);
}

// A value that is not text yields an empty key, so callers can look the result up in a list of
// fields without testing for null.
QString profileClearKey(const JSONValue &value)
{
    const QString *text = value.stringValue();
    return text ? *text : QString();
}

// The character entry of an edit-history event for the value edits, in their order.
JSONValue characterEntry(const StoryCharacterEditDraft &draft, const QList<StoryCharacterValueEdit> &edits)
{
    using Scope = StoryCharacterValueEdit::Scope;
    // Both maps are keyed by the group names used below. An edit with a value goes into its
    // group's sets, one without a value into its group's clears.
    QMap<QString, JSONValue::Object> sets;
    QMap<QString, JSONValue::Array> clears;
    JSONValue::Object entry;
    entry.insert(u"character"_s, JSONValue(draft.isProtagonist ? u"__you__"_s : draft.sourceName));
    for (const StoryCharacterValueEdit &edit : edits) {
        const bool relation = edit.scope == Scope::personal || edit.scope == Scope::towardPlayer;
        // The bond is a single operation instead of a set and a clear list. When there are several
        // bond edits the last one stays, and a cleared bond carries a null value. The continue
        // below keeps it from being listed among the axes as well.
        if (relation && edit.field == u"bond"_s) {
            JSONValue::Object bond;
            bond.insert(u"op"_s, JSONValue(edit.value ? u"set"_s : u"clear"_s));
            bond.insert(u"value"_s, edit.value ? JSONValue(*edit.value) : JSONValue());
            entry.insert(u"bond"_s, JSONValue(bond));
            continue;
        }
        // Personal and toward-player edits share the axes group. Only from-player edits get their
        // own group, and what remains, the topic guards, goes to guardScopes.
        const QString group = relation                          ? u"axes"_s
                              : edit.scope == Scope::fromPlayer ? u"fromPlayer"_s
                                                                : u"guardScopes"_s;
        if (edit.value)
            sets[group].insert(edit.field, JSONValue(*edit.value));
        else
            clears[group].append(JSONValue(edit.field));
    }
    // The three groups are written even when nothing changed in them. A lone edit that clears the
    // personal field "x" gives axes an empty set and a clear list of "x", while fromPlayer and
    // guardScopes each hold an empty set and an empty clear list.
    for (const QString &group : {u"axes"_s, u"fromPlayer"_s, u"guardScopes"_s}) {
        JSONValue::Object changes;
        changes.insert(u"set"_s, JSONValue(sets.value(group)));
        changes.insert(u"clear"_s, JSONValue(clears.value(group)));
        entry.insert(group, JSONValue(changes));
    }
    return JSONValue(entry);
}

// A story without an edit history keeps value edits in its latest scene's change lists.
void appendLegacyChanges(StoryDocument &working, const StoryCharacterEditDraft &draft,
                         const QList<StoryCharacterValueEdit> &edits)
{
    using Scope = StoryCharacterValueEdit::Scope;
    // Needs at least one scene, since last() on an empty list is undefined. saveCharacterEdit
    // keeps to this by sending stories without scenes to applySetupEdit. The reference writes
    // straight into the working copy.
    JSONValue::Object &extensions = working.scenes.last().extensions;
    for (const StoryCharacterValueEdit &edit : edits) {
        JSONValue::Object change;
        change.insert(u"character"_s, JSONValue(draft.sourceName));
        change.insert(u"op"_s, JSONValue(edit.value ? u"set"_s : u"clear"_s));
        // A cleared value has no "value" member here, unlike the bond of a history entry, which
        // holds null.
        if (edit.value)
            change.insert(u"value"_s, JSONValue(*edit.value));
        QString list;
        const bool relation = edit.scope == Scope::personal || edit.scope == Scope::towardPlayer;
        // The scope and field choose one of four change lists and the member that names the field:
        // the bond needs no such name, axes use "axis" and topic guards use "scope". Only the
        // changes to the character's own relation are marked as cheats.
        if (relation && edit.field == u"bond"_s) {
            list = u"relationshipChanges"_s;
            change.insert(u"cheat"_s, JSONValue(true));
        } else if (relation) {
            list = u"meterChanges"_s;
            change.insert(u"axis"_s, JSONValue(edit.field));
            change.insert(u"cheat"_s, JSONValue(true));
        } else if (edit.scope == Scope::fromPlayer) {
            list = u"playerRelationshipChanges"_s;
            change.insert(u"axis"_s, JSONValue(edit.field));
        } else {
            list = u"guardChanges"_s;
            change.insert(u"scope"_s, JSONValue(edit.field));
        }
        const JSONValue::Array *existing = extensions.value(list).arrayValue();
        // Earlier changes of the scene are kept and the new one goes after them, so the list stays
        // in the order the edits were made. Anything under this key that is not an array gives way
        // to a new list.
        JSONValue::Array changes = existing ? *existing : JSONValue::Array();
        changes.append(JSONValue(change));
        extensions.insert(list, JSONValue(changes));
    }
}

// Writes a starting-setup edit into `working`; the caller discards it on any error.
void editStartingRelationships(const StoryCharacterEditDraft &draft, const QList<StoryCharacterValueEdit> &edits,
                               const JSONValue::Object &profileSets, const JSONValue::Array &profileClears,
                               StoryDocument &working)
{
    using Scope = StoryCharacterValueEdit::Scope;
    // The protagonist is not a cast member: the profile lives in the story's facts, and there is
    // no place for personal values before the first scene, so value edits are refused before
    // anything is written.
    if (draft.isProtagonist) {
        if (!edits.isEmpty())
            throw StoryTransferError::invalid(u"Set personal state after the opening scene."_s);
        // Look and gender have fields of their own in the facts. Other entries go to the
        // extensions under the prefixed key, such as "protagonistAge" for "age".
        for (auto it = profileSets.cbegin(); it != profileSets.cend(); ++it) {
            const QString *text = it.value().stringValue();
            if (it.key() == u"look"_s && text)
                working.facts.protagonistLook = *text;
            else if (it.key() == u"gender"_s && text)
                working.facts.protagonistGender = *text;
            else
                working.facts.extensions.insert(protagonistFactKey(it.key()), it.value());
        }
        // Clears run after sets, so a key present in both ends up cleared.
        for (const JSONValue &clear : profileClears) {
            const QString *key = clear.stringValue();
            if (!key)
                continue;
            if (*key == u"look"_s)
                working.facts.protagonistLook.clear();
            else if (*key == u"gender"_s)
                working.facts.protagonistGender.clear();
            else
                working.facts.extensions.remove(protagonistFactKey(*key));
        }
        return;
    }

    // The member is matched by identifier, not by name alone. The position in the cast is one of
    // the inputs of that identifier, so the loop has to go by index.
    qsizetype position = -1;
    for (qsizetype i = 0; i < working.authorCast.size(); ++i) {
        const StoryCastMember &member = working.authorCast[i];
        if (storyCharacterID(member.name, member.extensions, working.id, i) == draft.characterID) {
            position = i;
            break;
        }
    }
    // The draft was made for a character this story does not hold, so it is refused as out of date
    // instead of being applied to another member.
    if (position < 0)
        throw StoryTransferError::staleOwner();
    StoryCastMember &member = working.authorCast[position];
    // Keeps the identifier with the member itself, so that the edited entry carries the one the
    // draft was matched by. The member reference points into the working cast, so nothing below
    // may add or remove cast members.
    member.extensions.insert(u"tessary.characterID"_s, JSONValue(draft.characterID));
    // Age has a field of its own and takes any JSON value. The other profile entries are stored in
    // the member's extensions under their plain key, without the prefix the protagonist's entries
    // get.
    for (auto it = profileSets.cbegin(); it != profileSets.cend(); ++it) {
        if (it.key() == u"age"_s)
            member.age = it.value();
        else
            member.extensions.insert(it.key(), it.value());
    }
    for (const JSONValue &clear : profileClears) {
        const QString *key = clear.stringValue();
        if (!key)
            continue;
        if (*key == u"age"_s)
            member.age.reset();
        else
            member.extensions.remove(*key);
    }
    // Three places are possible. Topic guards are refused, personal values go to the member's
    // axes, where a clear removes the entry, and both relationship directions go to the
    // startingRelationships object in the story's facts.
    for (const StoryCharacterValueEdit &edit : edits) {
        if (edit.scope == Scope::topicGuard)
            throw StoryTransferError::invalid(u"Set topic Guard after the opening scene."_s);
        if (edit.scope == Scope::personal) {
            if (edit.value)
                member.axes.insert(edit.field, JSONValue(*edit.value));
            else
                member.axes.remove(edit.field);
            continue;
        }
        const JSONValue::Object *existing = jsonObjectMember(working.facts.extensions, u"startingRelationships"_s);
        // An existing object keeps its version and its other members; only a new one starts at
        // version 1.
        JSONValue::Object relationships = existing ? *existing : JSONValue::Object{{u"version"_s, JSONValue(1)}};
        JSONValue::Array characters;
        // Only objects are copied over. The search below dereferences objectValue() without a test
        // and relies on this.
        if (const JSONValue::Array *list = relationships.value(u"characters"_s).arrayValue()) {
            for (const JSONValue &element : *list) {
                if (element.objectValue())
                    characters.append(element);
            }
        }
        auto entry = std::find_if(characters.begin(), characters.end(), [&draft](const JSONValue &element) {
            const QString *name = element.objectValue()->value(u"character"_s).stringValue();
            return name && *name == draft.sourceName;
        });
        // A character without an entry gets one that holds only the name. Appending can move the
        // list's storage, so the iterator is taken again from the new end.
        if (entry == characters.end()) {
            characters.append(JSONValue(JSONValue::Object{{u"character"_s, JSONValue(draft.sourceName)}}));
            entry = characters.end() - 1;
        }
        // The nested values are copied out, changed and put back level by level: axis values,
        // character, list, facts. Doing the whole round for each edit lets the next one see the
        // last, so a from-player and a toward-player edit of one character end up as two sides of
        // a single entry.
        JSONValue::Object object = *entry->objectValue();
        const QString side = edit.scope == Scope::fromPlayer ? u"fromPlayer"_s : u"towardPlayer"_s;
        const JSONValue::Object *axes = object.value(side).objectValue();
        JSONValue::Object values = axes ? *axes : JSONValue::Object();
        // A cleared relationship axis stays, as null.
        values.insert(edit.field, edit.value ? JSONValue(*edit.value) : JSONValue());
        object.insert(side, JSONValue(values));
        *entry = JSONValue(object);
        relationships.insert(u"characters"_s, JSONValue(characters));
        working.facts.extensions.insert(u"startingRelationships"_s, JSONValue(relationships));

        // Reached only by relationship edits, as the other scopes have left the loop or thrown.
        // Repeating it for each edit adds no duplicates, because capabilitiesWith lists each text
        // once.
        JSONValue::Object capabilities;
        capabilities.insert(u"version"_s, JSONValue(1));
        capabilities.insert(u"requires"_s, JSONValue(capabilitiesWith(working, u"starting-relationships-v1"_s)));
        working.extensions.insert(editCapabilitiesKey, JSONValue(capabilities));
    }
}

// The whole file, read through no symbolic link and never past the portrait limit.
QByteArray readPortraitFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. O_NONBLOCK
    // matters for a named pipe, which would otherwise hold the thread here until something wrote
    // to it; the check for a regular file below then turns it away.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw StoryTransferError::invalid(portraitTooLargeMessage());
    // Set up only once the descriptor is valid, and from here on it closes the file on each return
    // and throw.
    const auto closer = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    // Asks about the open descriptor instead of the path, so the file that is measured is the one
    // that is read, even if the path is replaced in between.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maximumPortraitFileBytes)
        throw StoryTransferError::invalid(portraitTooLargeMessage());
    QByteArray bytes;
    // One byte more than allowed, 26,214,401 in all. A file of exactly the limit leaves that byte
    // unused and passes, while a longer one fills it and is refused below without being read to
    // its end.
    bytes.resize(qsizetype(maximumPortraitFileBytes) + 1);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        // A read may return fewer bytes than asked for, so the loop goes on until the end of the
        // file or a full buffer.
        const ssize_t read = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (read < 0) {
            // A signal interrupted the read before any data came, which is no fault of the file,
            // so it is tried again.
            if (errno == EINTR)
                continue;
            throw StoryTransferError::invalid(u"The portrait could not be read."_s);
        }
        if (read == 0)
            break;
        filled += read;
    }
    // A file that grew past the limit while it was read is refused all the same.
    if (filled > maximumPortraitFileBytes)
        throw StoryTransferError::invalid(portraitTooLargeMessage());
    // The buffer was made for the largest case; the rest after the bytes read must not reach the
    // image checks.
    bytes.truncate(filled);
    return bytes;
}

// What the background read hands back: the PNG, or the exception that stopped it. Carrying the
// exception as a value lets saveCharacterEdit check that its revision still stands before it
// rethrows.
struct PortraitResult {
    QByteArray png;
    std::exception_ptr error;
};

} // namespace

// The Special.

std::optional<JSONValue> StoryCoordinator::specialRecord() const
{
    // Without mechanics for the selected story there is no record, the same answer as for a story
    // without a Special.
    const StoryMechanicsState *state = selectedMechanics();
    return state ? state->special : std::nullopt;
}

std::optional<QString> StoryCoordinator::specialLabel() const
{
    const StoryMechanicsState *state = selectedMechanics();
    return state ? specialDisplayLabel(state->special) : std::nullopt;
}

// The first condition that holds decides the text: an open receipt, then no uses left, then the
// status's own reason, and only then the count. A reason therefore hides the number of remaining
// uses.
std::optional<QString> StoryCoordinator::specialStatusText() const
{
    const StoryMechanicsState *state = selectedMechanics();
    if (!state || !state->special || !state->specialStatus)
        return std::nullopt;
    const StorySpecialStatus &status = *state->specialStatus;
    if (status.pending)
        return u"This frontier has no acknowledged receipt. Undo it before continuing."_s;
    // Zero and absent mean opposite things here: zero is used up, while no number at all means
    // unlimited uses, as handled below.
    if (status.remaining && *status.remaining == 0)
        return u"No Special uses remain. Open Story Actions → Special settings to refill."_s;
    if (!status.reason.isEmpty())
        return status.reason;
    if (!status.remaining)
        return u"Unlimited uses"_s;
    // One remaining use reads "1 use left", three read "3 uses left".
    return QString::number(*status.remaining) + u" use"_s + (*status.remaining == 1 ? QString() : u"s"_s) + u" left"_s;
}

// The story must be able to go on, with nothing generating, before the Special's own availability
// counts. Missing mechanics or a missing status count as unavailable.
bool StoryCoordinator::canUseSpecial() const
{
    if (!canContinue() || isGenerating() || !selectedDocument())
        return false;
    const StoryMechanicsState *state = selectedMechanics();
    return state && state->specialStatus && state->specialStatus->available;
}

// Takes the draft by value because the coroutine outlives the caller's expression. It gathers what
// it needs from the coordinator first, then hands a job working only on copies to saveEditApart.
QCoro::Task<bool> StoryCoordinator::saveSpecialSettings(StorySpecialEditDraft draft, QUuid revision)
{
    requireEditable(revision, true);
    const StoryDocument *selected = selectedDocument();
    if (!selected)
        throw StoryTransferError::staleOwner();
    if (!draft.hasChanges())
        co_return true;
    // A copy, since the selected document belongs to the coordinator and can change or go away
    // while the save is suspended.
    const StoryDocument stored = *selected;
    const bool hadHistory = stored.extensions.contains(editHistoryKey());
    // A story with scenes but no edit history needs the player's consent to start one. A story
    // without scenes gets its history without being asked, as no played scene precedes it.
    if (!hadHistory && !stored.scenes.isEmpty() && !draft.trackFutureEdits)
        throw StoryTransferError::invalid(
            u"Confirm tracking future setup edits before saving limits on this legacy run."_s);

    const std::optional<JSONValue> record = specialRecord();
    const JSONValue::Object *recordObject = record ? record->objectValue() : nullptr;
    const QString *recordID = recordObject ? recordObject->value(u"id"_s).stringValue() : nullptr;
    // An existing Special keeps its identifier, so the edited definition and any recovery event
    // refer to the same ability. A new one is made when there is no Special or its identifier is
    // not text.
    const QString abilityID = recordID ? *recordID : freshEditIdentifier();

    // The edit history's steps and the edited story's checks take seconds for a long story.
    auto saving = [stored, draft, abilityID, hadHistory,
                   checks = m_configuration.checks](const StoryLibraryStoring &store) {
        const StoryContractsScope scope;
        // The definition is settled before the document is touched. When there is none, the
        // candidate's Special is emptied.
        const std::optional<JSONValue> definition = draft.validated(abilityID);
        StoryDocument working = stored;
        // The setup edit and the recovery are both recorded in the history, so it has to exist
        // before either.
        if (!hadHistory)
            working = createEditHistoryAtFrontier(working, freshEditIdentifier());
        // Copied only after the history was created, so that the candidate differs from the
        // working story in nothing but the Special.
        StoryDocument candidate = working;
        candidate.facts.special = definition;
        working = applyStartingSetupEdit(working, candidate, freshEditIdentifier());
        // Comes after the setup edit, so the refill or the ended cooldown applies to the
        // definition just saved. One event carries both flags, even when only one of them is set.
        if (draft.refill || draft.clearCooldown) {
            JSONValue::Object recovery;
            recovery.insert(u"abilityId"_s, JSONValue(abilityID));
            recovery.insert(u"refill"_s, JSONValue(draft.refill));
            recovery.insert(u"clearCooldown"_s, JSONValue(draft.clearCooldown));
            recovery.insert(u"acknowledged"_s, JSONValue(true));
            working = appendEditHistoryEvent(working,
                                             JSONValue(JSONValue::Object{{u"specialRecovery"_s, JSONValue(recovery)}}),
                                             freshEditIdentifier());
        }
        // Other members of the capabilities object are kept; only the required list and the
        // version are replaced.
        const JSONValue::Object *existing = jsonObjectMember(working.extensions, editCapabilitiesKey);
        JSONValue::Object capabilities = existing ? *existing : JSONValue::Object();
        capabilities.insert(u"requires"_s, JSONValue(capabilitiesWith(working, u"special-turns-v1"_s)));
        capabilities.insert(u"version"_s, JSONValue(1));
        working.extensions.insert(editCapabilitiesKey, JSONValue(capabilities));

        // The checks see the finished document, capabilities included. A reason found here throws
        // before a save is prepared, so the library stays as it was.
        const StoryCompatibilityReport report = checks.continuation(working);
        if (!report.reasons.isEmpty())
            throw StoryTransferError::invalid(report.summary());
        replay(working); // proves that the edited story still replays
        // Only prepares the save. The writing is left to saveEditApart, once it has checked the
        // revision.
        return std::optional(store.prepareSave(stampedNow(working)));
    };
    // The coordinator may be destroyed while the save is suspended. The guard therefore goes
    // through a QPointer, and it resets the flag on success and on failure alike.
    QPointer<StoryCoordinator> self(this);
    setTransferring(true);
    auto done = qScopeGuard([self] {
        if (self)
            self->setTransferring(false);
    });
    QCoro::Task<bool> saved = saveEditApart(std::move(saving), revision);
    co_return co_await std::move(saved);
}

// Runs the edit on the background pool, comes back, checks that the workspace is still the same
// one, and only then writes and commits. The edit gets nothing but the store, so it must bring
// copies of all else it needs. An edit that returns no save counts as success with nothing
// written.
QCoro::Task<bool>
StoryCoordinator::saveEditApart(std::function<std::optional<PreparedStorySave>(const StoryLibraryStoring &)> edit,
                                QUuid revision)
{
    // A private store takes precedence over the configured one. Holding it as a shared pointer
    // keeps it alive for the background job even if the coordinator goes first.
    const std::shared_ptr<StoryLibraryStoring> store =
        m_privateStore ? std::shared_ptr<StoryLibraryStoring>(m_privateStore) : m_configuration.store;
    QPointer<StoryCoordinator> self(this);
    // An exception of the edit travels back as a value and is rethrown after the revision check,
    // so an outdated edit reports that it is stale and not whatever else went wrong in it.
    struct EditWork {
        std::optional<PreparedStorySave> save;
        std::exception_ptr failure;
    };
    auto working = [edit = std::move(edit), store]() {
        EditWork work;
        try {
            work.save = edit(*store);
        } catch (...) {
            work.failure = std::current_exception();
        }
        return work;
    };
    QFuture<EditWork> future = QtConcurrent::run(backgroundWorkPool(), std::move(working));
    EditWork work = co_await future;
    // A result computed for a revision that has gone is dropped.
    if (!self || self->m_workspaceRevision != revision)
        throw StoryTransferError::staleOwner();
    if (work.failure)
        std::rethrow_exception(work.failure);
    // The edit found nothing to change, so neither the library nor the list is touched.
    if (!work.save)
        co_return true;
    // Written off the interface thread in the library's write order; the caller keeps the
    // coordinator transferring, so nothing else saves the story meanwhile. A failed write throws
    // and changes nothing in memory.
    (void)self->writableLibraryStore();
    // The store that prepared the save also writes it. The prepared save lives in this coroutine's
    // frame and so lasts through the wait.
    QCoro::Task<> writing = store->savePreparedApart(*work.save);
    co_await std::move(writing);
    // Written: the list shows what the library holds, whatever changed meanwhile.
    if (self)
        self->commitSaved(work.save->document);
    // The story is in the library by now, so the result is true even when the coordinator is gone
    // and nothing was committed to its list.
    co_return true;
}

// The character edits.

QByteArray StoryCoordinator::readPortraitPNG(const QUrl &file)
{
    // Uses no state of a coordinator, which lets saveCharacterEdit run it on the background pool.
    // A remote address is refused before any file is opened.
    if (!file.isLocalFile())
        throw StoryTransferError::invalid(portraitTooLargeMessage());
    const QByteArray bytes = readPortraitFile(file.toLocalFile());
    // The bytes as chosen are checked before they are converted. The PNG made from them is checked
    // again below against its own limit, because re-encoding changes the size and a small
    // compressed picture can grow into a large PNG.
    validateStoryImage(bytes, std::nullopt, maximumSourceImageBytes);
    QByteArray png = metadataFreePNGData(bytes);
    validateStoryImage(png, std::nullopt, maximumPortraitPNGBytes);
    return png;
}

// Splits the profile changes into two scopes, has the policy plan each, and then records the
// result in one of two ways: as a single history event, or directly in the document when the story
// has no history. `working` is a copy that is changed and returned.
StoryDocument StoryCoordinator::applyCharacterEdit(const StoryDocument &stored, StoryDocument working,
                                                   const StoryCharacterEditDraft &draft,
                                                   const JSONValue::Object &profileSets,
                                                   const JSONValue::Array &profileClears,
                                                   const QList<StoryCharacterValueEdit> &valueEdits,
                                                   const std::optional<StoryMechanicsState> &replayed)
{
    // The stored story's replay is usually known already (the gates computed it); a story whose
    // replay failed is replayed again so that its error reaches the caller.
    const StoryMechanicsState state = replayed ? *replayed : replay(stored);
    const QString targetID = draft.isProtagonist ? u"__you__"_s : draft.sourceName;
    // The character's values as they stand at the current scene, handed to the policy along with
    // the fields already cleared.
    JSONValue::Object current = draft.isProtagonist ? state.you : state.characters.value(draft.sourceName);
    QStringList cleared = state.clearedIdentityFields.value(targetID).values();
    // Sorted so that the same set of cleared fields gives the same request each time.
    std::sort(cleared.begin(), cleared.end());
    JSONValue::Array clearedList;
    for (const QString &field : std::as_const(cleared))
        clearedList.append(JSONValue(field));
    current.insert(u"profileClears"_s, JSONValue(clearedList));

    JSONValue::Object target;
    target.insert(u"name"_s, JSONValue(draft.sourceName));
    if (draft.isProtagonist) {
        target.insert(u"id"_s, JSONValue(u"__you__"_s));
    } else {
        // The target carries an identifier only when the cast member has an explicit one;
        // otherwise the name alone stands for the character.
        const auto member = std::find_if(stored.authorCast.cbegin(), stored.authorCast.cend(),
                                         [&draft](const StoryCastMember &m) { return m.name == draft.sourceName; });
        if (member != stored.authorCast.cend()) {
            if (const std::optional<QString> id = explicitCharacterID(member->extensions))
                target.insert(u"id"_s, JSONValue(*id));
        }
    }

    // Decided once from the stored story. It settles both how the plans are used in the loop and
    // where the value edits go after it.
    const bool hasHistory = stored.extensions.contains(editHistoryKey());
    const QStringList &liveFields = StoryCharacterEditPolicy::liveFields();
    JSONValue::Array patches;
    // Fields in the policy's live list belong to run-state, the others to run-profile. Each pass
    // takes the fields whose membership equals its own flag, so no field is planned twice or left
    // out.
    for (const QString &scope : {u"run-profile"_s, u"run-state"_s}) {
        const bool live = scope == u"run-state"_s;
        JSONValue::Object sets;
        for (auto it = profileSets.cbegin(); it != profileSets.cend(); ++it) {
            if (liveFields.contains(it.key()) == live)
                sets.insert(it.key(), it.value());
        }
        JSONValue::Array clears;
        for (const JSONValue &clear : profileClears) {
            if (liveFields.contains(profileClearKey(clear)) == live)
                clears.append(clear);
        }
        // Most edits touch one scope only; an empty request is not sent to the policy.
        if (sets.isEmpty() && clears.isEmpty())
            continue;
        JSONValue::Object request;
        request.insert(u"scope"_s, JSONValue(scope));
        request.insert(u"target"_s, JSONValue(target));
        request.insert(u"set"_s, JSONValue(sets));
        request.insert(u"clear"_s, JSONValue(clears));
        request.insert(u"current"_s, JSONValue(current));
        // Without a history the first pass's document becomes the base of the second, so both
        // scopes build up in `working`. With a history `working` stays as it is during the loop
        // and the patches are collected for one event.
        StoryCharacterEditPolicy::Plan plan = StoryCharacterEditPolicy::plan(working, request);
        if (!hasHistory)
            working = std::move(plan.document);
        else if (plan.changed && plan.patch)
            patches.append(*plan.patch);
    }

    // With a history, profile patches and value edits go into the same event. When there are
    // neither, no event is added and the story comes back equal to the stored one, which
    // saveCharacterEdit takes as nothing to save.
    if (!hasHistory) {
        appendLegacyChanges(working, draft, valueEdits);
    } else if (!patches.isEmpty() || !valueEdits.isEmpty()) {
        JSONValue::Object profiles;
        profiles.insert(u"version"_s, JSONValue(1));
        profiles.insert(u"edits"_s, JSONValue(patches));
        JSONValue::Object effects;
        effects.insert(u"profiles"_s, JSONValue(profiles));
        // Both parts are present in the event even if one is empty. The relationships list holds
        // at most one entry, as a draft is about one character.
        effects.insert(u"relationships"_s, valueEdits.isEmpty()
                                               ? JSONValue(JSONValue::Array())
                                               : JSONValue(JSONValue::Array{characterEntry(draft, valueEdits)}));
        working = appendEditHistoryEvent(working, JSONValue(effects), freshEditIdentifier());
    }
    return working;
}

// The edit is first written into `working`, then passed to the policy as a candidate beside the
// story before the edit. An exception on the way leaves `previous` untouched.
StoryDocument StoryCoordinator::applySetupEdit(const StoryDocument &previous, StoryDocument working,
                                               const StoryCharacterEditDraft &draft,
                                               const JSONValue::Object &profileSets,
                                               const JSONValue::Array &profileClears,
                                               const QList<StoryCharacterValueEdit> &valueEdits)
{
    editStartingRelationships(draft, valueEdits, profileSets, profileClears, working);
    JSONValue::Array origins;
    // The names come from the cast before the edit and in its order, so the policy can tell which
    // earlier member each candidate member came from.
    for (const StoryCastMember &member : previous.authorCast)
        origins.append(JSONValue(member.name));
    JSONValue::Object request;
    request.insert(u"scope"_s, JSONValue(u"starting-setup"_s));
    request.insert(u"candidate"_s, jsonValue(working));
    request.insert(u"active"_s, JSONValue(true));
    request.insert(u"origins"_s, JSONValue(origins));
    StoryCharacterEditPolicy::Plan plan = StoryCharacterEditPolicy::plan(previous, request);
    // The document from the plan goes into the history, not the raw candidate, so whatever the
    // policy settled is what gets recorded.
    return applyStartingSetupEdit(previous, plan.document, freshEditIdentifier());
}

QCoro::Task<bool> StoryCoordinator::saveCharacterEdit(const StoryCharacterEditDraft &draftArgument,
                                                      QUuid expectedRevision)
{
    // The caller's draft may not outlive the first suspension.
    const StoryCharacterEditDraft draft = draftArgument;
    requireEditable(expectedRevision, true);
    const StoryDocument *selected = selectedDocument();
    if (!selected)
        throw StoryTransferError::staleOwner();
    const StoryDocument stored = *selected;
    // Identifier, source name and protagonist flag must all match one character shown now. If only
    // some of them do, the draft belongs to another state of the cast and is refused.
    const QList<StoryCharacterPresentation> cast = castPresentations();
    const bool matches = std::any_of(cast.cbegin(), cast.cend(), [&draft](const StoryCharacterPresentation &c) {
        return c.id == draft.characterID && c.sourceName == draft.sourceName && c.isProtagonist == draft.isProtagonist;
    });
    if (!matches)
        throw StoryTransferError::staleOwner();
    const QList<StoryCharacterValueEdit> valueEdits = draft.valueEdits();
    const QList<StoryCharacterProfileEdit> profileEdits = draft.profileEdits();
    // Returns before the transferring flag is set, so there is nothing to undo. A new or removed
    // portrait counts as a change even when no field was edited.
    if (profileEdits.isEmpty() && valueEdits.isEmpty() && !draft.portraitFileURL && !draft.removesPortrait)
        co_return true;

    const std::shared_ptr<StoryLibraryStoring> store =
        m_privateStore ? std::shared_ptr<StoryLibraryStoring>(m_privateStore) : m_configuration.store;
    assign(m_isTransferring, true, StoryCoordinatorField::isTransferring);
    QPointer<StoryCoordinator> self(this);
    // The gates' replay of the stored story.
    const std::optional<StoryMechanicsState> replayed = mechanicsState(stored);
    // Set as soon as the portrait is in the store. From then on a failure has a file to take away.
    std::optional<QUrl> storedPortrait;
    // The failure is kept instead of handled in the catch block, because C++ allows no co_await
    // inside a handler and removing the stored portrait has to be awaited.
    std::exception_ptr failure;
    try {
        JSONValue::Object profileSets;
        JSONValue::Array profileClears;
        for (const StoryCharacterProfileEdit &edit : profileEdits) {
            if (edit.value)
                profileSets.insert(edit.field, JSONValue(*edit.value));
            else
                profileClears.append(JSONValue(edit.field));
        }
        // A new portrait takes precedence over removal. Otherwise "ref" would be both set and
        // cleared, and the clear could undo the new picture.
        if (draft.removesPortrait && !draft.portraitFileURL) {
            for (const QString &key : {u"ref"_s, u"uploadRef"_s, u"portraitRef"_s, u"refHash"_s})
                profileClears.append(JSONValue(key));
        }
        if (draft.portraitFileURL) {
            const QUrl file = *draft.portraitFileURL;
            auto readPortrait = [file]() -> PortraitResult {
                try {
                    return PortraitResult{readPortraitPNG(file), nullptr};
                } catch (...) {
                    return PortraitResult{QByteArray(), std::current_exception()};
                }
            };
            QFuture<PortraitResult> reading = QtConcurrent::run(backgroundWorkPool(), readPortrait);
            const PortraitResult portrait = co_await reading;
            // Looked at before the portrait's own error, and before the file is stored, so a
            // workspace that has moved on gets no new media.
            if (!self || self->m_workspaceRevision != expectedRevision)
                throw StoryTransferError::staleOwner();
            if (portrait.error)
                std::rethrow_exception(portrait.error);
            GeneratedImage image;
            image.data = portrait.png;
            image.mimeType = u"image/png"_s;
            // The portrait is stored before the story that refers to it. A story written first
            // would point to a file that might never arrive.
            QCoro::Task<QUrl> storing =
                store->storeIllustration(image, stored.id, u"portrait-"_s + freshEditIdentifier());
            const QUrl url = co_await std::move(storing);
            storedPortrait = url;
            // A local file is recorded as a plain path, anything else as the text of its address.
            profileSets.insert(u"ref"_s, JSONValue(url.isLocalFile() ? url.toLocalFile() : url.toString()));
        }
        // Storing was another suspension, so the coordinator has to be checked again before its
        // configuration is read below. By now storedPortrait is set, and a throw here still leads
        // to the removal of the file.
        if (!self || self->m_workspaceRevision != expectedRevision)
            throw StoryTransferError::staleOwner();

        // The edit and the edited story's checks take seconds for a long story.
        auto editing = [stored, draft, profileSets, profileClears, valueEdits, replayed,
                        checks = self->m_configuration.checks](const StoryLibraryStoring &library) {
            // Reading the policy's lists the first time makes script contexts of its own.
            if (!StoryCharacterEditPolicy::isAvailable())
                throw StoryTransferError::invalid(StoryCharacterEditPolicy::unavailableMessage());
            const StoryContractsScope scope;
            // A story without scenes changes its starting setup; one with scenes changes from the
            // current scene on. This choice also keeps appendLegacyChanges from meeting an empty
            // scene list.
            const StoryDocument working =
                stored.scenes.isEmpty()
                    ? applySetupEdit(stored, stored, draft, profileSets, profileClears, valueEdits)
                    : applyCharacterEdit(stored, stored, draft, profileSets, profileClears, valueEdits, replayed);
            // An edit that leads to the same document writes nothing, and saveEditApart then
            // reports success.
            if (working == stored)
                return std::optional<PreparedStorySave>();
            replay(working); // proves that the edited story still replays
            const StoryCompatibilityReport report = checks.continuation(working);
            if (!report.reasons.isEmpty())
                throw StoryTransferError::invalid(report.reasons.join(u' '));
            return std::optional(library.prepareSave(stampedNow(working)));
        };
        QCoro::Task<bool> saving = self->saveEditApart(std::move(editing), expectedRevision);
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    // The portrait was stored but the edit that was to refer to it failed, so the file is removed
    // again.
    if (failure && storedPortrait) {
        try {
            QCoro::Task<> removing = store->removeMediaApart(*storedPortrait, stored.id);
            co_await std::move(removing);
        } catch (...) {
            // The edit's own failure is the one to report.
        }
    }
    // Reached after success and after a failure caught above, and only once the portrait has been
    // removed, so no other transfer starts during the cleanup.
    if (self)
        self->assign(self->m_isTransferring, false, StoryCoordinatorField::isTransferring);
    // Rethrown last, so the caller finds the coordinator no longer transferring when the error
    // arrives.
    if (failure)
        std::rethrow_exception(failure);
    co_return true;
}

} // namespace tessary
