#pragma once

#include "JsonNode.h"
#include "JsonWriter.h"
#include "RawValueEnum.h"
#include "Timestamp.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>

namespace tessary::json {

// JsonCoding<T> is how a type is stored: `static void write(JsonWriter &, const T &)` and
// `static T read(const JsonNode &)`. Records specialise it next to their own code; the
// specialisations below are the value forms every stored record shares.

template <>
struct JsonCoding<QString> {
    static void write(JsonWriter &w, const QString &v) { w.string(v); }
    static QString read(const JsonNode &n) { return n.string(); }
};

template <>
struct JsonCoding<bool> {
    static void write(JsonWriter &w, bool v) { w.boolean(v); }
    static bool read(const JsonNode &n) { return n.boolean(); }
};

template <>
struct JsonCoding<std::int64_t> {
    static void write(JsonWriter &w, std::int64_t v) { w.number(v); }
    static std::int64_t read(const JsonNode &n) { return n.integer(); }
};

template <>
struct JsonCoding<std::uint64_t> {
    static void write(JsonWriter &w, std::uint64_t v) { w.number(v); }
    static std::uint64_t read(const JsonNode &n) { return n.unsignedInteger(); }
};

template <>
struct JsonCoding<int> {
    static void write(JsonWriter &w, int v) { w.number(std::int64_t(v)); }
    static int read(const JsonNode &n)
    {
        const std::int64_t v = n.integer();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            n.fail(JsonCodingError::Kind::dataCorrupted,
                   QStringLiteral("Parsed JSON number does not fit in an integer."));
        return int(v);
    }
};

template <>
struct JsonCoding<double> {
    static void write(JsonWriter &w, double v) { w.number(v); }
    static double read(const JsonNode &n) { return n.number(); }
};

// Dates: seconds since 2001-01-01T00:00:00Z as a JSON number, with fraction.
template <>
struct JsonCoding<Timestamp> {
    static void write(JsonWriter &w, const Timestamp &v) { w.number(v.secondsSinceReferenceDate); }
    static Timestamp read(const JsonNode &n) { return {n.number()}; }
};

// UUIDs: 36 characters, 8-4-4-4-12 hexadecimal digits of either case, written upper-case.
// Braces or any other form fail.
QString uuidText(const QUuid &uuid);
std::optional<QUuid> parseUuid(QStringView text);

template <>
struct JsonCoding<QUuid> {
    static void write(JsonWriter &w, const QUuid &v) { w.string(uuidText(v)); }
    static QUuid read(const JsonNode &n)
    {
        const QString text = n.string();
        const auto uuid = parseUuid(text);
        if (!uuid)
            n.fail(JsonCodingError::Kind::dataCorrupted,
                   QStringLiteral("Attempted to decode UUID from invalid UUID string."));
        return *uuid;
    }
};

// Bytes: standard Base64 with padding; anything else fails.
std::optional<QByteArray> decodeStrictBase64(QByteArrayView text);

template <>
struct JsonCoding<QByteArray> {
    static void write(JsonWriter &w, const QByteArray &v) { w.stringUtf8(std::string_view(v.toBase64().constData())); }
    static QByteArray read(const JsonNode &n)
    {
        const auto bytes = decodeStrictBase64(n.string().toLatin1());
        if (!bytes)
            n.fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Encountered Data is not valid Base64."));
        return *bytes;
    }
};

template <HasRawValues E>
struct JsonCoding<E> {
    static void write(JsonWriter &w, E v) { w.string(rawValue(v)); }
    static E read(const JsonNode &n)
    {
        const QString text = n.string();
        const auto value = fromRawValue<E>(text);
        if (!value)
            n.fail(JsonCodingError::Kind::dataCorrupted,
                   QStringLiteral("Cannot initialize from invalid String value %1").arg(text));
        return *value;
    }
};

template <class T>
struct JsonCoding<QList<T>> {
    static void write(JsonWriter &w, const QList<T> &list)
    {
        w.beginArray();
        for (const T &element : list)
            JsonCoding<T>::write(w, element);
        w.endArray();
    }
    static QList<T> read(const JsonNode &n) { return n.array().template elements<T>(); }
};

// Sets are arrays in no meaningful order; written sorted so equal sets write equal bytes.
template <class T>
struct JsonCoding<QSet<T>> {
    static void write(JsonWriter &w, const QSet<T> &set)
    {
        QList<T> sorted(set.begin(), set.end());
        std::sort(sorted.begin(), sorted.end());
        JsonCoding<QList<T>>::write(w, sorted);
    }
    static QSet<T> read(const JsonNode &n)
    {
        const QList<T> list = n.array().template elements<T>();
        return QSet<T>(list.begin(), list.end());
    }
};

// Writes a key and value, or nothing when the optional is absent.
template <class T>
void writeField(JsonWriter &w, std::string_view key, const T &value)
{
    w.key(key);
    JsonCoding<T>::write(w, value);
}

template <class T>
void writeField(JsonWriter &w, std::string_view key, const std::optional<T> &value)
{
    if (!value)
        return;
    w.key(key);
    JsonCoding<T>::write(w, *value);
}

// A number that is whole and exact in a double (at most 9e15 either way), else nothing.
std::optional<std::int64_t> wholeNumber(const QJsonValue &value);

// Parses JSON text. Malformed text fails with dataCorrupted at the root. A bare top-level
// value (a string, number, true, false, null) is accepted when `allowFragments` is set.
QJsonValue parseJson(QByteArrayView text, bool allowFragments = false);

// Whole-document entry points.
template <class T>
QByteArray encode(const T &value, qsizetype reserve = 0)
{
    JsonWriter writer(reserve);
    JsonCoding<T>::write(writer, value);
    return writer.take();
}

// The same in another form (prettySortedForm, compactSortedForm).
template <class T>
QByteArray encode(const T &value, JsonWriter::Options options, qsizetype reserve = 0)
{
    JsonWriter writer(options, reserve);
    JsonCoding<T>::write(writer, value);
    return writer.take();
}

template <class T>
T decode(QByteArrayView text)
{
    const JsonNode root(parseJson(text));
    return JsonCoding<T>::read(root);
}

} // namespace tessary::json
