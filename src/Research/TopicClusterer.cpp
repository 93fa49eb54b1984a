/*
 * Sorts artifacts into topic groups in a single pass over time. TopicClusterer::clusters keeps the
 * newest undismissed artifacts, orders them oldest first, and puts each into the first group that
 * accepts it or opens a new one. The decision rests on the time since the group's last member,
 * then on categories, then on shared words. The pass depends on the date order, because each group
 * remembers just the date of its latest member. Afterwards each group gets its title, display
 * order and id.
 */
#include "TopicClusterer.h"

#include <QHash>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace tessary {

namespace {

// Oldest first. Stored dates are always finite; a NaN sorts first so the order stays total.
int compareDates(double a, double b)
{
    const bool aNaN = std::isnan(a);
    const bool bNaN = std::isnan(b);
    // Without this branch a NaN would compare equal to every date, which breaks the consistent
    // ordering that std::sort and std::nth_element require.
    if (aNaN || bNaN)
        return aNaN == bNaN ? 0 : (aNaN ? -1 : 1);
    if (a < b)
        return -1;
    return a > b ? 1 : 0;
}

// The order of two ids' upper-case texts, from their fields: the text spells them in this order,
// a hex digit's character sorting as its value.
int compareIdTexts(const QUuid &a, const QUuid &b)
{
    if (a.data1 != b.data1)
        return a.data1 < b.data1 ? -1 : 1;
    if (a.data2 != b.data2)
        return a.data2 < b.data2 ? -1 : 1;
    if (a.data3 != b.data3)
        return a.data3 < b.data3 ? -1 : 1;
    // memcmp compares unsigned bytes from the first on, which matches the order of their hex
    // digits in the text.
    return std::memcmp(a.data4, b.data4, sizeof a.data4);
}

QString upperIdText(const ResearchArtifact &artifact)
{
    return artifact.id.toString(QUuid::WithoutBraces).toUpper();
}

// One artifact as the grouping sees it; words are read once per call, when first needed.
struct Candidate {
    // Borrowed from the list passed to clusters, so a candidate must not outlive that call.
    const ResearchArtifact *artifact = nullptr;
    QString idText;
    // Empty optional means not read yet; an empty set means read, with no usable words found.
    std::optional<QSet<QString>> words;

    const QSet<QString> &wordSet()
    {
        if (!words)
            words = TopicClusterer::words(*artifact);
        return *words;
    }
};

struct Group {
    QList<qsizetype> members; // in joining order
    // The date of the member that joined last, not of the first, so the join window moves along
    // with the group.
    double lastCreatedAt = 0;
    QSet<QString> categories;
    QSet<QString> words; // the union of the members' words
};

// Divides the shared words by the distinct words of both sides. With 8 and 4 words, 3 shared give
// 3 / 9 = 0.33 and pass, while 2 shared give 2 / 10 = 0.2 and fail.
bool wordsOverlap(const QSet<QString> &group, const QSet<QString> &artifact)
{
    // Two empty sets would otherwise divide zero by zero.
    if (group.isEmpty() || artifact.isEmpty())
        return false;
    const QSet<QString> &smaller = group.size() < artifact.size() ? group : artifact;
    const QSet<QString> &larger = group.size() < artifact.size() ? artifact : group;
    qsizetype shared = 0;
    for (const QString &word : smaller)
        shared += larger.contains(word) ? 1 : 0;
    const qsizetype either = group.size() + artifact.size() - shared;
    return double(shared) / double(either) >= TopicClusterer::minimumWordOverlap;
}

bool accepts(const Group &group, Candidate &candidate)
{
    const ResearchArtifact &artifact = *candidate.artifact;
    const double gap = artifact.createdAt.secondsSinceReferenceDate - group.lastCreatedAt;
    // Written as a negation so that a NaN gap is refused as well.
    if (!(gap <= TopicClusterer::joinWindowSeconds))
        return false;
    if (artifact.toolCategory) {
        // A shared category is enough by itself. A category the group lacks rules it out if the
        // group has any; words decide when either side has none.
        if (group.categories.contains(*artifact.toolCategory))
            return true;
        if (!group.categories.isEmpty())
            return false;
    }
    return wordsOverlap(group.words, candidate.wordSet());
}

bool isLetterOrNumber(QStringView character)
{
    if (character.isEmpty())
        return false;
    // The first code point stands for the whole grapheme, so a letter followed by combining marks
    // counts as a letter. A surrogate pair has to be joined before it can be classified.
    const char32_t first = character.size() > 1 && character[0].isHighSurrogate() && character[1].isLowSurrogate()
                               ? QChar::surrogateToUcs4(character[0], character[1])
                               : character[0].unicode();
    return QChar::isLetterOrNumber(first);
}

} // namespace

// A title "Rain in Oslo" gives "rain" and "oslo"; "in" has just two characters and is dropped.
// Length is counted in graphemes, not UTF-16 units.
QSet<QString> TopicClusterer::words(const ResearchArtifact &artifact)
{
    // The space keeps the title's last word from running into the payload's first.
    const QString text = (artifact.title + u' ' + artifact.payload).toLower();
    QSet<QString> result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype wordStart = -1;
    qsizetype characters = 0;
    const auto endWord = [&](qsizetype end) {
        if (wordStart >= 0 && characters > 2)
            result.insert(text.mid(wordStart, end - wordStart));
        wordStart = -1;
        characters = 0;
    };
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end < 0)
            end = text.size();
        if (isLetterOrNumber(QStringView(text).mid(start, end - start))) {
            if (wordStart < 0)
                wordStart = start;
            ++characters;
        } else {
            endWord(start);
        }
        start = end;
    }
    // A word that reaches the end of the text has no separator after it and is closed here.
    endWord(text.size());
    return result;
}

// Just white space starts a new word, so "web-SEARCH tool" becomes "Web-search Tool".
QString TopicClusterer::capitalized(const QString &text)
{
    QString result;
    result.reserve(text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    bool wordStart = true;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end < 0)
            end = text.size();
        const QString character = text.mid(start, end - start);
        if (character.front().isSpace()) {
            result += character;
            wordStart = true;
        } else {
            result += wordStart ? character.toUpper() : character.toLower();
            wordStart = false;
        }
        start = end;
    }
    return result;
}

QList<TopicCluster> TopicClusterer::clusters(const QList<ResearchArtifact> &artifacts) const
{
    if (maxArtifacts <= 0)
        return {};

    // The newest `maxArtifacts` by date, then id text, then place in the list, chosen before they
    // are sorted: a long reply's thousands of cards are not all sorted on every change.
    std::vector<qsizetype> order;
    order.reserve(size_t(artifacts.size()));
    for (qsizetype i = 0; i < artifacts.size(); ++i) {
        if (!artifacts[i].isDismissed)
            order.push_back(i);
    }
    const auto earlier = [&artifacts](qsizetype left, qsizetype right) {
        const ResearchArtifact &a = artifacts[left];
        const ResearchArtifact &b = artifacts[right];
        const int dates = compareDates(a.createdAt.secondsSinceReferenceDate, b.createdAt.secondsSinceReferenceDate);
        if (dates != 0)
            return dates < 0;
        const int ids = compareIdTexts(a.id, b.id);
        // The list position settles what is still equal, so the choice and the order do not depend
        // on how the unstable algorithms treat ties.
        return ids != 0 ? ids < 0 : left < right;
    };
    if (qsizetype(order.size()) > maxArtifacts) {
        // With 250 artifacts and a maximum of 100, first is position 150: nth_element moves the
        // 100 newest to that position and beyond, and the 150 before it are erased.
        const auto first = order.end() - maxArtifacts;
        std::nth_element(order.begin(), first, order.end(), earlier);
        order.erase(order.begin(), first);
    }
    std::sort(order.begin(), order.end(), earlier);
    std::vector<Candidate> candidates;
    candidates.reserve(order.size());
    for (qsizetype index : order)
        candidates.push_back({&artifacts[index], upperIdText(artifacts[index]), std::nullopt});

    QList<Group> groups;
    for (qsizetype index = 0; index < qsizetype(candidates.size()); ++index) {
        Candidate &candidate = candidates[size_t(index)];
        Group *home = nullptr;
        // Groups are tried in the order they were opened, and the first that accepts wins even if
        // a later one would match better.
        for (Group &group : groups) {
            if (accepts(group, candidate)) {
                home = &group;
                break;
            }
        }
        if (!home) {
            groups.append(Group{});
            // The pointer is used within this round of the loop alone, since a later append may
            // move the groups.
            home = &groups.back();
        }
        const ResearchArtifact &artifact = *candidate.artifact;
        home->members.append(index);
        // Artifacts at 0, 25 and 50 seconds can thus share a group, although the first and last
        // are more than 30 seconds apart.
        home->lastCreatedAt = artifact.createdAt.secondsSinceReferenceDate;
        if (artifact.toolCategory)
            home->categories.insert(*artifact.toolCategory);
        home->words.unite(candidate.wordSet());
    }

    QList<TopicCluster> result;
    result.reserve(groups.size());
    for (const Group &group : std::as_const(groups)) {
        TopicCluster cluster;
        const Candidate &opener = candidates[size_t(group.members.front())];
        cluster.title = opener.artifact->title;
        // The first category in joining order replaces the opener's title, whichever member
        // carries it.
        for (qsizetype member : group.members) {
            const ResearchArtifact &artifact = *candidates[size_t(member)].artifact;
            if (artifact.toolCategory) {
                cluster.title = capitalized(*artifact.toolCategory);
                break;
            }
        }

        QList<qsizetype> ordered = group.members;
        std::stable_sort(ordered.begin(), ordered.end(), [&candidates](qsizetype left, qsizetype right) {
            const Candidate &a = candidates[size_t(left)];
            const Candidate &b = candidates[size_t(right)];
            if (a.artifact->isPinned != b.artifact->isPinned)
                return a.artifact->isPinned;
            const int dates = compareDates(a.artifact->createdAt.secondsSinceReferenceDate,
                                           b.artifact->createdAt.secondsSinceReferenceDate);
            return dates != 0 ? dates < 0 : a.idText < b.idText;
        });
        QStringList ids;
        for (qsizetype member : ordered) {
            const Candidate &candidate = candidates[size_t(member)];
            cluster.artifacts.append(*candidate.artifact);
            ids.append(candidate.idText.toLower());
        }
        // Sorting the ids apart from the display order keeps the cluster id unchanged when a
        // member is pinned or unpinned.
        ids.sort();
        cluster.id = ids.join(u':');
        result.append(std::move(cluster));
    }
    return result;
}

} // namespace tessary
