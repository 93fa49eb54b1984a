#pragma once

#include "JSONValue.h"
#include "UnicodeText.h"

#include <optional>

// Equality of story records: texts by canonical equivalence, lists element by element (never
// by shared storage, which would call a NaN equal to itself), maps as sets of entries.
namespace tessary::storyequality {

inline bool sameText(const QString &a, const QString &b)
{
    return unicodetext::canonicallyEquivalent(a, b);
}

inline bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}

inline bool sameValue(const std::optional<JSONValue> &a, const std::optional<JSONValue> &b)
{
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

template <class T>
bool sameElements(const QList<T> &a, const QList<T> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!(a.at(i) == b.at(i)))
            return false;
    }
    return true;
}

template <class V>
bool sameEntries(const QMap<QString, V> &a, const QMap<QString, V> &b)
{
    return unicodetext::canonicallyEqualMaps(a, b, [](const V &l, const V &r) { return l == r; });
}

} // namespace tessary::storyequality
