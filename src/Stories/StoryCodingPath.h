#pragma once

#include "JSONValue.h"

namespace tessary {

// Where a value sits in the story document being read. The text ("scenes[2].choices[0].text")
// is put together only when something fails. Paths refer to their parent: they live on the
// stack of the reading code.
class StoryCodingPath {
public:
    StoryCodingPath() = default;
    // A record read from inside a larger document: failures name the way to it first.
    explicit StoryCodingPath(const json::JsonNode &base)
        : m_base(&base)
    {}
    StoryCodingPath(const StoryCodingPath &parent, QLatin1StringView name)
        : m_parent(&parent)
        , m_latinName(name)
    {}
    StoryCodingPath(const StoryCodingPath &parent, QStringView name)
        : m_parent(&parent)
        , m_name(name)
        , m_hasName(true)
    {}
    StoryCodingPath(const StoryCodingPath &parent, qsizetype index)
        : m_parent(&parent)
        , m_index(index)
    {}

    QString text() const;
    [[noreturn]] void fail(json::JsonCodingError::Kind kind, const QString &description) const;
    // "Expected a string but found a number instead."; a null fails as a missing value.
    [[noreturn]] void typeMismatch(const char *expected, const JSONValue &found) const;

private:
    const json::JsonNode *m_base = nullptr;
    const StoryCodingPath *m_parent = nullptr;
    QLatin1StringView m_latinName;
    QStringView m_name;
    bool m_hasName = false;
    qsizetype m_index = -1;
};

} // namespace tessary
