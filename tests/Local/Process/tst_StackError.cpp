/*
 * Builds a StackError from command output and checks the message picked from it: the last line
 * that still has text after trimming, or a fixed fallback when no line has any.
 */
#include "StackError.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

class tst_StackError : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messageIsTheLastLineThatIsNotBlank_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");

        QTest::newRow("two lines") << u"Downloading\nError: model not found"_s << u"Error: model not found"_s;
        QTest::newRow("trailing blank lines") << u"first\nlast\n\n   \n\t\n"_s << u"last"_s;
        QTest::newRow("carriage return and line feed") << u"first\r\nsecond\r\n"_s << u"second"_s;
        // A lone carriage return also ends a line, so a progress display redrawn in place yields
        // its latest state, "100%".
        QTest::newRow("progress with carriage returns") << u"10%\r50%\r100%"_s << u"100%"_s;
        QTest::newRow("vertical tab and form feed") << u"a\vb\fc"_s << u"c"_s;
        QTest::newRow("next line") << u"a\u0085b"_s << u"b"_s;
        QTest::newRow("line separator") << u"a\u2028b"_s << u"b"_s;
        QTest::newRow("paragraph separator") << u"a\u2029b\u2029"_s << u"b"_s;
        // Trimming covers Unicode spaces such as U+00A0 and U+3000, not just ASCII ones.
        QTest::newRow("horizontal space trimmed") << u"first\n\t\u00A0 failed here \u3000\t"_s << u"failed here"_s;
        QTest::newRow("inner space kept") << u"a  b"_s << u"a  b"_s;
        QTest::newRow("empty") << QString() << u"Command failed"_s;
        QTest::newRow("only blanks") << u"\n \t\r\n\u2028\u00A0"_s << u"Command failed"_s;
    }
    void messageIsTheLastLineThatIsNotBlank()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        const StackError error = StackError::commandFailed(text);
        QCOMPARE(error.message(), message);
        // The full text is kept untouched, including the blank lines that the message skips.
        QCOMPARE(error.text(), text);
    }
};

QTEST_GUILESS_MAIN(tst_StackError)
#include "tst_StackError.moc"
