/*
 * Checks how free-text place names are compared: how a name is cleaned and split into words, when
 * two names mean one place, and which stored name a reported one stands for. Each question has a
 * table of rows and a slot that compares one result per row. The rows are independent, since the
 * calls get all their input as arguments.
 */
#include "StoryPlaceNames.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

class tst_StoryPlaceNames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void words_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("article and stop word") << u"The Old Mill"_s << u"old mill"_s << QStringList{u"mill"_s};
        QTest::newRow("accent becomes a space")
            << u"Caf\u00e9 Lune"_s << u"caf lune"_s << QStringList{u"caf"_s, u"lune"_s};
        // With the accent as a separate character the base letter survives as 'cafe', while the
        // single-character form above leaves 'caf'.
        QTest::newRow("combining accent")
            << u"Cafe\u0301 Lune"_s << u"cafe lune"_s << QStringList{u"cafe"_s, u"lune"_s};
        QTest::newRow("apostrophes dropped") << u"The Miller\u2019s Yard's End"_s << u"millers yards end"_s
                                             << QStringList{u"millers"_s, u"yards"_s, u"end"_s};
        // Just the leading article goes; 'the' inside the name stays a word. 'by' is too short to
        // count, and the repeated inn is kept.
        QTest::newRow("short words and repeats")
            << u"an inn by the inn"_s << u"inn by the inn"_s << QStringList{u"inn"_s, u"the"_s, u"inn"_s};
        QTest::newRow("emoji and punctuation")
            << u"\U0001F3F0 castle -- keep!"_s << u"castle keep"_s << QStringList{u"castle"_s, u"keep"_s};
        QTest::newRow("only stop words") << u"my old one"_s << u"my old one"_s << QStringList{u"one"_s};
        QTest::newRow("empty") << QString() << QString() << QStringList();
    }
    void words()
    {
        QFETCH(QString, name);
        QFETCH(QString, normalized);
        QFETCH(QStringList, words);
        QCOMPARE(normalizedPlaceName(name), normalized);
        QCOMPARE(placeNameWords(name), words);
    }

    void samePlace_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("normalized forms equal") << u"The Old Mill"_s << u"old mill"_s << true;
        QTest::newRow("stop word dropped") << u"the mill"_s << u"Old Mill"_s << true;
        // One of two words matches and the last words agree, which is enough. The next row has the
        // same ratio but ends in another word, so it fails.
        QTest::newRow("ratio one half") << u"Kitchen"_s << u"the dark kitchen"_s << true;
        QTest::newRow("last words differ") << u"Tavern"_s << u"Tavern cellar"_s << false;
        QTest::newRow("prefix match") << u"Garden"_s << u"Gardens"_s << true;
        // The last words agree, but one match in three words is too few.
        QTest::newRow("ratio one third") << u"north wing tower"_s << u"the tower"_s << false;
        QTest::newRow("shorter of two all matching") << u"great stone hall"_s << u"stone halls"_s << true;
        QTest::newRow("accent dropped, prefix matches") << u"Caf\u00e9 Lune"_s << u"Cafe Lune"_s << true;
        QTest::newRow("two letters left") << u"Le Bo"_s << u"Le Bo!"_s << true;
        // Equal text is not enough here: an empty name stands for no place.
        QTest::newRow("both empty") << QString() << QString() << false;
        QTest::newRow("only short words") << u"an ox"_s << u"an ox"_s << true;
    }
    void samePlace()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(isSamePlace(a, b), same);
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("known");
        QTest::addColumn<QString>("key");
        // Looser than isSamePlace(), which rejects this very pair: against the current place, a
        // shared last word is enough.
        QTest::newRow("same last word keeps the current place")
            << u"north wing tower"_s << u"the tower"_s << QStringList() << u"the tower"_s;
        QTest::newRow("different last word")
            << u"the north tower"_s << u"Tower of Ash"_s << QStringList() << u"the north tower"_s;
        QTest::newRow("nothing known") << u"Harbour"_s << QString() << QStringList() << u"Harbour"_s;
        // List order decides, not closeness: Dark Kitchen comes before the exact kitchen and is
        // returned in its stored spelling.
        QTest::newRow("first known place")
            << u"the kitchen"_s << u"Garden"_s << QStringList{u"Cellar"_s, u"Dark Kitchen"_s, u"kitchen"_s}
            << u"Dark Kitchen"_s;
        // The current place is preferred to a known one, although mill would match too.
        QTest::newRow("same place as the current")
            << u"old mill"_s << u"The Old Mill"_s << QStringList{u"mill"_s} << u"The Old Mill"_s;
    }
    void resolve()
    {
        QFETCH(QString, reported);
        QFETCH(QString, current);
        QFETCH(QStringList, known);
        QFETCH(QString, key);
        QCOMPARE(resolvePlaceName(reported, current, known), key);
    }
};

QTEST_GUILESS_MAIN(tst_StoryPlaceNames)
#include "tst_StoryPlaceNames.moc"
