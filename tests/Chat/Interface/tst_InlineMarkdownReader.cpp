/*
 * Checks that inline markdown is read into a flat list of runs, each with its text, intents and
 * link, and that measuring the same input gives matching counts. Each run list is turned into
 * short strings, so the large table reads as input against expected text. That table serves both
 * the reading test and the measuring test. The rest covers input that must be refused, and long
 * input that must still be read as a whole.
 */
#include "InlineIntentLetters.h"
#include "InlineMarkdownReader.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// One run as "text", then "#" and its intents (E emphasis, S strong, C code, X strikethrough),
// then "@" and its link.
QStringList describe(const QList<InlineMarkdownRun> &runs)
{
    QStringList result;
    for (const InlineMarkdownRun &run : runs) {
        // A copy, so the marks added below do not touch the run. Both marks can appear together:
        // bold link text a with target u reads a#S@u.
        QString item = run.text;
        const QString intents = test::intentLetters(run.intents);
        if (!intents.isEmpty())
            item += u'#' + intents;
        if (!run.link.isEmpty())
            item += u'@' + run.link;
        result.append(item);
    }
    return result;
}

} // namespace

class InlineMarkdownReaderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void read_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("runs");

        // Emphasis and strong emphasis.
        QTest::newRow("plain") << u"hello world"_s << QStringList{u"hello world"_s};
        QTest::newRow("emphasis") << u"a *b* c"_s << QStringList{u"a "_s, u"b#E"_s, u" c"_s};
        QTest::newRow("strong") << u"**b**"_s << QStringList{u"b#S"_s};
        QTest::newRow("strong and emphasis") << u"***b***"_s << QStringList{u"b#ES"_s};
        QTest::newRow("underscore emphasis") << u"_b_"_s << QStringList{u"b#E"_s};
        // Underscores between letters open nothing, so identifiers survive. Asterisks in the same
        // position do work, as the next row shows.
        QTest::newRow("intraword underscores") << u"snake_case_name"_s << QStringList{u"snake_case_name"_s};
        QTest::newRow("intraword asterisks") << u"2*3*4"_s << QStringList{u"2"_s, u"3#E"_s, u"4"_s};
        QTest::newRow("nested") << u"*a **b** c*"_s << QStringList{u"a #E"_s, u"b#ES"_s, u" c#E"_s};
        // The closing asterisk pairs with the nearer of the two openers; the outer one is left
        // over and becomes text.
        QTest::newRow("unbalanced opener") << u"**a*"_s << QStringList{u"*"_s, u"a#E"_s};
        QTest::newRow("spaced asterisks stay") << u"a * b * c"_s << QStringList{u"a * b * c"_s};
        // The middle pair could open or close. Its length 2 plus the length 1 of either neighbour
        // gives 3, a multiple of three, which forbids the match. So the two single asterisks pair
        // and the middle stays as text.
        QTest::newRow("rule of three") << u"*a**b*"_s << QStringList{u"a**b#E"_s};
        QTest::newRow("unclosed") << u"*a"_s << QStringList{u"*a"_s};

        // Code spans.
        QTest::newRow("code") << u"`x`"_s << QStringList{u"x#C"_s};
        // One space is removed at each end, which lets the content touch backticks without
        // lengthening the fence.
        QTest::newRow("code with backtick inside") << u"`` a`b ``"_s << QStringList{u"a`b#C"_s};
        QTest::newRow("code keeps markup") << u"`*a*`"_s << QStringList{u"*a*#C"_s};
        QTest::newRow("code in emphasis") << u"*`x`*"_s << QStringList{u"x#EC"_s};
        // A code span needs an equally long run to close it. Two against one finds no partner, so
        // the backticks stay as text.
        QTest::newRow("unmatched backticks") << u"``a`"_s << QStringList{u"``a`"_s};
        QTest::newRow("code line feed becomes space") << u"`a\nb`"_s << QStringList{u"a b#C"_s};
        // The backslash takes only the first backtick out of play; the second then opens a span of
        // length one.
        QTest::newRow("escaped backtick then code") << u"\\``x`"_s << QStringList{u"`"_s, u"x#C"_s};
        QTest::newRow("code beats emphasis") << u"*a `*` b*"_s << QStringList{u"a #E"_s, u"*#EC"_s, u" b#E"_s};

        // Escapes, references, whitespace and HTML.
        QTest::newRow("escaped asterisks") << u"\\*a\\*"_s << QStringList{u"*a*"_s};
        QTest::newRow("backslash before letter") << u"a\\b"_s << QStringList{u"a\\b"_s};
        // Unknown names stay as written, while the number zero becomes the replacement character
        // U+FFFD.
        QTest::newRow("references") << u"&amp; &copy; &#35; &#x41; &bogus; &#0;"_s
                                    << QStringList{u"& \u00A9 # A &bogus; \uFFFD"_s};
        // References are decoded too late to act as markup, so writing &#42; is a way to show a
        // literal asterisk.
        QTest::newRow("decoded asterisks are no delimiters") << u"&#42;a&#42;"_s << QStringList{u"*a*"_s};
        QTest::newRow("spaces and line feeds kept") << u"a   b  \nc"_s << QStringList{u"a   b  \nc"_s};
        QTest::newRow("backslash line break") << u"a\\\nb"_s << QStringList{u"a\nb"_s};
        QTest::newRow("tags are text") << u"<b>x</b>"_s << QStringList{u"<b>x</b>"_s};
        QTest::newRow("image tag is text")
            << u"<img src=\"file:///etc/passwd\">"_s << QStringList{u"<img src=\"file:///etc/passwd\">"_s};
        QTest::newRow("strikethrough") << u"~~gone~~ ~one~"_s << QStringList{u"gone#X"_s, u" "_s, u"one#X"_s};
        // Each tilde stands before a digit and after a space or the start, so both can open but
        // neither can close.
        QTest::newRow("tilde as approximately") << u"~5 to ~10"_s << QStringList{u"~5 to ~10"_s};
        QTest::newRow("three tildes") << u"~~~a~~~"_s << QStringList{u"~~~a~~~"_s};
        QTest::newRow("null character") << QString(u"a"_s + QChar(0) + u"b"_s) << QStringList{u"a\uFFFDb"_s};

        // Links and images.
        QTest::newRow("link") << u"[t](https://x.com)"_s << QStringList{u"t@https://x.com"_s};
        QTest::newRow("link with title") << u"[t](https://x.com \"T\")"_s << QStringList{u"t@https://x.com"_s};
        QTest::newRow("angle destination") << u"[t](<a b>)"_s << QStringList{u"t@a b"_s};
        QTest::newRow("balanced parentheses") << u"[t](u(1))"_s << QStringList{u"t@u(1)"_s};
        QTest::newRow("reference in destination") << u"[t](?a=1&amp;b=2)"_s << QStringList{u"t@?a=1&b=2"_s};
        QTest::newRow("emphasis in link") << u"[a *b*](u)"_s << QStringList{u"a @u"_s, u"b#E@u"_s};
        QTest::newRow("link in strong") << u"**[a](u)**"_s << QStringList{u"a#S@u"_s};
        // The asterisk inside the link text may not pair with the one outside, since the emphasis
        // would then cross the link's edge.
        QTest::newRow("delimiter cannot leave link") << u"*[a*](u)"_s << QStringList{u"*"_s, u"a*@u"_s};
        QTest::newRow("two links") << u"[a](u)[b](v)"_s << QStringList{u"a@u"_s, u"b@v"_s};
        // The inner link wins, and the outer brackets with their destination fall back to text.
        QTest::newRow("no nested links") << u"[[a](u)](v)"_s << QStringList{u"["_s, u"a@u"_s, u"](v)"_s};
        QTest::newRow("shortcut reference stays") << u"[a]"_s << QStringList{u"[a]"_s};
        QTest::newRow("unfinished destination") << u"[a](b"_s << QStringList{u"[a](b"_s};
        QTest::newRow("unfinished title") << u"[a](b \"t)"_s << QStringList{u"[a](b \"t)"_s};
        // The image address is dropped and does not become a link; only the formatted description
        // is left.
        QTest::newRow("image shows description")
            << u"![alt *x*](file:///etc/passwd)"_s << QStringList{u"alt "_s, u"x#E"_s};
        QTest::newRow("image in link") << u"[![i](p.png)](https://x.com)"_s << QStringList{u"i@https://x.com"_s};
        QTest::newRow("lone closing bracket") << u"a]b"_s << QStringList{u"a]b"_s};

        // Autolinks.
        QTest::newRow("angle autolink") << u"<https://x.com/a>"_s << QStringList{u"https://x.com/a@https://x.com/a"_s};
        QTest::newRow("angle mail autolink") << u"<me@x.org>"_s << QStringList{u"me@x.org@mailto:me@x.org"_s};
        QTest::newRow("angle with space is text") << u"<https://x.com a>"_s << QStringList{u"<https://x.com a>"_s};
        QTest::newRow("bare address") << u"see https://x.com/p."_s
                                      << QStringList{u"see "_s, u"https://x.com/p@https://x.com/p"_s, u"."_s};
        QTest::newRow("bare www") << u"www.x.com"_s << QStringList{u"www.x.com@http://www.x.com"_s};
        // The final parenthesis has no opener inside the address and is left out, while the pair
        // around b is balanced and stays.
        QTest::newRow("bare address in parentheses")
            << u"(https://x.com/a_(b))"_s << QStringList{u"("_s, u"https://x.com/a_(b)@https://x.com/a_(b)"_s, u")"_s};
        QTest::newRow("bare address keeps emphasis characters")
            << u"https://x.com/*a*"_s << QStringList{u"https://x.com/*a@https://x.com/*a"_s, u"*"_s};
        QTest::newRow("inside a word is text") << u"xhttps://x.com"_s << QStringList{u"xhttps://x.com"_s};
        QTest::newRow("underscore in domain is text") << u"www.a_b.com"_s << QStringList{u"www.a_b.com"_s};
        QTest::newRow("scheme alone is text") << u"https:// x"_s << QStringList{u"https:// x"_s};
        // The first address runs on to the end of the text. It holds one opening and two closing
        // parentheses, so only the last one is cut off.
        QTest::newRow("addresses sharing a stretch")
            << u"(http://a.com)(http://b.com)"_s
            << QStringList{u"("_s, u"http://a.com)(http://b.com@http://a.com)(http://b.com"_s, u")"_s};
        QTest::newRow("bare address before a reference")
            << u"http://x.com&amp; y"_s << QStringList{u"http://x.com@http://x.com"_s, u"& y"_s};
        QTest::newRow("bare address sheds a trailing underscore")
            << u"www.x.com_ y"_s << QStringList{u"www.x.com@http://www.x.com"_s, u"_ y"_s};
        // Links do not nest, so an address used as link text only takes the outer target.
        QTest::newRow("inside brackets no bare link")
            << u"[https://x.com](https://y.com)"_s << QStringList{u"https://x.com@https://y.com"_s};
    }

    void read()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, runs);
        const std::optional<QList<InlineMarkdownRun>> result = InlineMarkdownReader::read(markdown);
        // An empty optional means the input was refused, so this has to pass before the result is
        // dereferenced.
        QVERIFY(result);
        QCOMPARE(describe(*result), runs);
    }

    // Measuring counts what reading hands over, over the same tricky cases.
    void measureMatchesRuns_data() { read_data(); }

    void measureMatchesRuns()
    {
        QFETCH(QString, markdown);
        const std::optional<QList<InlineMarkdownRun>> runs = InlineMarkdownReader::read(markdown);
        QVERIFY(runs);
        InlineMarkdownReader::Measure expected;
        for (const InlineMarkdownRun &run : *runs) {
            // Sizes are UTF-16 code units, so an emoji counts as two characters here and in the
            // measured value.
            expected.characters += run.text.size();
            expected.lineFeeds += run.text.count(u'\n');
        }
        const std::optional<InlineMarkdownReader::Measure> measured = InlineMarkdownReader::measure(markdown);
        QVERIFY(measured);
        QCOMPARE(measured->characters, expected.characters);
        QCOMPARE(measured->lineFeeds, expected.lineFeeds);
    }

    void unpairedSurrogateFails()
    {
        // A low surrogate without its high half, then a high half at the end of the text. The
        // complete pair in the third check is accepted.
        QVERIFY(!InlineMarkdownReader::read(u"a"_s + QChar(0xDC00)));
        QVERIFY(!InlineMarkdownReader::read(QString(QChar(0xD83D))));
        QVERIFY(InlineMarkdownReader::read(u"\U0001F600 *x*"_s));
        QVERIFY(!InlineMarkdownReader::measure(u"*a* "_s + QChar(0xDC00)));
    }

    // Inputs built to make a naive reader quadratic must still finish quickly and keep every character.
    void pathologicalInputsStayLinear_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::newRow("openers") << QString(u"*a "_s).repeated(20000);
        QTest::newRow("underscores") << QString(u"_a _"_s).repeated(20000);
        QTest::newRow("brackets") << QString(u"[a"_s).repeated(20000) + u"]"_s;
        QTest::newRow("backtick runs") << QString(u"`a``"_s).repeated(20000);
        // Each repeat starts a link whose destination never closes, so a search for the end from
        // every opener would run to the end of the text again and again.
        QTest::newRow("link tails") << QString(u"[](a"_s).repeated(20000);
        QTest::newRow("parentheses") << u"[a]("_s + QString(u"("_s).repeated(40000);
        QTest::newRow("addresses after parentheses") << QString(u"(http://_"_s).repeated(20000);
        QTest::newRow("addresses after emphasis") << QString(u"*http://("_s).repeated(20000);
        // All 10000 addresses share one tail of 90000 points. Trimming it afresh for each would
        // take about 900 million steps.
        QTest::newRow("addresses with trailing points")
            << QString(u"(http://x"_s).repeated(10000) + u"."_s.repeated(90000);
        QTest::newRow("addresses in one domain") << QString(u"_www.a"_s).repeated(20000);
    }

    void pathologicalInputsStayLinear()
    {
        QFETCH(QString, markdown);
        const std::optional<QList<InlineMarkdownRun>> result = InlineMarkdownReader::read(markdown);
        QVERIFY(result);
        qsizetype characters = 0;
        for (const InlineMarkdownRun &run : *result)
            characters += run.text.size();
        QVERIFY(characters > 0);
        QVERIFY(characters <= markdown.size());
    }
};

QTEST_GUILESS_MAIN(InlineMarkdownReaderTest)
#include "tst_InlineMarkdownReader.moc"
