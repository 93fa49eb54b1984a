#pragma once

#include "JsonCoding.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tessary {

// An arbitrary JSON document held in memory: tool schemas, request bodies built field by
// field, streamed tool arguments, the open parts of story documents. Immutable; a copy shares
// the whole tree, so passing one around costs a reference count.
//
// A number is a double, except that an integer beyond 2^53 in magnitude made from an int64,
// or read with exact integers, keeps all 64 bits (a double cannot tell 2^63 - 2 from 2^63 - 1);
// it is written in integer digits.
//
// Equality is deep: objects by key set and values whatever their order, arrays in order,
// numbers by value (0 == -0, a NaN equals nothing, a 64-bit integer equals a double only when
// the double is exactly that integer), texts and keys by canonical equivalence ("é" whole or
// as "e" and an accent). A bool is never a number and a string is never a number.
class JSONValue {
public:
    enum class Kind { object, array, string, number, boolean, null };

    using Object = QMap<QString, JSONValue>;
    using Array = QList<JSONValue>;

    JSONValue() = default; // null
    JSONValue(std::nullptr_t) {}
    JSONValue(Object object);
    JSONValue(Array array);
    JSONValue(QString string);
    JSONValue(double number);
    JSONValue(int number)
        : JSONValue(double(number))
    {}
    JSONValue(std::int64_t number);
    JSONValue(bool flag);
    // A C string would otherwise silently become a bool.
    JSONValue(const char *) = delete;

    Kind kind() const;
    bool isNull() const { return kind() == Kind::null; }

    // The payload when the value is of that case, else nothing.
    const Object *objectValue() const;
    const Array *arrayValue() const;
    const QString *stringValue() const;
    // The number as a double (a 64-bit integer beyond 2^53 rounded).
    std::optional<double> numberValue() const;
    // The number when it is integral and fits a signed 64-bit integer, exactly.
    std::optional<std::int64_t> integerValue() const;
    std::optional<bool> boolValue() const;

    friend bool operator==(const JSONValue &a, const JSONValue &b);
    static bool objectsEqual(const Object &a, const Object &b);

private:
    friend struct json::JsonCoding<JSONValue>;
    struct Node;
    std::shared_ptr<const Node> m_node; // empty for null
};

// The member named `key`, else null; as an object or an array, else null.
const JSONValue *jsonMember(const JSONValue::Object &object, const QString &key);
const JSONValue::Object *jsonObjectMember(const JSONValue::Object &object, const QString &key);
const JSONValue::Array *jsonArrayMember(const JSONValue::Object &object, const QString &key);
// The member as a value; none when it is absent (a null member is a null value).
std::optional<JSONValue> jsonOptionalMember(const JSONValue::Object &object, const QString &key);

} // namespace tessary

namespace tessary::json {

// How integer literals are read: as doubles (2^53 + 1 reads as 2^53), or exactly when they
// fit 64 bits, for documents whose counters must survive a read and a write.
enum class IntegerLiterals { asDoubles, exact };

// Writing fails with invalidValue on a non-finite number anywhere in the tree. Reading
// classifies null, boolean, number, string, object, array in that order; a lone surrogate in
// a key or a string reads as U+FFFD, as the writer writes it.
template <>
struct JsonCoding<JSONValue> {
    static void write(JsonWriter &w, const JSONValue &v);
    static JSONValue read(const JsonNode &n, IntegerLiterals integers = IntegerLiterals::asDoubles);
};

} // namespace tessary::json
