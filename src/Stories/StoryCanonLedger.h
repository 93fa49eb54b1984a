#pragma once

#include "JSONValue.h"
#include "RawValueEnum.h"
#include "StoryCodingPath.h"
#include "TessaryError.h"

#include <QHashFunctions>
#include <QMap>

#include <cstdint>
#include <optional>

namespace tessary {

// A story's canon: the settled facts the narrator must keep to from turn to turn. A plain
// value stored as a JSON object in the document's "tessary.canon.v1"; it moves forward only by
// a change set (`applying`), one revision per set, and back only when a turn is undone.
//
// Equality: every field, texts by canonical equivalence, maps as sets of entries, extensions
// at every level.
struct StoryCanonLedger {
    static constexpr std::int64_t currentVersion = 1;
    // One below the largest signed 64-bit integer, so that the revision always has a successor.
    static constexpr std::int64_t maximumRevision = 9223372036854775806;
    // Record keys and change-set identifiers, in UTF-8 bytes.
    static constexpr qsizetype maximumKeyBytes = 160;
    static constexpr qsizetype maximumOperations = 16;
    static constexpr qsizetype maximumDeltaBytes = 65536;

    struct Relationship {
        QString source; // an entity key
        QString target; // an entity key
        QString kind;   // what the relationship is; never empty in a valid ledger
        JSONValue::Object extensions;

        friend bool operator==(const Relationship &a, const Relationship &b);
    };

    struct CastState {
        QString goal;
        QString status;
        JSONValue::Object extensions;

        friend bool operator==(const CastState &a, const CastState &b);
    };

    // One step of a change set: sets the record `id` of the map its kind addresses to the
    // payload of that kind, or removes it when there is no payload.
    struct Operation {
        enum class Kind { entity, fact, relationship, cast };

        Kind kind = Kind::entity;
        QString id;
        std::optional<QString> value;
        std::optional<Relationship> relationship;
        std::optional<CastState> cast;

        friend bool operator==(const Operation &a, const Operation &b);
    };

    struct Delta {
        std::int64_t version = currentVersion;
        QList<Operation> operations; // applied in this order

        friend bool operator==(const Delta &a, const Delta &b);
    };

    // Which rule refused a ledger or a change set. It has no text of its own that fits every
    // caller: each shows the sentence of what it was doing (StoryCanonMessages.h).
    class ValidationError : public TessaryError {
    public:
        enum class Case { invalidCanon, invalidDelta, danglingEntity };

        explicit ValidationError(Case c)
            : m_case(c)
        {}
        static ValidationError invalidCanon() { return ValidationError(Case::invalidCanon); }
        static ValidationError invalidDelta() { return ValidationError(Case::invalidDelta); }
        static ValidationError danglingEntity() { return ValidationError(Case::danglingEntity); }

        Case errorCase() const { return m_case; }
        // Only for an error no caller caught: callers show their own sentence.
        QString message() const override;

        friend bool operator==(const ValidationError &a, const ValidationError &b) { return a.m_case == b.m_case; }
        friend size_t qHash(const ValidationError &error, size_t seed = 0) noexcept
        {
            return ::qHash(int(error.m_case), seed);
        }

    private:
        Case m_case;
    };

    std::int64_t version = currentVersion;
    std::int64_t revision = 0;
    QMap<QString, QString> entities;           // entity key to its settled description
    QMap<QString, QString> facts;              // fact key to its statement
    QMap<QString, Relationship> relationships; // relationship key to the relationship
    QMap<QString, CastState> cast;             // entity key to that cast member's state
    JSONValue::Object extensions;              // every other member, kept as read

    // Throws ValidationError: invalidCanon for the version, the revision or any key of 0 or
    // more than 160 UTF-8 bytes (every key is looked at before any reference), danglingEntity
    // for a relationship or cast entry naming no entity, or a relationship without a kind.
    void validate() const;

    // The ledger after the change set, all or nothing: the set is bounded first (version 1, at
    // most 16 steps, at most 64 KiB of JSON, else invalidDelta), then each step runs on a copy
    // that is validated in full after it. The result is one revision later and valid; the
    // receiver never changes. A ledger already at its last revision takes no more sets
    // (invalidCanon): the next revision could never be read back.
    StoryCanonLedger applying(const Delta &delta) const;

    // The canon block of the turn prompt: "CANON revision N:", then one line per record
    // (entities, facts, relationships, cast, each by key) as long as the room for
    // "[Canon omitted: N records]" stays free, then that line when something was left out.
    // At most `maxBytes` UTF-8 bytes, or empty when not even the header and the omitted line fit.
    QString promptText(std::int64_t maxBytes) const;

    friend bool operator==(const StoryCanonLedger &a, const StoryCanonLedger &b);
};

template <>
struct RawValueEnum<StoryCanonLedger::Operation::Kind> {
    using Kind = StoryCanonLedger::Operation::Kind;
    static constexpr std::array values{std::pair{Kind::entity, "entity"}, std::pair{Kind::fact, "fact"},
                                       std::pair{Kind::relationship, "relationship"}, std::pair{Kind::cast, "cast"}};
};

inline size_t qHash(StoryCanonLedger::Operation::Kind kind, size_t seed = 0) noexcept
{
    return ::qHash(int(kind), seed);
}

} // namespace tessary

// JSON forms. Reading takes every member first, then the named ones in order (the first one
// missing fails with "Missing <name>"); the ledger, a relationship and a cast state keep the
// rest as extensions and write them back beside the named members. An operation and a change
// set ignore other members (a scene's change set is screened for them before it is read). None
// of the forms validates.
namespace tessary::json {
template <>
struct JsonCoding<StoryCanonLedger> {
    static void write(JsonWriter &w, const StoryCanonLedger &v);
    static StoryCanonLedger read(const JsonNode &n);
    static StoryCanonLedger read(const JSONValue &value, const StoryCodingPath &path);
};

template <>
struct JsonCoding<StoryCanonLedger::Relationship> {
    static void write(JsonWriter &w, const StoryCanonLedger::Relationship &v);
    static StoryCanonLedger::Relationship read(const JsonNode &n);
    static StoryCanonLedger::Relationship read(const JSONValue &value, const StoryCodingPath &path);
};

template <>
struct JsonCoding<StoryCanonLedger::CastState> {
    static void write(JsonWriter &w, const StoryCanonLedger::CastState &v);
    static StoryCanonLedger::CastState read(const JsonNode &n);
    static StoryCanonLedger::CastState read(const JSONValue &value, const StoryCodingPath &path);
};

template <>
struct JsonCoding<StoryCanonLedger::Operation> {
    static void write(JsonWriter &w, const StoryCanonLedger::Operation &v);
    static StoryCanonLedger::Operation read(const JsonNode &n);
    static StoryCanonLedger::Operation read(const JSONValue &value, const StoryCodingPath &path);
};

template <>
struct JsonCoding<StoryCanonLedger::Delta> {
    static void write(JsonWriter &w, const StoryCanonLedger::Delta &v);
    static StoryCanonLedger::Delta read(const JsonNode &n);
    static StoryCanonLedger::Delta read(const JSONValue &value, const StoryCodingPath &path);
};
} // namespace tessary::json
