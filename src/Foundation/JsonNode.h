#pragma once

#include "JsonCodingError.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <optional>

namespace tessary::json {

template <class T>
struct JsonCoding;

class JsonObjectNode;
class JsonArrayNode;

// One value of a document being read, with the way to it. The path is only put together
// when something fails, so reading a large document costs no string work per value.
// Nodes refer to their parent: they live on the stack of the reading code.
class JsonNode {
public:
    explicit JsonNode(QJsonValue value)
        : m_value(std::move(value))
    {}
    JsonNode(QJsonValue value, const JsonNode *parent, QLatin1StringView key)
        : m_value(std::move(value))
        , m_parent(parent)
        , m_key(key)
    {}
    JsonNode(QJsonValue value, const JsonNode *parent, QString key)
        : m_value(std::move(value))
        , m_parent(parent)
        , m_ownedKey(std::move(key))
        , m_hasOwnedKey(true)
    {}
    JsonNode(QJsonValue value, const JsonNode *parent, qsizetype index)
        : m_value(std::move(value))
        , m_parent(parent)
        , m_index(index)
    {}

    const QJsonValue &raw() const { return m_value; }
    bool isNull() const { return m_value.isNull() || m_value.isUndefined(); }

    JsonObjectNode object() const;
    JsonArrayNode array() const;
    QString string() const;
    double number() const;
    std::int64_t integer() const;
    std::uint64_t unsignedInteger() const;
    bool boolean() const;

    template <class T>
    T as() const
    {
        return JsonCoding<T>::read(*this);
    }

    QString path() const;
    [[noreturn]] void fail(JsonCodingError::Kind kind, const QString &description) const;
    [[noreturn]] void typeMismatch(const char *expected) const;

private:
    QJsonValue m_value;
    const JsonNode *m_parent = nullptr;
    QLatin1StringView m_key;
    QString m_ownedKey;
    bool m_hasOwnedKey = false;
    qsizetype m_index = -1;
};

class JsonObjectNode {
public:
    JsonObjectNode(QJsonObject object, const JsonNode &node)
        : m_object(std::move(object))
        , m_node(node)
    {}

    const QJsonObject &raw() const { return m_object; }
    const JsonNode &node() const { return m_node; }

    bool contains(QLatin1StringView key) const { return m_object.contains(key); }
    // Present and not null.
    bool has(QLatin1StringView key) const;

    // A required key: missing fails with keyNotFound, null with valueNotFound.
    template <class T>
    T required(QLatin1StringView key) const
    {
        const auto found = m_object.constFind(key);
        if (found == m_object.constEnd())
            JsonNode(QJsonValue(QJsonValue::Undefined), &m_node, key)
                .fail(JsonCodingError::Kind::keyNotFound,
                      QStringLiteral("No value associated with key \"%1\".").arg(key));
        const JsonNode child(found.value(), &m_node, key);
        if (child.isNull())
            child.fail(JsonCodingError::Kind::valueNotFound,
                       QStringLiteral("Expected a value for key \"%1\" but found null.").arg(key));
        return JsonCoding<T>::read(child);
    }

    // An optional key: missing or null is absent.
    template <class T>
    std::optional<T> optional(QLatin1StringView key) const
    {
        const JsonNode child(m_object.value(key), &m_node, key);
        if (child.isNull())
            return std::nullopt;
        return JsonCoding<T>::read(child);
    }

    // A key with a default: missing or null gives the default.
    template <class T>
    T value(QLatin1StringView key, T fallback) const
    {
        const JsonNode child(m_object.value(key), &m_node, key);
        if (child.isNull())
            return fallback;
        return JsonCoding<T>::read(child);
    }

    JsonNode child(QLatin1StringView key) const { return JsonNode(m_object.value(key), &m_node, key); }

private:
    QJsonObject m_object;
    const JsonNode &m_node;
};

class JsonArrayNode {
public:
    JsonArrayNode(QJsonArray array, const JsonNode &node)
        : m_array(std::move(array))
        , m_node(node)
    {}

    const QJsonArray &raw() const { return m_array; }
    const JsonNode &node() const { return m_node; }
    qsizetype size() const { return m_array.size(); }
    JsonNode at(qsizetype index) const { return JsonNode(m_array.at(index), &m_node, index); }

    // Every element read as T; the first failing element fails the list.
    template <class T>
    QList<T> elements() const
    {
        QList<T> result;
        result.reserve(m_array.size());
        for (qsizetype i = 0; i < m_array.size(); ++i)
            result.append(JsonCoding<T>::read(at(i)));
        return result;
    }

private:
    QJsonArray m_array;
    const JsonNode &m_node;
};

} // namespace tessary::json
