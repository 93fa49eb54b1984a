/*
 * Reads values out of a parsed QJsonValue tree, checking the type of each before handing it on.
 * object() and array() open a container whose children point back to this node; the scalar readers
 * return the value itself. On a wrong type or range, fail() throws a JsonCodingError, and path()
 * follows the parent pointers to say where. A parent node therefore has to stay alive and in place
 * while its children are in use.
 */
#include "JsonNode.h"

#include <cmath>
#include <limits>

namespace tessary::json {

// Walks from this node up to the root, which has no parent and adds nothing, so each part goes in
// front of those found before. Key "users", index 3, key "id" collects ".users[3].id", and
// dropping the leading dot gives "users[3].id".
QString JsonNode::path() const
{
    QStringList parts;
    for (const JsonNode *node = this; node && node->m_parent; node = node->m_parent) {
        if (node->m_index >= 0)
            parts.prepend(QStringLiteral("[%1]").arg(node->m_index));
        else if (node->m_hasOwnedKey)
            parts.prepend(QLatin1Char('.') + node->m_ownedKey);
        else
            parts.prepend(QLatin1Char('.') + QString(node->m_key));
    }
    QString joined = parts.join(QString());
    if (joined.startsWith(QLatin1Char('.')))
        joined.remove(0, 1);
    return joined;
}

void JsonNode::fail(JsonCodingError::Kind kind, const QString &description) const
{
    throw JsonCodingError(kind, path(), description);
}

void JsonNode::typeMismatch(const char *expected) const
{
    const char *found = "undefined";
    switch (m_value.type()) {
    case QJsonValue::Null:
        found = "null";
        break;
    case QJsonValue::Bool:
        found = "a boolean";
        break;
    case QJsonValue::Double:
        found = "a number";
        break;
    case QJsonValue::String:
        found = "a string";
        break;
    case QJsonValue::Array:
        found = "an array";
        break;
    case QJsonValue::Object:
        found = "an object";
        break;
    case QJsonValue::Undefined:
        break;
    }
    fail(
        JsonCodingError::Kind::typeMismatch,
        QStringLiteral("Expected %1 but found %2 instead.").arg(QLatin1StringView(expected), QLatin1StringView(found)));
}

JsonObjectNode JsonNode::object() const
{
    if (!m_value.isObject())
        typeMismatch("an object");
    return JsonObjectNode(m_value.toObject(), *this);
}

JsonArrayNode JsonNode::array() const
{
    if (!m_value.isArray())
        typeMismatch("an array");
    return JsonArrayNode(m_value.toArray(), *this);
}

QString JsonNode::string() const
{
    if (!m_value.isString())
        typeMismatch("a string");
    return m_value.toString();
}

double JsonNode::number() const
{
    if (!m_value.isDouble())
        typeMismatch("a number");
    return m_value.toDouble();
}

std::int64_t JsonNode::integer() const
{
    if (!m_value.isDouble())
        typeMismatch("an integer");
    const double asDouble = m_value.toDouble();
    // Qt keeps integers that fit in 64 bits exactly; a fraction or a larger number fails.
    constexpr qint64 outOfRange = std::numeric_limits<qint64>::min();
    const qint64 asInteger = m_value.toInteger(outOfRange);
    // The fallback is itself a valid integer, so the double tells the two apart: 2^63 yields the
    // fallback with a positive double and fails, while a stored -2^63 passes.
    if (!std::isfinite(asDouble) || asDouble != std::trunc(asDouble)
        || (asInteger == outOfRange && asDouble != -9223372036854775808.0))
        fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Parsed JSON number does not fit in an integer."));
    return asInteger;
}

std::uint64_t JsonNode::unsignedInteger() const
{
    if (!m_value.isDouble())
        typeMismatch("an unsigned integer");
    const double asDouble = m_value.toDouble();
    if (!std::isfinite(asDouble) || asDouble != std::trunc(asDouble) || asDouble < 0)
        fail(JsonCodingError::Kind::dataCorrupted,
             QStringLiteral("Parsed JSON number does not fit in an unsigned integer."));
    // Qt keeps a value up to 2^63-1 exactly as an integer; beyond that only the double is left.
    const qint64 asInteger = m_value.toInteger(-1);
    // Negative numbers were refused above, so -1 can only mean that there is no signed 64-bit
    // form, as for 2^63.
    if (asInteger >= 0 && double(asInteger) == asDouble)
        return std::uint64_t(asInteger);
    // 2^64 is the first value past the range; converting it or anything larger would be undefined
    // behaviour.
    if (asDouble >= 18446744073709551616.0)
        fail(JsonCodingError::Kind::dataCorrupted,
             QStringLiteral("Parsed JSON number does not fit in an unsigned integer."));
    return std::uint64_t(asDouble);
}

bool JsonNode::boolean() const
{
    if (!m_value.isBool())
        typeMismatch("a boolean");
    return m_value.toBool();
}

bool JsonObjectNode::has(QLatin1StringView key) const
{
    // A missing key comes back as Undefined and a stored null as Null, so both are ruled out.
    const QJsonValue v = m_object.value(key);
    return !v.isNull() && !v.isUndefined();
}

} // namespace tessary::json
