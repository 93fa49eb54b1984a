#pragma once

#include "JSONValue.h"
#include "RawValueEnum.h"
#include "StoryCodingPath.h"

#include <initializer_list>
#include <optional>

namespace tessary {

// Every member of the object at `path`, whatever its name, as JSON values. Fails with a type
// error when the value is not an object.
JSONValue::Object readAllStoryKeys(const JSONValue &value, const StoryCodingPath &path);

// How a member's value becomes a field: texts only from strings, Booleans only from true and
// false, integers only from integral numbers that fit 64 bits (1.0 is 1, 1.5 fails), a JSON
// value as it stands (null included). Records specialise json::JsonCoding<T> with
// `static T read(const JSONValue &, const StoryCodingPath &)`.
template <class T>
struct StoryValueReading {
    static T read(const JSONValue &value, const StoryCodingPath &path)
    {
        return json::JsonCoding<T>::read(value, path);
    }
};

template <class T>
T readStoryValue(const JSONValue &value, const StoryCodingPath &path)
{
    return StoryValueReading<T>::read(value, path);
}

template <>
struct StoryValueReading<QString> {
    static QString read(const JSONValue &value, const StoryCodingPath &path);
};

template <>
struct StoryValueReading<bool> {
    static bool read(const JSONValue &value, const StoryCodingPath &path);
};

template <>
struct StoryValueReading<double> {
    static double read(const JSONValue &value, const StoryCodingPath &path);
};

template <>
struct StoryValueReading<std::int64_t> {
    static std::int64_t read(const JSONValue &value, const StoryCodingPath &path);
};

template <>
struct StoryValueReading<JSONValue> {
    static JSONValue read(const JSONValue &value, const StoryCodingPath &) { return value; }
};

// A kind text other than the exact raw values fails as corrupted data.
template <HasRawValues E>
struct StoryValueReading<E> {
    static E read(const JSONValue &value, const StoryCodingPath &path)
    {
        const QString text = readStoryValue<QString>(value, path);
        const auto result = fromRawValue<E>(text);
        if (!result)
            path.fail(json::JsonCodingError::Kind::dataCorrupted,
                      QStringLiteral("Cannot initialize from invalid String value %1").arg(text));
        return *result;
    }
};

template <class T>
struct StoryValueReading<QList<T>> {
    static QList<T> read(const JSONValue &value, const StoryCodingPath &path)
    {
        const JSONValue::Array *array = value.arrayValue();
        if (!array)
            path.typeMismatch("an array", value);
        QList<T> result;
        result.reserve(array->size());
        for (qsizetype i = 0; i < array->size(); ++i)
            result.append(readStoryValue<T>(array->at(i), StoryCodingPath(path, i)));
        return result;
    }
};

template <class T>
struct StoryValueReading<QMap<QString, T>> {
    static QMap<QString, T> read(const JSONValue &value, const StoryCodingPath &path)
    {
        const JSONValue::Object *object = value.objectValue();
        if (!object)
            path.typeMismatch("an object", value);
        QMap<QString, T> result;
        for (auto it = object->cbegin(); it != object->cend(); ++it)
            result.insert(result.cend(), it.key(), readStoryValue<T>(it.value(), StoryCodingPath(path, it.key())));
        return result;
    }
};

// Reads one record of a story document by name: all members are read first, the named fields
// are taken from them one by one (the first failure ends the read), and the members no named
// field knows are the record's extensions.
class StoryRecordReader {
public:
    StoryRecordReader(const JSONValue &value, const StoryCodingPath &path);

    const StoryCodingPath &path() const { return m_path; }
    const JSONValue::Object &members() const { return m_members; }

    // Absent fails with "Missing <name>"; a present value must convert, so null fails.
    template <class T>
    T required(QLatin1StringView name) const
    {
        const StoryCodingPath at(m_path, name);
        const auto it = m_members.constFind(QString(name));
        if (it == m_members.cend())
            at.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("Missing ") + name);
        return readStoryValue<T>(*it, at);
    }

    // Absent or null gives the fallback; any other value must convert ("tone": 5 fails).
    template <class T>
    T value(QLatin1StringView name, T fallback) const
    {
        const auto it = m_members.constFind(QString(name));
        if (it == m_members.cend() || it->isNull())
            return fallback;
        return readStoryValue<T>(*it, StoryCodingPath(m_path, name));
    }

    // Absent or null gives nothing.
    template <class T>
    std::optional<T> optional(QLatin1StringView name) const
    {
        const auto it = m_members.constFind(QString(name));
        if (it == m_members.cend() || it->isNull())
            return std::nullopt;
        return readStoryValue<T>(*it, StoryCodingPath(m_path, name));
    }

    // The value as it stands: a JSON null is a present null.
    std::optional<JSONValue> present(QLatin1StringView name) const;

    // The members whose names are not among `known`.
    JSONValue::Object extensions(std::initializer_list<QLatin1StringView> known) const;

private:
    JSONValue::Object m_members;
    const StoryCodingPath &m_path;
};

} // namespace tessary
