#include "UnicodeText.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

class tst_UnicodeText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void graphemeCount_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("count");
        QTest::newRow("empty") << QString() << qsizetype(0);
        QTest::newRow("ascii") << u"abc"_s << qsizetype(3);
        QTest::newRow("emoji outside the BMP") << u"\U0001F600\U0001F600"_s << qsizetype(2);
        QTest::newRow("combining accent") << u"e\u0301x"_s << qsizetype(2);
        QTest::newRow("family joined by ZWJ") << u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s << qsizetype(1);
        QTest::newRow("two flags") << u"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"_s << qsizetype(2);
        QTest::newRow("CR LF") << u"\r\n"_s << qsizetype(1);
    }

    void graphemeCount()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, count);
        QCOMPARE(unicodetext::graphemeCount(text), count);
    }

    void graphemeCountStopsPastTheLimit()
    {
        QCOMPARE(unicodetext::graphemeCount(QString(1000, u'x'), 160), qsizetype(161));
        QCOMPARE(unicodetext::graphemeCount(QString(160, u'x'), 160), qsizetype(160));
    }

    void isBlank_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("blank");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("spaces") << u"   "_s << true;
        QTest::newRow("line break") << u"\n"_s << true;
        QTest::newRow("tabs, CR, no-break space, line separator") << u"\t\r\u00A0\u2028\u3000"_s << true;
        QTest::newRow("zero-width space is not white space") << u"\u200B"_s << false;
        QTest::newRow("text between spaces") << u" x "_s << false;
    }

    void isBlank()
    {
        QFETCH(QString, text);
        QFETCH(bool, blank);
        QCOMPARE(unicodetext::isBlank(text), blank);
    }

    void canonicalEquivalence_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("equivalent");
        QTest::newRow("same") << u"x"_s << u"x"_s << true;
        QTest::newRow("composed and decomposed") << u"\u00E9"_s << u"e\u0301"_s << true;
        QTest::newRow("accent order of marks of different classes") << u"a\u0323\u0301"_s << u"a\u0301\u0323"_s << true;
        QTest::newRow("different letters") << u"\u00E9"_s << u"e"_s << false;
        QTest::newRow("compatibility is not canonical") << u"\uFB01"_s << u"fi"_s << false;
    }

    void canonicalEquivalence()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, equivalent);
        QCOMPARE(unicodetext::canonicallyEquivalent(a, b), equivalent);
        QCOMPARE(unicodetext::canonicallyEquivalent(b, a), equivalent);
    }

    // One table over the uses: the cast and ledger panes ignore case and accents, the story
    // library search only case, and a plain search neither.
    void containsText_data()
    {
        using unicodetext::TextMatch;
        const unicodetext::TextMatchOptions panes = TextMatch::caseInsensitive | TextMatch::diacriticInsensitive;
        const unicodetext::TextMatchOptions library = TextMatch::caseInsensitive;
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("search");
        QTest::addColumn<unicodetext::TextMatchOptions>("options");
        QTest::addColumn<bool>("found");
        QTest::newRow("panes: cafe finds Café") << u"Le Café"_s << u"cafe"_s << panes << true;
        QTest::newRow("panes: CAFÉ finds cafe") << u"cafe noir"_s << u"CAFÉ"_s << panes << true;
        QTest::newRow("panes: decomposed accent") << u"Cafe\u0301"_s << u"café"_s << panes << true;
        QTest::newRow("panes: other letters") << u"Café"_s << u"cake"_s << panes << false;
        QTest::newRow("panes: astral text kept") << u"a \U0001D400 b"_s << u"\U0001D400"_s << panes << true;
        QTest::newRow("library: ADV finds Adventure") << u"Tide Adventure"_s << u"ADV"_s << library << true;
        QTest::newRow("library: accents count") << u"Café"_s << u"cafe"_s << library << false;
        QTest::newRow("library: composed and decomposed match") << u"Cafe\u0301"_s << u"CAFÉ"_s << library << true;
        QTest::newRow("exact: case counts") << u"Adventure"_s << u"adv"_s << unicodetext::TextMatchOptions() << false;
        QTest::newRow("empty search is found") << u""_s << u""_s << panes << true;
        QTest::newRow("search longer than text") << u"ab"_s << u"abc"_s << panes << false;
    }

    void containsText()
    {
        QFETCH(QString, text);
        QFETCH(QString, search);
        QFETCH(unicodetext::TextMatchOptions, options);
        QFETCH(bool, found);
        QCOMPARE(unicodetext::containsText(text, search, options), found);
    }
};

QTEST_GUILESS_MAIN(tst_UnicodeText)
#include "tst_UnicodeText.moc"
