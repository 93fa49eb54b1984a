/*
 * Appends bytes to an OutputTail and checks that its buffer stays bounded while its text equals
 * the last bytes of everything appended, beginning at a whole UTF-8 character.
 */
#include "OutputTail.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

class tst_OutputTail : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void holdsAtMostTwiceTheLimitBetweenAppends()
    {
        OutputTail tail(8);
        QByteArray all;
        for (int i = 0; i < 40; ++i) {
            const QByteArray chunk = QByteArray::number(i) + ',';
            tail.append(chunk);
            all += chunk;
            QVERIFY(tail.bufferedBytes() <= 2 * tail.limit());
            // With a limit of 8, the appends up to "4," make "0,1,2,3,4,", of which "1,2,3,4,"
            // must remain.
            QCOMPARE(tail.text(), QString::fromLatin1(all.right(8)));
        }
    }

    void textStartsAtTheFirstWholeCharacter_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");

        // "é" is C3 A9, "😀" F0 9F 98 80; the limit is 5 bytes.
        QTest::newRow("whole characters") << "ab\xC3\xA9x"_ba << u"abéx"_s;
        QTest::newRow("one continuation byte cut") << "a\xC3\xA9xyzw"_ba << u"xyzw"_s;
        // Six bytes against a limit of 5 lose the lead byte F0, so the three continuation bytes
        // left at the front go too.
        QTest::newRow("three continuation bytes cut") << "\xF0\x9F\x98\x80xy"_ba << u"xy"_s;
        QTest::newRow("lead byte kept") << "\xF0\x9F\x98\x80x"_ba << u"😀x"_s;
        // FF is no continuation byte, so it is decoded and replaced, not skipped.
        QTest::newRow("invalid byte replaced") << "ab\xFFyz"_ba << u"ab\uFFFDyz"_s;
        QTest::newRow("only continuation bytes") << "\x80\x81\x82"_ba << QString();
    }
    void textStartsAtTheFirstWholeCharacter()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        OutputTail tail(5);
        tail.append(bytes);
        QCOMPARE(tail.text(), text);
    }
};

QTEST_GUILESS_MAIN(tst_OutputTail)
#include "tst_OutputTail.moc"
