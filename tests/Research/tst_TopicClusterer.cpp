/*
 * Feeds small hand-built lists of research artifacts to TopicClusterer and compares the groups
 * that come back with the expected ones. The helpers turn a small number into an artifact id and
 * back again, so an expected result can be written as a title followed by member numbers. The
 * table-driven tests cover the joining rules (time window, category, shared words), word splitting
 * and capitalisation. The others cover the limit on how many artifacts are considered, the order
 * inside a cluster and the cluster id. Input order is varied on purpose, because results must
 * depend on dates and ids alone.
 */
#include <QtTest>

#include "TopicClusterer.h"

#include <algorithm>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// Whole seconds added to this value stay exact in a double, so the case at exactly 30 s really
// tests the inclusive limit. Neighbouring doubles here are about 0.1 microseconds apart, which
// also keeps 30.001 s distinct from 30 s.
constexpr double base = 700000000.5;

// An artifact whose id ends in `n` (hex digits), created `seconds` after the base date.
ResearchArtifact artifact(int n, double seconds, std::optional<QString> category = std::nullopt,
                          const QString &title = u"x"_s, const QString &payload = QString())
{
    ResearchArtifact a;
    // The number is zero-padded to 12 hex digits, so 0x1F ends the id as 00000000001f. A larger
    // number therefore gives a later id text, which is what decides the order when dates are
    // equal.
    a.id = QUuid(u"00000000-0000-4000-8000-%1"_s.arg(n, 12, 16, QLatin1Char('0')));
    a.kind = ResearchArtifact::Kind::toolResult;
    a.createdAt = Timestamp{base + seconds};
    a.toolCategory = std::move(category);
    a.title = title;
    a.payload = payload;
    return a;
}

// Each cluster as "Title: n n n" by the members' id numbers, in cluster order.
QStringList described(const QList<TopicCluster> &clusters)
{
    QStringList out;
    for (const TopicCluster &cluster : clusters) {
        QStringList members;
        // Reads the last 12 hex digits back and prints them in decimal, so an artifact built with
        // 0xA shows up as 10.
        for (const ResearchArtifact &a : cluster.artifacts)
            members.append(QString::number(a.id.toString(QUuid::WithoutBraces).right(12).toInt(nullptr, 16)));
        out.append(cluster.title + u": "_s + members.join(u' '));
    }
    return out;
}

// Comparing as sets makes the order of the words and any repeats irrelevant.
QSet<QString> set(const QStringList &words)
{
    return QSet<QString>(words.cbegin(), words.cend());
}

} // namespace

class tst_TopicClusterer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An empty list, a list of dismissed artifacts and a limit of zero or below must all give no
    // clusters. The artifact used for the two limits is not dismissed, so the empty result there
    // comes from the limit alone.
    void nothingToCluster()
    {
        TopicClusterer clusterer;
        QVERIFY(clusterer.clusters({}).isEmpty());
        ResearchArtifact dismissed = artifact(1, 0, u"search"_s);
        dismissed.isDismissed = true;
        QVERIFY(clusterer.clusters({dismissed, dismissed}).isEmpty());
        QVERIFY(TopicClusterer{0}.clusters({artifact(1, 0)}).isEmpty());
        QVERIFY(TopicClusterer{-3}.clusters({artifact(1, 0)}).isEmpty());
    }

    void onlyTheNewestAreConsidered()
    {
        // 101 artifacts a minute apart (each its own cluster), given newest first.
        QList<ResearchArtifact> artifacts;
        // The 60 s gaps exceed the 30 s window, so even a shared category joins nothing. Index 0
        // is the newest (id 101, at 6000 s) and index 100 the oldest (id 1, at 0 s).
        for (int i = 100; i >= 0; --i)
            artifacts.append(artifact(i + 1, 60.0 * i, u"search"_s));
        // With 101 candidates and room for 100, the oldest one drops out. Clusters come back
        // oldest first although the input runs the other way.
        const QList<TopicCluster> clusters = TopicClusterer{100}.clusters(artifacts);
        QCOMPARE(clusters.size(), 100);
        QCOMPARE(clusters.front().artifacts.front().id, artifacts[99].id); // the second-oldest opens
        QCOMPARE(clusters.back().artifacts.front().id, artifacts[0].id);
        for (const TopicCluster &cluster : clusters)
            QVERIFY(cluster.artifacts.front().id != artifacts[100].id);
        // A dismissed artifact does not use up a place.
        artifacts[0].isDismissed = true;
        // Dismissing the newest leaves exactly 100 candidates, so the oldest, left out above, now
        // opens the first cluster. This holds only if dismissed artifacts are removed before the
        // limit is applied.
        QCOMPARE(TopicClusterer{100}.clusters(artifacts).size(), 100);
        QCOMPARE(TopicClusterer{100}.clusters(artifacts).front().artifacts.front().id, artifacts[100].id);
    }

    void grouping_data()
    {
        // Each expected string is in the form produced by described(): the cluster title, then the
        // member numbers in cluster order.
        QTest::addColumn<QList<ResearchArtifact>>("input");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("same category 10 s apart")
            << QList{artifact(1, 0, u"search"_s), artifact(2, 10, u"search"_s)} << QStringList{u"Search: 1 2"_s};
        QTest::newRow("same category 30 s apart, inclusive")
            << QList{artifact(1, 0, u"search"_s), artifact(2, 30, u"search"_s)} << QStringList{u"Search: 1 2"_s};
        QTest::newRow("same category 31 s apart") << QList{artifact(1, 0, u"search"_s), artifact(2, 31, u"search"_s)}
                                                  << QStringList{u"Search: 1"_s, u"Search: 2"_s};
        // The gap is compared with its fraction: rounding to whole seconds would let this pair
        // join.
        QTest::newRow("30.001 s apart") << QList{artifact(1, 0, u"web"_s), artifact(2, 30.001, u"web"_s)}
                                        << QStringList{u"Web: 1"_s, u"Web: 2"_s};
        QTest::newRow("window from the last member: spans 40 s")
            << QList{artifact(1, 0, u"code"_s), artifact(2, 20, u"code"_s), artifact(3, 40, u"code"_s)}
            << QStringList{u"Code: 1 2 3"_s};
        // Two differing categories settle the matter before words are looked at, even with
        // identical text.
        QTest::newRow("another category never joins, whatever the words")
            << QList{artifact(1, 0, u"search"_s, u"paris weather"_s, u"paris weather"_s),
                     artifact(2, 5, u"web"_s, u"paris weather"_s, u"paris weather"_s)}
            << QStringList{u"Search: 1"_s, u"Web: 2"_s};
        // The opener has no category, so shared words decide. The title then comes from the second
        // member, the first one that has a category.
        QTest::newRow("category after an uncategorised member: shared words")
            << QList{artifact(1, 0, std::nullopt, u"Paris forecast"_s), artifact(2, 5, u"web"_s, u"paris forecast"_s)}
            << QStringList{u"Web: 1 2"_s};
        // Without any categorised member, a cluster keeps its opener's title as written, with no
        // capitalising.
        QTest::newRow("category after an uncategorised member: no shared words")
            << QList{artifact(1, 0, std::nullopt, u"Paris forecast"_s), artifact(2, 5, u"web"_s, u"tokyo news"_s)}
            << QStringList{u"Paris forecast: 1"_s, u"Web: 2"_s};
        // The words {tokyo, news} and {tokyo, news, today} share 2 of 3, enough to join.
        QTest::newRow("no category after a categorised member goes to the word test")
            << QList{artifact(1, 0, u"web"_s, u"tokyo news"_s), artifact(2, 5, std::nullopt, u"tokyo news today"_s)}
            << QStringList{u"Web: 1 2"_s};
        // Overlap is shared words divided by all distinct words. Here only beta is shared among
        // alpha, beta, gamma and delta, giving 0.25, which is accepted.
        QTest::newRow("overlap 1 of 4 joins") << QList{artifact(1, 0, std::nullopt, u"alpha beta"_s),
                                                       artifact(2, 5, std::nullopt, u"beta gamma"_s, u"delta"_s)}
                                              << QStringList{u"alpha beta: 1 2"_s};
        // The extra word epsilon lowers the share to 1 of 5, or 0.2. Together with the row above
        // this pins the threshold between 0.2 (refused) and 0.25 (accepted).
        QTest::newRow("overlap 1 of 5 does not")
            << QList{artifact(1, 0, std::nullopt, u"alpha beta"_s),
                     artifact(2, 5, std::nullopt, u"beta gamma"_s, u"delta epsilon"_s)}
            << QStringList{u"alpha beta: 1"_s, u"beta gamma: 2"_s};
        // All pieces are under three characters, so both word sets are empty. Two empty sets must
        // not count as a match, even though the texts are equal.
        QTest::newRow("short words only: no word test") << QList{artifact(1, 0, std::nullopt, u"ab cd"_s, u"ab"_s),
                                                                 artifact(2, 5, std::nullopt, u"ab cd"_s, u"ab"_s)}
                                                        << QStringList{u"ab cd: 1"_s, u"ab cd: 2"_s};
        QTest::newRow("short words only: joins by category")
            << QList{artifact(1, 0, u"web"_s, u"ab"_s), artifact(2, 5, u"web"_s, u"cd"_s)}
            << QStringList{u"Web: 1 2"_s};
        // The third artifact shares 1 of 3 words with either group. It goes to the earlier group,
        // although the other one's member is closer in time (10 s against 20 s).
        QTest::newRow("the first group that accepts wins")
            << QList{artifact(1, 0, std::nullopt, u"alpha beta"_s), artifact(2, 10, std::nullopt, u"gamma delta"_s),
                     artifact(3, 20, std::nullopt, u"alpha gamma"_s)}
            << QStringList{u"alpha beta: 1 3"_s, u"gamma delta: 2"_s};
        QTest::newRow("title from the first categorised member in joining order")
            << QList{artifact(1, 0, std::nullopt, u"Paris forecast"_s),
                     artifact(2, 5, u"web search"_s, u"paris forecast"_s)}
            << QStringList{u"Web Search: 1 2"_s};
    }

    void grouping()
    {
        QFETCH(QList<ResearchArtifact>, input);
        QFETCH(QStringList, expected);
        QCOMPARE(described(TopicClusterer{}.clusters(input)), expected);
        // The input order does not matter: only dates and ids do.
        std::reverse(input.begin(), input.end());
        // The copy from QFETCH is reversed in place, so each row is checked in both directions
        // against one expected result.
        QCOMPARE(described(TopicClusterer{}.clusters(input)), expected);
    }

    void pinnedMembersComeFirst()
    {
        ResearchArtifact opener = artifact(1, 0, std::nullopt, u"Opening note"_s, u"paris trip plans"_s);
        ResearchArtifact second = artifact(2, 5, std::nullopt, u"Second"_s, u"paris trip plans"_s);
        ResearchArtifact newest = artifact(3, 9, std::nullopt, u"Newest"_s, u"paris trip plans"_s);
        // Pinning the newest member shows that pins are applied after grouping: artifact 1 still
        // opens the cluster and names it, while artifact 3 moves to the front. The others keep
        // their date order, giving 3 1 2.
        newest.isPinned = true;
        const QList<TopicCluster> clusters = TopicClusterer{}.clusters({second, newest, opener});
        QCOMPARE(described(clusters), QStringList{u"Opening note: 3 1 2"_s});
    }

    void theNewestOfManyWithEqualDatesFollowTheIdText()
    {
        // Many artifacts on a few dates (a long reply's cards share its date), ids differing in
        // every field and repeated once: the same as clustering the newest 100 taken from the
        // whole list sorted by date and id text, earlier place first among equals.
        QList<ResearchArtifact> artifacts;
        for (int i = 0; i < 700; ++i) {
            // The offsets repeat 0, 1, 2, so over 230 artifacts share the latest date. The newest
            // 100 all come from that date, which leaves the cut to the id text alone.
            ResearchArtifact a = artifact(0, double(i % 3), u"web"_s, u"Card %1"_s.arg(i));
            a.id = QUuid::createUuid();
            artifacts.append(a);
        }
        // The copy has the same id and date as the card at index 5, so only its new title tells
        // the two apart and shows which one came first.
        artifacts.append(artifacts[5]);
        artifacts.last().title = u"Repeated"_s;
        QList<ResearchArtifact> sorted = artifacts;
        // The sort must be stable: the repeated artifact compares equal to its original and has to
        // stay behind it.
        std::stable_sort(sorted.begin(), sorted.end(), [](const ResearchArtifact &a, const ResearchArtifact &b) {
            if (a.createdAt.secondsSinceReferenceDate != b.createdAt.secondsSinceReferenceDate)
                return a.createdAt.secondsSinceReferenceDate < b.createdAt.secondsSinceReferenceDate;
            return a.id.toString(QUuid::WithoutBraces).toUpper() < b.id.toString(QUuid::WithoutBraces).toUpper();
        });
        // Takes the last 100 of 701, from index 601 on. The list must hold at least 100 entries
        // for this slice to be valid.
        const QList<ResearchArtifact> newest = sorted.sliced(sorted.size() - 100);
        const auto titles = [](const QList<TopicCluster> &clusters) {
            QStringList out;
            for (const TopicCluster &cluster : clusters) {
                for (const ResearchArtifact &a : cluster.artifacts)
                    out.append(a.title);
                // Adding the cluster id after its members makes the comparison notice different
                // cluster boundaries, not just a different order of titles.
                out.append(cluster.id);
            }
            return out;
        };
        // The right-hand input already has exactly 100 entries, so the limit removes nothing there
        // and the result serves as the reference.
        QCOMPARE(titles(TopicClusterer{100}.clusters(artifacts)), titles(TopicClusterer{100}.clusters(newest)));
    }

    void equalDatesAreOrderedByIdText()
    {
        // Both the grouping order (who opens) and the order inside follow the id text.
        const ResearchArtifact b = artifact(0xB, 0, std::nullopt, u"Second by id"_s, u"shared words here"_s);
        const ResearchArtifact a = artifact(0xA, 0, std::nullopt, u"First by id"_s, u"shared words here"_s);
        QCOMPARE(described(TopicClusterer{}.clusters({b, a})), QStringList{u"First by id: 10 11"_s});
        QCOMPARE(described(TopicClusterer{}.clusters({a, b})), QStringList{u"First by id: 10 11"_s});
    }

    void idIsTheSortedLowerCaseMemberIds()
    {
        ResearchArtifact a = artifact(0xAB, 0, u"web"_s);
        ResearchArtifact b = artifact(0x1F, 3, u"web"_s);
        ResearchArtifact c = artifact(0xC0, 6, u"web"_s);
        // Joining order by date would be ab, 1f, c0, while the id lists them sorted as text: 1f,
        // ab, c0.
        const QString expected = u"00000000-0000-4000-8000-00000000001f:00000000-0000-4000-8000-0000000000ab:"
                                 "00000000-0000-4000-8000-0000000000c0"_s;
        QCOMPARE(TopicClusterer{}.clusters({a, b, c}).front().id, expected);
        // Pins change the order of members but must leave the id alone. With a and c both pinned,
        // a leads because it is older, although c comes first in the input.
        c.isPinned = true;
        a.isPinned = true;
        const TopicCluster again = TopicClusterer{}.clusters({c, b, a}).front();
        QCOMPARE(again.id, expected);
        QCOMPARE(again.artifacts.front().id, a.id);
    }

    void words_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QStringList>("expected");
        // Three characters is the shortest word kept: "the" and "day" stay, while "5", "is" and
        // "ok" go.
        QTest::newRow("split, lower-cased, short pieces dropped")
            << u"Paris: the 5-day FORECAST"_s << u"is ok"_s
            << QStringList{u"paris"_s, u"the"_s, u"day"_s, u"forecast"_s};
        // The point splits 21.6 into 21 and 6, both too short, whereas 100 is just long enough.
        QTest::newRow("JSON keys count, short numbers do not")
            << u"weather"_s << u"{\"temperatureC\":21.6,\"humidityPercent\":100}"_s
            << QStringList{u"weather"_s, u"temperaturec"_s, u"humiditypercent"_s, u"100"_s};
        // Joining the two texts without a break would give the single word abcdef.
        QTest::newRow("title and payload are separate words")
            << u"abc"_s << u"def"_s << QStringList{u"abc"_s, u"def"_s};
        QTest::newRow("letters and numbers of any script")
            << u"Z\u00FCrich \u6771\u4EAC\u90FD"_s << u"\u0661\u0662\u0663"_s
            << QStringList{u"z\u00FCrich"_s, u"\u6771\u4EAC\u90FD"_s, u"\u0661\u0662\u0663"_s};
        // The i and its mark count as one character, so this word has three characters in four
        // code units. It is also kept in its decomposed form.
        QTest::newRow("a combining mark belongs to its letter")
            << u"nai\u0308"_s << QString() << QStringList{u"nai\u0308"_s};
        // Three code units but only two characters, so the word is dropped. Length must not be
        // taken from QString::size().
        QTest::newRow("two letters and a mark are two characters") << u"ne\u0301"_s << QString() << QStringList{};
        QTest::newRow("emoji separate words")
            << u"sun\U0001F600shine"_s << QString() << QStringList{u"sun"_s, u"shine"_s};
    }

    void words()
    {
        QFETCH(QString, title);
        QFETCH(QString, payload);
        QFETCH(QStringList, expected);
        ResearchArtifact a = artifact(1, 0, std::nullopt, title, payload);
        QCOMPARE(TopicClusterer::words(a), set(expected));
    }

    void capitalized_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("word") << u"search"_s << u"Search"_s;
        QTest::newRow("upper") << u"SEARCH"_s << u"Search"_s;
        // Tab and newline separate words just as a space does, and they are kept unchanged in the
        // result.
        QTest::newRow("words") << u"web search\tnow\nhere"_s << u"Web Search\tNow\nHere"_s;
        QTest::newRow("punctuation is not a separator") << u"file_reader"_s << u"File_reader"_s;
        QTest::newRow("empty") << QString() << QString();
    }

    void capitalized()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(TopicClusterer::capitalized(text), expected);
    }
};

// Runs with a QCoreApplication only, so no display is needed. The moc include that follows is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_TopicClusterer)
#include "tst_TopicClusterer.moc"
