#include "StoryCanonLedger.h"

#include "StoryCanonMessages.h"
#include "StoryEquality.h"
#include "StoryRecordReader.h"
#include "StoryRecordWriter.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// UTF-8 length as the text will be sent: a lone surrogate becomes U+FFFD, three bytes.
qsizetype canonUTF8Length(QStringView text)
{
    qsizetype length = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80)
            length += 1;
        else if (unit < 0x800)
            length += 2;
        else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            length += 4;
            ++i;
        } else
            length += 3;
    }
    return length;
}

bool isCanonKeyLength(QStringView key)
{
    // At most four bytes per UTF-16 unit and at least one: most keys are decided by their size.
    if (key.isEmpty())
        return false;
    if (key.size() * 3 <= StoryCanonLedger::maximumKeyBytes)
        return true;
    return key.size() <= StoryCanonLedger::maximumKeyBytes && canonUTF8Length(key) <= StoryCanonLedger::maximumKeyBytes;
}

template <class V>
bool allCanonKeysFit(const QMap<QString, V> &map)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!isCanonKeyLength(it.key()))
            return false;
    }
    return true;
}

// The entry whose key is the same text as `key`: spelled the same, or canonically equivalent
// ("é" whole or as "e" and an accent), as keys of the ledger compare.
template <class V>
typename QMap<QString, V>::iterator findCanonKey(QMap<QString, V> &map, const QString &key)
{
    auto exact = map.find(key);
    if (exact != map.end())
        return exact;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (unicodetext::canonicallyEquivalent(it.key(), key))
            return it;
    }
    return map.end();
}

template <class V>
void setOrRemoveCanonRecord(QMap<QString, V> &map, const QString &id, const std::optional<V> &payload)
{
    const auto it = findCanonKey(map, id);
    if (!payload) {
        if (it != map.end())
            map.erase(it);
    } else if (it != map.end())
        *it = *payload;
    else
        map.insert(id, *payload);
}

// Entity keys, matched as keys compare; the normalised set is made only when a name is not
// spelled as its entity is.
class CanonEntityNames {
public:
    explicit CanonEntityNames(const QMap<QString, QString> &entities)
        : m_entities(entities)
    {}

    bool contains(const QString &name)
    {
        if (m_entities.contains(name))
            return true;
        if (!m_normalized) {
            m_normalized.emplace();
            for (auto it = m_entities.cbegin(); it != m_entities.cend(); ++it)
                m_normalized->insert(unicodetext::canonicalKey(it.key()));
        }
        return m_normalized->contains(unicodetext::canonicalKey(name));
    }

private:
    const QMap<QString, QString> &m_entities;
    std::optional<QSet<QString>> m_normalized;
};

bool sameCanonTexts(const QMap<QString, QString> &a, const QMap<QString, QString> &b)
{
    return unicodetext::canonicallyEqualMaps(
        a, b, [](const QString &l, const QString &r) { return storyequality::sameText(l, r); });
}

// Keys in code point order, the order of the JSON writer's sorted members. A map orders them
// by UTF-16 units, which differs only where a surrogate meets a character from U+E000 up.
template <class V>
std::vector<typename QMap<QString, V>::const_iterator> canonKeysInOrder(const QMap<QString, V> &map)
{
    std::vector<typename QMap<QString, V>::const_iterator> order;
    order.reserve(std::size_t(map.size()));
    bool anySurrogate = false;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        order.push_back(it);
        if (!anySurrogate)
            anySurrogate = std::any_of(it.key().cbegin(), it.key().cend(), [](QChar c) { return c.isSurrogate(); });
    }
    if (anySurrogate) {
        const auto codePoint = [](char16_t unit) {
            // Surrogates above U+D7FF and below U+E000 in UTF-16 stand for U+10000 and up.
            if (unit >= 0xD800 && unit < 0xE000)
                return unit + 0x2000;
            if (unit >= 0xE000)
                return unit - 0x800;
            return int(unit);
        };
        std::stable_sort(order.begin(), order.end(), [&](const auto &a, const auto &b) {
            return std::lexicographical_compare(
                a.key().cbegin(), a.key().cend(), b.key().cbegin(), b.key().cend(),
                [&](QChar l, QChar r) { return codePoint(l.unicode()) < codePoint(r.unicode()); });
        });
    }
    return order;
}

} // namespace

QString StoryCanonLedger::ValidationError::message() const
{
    return storycanonmessages::uncaughtValidationError();
}

void StoryCanonLedger::validate() const
{
    if (version != currentVersion || revision < 0 || revision > maximumRevision)
        throw ValidationError::invalidCanon();
    if (!allCanonKeysFit(entities) || !allCanonKeysFit(facts) || !allCanonKeysFit(relationships)
        || !allCanonKeysFit(cast))
        throw ValidationError::invalidCanon();
    CanonEntityNames names(entities);
    for (auto it = relationships.cbegin(); it != relationships.cend(); ++it) {
        if (!names.contains(it->source) || !names.contains(it->target) || it->kind.isEmpty())
            throw ValidationError::danglingEntity();
    }
    for (auto it = cast.cbegin(); it != cast.cend(); ++it) {
        if (!names.contains(it.key()))
            throw ValidationError::danglingEntity();
    }
}

StoryCanonLedger StoryCanonLedger::applying(const Delta &delta) const
{
    if (delta.version != currentVersion || delta.operations.size() > maximumOperations)
        throw ValidationError::invalidDelta();
    if (json::encode(delta).size() > maximumDeltaBytes)
        throw ValidationError::invalidDelta();
    StoryCanonLedger working = *this;
    for (const Operation &operation : delta.operations) {
        if (!isCanonKeyLength(operation.id))
            throw ValidationError::invalidDelta();
        switch (operation.kind) {
        case Operation::Kind::entity:
        case Operation::Kind::fact:
            if (operation.relationship || operation.cast)
                throw ValidationError::invalidDelta();
            setOrRemoveCanonRecord(operation.kind == Operation::Kind::entity ? working.entities : working.facts,
                                   operation.id, operation.value);
            break;
        case Operation::Kind::relationship:
            if (operation.value || operation.cast)
                throw ValidationError::invalidDelta();
            setOrRemoveCanonRecord(working.relationships, operation.id, operation.relationship);
            break;
        case Operation::Kind::cast:
            if (operation.value || operation.relationship)
                throw ValidationError::invalidDelta();
            setOrRemoveCanonRecord(working.cast, operation.id, operation.cast);
            break;
        }
        working.validate();
    }
    // The next revision must be one a ledger can have: a ledger stored at 2^63 - 1 would never
    // read again, and the stories' generation would stop for good.
    if (revision < 0 || revision >= maximumRevision)
        throw ValidationError::invalidCanon();
    working.revision = revision + 1;
    // A set without steps checked nothing yet; the result is always a ledger that reads back.
    if (delta.operations.isEmpty())
        working.validate();
    return working;
}

QString StoryCanonLedger::promptText(std::int64_t maxBytes) const
{
    const qsizetype total = entities.size() + facts.size() + relationships.size() + cast.size();
    const QByteArray omittedStart = "[Canon omitted: "_ba;
    const QByteArray omittedEnd = " records]"_ba;
    const std::int64_t reserve = 1 + omittedStart.size() + QByteArray::number(total).size() + omittedEnd.size();

    QByteArray block = "CANON revision "_ba + QByteArray::number(revision) + ':';
    if (std::int64_t(block.size()) > maxBytes)
        return {};
    qsizetype included = 0;
    json::JsonWriter writer(json::compactSortedForm);

    // One record: its line goes in when it leaves the room for the omitted line free.
    const auto consider = [&](QByteArrayView word, const QString &key, const auto &writeValue) {
        const QByteArray keyBytes = key.toUtf8();
        const std::int64_t lineStart = word.size() + 1 + keyBytes.size() + 2;
        // The shortest JSON text of any value is two bytes ("" or {}).
        const std::int64_t room = maxBytes - reserve - block.size() - 1;
        if (lineStart + 2 > room)
            return;
        QByteArray value;
        try {
            writeValue(writer);
            value = writer.take();
        } catch (const json::JsonCodingError &) {
            writer.take();
            return;
        }
        if (lineStart + value.size() > room)
            return;
        block.append('\n');
        block.append(word);
        block.append(' ');
        block.append(keyBytes);
        block.append(": ");
        block.append(value);
        ++included;
    };

    for (const auto &it : canonKeysInOrder(entities))
        consider("entity", it.key(), [&](json::JsonWriter &w) { w.string(it.value()); });
    for (const auto &it : canonKeysInOrder(facts))
        consider("fact", it.key(), [&](json::JsonWriter &w) { w.string(it.value()); });
    for (const auto &it : canonKeysInOrder(relationships))
        consider("relationship", it.key(),
                 [&](json::JsonWriter &w) { json::JsonCoding<Relationship>::write(w, it.value()); });
    for (const auto &it : canonKeysInOrder(cast))
        consider("cast", it.key(), [&](json::JsonWriter &w) { json::JsonCoding<CastState>::write(w, it.value()); });

    if (included < total)
        block += '\n' + omittedStart + QByteArray::number(total - included) + omittedEnd;
    if (std::int64_t(block.size()) > maxBytes)
        return {};
    return QString::fromUtf8(block);
}

bool operator==(const StoryCanonLedger::Relationship &a, const StoryCanonLedger::Relationship &b)
{
    using storyequality::sameText;
    return sameText(a.source, b.source) && sameText(a.target, b.target) && sameText(a.kind, b.kind)
           && JSONValue::objectsEqual(a.extensions, b.extensions);
}

bool operator==(const StoryCanonLedger::CastState &a, const StoryCanonLedger::CastState &b)
{
    using storyequality::sameText;
    return sameText(a.goal, b.goal) && sameText(a.status, b.status)
           && JSONValue::objectsEqual(a.extensions, b.extensions);
}

bool operator==(const StoryCanonLedger::Operation &a, const StoryCanonLedger::Operation &b)
{
    using storyequality::sameText;
    return a.kind == b.kind && sameText(a.id, b.id) && sameText(a.value, b.value) && a.relationship == b.relationship
           && a.cast == b.cast;
}

bool operator==(const StoryCanonLedger::Delta &a, const StoryCanonLedger::Delta &b)
{
    return a.version == b.version && storyequality::sameElements(a.operations, b.operations);
}

bool operator==(const StoryCanonLedger &a, const StoryCanonLedger &b)
{
    using namespace storyequality;
    return a.version == b.version && a.revision == b.revision && sameCanonTexts(a.entities, b.entities)
           && sameCanonTexts(a.facts, b.facts) && sameEntries(a.relationships, b.relationships)
           && sameEntries(a.cast, b.cast) && JSONValue::objectsEqual(a.extensions, b.extensions);
}

} // namespace tessary

namespace tessary::json {

using Ledger = StoryCanonLedger;

namespace {

const std::initializer_list<QLatin1StringView> canonLedgerMembers{
    QLatin1StringView("version"), QLatin1StringView("revision"),      QLatin1StringView("entities"),
    QLatin1StringView("facts"),   QLatin1StringView("relationships"), QLatin1StringView("cast")};
const std::initializer_list<QLatin1StringView> canonRelationshipMembers{
    QLatin1StringView("source"), QLatin1StringView("target"), QLatin1StringView("kind")};
const std::initializer_list<QLatin1StringView> canonCastStateMembers{QLatin1StringView("goal"),
                                                                     QLatin1StringView("status")};

template <class V>
void writeCanonMap(JsonWriter &w, const QMap<QString, V> &map)
{
    w.beginObject();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        w.key(it.key());
        JsonCoding<V>::write(w, it.value());
    }
    w.endObject();
}

} // namespace

void JsonCoding<Ledger>::write(JsonWriter &w, const Ledger &v)
{
    w.beginObject();
    writeField(w, "version", v.version);
    writeField(w, "revision", v.revision);
    w.key("entities");
    writeCanonMap(w, v.entities);
    w.key("facts");
    writeCanonMap(w, v.facts);
    w.key("relationships");
    writeCanonMap(w, v.relationships);
    w.key("cast");
    writeCanonMap(w, v.cast);
    writeStoryExtensions(w, v.extensions, canonLedgerMembers);
    w.endObject();
}

Ledger JsonCoding<Ledger>::read(const JsonNode &n)
{
    return read(JsonCoding<JSONValue>::read(n, IntegerLiterals::exact), StoryCodingPath(n));
}

Ledger JsonCoding<Ledger>::read(const JSONValue &value, const StoryCodingPath &path)
{
    const StoryRecordReader record(value, path);
    Ledger ledger;
    ledger.version = record.required<std::int64_t>("version"_L1);
    ledger.revision = record.required<std::int64_t>("revision"_L1);
    ledger.entities = record.required<QMap<QString, QString>>("entities"_L1);
    ledger.facts = record.required<QMap<QString, QString>>("facts"_L1);
    ledger.relationships = record.required<QMap<QString, Ledger::Relationship>>("relationships"_L1);
    ledger.cast = record.required<QMap<QString, Ledger::CastState>>("cast"_L1);
    ledger.extensions = record.extensions(canonLedgerMembers);
    return ledger;
}

void JsonCoding<Ledger::Relationship>::write(JsonWriter &w, const Ledger::Relationship &v)
{
    w.beginObject();
    writeField(w, "source", v.source);
    writeField(w, "target", v.target);
    writeField(w, "kind", v.kind);
    writeStoryExtensions(w, v.extensions, canonRelationshipMembers);
    w.endObject();
}

Ledger::Relationship JsonCoding<Ledger::Relationship>::read(const JsonNode &n)
{
    return read(JsonCoding<JSONValue>::read(n, IntegerLiterals::exact), StoryCodingPath(n));
}

Ledger::Relationship JsonCoding<Ledger::Relationship>::read(const JSONValue &value, const StoryCodingPath &path)
{
    const StoryRecordReader record(value, path);
    Ledger::Relationship relationship;
    relationship.source = record.required<QString>("source"_L1);
    relationship.target = record.required<QString>("target"_L1);
    relationship.kind = record.required<QString>("kind"_L1);
    relationship.extensions = record.extensions(canonRelationshipMembers);
    return relationship;
}

void JsonCoding<Ledger::CastState>::write(JsonWriter &w, const Ledger::CastState &v)
{
    w.beginObject();
    writeField(w, "goal", v.goal);
    writeField(w, "status", v.status);
    writeStoryExtensions(w, v.extensions, canonCastStateMembers);
    w.endObject();
}

Ledger::CastState JsonCoding<Ledger::CastState>::read(const JsonNode &n)
{
    return read(JsonCoding<JSONValue>::read(n, IntegerLiterals::exact), StoryCodingPath(n));
}

Ledger::CastState JsonCoding<Ledger::CastState>::read(const JSONValue &value, const StoryCodingPath &path)
{
    const StoryRecordReader record(value, path);
    Ledger::CastState state;
    state.goal = record.required<QString>("goal"_L1);
    state.status = record.required<QString>("status"_L1);
    state.extensions = record.extensions(canonCastStateMembers);
    return state;
}

void JsonCoding<Ledger::Operation>::write(JsonWriter &w, const Ledger::Operation &v)
{
    w.beginObject();
    writeField(w, "kind", v.kind);
    writeField(w, "id", v.id);
    writeField(w, "value", v.value);
    writeField(w, "relationship", v.relationship);
    writeField(w, "cast", v.cast);
    w.endObject();
}

Ledger::Operation JsonCoding<Ledger::Operation>::read(const JsonNode &n)
{
    return read(JsonCoding<JSONValue>::read(n, IntegerLiterals::exact), StoryCodingPath(n));
}

Ledger::Operation JsonCoding<Ledger::Operation>::read(const JSONValue &value, const StoryCodingPath &path)
{
    const StoryRecordReader record(value, path);
    Ledger::Operation operation;
    operation.kind = record.required<Ledger::Operation::Kind>("kind"_L1);
    operation.id = record.required<QString>("id"_L1);
    operation.value = record.optional<QString>("value"_L1);
    operation.relationship = record.optional<Ledger::Relationship>("relationship"_L1);
    operation.cast = record.optional<Ledger::CastState>("cast"_L1);
    return operation;
}

void JsonCoding<Ledger::Delta>::write(JsonWriter &w, const Ledger::Delta &v)
{
    w.beginObject();
    writeField(w, "version", v.version);
    writeField(w, "operations", v.operations);
    w.endObject();
}

Ledger::Delta JsonCoding<Ledger::Delta>::read(const JsonNode &n)
{
    return read(JsonCoding<JSONValue>::read(n, IntegerLiterals::exact), StoryCodingPath(n));
}

Ledger::Delta JsonCoding<Ledger::Delta>::read(const JSONValue &value, const StoryCodingPath &path)
{
    const StoryRecordReader record(value, path);
    Ledger::Delta delta;
    delta.version = record.required<std::int64_t>("version"_L1);
    delta.operations = record.required<QList<Ledger::Operation>>("operations"_L1);
    return delta;
}

} // namespace tessary::json
