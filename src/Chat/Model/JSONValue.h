#pragma once

#include "JsonCoding.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>

namespace tessary {

// An arbitrary JSON document held in memory: tool schemas, request bodies built field by
// field, streamed tool arguments. Immutable; a copy shares the whole tree, so passing one
// around costs a reference count.
//
// Equality is deep: objects by key set and values whatever their order, arrays in order,
// numbers by floating-point equality (0 == -0, a NaN equals nothing). A bool is never a
// number and a string is never a number.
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
    JSONValue(std::int64_t number)
        : JSONValue(double(number))
    {}
    JSONValue(bool flag);
    // A C string would otherwise silently become a bool.
    JSONValue(const char *) = delete;

    Kind kind() const;
    bool isNull() const { return kind() == Kind::null; }

    // The payload when the value is of that case, else nothing.
    const Object *objectValue() const;
    const Array *arrayValue() const;
    const QString *stringValue() const;
    std::optional<double> numberValue() const;
    std::optional<bool> boolValue() const;

    friend bool operator==(const JSONValue &a, const JSONValue &b);

private:
    struct Node;
    std::shared_ptr<const Node> m_node; // empty for null
};

} // namespace tessary

namespace tessary::json {
// Writing fails with invalidValue on a non-finite number anywhere in the tree. Reading
// classifies null, boolean, number, string, object, array in that order.
template <>
struct JsonCoding<JSONValue> {
    static void write(JsonWriter &w, const JSONValue &v);
    static JSONValue read(const JsonNode &n);
};
} // namespace tessary::json
