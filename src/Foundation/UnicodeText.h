#pragma once

#include <QFlags>
#include <QMap>
#include <QString>
#include <QStringView>

#include <limits>
#include <vector>

namespace tessary::unicodetext {

// Canonical equivalence: equal once both are in NFC ("é" as one character or as "e" and a
// combining accent). Exact matches and texts without combining characters cost no normalising.
bool canonicallyEquivalent(QStringView a, QStringView b);

// User-perceived characters (extended grapheme clusters): a flag or a family emoji is one.
// Counting stops once `stopAfter` is passed, so a length check costs at most that many steps.
qsizetype graphemeCount(QStringView text, qsizetype stopAfter = std::numeric_limits<qsizetype>::max() - 1);

// Empty once Unicode white space and line breaks are taken from both ends.
bool isBlank(QStringView text);

// A letter, a mark or a number of any script.
bool isLetterMarkOrNumber(char32_t scalar);

// How `containsText` compares. Searches that users type differ on purpose: some panes ignore
// accents as well as case ("cafe" finds "Café"), others only case; each caller says which.
enum class TextMatch { caseInsensitive = 0x1, diacriticInsensitive = 0x2 };
Q_DECLARE_FLAGS(TextMatchOptions, TextMatch)
Q_DECLARE_OPERATORS_FOR_FLAGS(TextMatchOptions)

// Whether `search` occurs in `text`, both compared by canonical equivalence and, as the
// options ask, with case folded and with accents and other non-spacing marks removed. An empty
// search is found in every text.
bool containsText(QStringView text, QStringView search, TextMatchOptions options);

// The form `containsText` compares: NFC, or NFD without non-spacing marks, then case-folded, as
// the options ask. A text searched again and again can keep its form; `search` is found in
// `text` exactly when the form of `search` is in the form of `text`.
QString matchForm(QStringView text, TextMatchOptions options);

// The text in NFC, as map keys are matched.
QString canonicalKey(const QString &key);

// Maps as sets of entries whose keys compare by canonical equivalence.
template <class V, class Equal>
bool canonicallyEqualMaps(const QMap<QString, V> &a, const QMap<QString, V> &b, Equal valuesEqual)
{
    if (a.size() != b.size())
        return false;
    auto left = a.cbegin();
    auto right = b.cbegin();
    bool sameKeys = true;
    for (; left != a.cend(); ++left, ++right) {
        if (left.key() != right.key()) {
            sameKeys = false;
            break;
        }
        if (!valuesEqual(left.value(), right.value()))
            return false;
    }
    if (sameKeys)
        return true;
    // Keys spelled differently: match them in NFC. Two keys of one map that are the same
    // text in NFC make no sense as a set; such maps equal only themselves (above).
    QMap<QString, const V *> normalizedA;
    QMap<QString, const V *> normalizedB;
    for (auto it = a.cbegin(); it != a.cend(); ++it)
        normalizedA.insert(canonicalKey(it.key()), &it.value());
    for (auto it = b.cbegin(); it != b.cend(); ++it)
        normalizedB.insert(canonicalKey(it.key()), &it.value());
    if (normalizedA.size() != a.size() || normalizedB.size() != b.size())
        return false;
    for (auto l = normalizedA.cbegin(), r = normalizedB.cbegin(); l != normalizedA.cend(); ++l, ++r) {
        if (l.key() != r.key() || !valuesEqual(*l.value(), *r.value()))
            return false;
    }
    return true;
}

} // namespace tessary::unicodetext
