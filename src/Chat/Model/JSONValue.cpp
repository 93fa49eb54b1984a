/*
 * Stores JSON trees as immutable shared nodes, compares them deeply and converts them to and from
 * JSON text nodes. Null has no node, so the accessors test the pointer before they look at the
 * payload. The constructors record whether a NaN lies below, which lets equality answer at once
 * when two values share a node. Numbers have two forms, split at 2^53, and construction,
 * comparison, reading and writing all depend on that split.
 */
#include "JSONValue.h"

#include "UnicodeText.h"

#include <cmath>
#include <limits>
#include <variant>

namespace tessary {

namespace {
// Integers up to here in magnitude are exact as doubles and kept as doubles.
constexpr double exactDoubleLimit = 9007199254740992.0; // 2^53
// The same limit as an integer, so that the int64 constructor compares without rounding. Against
// the double, 2^53 + 1 would first be rounded to 2^53 and wrongly pass as exact.
constexpr std::int64_t exactIntegerLimit = 9007199254740992;
} // namespace

// kind() maps the variant's index to a Kind, so the order of the alternatives must not change
// without changing that switch.
struct JSONValue::Node {
    // The int64 alternative holds only integers beyond 2^53 in magnitude.
    std::variant<Object, Array, QString, double, bool, std::int64_t> payload;
    // Whether a NaN sits anywhere below: only then can a tree be unequal to itself, so
    // shared trees without one compare equal at once.
    bool containsNaN = false;
};

namespace {
bool subtreeHasNaN(const JSONValue::Object &object);
bool subtreeHasNaN(const JSONValue::Array &array);
} // namespace

JSONValue::JSONValue(Object object)
{
    // Must run before the move below: afterwards `object` no longer holds the members to be
    // scanned.
    const bool nan = subtreeHasNaN(object);
    m_node = std::make_shared<const Node>(Node{std::move(object), nan});
}

JSONValue::JSONValue(Array array)
{
    const bool nan = subtreeHasNaN(array);
    m_node = std::make_shared<const Node>(Node{std::move(array), nan});
}

JSONValue::JSONValue(QString string)
    : m_node(std::make_shared<const Node>(Node{std::move(string), false}))
{}

JSONValue::JSONValue(double number)
    : m_node(std::make_shared<const Node>(Node{number, std::isnan(number)}))
{}

JSONValue::JSONValue(std::int64_t number)
{
    // Keeps one form per integer: 5 becomes the double 5.0 and equals JSONValue(5.0) directly,
    // while 2^53 + 1 stays an int64. operator== and write tell the two forms apart by the
    // alternative held.
    if (number >= -exactIntegerLimit && number <= exactIntegerLimit)
        m_node = std::make_shared<const Node>(Node{double(number), false});
    else
        m_node = std::make_shared<const Node>(Node{number, false});
}

JSONValue::JSONValue(bool flag)
    : m_node(std::make_shared<const Node>(Node{flag, false}))
{}

JSONValue::Kind JSONValue::kind() const
{
    if (!m_node)
        return Kind::null;
    switch (m_node->payload.index()) {
    case 0:
        return Kind::object;
    case 1:
        return Kind::array;
    case 2:
        return Kind::string;
    // Index 3 is the double and 5 the int64; callers see both as one kind. The default below is
    // left with index 4, the bool.
    case 3:
    case 5:
        return Kind::number;
    default:
        return Kind::boolean;
    }
}

// The pointer leads into the shared node, so it stays valid only while some JSONValue still holds
// that node. The same goes for arrayValue and stringValue.
const JSONValue::Object *JSONValue::objectValue() const
{
    return m_node ? std::get_if<Object>(&m_node->payload) : nullptr;
}

const JSONValue::Array *JSONValue::arrayValue() const
{
    return m_node ? std::get_if<Array>(&m_node->payload) : nullptr;
}

const QString *JSONValue::stringValue() const
{
    return m_node ? std::get_if<QString>(&m_node->payload) : nullptr;
}

std::optional<double> JSONValue::numberValue() const
{
    if (!m_node)
        return std::nullopt;
    if (const double *number = std::get_if<double>(&m_node->payload))
        return *number;
    if (const std::int64_t *integer = std::get_if<std::int64_t>(&m_node->payload))
        return double(*integer);
    return std::nullopt;
}

namespace {
// The double as an int64 when it is exactly one.
std::optional<std::int64_t> exactInteger(double value)
{
    // [-2^63, 2^63): both bounds are exact doubles.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0) || value != std::trunc(value))
        return std::nullopt;
    // The range test above has to come first, since casting a double outside the int64 range is
    // undefined. Its negated form also turns away a NaN, for which both comparisons are false.
    return std::int64_t(value);
}
} // namespace

std::optional<std::int64_t> JSONValue::integerValue() const
{
    if (!m_node)
        return std::nullopt;
    if (const std::int64_t *integer = std::get_if<std::int64_t>(&m_node->payload))
        return *integer;
    // A whole number counts as an integer however it was made, so JSONValue(3.0) yields 3 here.
    if (const double *number = std::get_if<double>(&m_node->payload))
        return exactInteger(*number);
    return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const
{
    if (const bool *flag = m_node ? std::get_if<bool>(&m_node->payload) : nullptr)
        return *flag;
    return std::nullopt;
}

namespace {
// Compares each member with itself. Both sides share a node, so operator== answers from that
// child's own containsNaN flag without descending; building a tree bottom up therefore scans each
// level once.
bool subtreeHasNaN(const JSONValue::Object &object)
{
    for (auto it = object.cbegin(); it != object.cend(); ++it) {
        if (it.value() != it.value())
            return true;
    }
    return false;
}

bool subtreeHasNaN(const JSONValue::Array &array)
{
    for (const JSONValue &element : array) {
        if (element != element)
            return true;
    }
    return false;
}
} // namespace

bool JSONValue::objectsEqual(const Object &a, const Object &b)
{
    // Written out rather than left to QMap ==, which calls shared data equal without looking
    // inside (wrong when a NaN sits in it).
    return unicodetext::canonicallyEqualMaps(a, b, [](const JSONValue &l, const JSONValue &r) { return l == r; });
}

bool operator==(const JSONValue &a, const JSONValue &b)
{
    // Covers two nulls, which are equal, and two copies of one tree, which are equal unless a NaN
    // sits inside.
    if (a.m_node == b.m_node)
        return !a.m_node || !a.m_node->containsNaN;
    // Also sorts out a null against anything else, so from the switch on, any kind but null
    // guarantees a node on both sides.
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case JSONValue::Kind::null:
        return true;
    case JSONValue::Kind::object:
        return JSONValue::objectsEqual(*a.objectValue(), *b.objectValue());
    case JSONValue::Kind::array: {
        const JSONValue::Array &left = *a.arrayValue();
        const JSONValue::Array &right = *b.arrayValue();
        if (left.size() != right.size())
            return false;
        for (qsizetype i = 0; i < left.size(); ++i) {
            if (!(left.at(i) == right.at(i)))
                return false;
        }
        return true;
    }
    case JSONValue::Kind::string:
        return unicodetext::canonicallyEquivalent(*a.stringValue(), *b.stringValue());
    case JSONValue::Kind::boolean:
        return *a.boolValue() == *b.boolValue();
    case JSONValue::Kind::number:
        break;
    }
    // Only numbers get here, in one of three pairings: two doubles, two int64s, or one of each.
    const auto *leftInteger = std::get_if<std::int64_t>(&a.m_node->payload);
    const auto *rightInteger = std::get_if<std::int64_t>(&b.m_node->payload);
    if (!leftInteger && !rightInteger)
        return std::get<double>(a.m_node->payload) == std::get<double>(b.m_node->payload);
    if (leftInteger && rightInteger)
        return *leftInteger == *rightInteger;
    // The double is turned into an integer, not the other way round, because converting the int64
    // could round it. With 2^60 + 1 on one side and the double 2^60 on the other, the int64 would
    // round to 2^60 and look equal; this way they differ.
    const double other = leftInteger ? std::get<double>(b.m_node->payload) : std::get<double>(a.m_node->payload);
    return exactInteger(other) == std::optional<std::int64_t>(leftInteger ? *leftInteger : *rightInteger);
}

// The lookup needs the key's exact code units, unlike operator==, which matches keys by canonical
// equivalence. The pointer leads into `object` and lasts no longer than that entry. A member that
// is present but null gives a non-null pointer to a null value.
const JSONValue *jsonMember(const JSONValue::Object &object, const QString &key)
{
    const auto found = object.constFind(key);
    return found == object.cend() ? nullptr : &*found;
}

// Returns a copy that shares the tree, so unlike the pointer from jsonMember it may outlive
// `object`.
std::optional<JSONValue> jsonOptionalMember(const JSONValue::Object &object, const QString &key)
{
    const auto it = object.constFind(key);
    return it == object.cend() ? std::nullopt : std::optional<JSONValue>(*it);
}

// An absent member and one of another kind both give nullptr; a caller that must tell them apart
// needs jsonMember.
const JSONValue::Object *jsonObjectMember(const JSONValue::Object &object, const QString &key)
{
    const JSONValue *value = jsonMember(object, key);
    return value ? value->objectValue() : nullptr;
}

const JSONValue::Array *jsonArrayMember(const JSONValue::Object &object, const QString &key)
{
    const JSONValue *value = jsonMember(object, key);
    return value ? value->arrayValue() : nullptr;
}

} // namespace tessary

namespace tessary::json {

void JsonCoding<JSONValue>::write(JsonWriter &w, const JSONValue &v)
{
    switch (v.kind()) {
    case JSONValue::Kind::object: {
        const JSONValue::Object &object = *v.objectValue();
        w.beginObject();
        // QMap iterates in key order, so members reach the writer sorted by key, whatever order
        // they were inserted or read in.
        for (auto it = object.cbegin(); it != object.cend(); ++it) {
            w.key(it.key());
            write(w, it.value());
        }
        w.endObject();
        return;
    }
    case JSONValue::Kind::array:
        w.beginArray();
        for (const JSONValue &element : *v.arrayValue())
            write(w, element);
        w.endArray();
        return;
    case JSONValue::Kind::string:
        w.string(*v.stringValue());
        return;
    case JSONValue::Kind::number:
        // The int64 goes to the writer as it is; numberValue() would round it to a double and lose
        // its last digits.
        if (const auto *integer = std::get_if<std::int64_t>(&v.m_node->payload))
            w.number(*integer);
        else
            w.number(std::get<double>(v.m_node->payload));
        return;
    case JSONValue::Kind::boolean:
        w.boolean(*v.boolValue());
        return;
    case JSONValue::Kind::null:
        w.null();
        return;
    }
}

namespace {

// Replaces each unpaired surrogate with U+FFFD and leaves proper pairs alone. One code unit
// replaces another, so the length stays the same.
QString withoutLoneSurrogates(QString text)
{
    // Read through the const data first: most texts have nothing to replace and stay shared.
    const QChar *data = text.constData();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (!data[i].isSurrogate())
            continue;
        // A high half followed by a low half is a valid pair; both are skipped, or the low half
        // would look unpaired on the next round.
        if (data[i].isHighSurrogate() && i + 1 < size && data[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        // data() detaches a shared string, so `data` may from here on point at another copy. The
        // inner loop finishes the text from the first bad unit at i, and the break then leaves the
        // outer loop before `data` is read again.
        QChar *writable = text.data();
        for (; i < size; ++i) {
            if (writable[i].isHighSurrogate() && i + 1 < size && writable[i + 1].isLowSurrogate())
                ++i;
            else if (writable[i].isSurrogate())
                writable[i] = QChar::ReplacementCharacter;
        }
        break;
    }
    return text;
}

} // namespace

// `integers` is handed on at each level of the recursion; left out, nested numbers would fall back
// to the default and be read as doubles.
JSONValue JsonCoding<JSONValue>::read(const JsonNode &n, IntegerLiterals integers)
{
    const QJsonValue &raw = n.raw();
    if (raw.isNull())
        return JSONValue();
    if (raw.isBool())
        return JSONValue(raw.toBool());
    if (raw.isDouble()) {
        // This value may already be rounded: the literal 2^53 + 1 gives 2^53 here. That is why the
        // test below uses >= and not >, and asks the raw value again for the integer.
        const double number = raw.toDouble();
        // Qt keeps an integer literal that fits 64 bits as that integer.
        if (integers == IntegerLiterals::exact && std::fabs(number) >= exactDoubleLimit) {
            // toInteger returns this default when the number is no 64-bit integer, as for 1e19,
            // which then stays a double. Since -2^63 is itself a valid integer, the comparison
            // with `number` tells a real -2^63 from the default.
            constexpr qint64 none = std::numeric_limits<qint64>::min();
            const qint64 integer = raw.toInteger(none);
            if (integer != none || number == -9223372036854775808.0)
                return JSONValue(std::int64_t(integer));
        }
        return JSONValue(number);
    }
    if (raw.isString())
        return JSONValue(withoutLoneSurrogates(raw.toString()));
    if (raw.isObject()) {
        const QJsonObject object = raw.toObject();
        JSONValue::Object members;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            // The writer turns a lone surrogate into U+FFFD; doing so here already means two keys
            // that differ only there are one key (the later wins, as with any duplicate), and a
            // save never writes the same key twice.
            members.insert(withoutLoneSurrogates(it.key()), read(JsonNode(it.value(), &n, it.key()), integers));
        }
        return JSONValue(std::move(members));
    }
    if (raw.isArray()) {
        const QJsonArray array = raw.toArray();
        JSONValue::Array elements;
        elements.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i)
            elements.append(read(JsonNode(array.at(i), &n, i), integers));
        return JSONValue(std::move(elements));
    }
    // What remains is Qt's undefined value, which has no counterpart among the kinds.
    n.fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Unsupported JSON value"));
}

} // namespace tessary::json
