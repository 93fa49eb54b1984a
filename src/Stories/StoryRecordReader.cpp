/*
 * Converts JSON values to fields strictly, with no coercion between kinds, and reports each
 * failure at its coding path. A record reader copies the object's members once, and fields are
 * then looked up by name in any order. Asking for the extensions does not depend on which fields
 * were read before: the caller passes the list of known names.
 */
#include "StoryRecordReader.h"

#include <cmath>

namespace tessary {

JSONValue::Object readAllStoryKeys(const JSONValue &value, const StoryCodingPath &path)
{
    const JSONValue::Object *object = value.objectValue();
    // The code relies on typeMismatch not returning, since the next statement dereferences the
    // pointer. The readers below are built the same way.
    if (!object)
        path.typeMismatch("an object", value);
    return *object;
}

QString StoryValueReading<QString>::read(const JSONValue &value, const StoryCodingPath &path)
{
    const QString *text = value.stringValue();
    if (!text)
        path.typeMismatch("a string", value);
    return *text;
}

bool StoryValueReading<bool>::read(const JSONValue &value, const StoryCodingPath &path)
{
    const auto flag = value.boolValue();
    if (!flag)
        path.typeMismatch("a boolean", value);
    return *flag;
}

double StoryValueReading<double>::read(const JSONValue &value, const StoryCodingPath &path)
{
    const auto number = value.numberValue();
    if (!number)
        path.typeMismatch("a number", value);
    return *number;
}

std::int64_t StoryValueReading<std::int64_t>::read(const JSONValue &value, const StoryCodingPath &path)
{
    // Asking for the kind first separates two failures: "5" as a string is a type mismatch, while
    // 1.5 or 1e30 is a number and fails below as corrupted data.
    if (value.kind() != JSONValue::Kind::number)
        path.typeMismatch("an integer", value);
    const auto integer = value.integerValue();
    if (!integer)
        path.fail(json::JsonCodingError::Kind::dataCorrupted,
                  QStringLiteral("Parsed JSON number does not fit in an integer."));
    return *integer;
}

// The members are copied but the path is kept by reference, so the path must outlive the reader. A
// value that is no object fails here, before any field is asked for.
StoryRecordReader::StoryRecordReader(const JSONValue &value, const StoryCodingPath &path)
    : m_members(readAllStoryKeys(value, path))
    , m_path(path)
{}

// Unlike optional(), this tells an absent member from a null one: absent gives nothing, null gives
// a JSONValue that is null.
std::optional<JSONValue> StoryRecordReader::present(QLatin1StringView name) const
{
    const auto it = m_members.constFind(QString(name));
    if (it == m_members.cend())
        return std::nullopt;
    return *it;
}

// Names are compared exactly, case included: members image, Image and mood with only "image" known
// give Image and mood.
JSONValue::Object StoryRecordReader::extensions(std::initializer_list<QLatin1StringView> known) const
{
    JSONValue::Object result;
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        bool isKnown = false;
        for (const QLatin1StringView name : known) {
            if (it.key() == name) {
                isKnown = true;
                break;
            }
        }
        // The members are visited in map order, so each one belongs at the end of the result and
        // the hint spares a search.
        if (!isKnown)
            result.insert(result.cend(), it.key(), it.value());
    }
    return result;
}

} // namespace tessary
