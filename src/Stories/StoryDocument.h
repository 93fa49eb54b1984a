#pragma once

#include "StoryAuthorVariable.h"
#include "StoryCastMember.h"
#include "StoryDocumentError.h"
#include "StoryFacts.h"
#include "StoryScene.h"

#include <QMap>

namespace tessary {

struct StoryCanonLedger;

// One saved interactive story, the unit every story part reads and writes. A plain value:
// it changes only by being replaced with a changed copy. Every member of its JSON form that
// no field knows is kept in `extensions` (the canon ledger, undo records, edit history), so
// a document passes through code that knows only the named fields without losing anything.
//
// Equality: every field, texts by canonical equivalence, maps as sets of entries, times as
// numbers (a NaN time is equal to nothing, itself included; 0 equals -0), extensions at
// every level.
struct StoryDocument {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    // Unique in the library: 1 to 160 user-perceived characters, not only white space. New
    // stories get a random UUID in upper case.
    QString id;
    QString title;
    QString tone;
    StoryFacts facts;
    QMap<QString, StoryAuthorVariable> authorVars;
    QList<StoryCastMember> authorCast;
    QString opening; // the premise the story opens with
    QString seed;    // the premise the story was begun from
    // A set-up that has not had a narrated scene yet: protagonist and goal may be blank.
    bool draft = false;
    double createdAt = 0; // milliseconds since 1970-01-01 UTC, never negative
    double updatedAt = 0;
    QList<StoryScene> scenes; // oldest first
    JSONValue::Object extensions;

    // Every rule the document breaks, in the order of the rules; empty when it is valid.
    QList<StoryValidationIssue> validationIssues() const;

    // The story file: validated first (StoryDocumentError::invalid, nothing written), then
    // pretty-printed with members sorted at every depth and "/" unescaped. A time that is not
    // finite passes validation and fails here with the writer's error: never a null.
    QByteArray encodedJSON() const;

    // Reads a story file: reading errors as the reader reports them (an unsupported schema
    // version included), then StoryDocumentError::invalid when the document breaks a rule.
    static StoryDocument decoded(QByteArrayView bytes);
    // Reads a story object as decoded() reads its text, with the same errors. The object is let
    // go scene by scene as its scenes are read (when nothing else holds it), so a long story is
    // not held whole in both forms.
    static StoryDocument decodedObject(JSONValue::Object story);
    // Reads a story text as the bounded story reader (parseStoryJSONObject) and then
    // decodedObject() would, with their errors in their order, holding no more of it than the
    // document and one scene: each scene is read as soon as its text has been scanned.
    static StoryDocument decodedStoryText(QByteArrayView text);
    // Whether a story text reads back: throws what decodedStoryText() would throw for it, keeping
    // none of its scenes.
    static void checkStoryText(QByteArrayView text);

    // Every distinct non-empty media reference of the story, sorted: its file form read back
    // through the bounded story reader and walked. Fails with the writer's or the reader's error.
    QStringList mediaReferences() const;

    // The canon ledger and the turns' undo records (StoryTurnUndo.cpp, StoryCanonLedger.h).
    // Each leaves the document as it was when it throws.
    //
    // The stored ledger, read and validated; the empty ledger when none is stored. Throws the
    // decoder's error or StoryCanonLedger::ValidationError.
    StoryCanonLedger canonLedger() const;
    // Applies the change set the new scene brought and returns the scene to store, with the
    // ledger it replaced as its canon undo record (a canon undo record it brought is dropped).
    // A change set with other members, without an operations array, with operations of other
    // members or of more than 64 KiB is invalidDelta before the ledger is read.
    StoryScene applyCanonDelta(const StoryScene &scene);
    // Restores what the turn that made `removedScene` changed; false, changing nothing, when the
    // scene holds no turn record. A record of another version is invalidCanon.
    bool applyTurnUndo(const StoryScene &removedScene);
    // For scenes stored without a turn record: puts back the ledger their change set replaced
    // (JSON null: none), as it stands. Never fails.
    void restoreCanonUndo(const StoryScene &removedScene);

    // The story may only be read and exported, never continued or branched: a recorded
    // playthrough, or a copy whose transfer policy says so (StoryTransferPolicy.cpp).
    bool isReadOnlySource() const;
    // The story may be read and exported but neither continued, edited nor illustrated: a
    // read-only source, or a copy whose transfer policy holds "readOnly" as JSON true (one that a
    // compatibility check paused). The one rule for every stamp the transfer forms write: the
    // coordinator's gates and renaming and the shared character policy's "read_only" refusal
    // all follow it.
    bool isReadOnly() const;

    friend bool operator==(const StoryDocument &a, const StoryDocument &b);
};

} // namespace tessary

namespace tessary::json {
// Reading fails with StoryDocumentError::unsupportedSchemaVersion right after a
// "schemaVersion" above the current one, before any other member is looked at. Neither
// direction validates.
template <>
struct JsonCoding<StoryDocument> {
    static void write(JsonWriter &w, const StoryDocument &v);
    static StoryDocument read(const JsonNode &n);
    static StoryDocument read(const JSONValue &value, const StoryCodingPath &path);
};
} // namespace tessary::json
