/*
 * Decides whether two freely worded place names mean the same place, and picks the key to file a
 * reported name under. Names are reduced to plain lower-case text, then to their significant
 * words, and compared by last word, by overlap and by containment. resolvePlaceName tries the
 * current place before the known ones. The comparisons are guesses by wording, and keep no state.
 */
#include "StoryPlaceNames.h"

#include <QSet>

#include <algorithm>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// A shared beginning counts from three letters on, so "kitchen" matches "kitchens", but "bar" also
// matches "barn".
bool wordsMatch(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    const QString &shorter = a.size() <= b.size() ? a : b;
    const QString &longer = a.size() <= b.size() ? b : a;
    return shorter.size() >= 3 && longer.startsWith(shorter);
}

bool matchesSome(const QString &word, const QStringList &words)
{
    return std::any_of(words.cbegin(), words.cend(), [&word](const QString &other) { return wordsMatch(word, other); });
}

} // namespace

QString normalizedPlaceName(const QString &name)
{
    // A hand-written scan: every known place is normalised again at each scene of a replay.
    const QString lowered = name.toLower();
    QString text;
    text.reserve(lowered.size());
    bool inSeparator = false;
    for (const QChar c : lowered) {
        // Dropped before the separator test, so "Anna's" becomes "annas" and not "anna s".
        if (c == u'\'' || c == QChar(0x2019))
            continue;
        const char16_t u = c.unicode();
        // Letters outside a-z act as separators: "café" becomes "caf", and a name wholly in
        // another script becomes empty.
        if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')) {
            text.append(c);
            inSeparator = false;
        } else if (!inSeparator) {
            text.append(u' ');
            inSeparator = true;
        }
    }
    // The space after each article keeps "theatre" whole, and the break removes one article at
    // most.
    for (const QLatin1StringView article : {"a "_L1, "an "_L1, "the "_L1}) {
        if (text.startsWith(article)) {
            text.remove(0, article.size());
            break;
        }
    }
    return text.trimmed();
}

QStringList placeNameWords(const QString &name)
{
    static const QSet<QString> stopWords = {u"her"_s, u"his"_s, u"their"_s, u"your"_s, u"our"_s,  u"my"_s,
                                            u"old"_s, u"new"_s, u"this"_s,  u"that"_s, u"some"_s, u"any"_s};
    QStringList words;
    for (const QString &word : normalizedPlaceName(name).split(u' ', Qt::SkipEmptyParts)) {
        if (word.size() > 2 && !stopWords.contains(word))
            words.append(word);
    }
    return words;
}

bool isSamePlace(const QString &a, const QString &b)
{
    // Settles names that have no significant words left, such as "The Old", which the word tests
    // below would refuse.
    const QString normalizedA = normalizedPlaceName(a);
    if (!normalizedA.isEmpty() && normalizedA == normalizedPlaceName(b))
        return true;
    const QStringList wordsA = placeNameWords(a);
    const QStringList wordsB = placeNameWords(b);
    if (wordsA.isEmpty() || wordsB.isEmpty())
        return false;
    // The last word usually carries the kind of place: "kitchen garden" is no "kitchen".
    if (!wordsMatch(wordsA.last(), wordsB.last()))
        return false;

    const QSet<QString> distinctA(wordsA.cbegin(), wordsA.cend());
    const QSet<QString> distinctB(wordsB.cbegin(), wordsB.cend());
    qsizetype common = QSet<QString>(distinctA).intersect(distinctB).size();
    // Shared beginnings are counted only when no word is equal, as with "kitchens" and "kitchen".
    if (common == 0)
        common = std::count_if(wordsA.cbegin(), wordsA.cend(),
                               [&wordsB](const QString &word) { return matchesSome(word, wordsB); });
    const qsizetype united = distinctA.size() + distinctB.size() - common;
    // "dark kitchen" and "kitchen" share one word of two, which is just enough. Repeated words can
    // push `united` to zero or below, hence the test before dividing.
    if (united > 0 && double(common) / double(united) >= 0.5)
        return true;

    const QStringList &shorter = wordsB.size() < wordsA.size() ? wordsB : wordsA;
    const QStringList &longer = wordsB.size() < wordsA.size() ? wordsA : wordsB;
    const bool allMatch = std::all_of(shorter.cbegin(), shorter.cend(),
                                      [&longer](const QString &word) { return matchesSome(word, longer); });
    if (!allMatch)
        return false;
    // Two contained words are enough whatever the length of the other name; a single one is not
    // against three or more, so "kitchen" is not "large dark kitchen".
    return shorter.size() >= 2 || longer.size() < 3;
}

QString resolvePlaceName(const QString &reported, const QString &currentPlace, const QStringList &knownPlaces)
{
    if (isSamePlace(reported, currentPlace))
        return currentPlace;
    const QStringList currentWords = placeNameWords(currentPlace);
    const QStringList reportedWords = placeNameWords(reported);
    // Looser than isSamePlace, for the current place alone: in the "kitchen", a reported "large
    // dark kitchen" means staying there.
    if (!currentWords.isEmpty() && !reportedWords.isEmpty() && wordsMatch(currentWords.last(), reportedWords.last()))
        return currentPlace;
    for (const QString &known : knownPlaces) {
        if (isSamePlace(known, reported))
            return known;
    }
    return reported;
}

} // namespace tessary
