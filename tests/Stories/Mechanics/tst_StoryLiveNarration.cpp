// The narration shown while the narrator's reply streams: the reference reading of a reply cut
// anywhere, and the token-by-token reading, which must agree with it after every piece.
#include "StoryLiveNarration.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// Replies that exercise every path: escapes of each kind, a surrogate pair, a combining mark
// after a quote and after a backslash, a decoy key, blanks around the colon, a CR LF.
const QStringList &fixtures()
{
    // The list is built on the first call and kept, so the returned reference stays valid and
    // indexing it in a loop does not rebuild the strings.
    static const QStringList replies = {
        u"{\"title\":\"narration\",\"x\":1,\"narration\" :\n \"Caf\\u00e9 at d\\u00E9but \\ud83d\\ude00 \\\"quoted\\\" a\\/b \\\\ end\\n\\t\\b\\f\\r tail\", \"choices\":[]}"_s,
        u"{\"note\":\"the narration is long\", \"narration\":\"Ada wai"_s + u"\u0301ts. \u0915\u094D\u0937 "_s
            + u"\U0001F1EB\U0001F1F7 done\"\u0301 still inside\" and after"_s,
        u"{\"narration\"\r\n:\r\n\"line\\u000Aone \\ud83d\\u0041 stops\"}"_s,
        u"{\"narration\":\"a\\\u0301b\\q\"}"_s,
        u"{\"narration\":\"x\\ude00y\"}"_s,
        u"{\"narration\":12,\"other\":\"v\"}"_s,
        u"\"narration\"\"narration\":\"twice\""_s,
    };
    return replies;
}

} // namespace

// The table in reference_data pins fixed answers, and everyPrefixAgrees then compares the stream
// with the reference over many cuts. Both are needed, since agreement alone would also hold if the
// two readings shared a mistake.
class tst_StoryLiveNarration : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reference_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("narration");
        QTest::newRow("no key") << u"{\"title\":\"x\"}"_s << QString();
        QTest::newRow("no colon after the key") << u"{\"narration\""_s << QString();
        QTest::newRow("key without quotes") << u"{narration:\"x\"}"_s << QString();
        QTest::newRow("cut inside the value") << u"{\"narration\":\"Once"_s << u"Once"_s;
        // Nothing is shown for a lone backslash, because the character that completes the escape
        // has yet to arrive.
        QTest::newRow("cut after a backslash") << u"{\"narration\":\"Once\\"_s << u"Once"_s;
        QTest::newRow("cut after the opening quote") << u"{\"narration\":\""_s << QString();
        QTest::newRow("cut before the opening quote") << u"{\"narration\": "_s << QString();
        QTest::newRow("complete value") << u"{\"narration\":\"Once.\",\"choices\":[\"a\"]}"_s << u"Once."_s;
        QTest::newRow("number value") << u"{\"narration\":42}"_s << QString();
        QTest::newRow("null value") << u"{\"narration\":null}"_s << QString();
        QTest::newRow("e acute escape") << u"{\"narration\":\"a\\u00e9b\"}"_s << u"a\u00e9b"_s;
        QTest::newRow("upper-case hex") << u"{\"narration\":\"\\u00C9\"}"_s << u"\u00c9"_s;
        QTest::newRow("surrogate pair") << u"{\"narration\":\"\\ud83d\\ude00!\"}"_s << u"\U0001F600!"_s;
        // Half a surrogate pair is held back, since showing it would put a broken character on
        // screen until the other half came. The text stays "ab" here and through the half-finished
        // second escape in the next row.
        QTest::newRow("high surrogate at the end") << u"{\"narration\":\"ab\\ud83d"_s << u"ab"_s;
        QTest::newRow("high surrogate, half a second escape") << u"{\"narration\":\"ab\\ud83d\\ude0"_s << u"ab"_s;
        // Once the pair is known to be broken, the reading ends for good at "ab": neither the x
        // nor anything after it is shown. The next rows do the same for a second high half, a lone
        // low half, a bad hex digit and an unknown escape.
        QTest::newRow("high surrogate then a letter") << u"{\"narration\":\"ab\\ud83dx\"}"_s << u"ab"_s;
        QTest::newRow("high surrogate then another high") << u"{\"narration\":\"ab\\ud83d\\ud83d\"}"_s << u"ab"_s;
        QTest::newRow("lone low surrogate") << u"{\"narration\":\"ab\\ude00cd\"}"_s << u"ab"_s;
        QTest::newRow("unfinished unicode escape") << u"{\"narration\":\"ab\\u00"_s << u"ab"_s;
        QTest::newRow("unicode escape not hex") << u"{\"narration\":\"ab\\u00g9cd\"}"_s << u"ab"_s;
        QTest::newRow("q escape ends it") << u"{\"narration\":\"ab\\qcd\"}"_s << u"ab"_s;
        QTest::newRow("escaped slash") << u"{\"narration\":\"a\\/b\"}"_s << u"a/b"_s;
        QTest::newRow("escaped quote and backslash") << u"{\"narration\":\"\\\"\\\\\"}"_s << u"\"\\"_s;
        QTest::newRow("control escapes") << u"{\"narration\":\"\\b\\f\\n\\r\\t\"}"_s << u"\b\f\n\r\t"_s;
        QTest::newRow("word inside another value")
            << u"{\"note\":\"see narration: x\",\"narration\":\"y\"}"_s << u"y"_s;
        // The quoted word counts even where it is a value. The first colon after it belongs to
        // "n", whose value is a number, so nothing is shown and the real key further on is not
        // tried.
        QTest::newRow("value that is the word, then a number key")
            << u"{\"a\":\"narration\",\"n\":5,\"narration\":\"y\"}"_s << QString();
        // With a string under the next key, that string is taken: the colon after "b" leads to
        // "z", not to "y".
        QTest::newRow("value that is the word, then a string key")
            << u"{\"a\":\"narration\",\"b\":\"z\",\"narration\":\"y\"}"_s << u"z"_s;
        QTest::newRow("blanks and line breaks around the colon") << u"{\"narration\" \t\r\n: \n\t \"ok\"}"_s << u"ok"_s;
        // A quote followed by U+0301 forms one user-perceived character that is no longer a plain
        // quote, so it does not close the value. The text runs on to the next bare quote.
        QTest::newRow("combining mark on the closing quote") << u"{\"narration\":\"a\"\u0301b\"}"_s << u"a\"\u0301b"_s;
        QTest::newRow("combining mark on a backslash") << u"{\"narration\":\"a\\\u0301b\"}"_s << u"a\\\u0301b"_s;
        QTest::newRow("combining mark on the key's quote") << u"{\"narration\"\u0301:\"a\"}"_s << QString();
        QTest::newRow("first key only") << u"{\"narration\":\"one\",\"narration\":\"two\"}"_s << u"one"_s;
    }

    void reference()
    {
        QFETCH(QString, reply);
        QFETCH(QString, narration);
        QCOMPARE(partialNarration(reply), narration);
        // A new stream given the whole reply in one piece must match the same expected text, so
        // each row checks both readings.
        StoryNarrationStream stream;
        QCOMPARE(stream.append(reply), narration);
    }

    // After every piece the stream shows what the reference reads from the text so far, for
    // pieces of one, two, three and seven UTF-16 units.
    void everyPrefixAgrees_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("pieceSize");
        // Seven fixtures in four piece sizes make 28 rows. Pieces of one unit cut inside every
        // escape and surrogate pair.
        for (qsizetype i = 0; i < fixtures().size(); ++i) {
            for (int size : {1, 2, 3, 7})
                QTest::addRow("fixture %d in pieces of %d", int(i), size) << fixtures()[i] << size;
        }
    }

    void everyPrefixAgrees()
    {
        QFETCH(QString, reply);
        QFETCH(int, pieceSize);
        StoryNarrationStream stream;
        for (qsizetype end = 0; end < reply.size();) {
            // The last piece may be shorter: a reply of 24 units in sevens is fed as 7, 7, 7 and
            // 3.
            const qsizetype next = std::min(reply.size(), end + pieceSize);
            const QString shown = stream.append(QStringView(reply).sliced(end, next - end));
            // The end moves on before the comparison, so that the reference reads the piece the
            // stream has just been given.
            end = next;
            QCOMPARE(shown, partialNarration(QStringView(reply).first(end)));
        }
        QCOMPARE(stream.narration(), partialNarration(reply));
    }

    void stopsOnceTheValueHasClosed()
    {
        StoryNarrationStream stream;
        stream.append(u"{\"narration\":\"Done.\""_s);
        QVERIFY(!stream.finished()); // a combining mark may still join the quote
        // The comma settles that the quote stood alone. The word inside the choices must not start
        // a second reading.
        stream.append(u",\"choices\":[\"narration\"]"_s);
        QVERIFY(stream.finished());
        QCOMPARE(stream.append(u"\"narration\":\"more\""_s), u"Done."_s);
    }
};

QTEST_GUILESS_MAIN(tst_StoryLiveNarration)
#include "tst_StoryLiveNarration.moc"
