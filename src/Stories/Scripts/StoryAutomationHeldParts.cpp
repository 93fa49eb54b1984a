// What a story automation session sends of the variables, the plot records and the facts when
// the engine already holds them: kept, changed from what it holds, or whole.
#include "StoryAutomationSession.h"

#include "StoryAutomationParts.h"
#include "StoryRecordReader.h"
#include "StoryScriptEngine.h"

#include <algorithm>

namespace tessary {

using namespace Qt::StringLiterals;

using namespace storyAutomationParts;

namespace {

constexpr double exactIntegerLimit = 9007199254740992.0; // 2^53

// The compact, sorted text a value has in the input.
template <class T>
QByteArray compactText(const T &value)
{
    json::JsonWriter w(json::compactSortedForm);
    json::JsonCoding<T>::write(w, value);
    return w.take();
}

JSONValue readText(const QByteArray &text)
{
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(text)), json::IntegerLiterals::exact);
}

// Whether the engine's reading of a value's text gives this value back through an answer's
// text: not so for -0 (whose text there is "0") or a number it cannot hold exactly.
bool readsBackExactly(const JSONValue &value)
{
    switch (value.kind()) {
    case JSONValue::Kind::number: {
        const double number = value.numberValue().value_or(0);
        return std::fabs(number) < exactIntegerLimit && !(number == 0 && std::signbit(number));
    }
    case JSONValue::Kind::array:
        return std::all_of(value.arrayValue()->cbegin(), value.arrayValue()->cend(), readsBackExactly);
    case JSONValue::Kind::object:
        return std::all_of(value.objectValue()->cbegin(), value.objectValue()->cend(), readsBackExactly);
    default:
        return true;
    }
}

bool sameMembers(const JSONValue::Object &a, const JSONValue::Object &b);

// Whether two values are sure to have one text without writing it: the same stored values, or
// values of the same shape whose texts and numbers are the same (a number beyond 2^53 is
// written as it was made, so such numbers are left to their texts).
bool sameStoredJSON(const JSONValue &a, const JSONValue &b)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case JSONValue::Kind::null:
        return true;
    case JSONValue::Kind::boolean:
        return a.boolValue() == b.boolValue();
    case JSONValue::Kind::string:
        return *a.stringValue() == *b.stringValue();
    case JSONValue::Kind::number: {
        const double x = a.numberValue().value_or(0);
        const double y = b.numberValue().value_or(0);
        return x == y && std::signbit(x) == std::signbit(y) && std::fabs(x) < exactIntegerLimit;
    }
    case JSONValue::Kind::object:
        return a.objectValue() == b.objectValue() || sameMembers(*a.objectValue(), *b.objectValue());
    case JSONValue::Kind::array: {
        const JSONValue::Array &x = *a.arrayValue();
        const JSONValue::Array &y = *b.arrayValue();
        return &x == &y || (x.size() == y.size() && std::equal(x.cbegin(), x.cend(), y.cbegin(), sameStoredJSON));
    }
    }
    return false;
}

bool sameMembers(const JSONValue::Object &a, const JSONValue::Object &b)
{
    if (a.isSharedWith(b))
        return true;
    if (a.size() != b.size())
        return false;
    for (auto x = a.cbegin(), y = b.cbegin(); x != a.cend(); ++x, ++y) {
        if (x.key() != y.key() || !sameStoredJSON(x.value(), y.value()))
            return false;
    }
    return true;
}

bool sameStoredVariable(const StoryAuthorVariable &a, const StoryAuthorVariable &b)
{
    return a.type == b.type && a.desc == b.desc && sameStoredJSON(a.value, b.value)
           && sameMembers(a.extensions, b.extensions);
}

bool sameRecord(const JSONValue &a, const JSONValue &b)
{
    return sameStoredJSON(a, b);
}

// Whether the engine already holds this value: the one handed on, or one of the same text.
template <class T>
bool isHeld(const T &value, const HeldValue<T> &held, bool (*same)(const T &, const T &))
{
    return same(value, held.value) || compactText(value) == held.text;
}

// A plot record as the engine will hold it, or none when it would not read back exactly.
std::optional<HeldValue<JSONValue>> heldRecord(const JSONValue &value)
{
    QByteArray text = compactText(value);
    JSONValue read = readText(text);
    if (!readsBackExactly(read) || compactText(read) != text)
        return std::nullopt;
    return HeldValue<JSONValue>{std::move(text), std::move(read)};
}

// A variable likewise; a name with a lone surrogate is written otherwise than it is.
std::optional<HeldValue<StoryAuthorVariable>> heldVariable(const QString &name, const StoryAuthorVariable &value)
{
    if (hasUnpairedSurrogate(name))
        return std::nullopt;
    QByteArray text = compactText(value);
    const JSONValue read = readText(text);
    if (!readsBackExactly(read))
        return std::nullopt;
    try {
        StoryAuthorVariable readBack = json::JsonCoding<StoryAuthorVariable>::read(read, StoryCodingPath());
        if (compactText(readBack) != text)
            return std::nullopt;
        return HeldValue<StoryAuthorVariable>{std::move(text), std::move(readBack)};
    } catch (const TessaryError &) {
        return std::nullopt;
    }
}

} // namespace

namespace storyAutomationParts {

Part variablesPart(const QMap<QString, StoryAuthorVariable> &vars, const std::optional<HeldVariables> &held,
                   std::optional<HeldVariables> &next)
{
    if (held) {
        HeldVariables updated = *held;
        QStringList dropped;
        QStringList changed;
        bool added = false;
        auto h = held->entries.cbegin();
        for (auto it = vars.cbegin(); it != vars.cend(); ++it) {
            for (; h != held->entries.cend() && h.key() < it.key(); ++h)
                dropped.append(h.key());
            if (h == held->entries.cend() || h.key() != it.key()) {
                added = true;
                break;
            }
            if (!isHeld(it.value(), h.value(), sameStoredVariable)) {
                std::optional<HeldValue<StoryAuthorVariable>> entry = heldVariable(it.key(), it.value());
                if (!entry)
                    return {};
                updated.values.insert(it.key(), entry->value);
                updated.entries.insert(it.key(), std::move(*entry));
                changed.append(it.key());
            }
            ++h;
        }
        if (!added) {
            for (; h != held->entries.cend(); ++h)
                dropped.append(h.key());
            if (dropped.isEmpty() && changed.isEmpty()) {
                next = held;
                return {PartMode::kept, {}};
            }
            for (const QString &name : std::as_const(dropped)) {
                updated.entries.remove(name);
                updated.values.remove(name);
            }
            json::JsonWriter w(json::compactSortedForm);
            w.beginObject();
            w.key("drop");
            w.beginArray();
            for (const QString &name : std::as_const(dropped))
                w.string(name);
            w.endArray();
            w.key("set");
            w.beginObject();
            for (const QString &name : std::as_const(changed)) {
                w.key(name);
                json::JsonCoding<StoryAuthorVariable>::write(w, vars.value(name));
            }
            w.endObject();
            w.endObject();
            next = std::move(updated);
            return {PartMode::changed, w.take()};
        }
    }
    HeldVariables all;
    json::JsonWriter w(json::compactSortedForm);
    w.beginObject();
    for (auto it = vars.cbegin(); it != vars.cend(); ++it) {
        std::optional<HeldValue<StoryAuthorVariable>> entry = heldVariable(it.key(), it.value());
        if (!entry)
            return {};
        all.values.insert(all.values.cend(), it.key(), entry->value);
        all.entries.insert(all.entries.cend(), it.key(), std::move(*entry));
        w.key(it.key());
        json::JsonCoding<StoryAuthorVariable>::write(w, it.value());
    }
    w.endObject();
    next = std::move(all);
    return {PartMode::whole, w.take()};
}

Part recordsPart(const JSONValue::Array &records, const std::optional<HeldRecords> &held,
                 std::optional<HeldRecords> &next)
{
    if (held && held->entries.size() == records.size()) {
        HeldRecords updated = *held;
        QList<qsizetype> changed;
        for (qsizetype i = 0; i < records.size(); ++i) {
            if (isHeld(records.at(i), held->entries.at(i), sameRecord))
                continue;
            std::optional<HeldValue<JSONValue>> entry = heldRecord(records.at(i));
            if (!entry)
                return {};
            updated.values[i] = entry->value;
            updated.entries[i] = std::move(*entry);
            changed.append(i);
        }
        if (changed.isEmpty()) {
            next = held;
            return {PartMode::kept, {}};
        }
        json::JsonWriter w(json::compactSortedForm);
        w.beginObject();
        w.key("set");
        w.beginObject();
        for (const qsizetype i : std::as_const(changed)) {
            w.key(QString::number(i));
            json::JsonCoding<JSONValue>::write(w, records.at(i));
        }
        w.endObject();
        w.endObject();
        next = std::move(updated);
        return {PartMode::changed, w.take()};
    }
    HeldRecords all;
    QByteArray text = "[";
    for (const JSONValue &record : records) {
        std::optional<HeldValue<JSONValue>> entry = heldRecord(record);
        if (!entry)
            return {};
        if (text.size() > 1)
            text += ',';
        text += entry->text;
        all.values.append(entry->value);
        all.entries.append(std::move(*entry));
    }
    text += ']';
    next = std::move(all);
    return {PartMode::whole, text};
}

QByteArray factsText(const StoryFacts &facts, const std::optional<HeldFacts> &held, HeldFacts &next)
{
    StoryFacts scalarFacts = facts;
    scalarFacts.arcPlan.clear();
    scalarFacts.plotPoints.clear();
    scalarFacts.achievements.clear();
    scalarFacts.extensions.clear();
    QByteArray scalars = compactText(scalarFacts);
    if (held && held->scalars == scalars && facts.arcPlan.isSharedWith(held->arcPlan)
        && facts.plotPoints.isSharedWith(held->plotPoints) && facts.achievements.isSharedWith(held->achievements)
        && facts.extensions.isSharedWith(held->extensions)) {
        next = *held;
        return next.text;
    }
    next = HeldFacts{compactText(facts), std::move(scalars), facts.arcPlan,
                     facts.plotPoints,   facts.achievements, facts.extensions};
    return next.text;
}

} // namespace storyAutomationParts

} // namespace tessary
