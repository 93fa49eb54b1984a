#include "SpeakableText.h"
#include "SpeechError.h"
#include "SpeechViewModel.h"

#include <QTest>

using namespace tessary;

namespace {

QString letters(qsizetype count, QChar letter = QLatin1Char('a'))
{
    return QString(count, letter);
}

qsizetype scalars(const QString &text)
{
    return text.toUcs4().size();
}

} // namespace

class SpeechText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void splitsIntoClips_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("clips");

        const QString family = QStringLiteral("👨‍👩‍👧‍👦"); // seven scalars, one character
        QTest::newRow("exactly 1,200 is one clip") << letters(1200) << QStringList{letters(1200)};
        QTest::newRow("1,201 with a space after 700 cuts after the space")
            << letters(700) + QLatin1Char(' ') + letters(500)
            << QStringList{letters(700) + QLatin1Char(' '), letters(500)};
        QTest::newRow("2,500 letters cut hard")
            << letters(2500) << QStringList{letters(1200), letters(1200), letters(100)};
        QTest::newRow("599 before the space is too few for a soft cut")
            << letters(599) + QLatin1Char(' ') + letters(700)
            << QStringList{letters(599) + QLatin1Char(' ') + letters(600), letters(100)};
        QTest::newRow("an emoji sequence across the boundary starts the next clip")
            << letters(1195) + family + letters(3) << QStringList{letters(1195), family + letters(3)};
        QTest::newRow("a combining accent stays with its letter")
            << letters(1199) + QStringLiteral("e\u0301") << QStringList{letters(1199), QStringLiteral("e\u0301")};
        QTest::newRow("whitespace alone at a hard cut is dropped")
            << letters(1200) + QString(5, QLatin1Char(' ')) << QStringList{letters(1200)};
        QTest::newRow("whitespace with words stays, trailing line breaks too")
            << QStringLiteral("  Hello\nthere\n\n") << QStringList{QStringLiteral("  Hello\nthere\n\n")};
        QTest::newRow("a CR LF pair is one whitespace character for the soft cut")
            << letters(700) + QStringLiteral("\r\n") + letters(600)
            << QStringList{letters(700) + QStringLiteral("\r\n"), letters(600)};
        QTest::newRow("exactly 20,000 is accepted")
            << letters(20000) << QStringList(16, letters(1200)) + QStringList{letters(800)};
    }

    void splitsIntoClips()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, clips);
        const QStringList split = SpeechViewModel::splitIntoClips(text);
        QCOMPARE(split, clips);
        for (const QString &clip : split)
            QVERIFY(scalars(clip) <= SpeechViewModel::maximumClipScalars);
    }

    void refusesText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces, tabs and line breaks") << QStringLiteral(" \t\n\r\n ");
        QTest::newRow("20,001 scalars") << letters(20001);
        QTest::newRow("20,001 with trailing whitespace") << letters(20000) + QLatin1Char(' ');
        QTest::newRow("20,001 scalars in surrogate pairs")
            << QString(20001, QChar(0xD83D)).replace(QChar(0xD83D), QStringLiteral("😀"));
        QString long_ = QStringLiteral("e");
        for (int i = 0; i < 1200; ++i)
            long_ += QChar(0x0301);
        QTest::newRow("one character of 1,201 scalars") << long_;
    }

    void refusesText()
    {
        QFETCH(QString, text);
        try {
            SpeechViewModel::splitIntoClips(text);
            QFAIL("the text was accepted");
        } catch (const SpeechError &error) {
            QCOMPARE(error.errorCase(), SpeechError::Case::invalidText);
            QCOMPARE(error.message(), QStringLiteral("Enter up to 20,000 characters of text to speak. Long passages "
                                                     "are generated in short clips."));
        }
    }

    void speaksMarkdown_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("speakable");

        QTest::newRow("heading and paragraph with markup and a link")
            << QStringLiteral("# Title\n\nSome **bold** words and [a link](https://example.com/x).")
            << QStringLiteral("Title\n\nSome bold words and a link.");
        QTest::newRow("code only") << QStringLiteral("```swift\nlet x = 1\n```") << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("code between paragraphs is left out")
            << QStringLiteral("Before\n\n```\ncode\n```\n\nAfter") << QStringLiteral("Before\n\nAfter");
        QTest::newRow("table rows become sentences")
            << QStringLiteral("| Voice | Speed |\n|---|---|\n| Heart | 1x |\n| Bella | |")
            << QStringLiteral("Voice: Heart, Speed: 1x.\nVoice: Bella.");
        QTest::newRow("header without rows")
            << QStringLiteral("| Voice | | *Speed* |\n|---|---|---|") << QStringLiteral("Voice, Speed");
        QTest::newRow("empty rows leave an empty piece")
            << QStringLiteral("One\n\n| A | B |\n|---|---|\n| | |\n\nTwo") << QStringLiteral("One\n\n\n\nTwo");
        QTest::newRow("a cell without a header position is not read")
            << QStringLiteral("| A |\n|---|\n| x | y |") << QStringLiteral("A: x.");
        QTest::newRow("a cell under an empty header is read alone")
            << QStringLiteral("| | B |\n|---|---|\n| x | y |") << QStringLiteral("x, B: y.");
        QTest::newRow("list items lose their markers")
            << QStringLiteral("- first `code`\n- second\n1. third") << QStringLiteral("first code\nsecond\n\nthird");
    }

    void speaksMarkdown()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, speakable);
        QCOMPARE(speakableTextFromMarkdown(markdown), speakable);
    }
};

QTEST_MAIN(SpeechText)
#include "tst_SpeechText.moc"
