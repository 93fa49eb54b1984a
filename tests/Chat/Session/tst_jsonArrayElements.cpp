/*
 * Checks two ways of cutting the text of a JSON array into its elements without parsing them:
 * jsonArrayElements splits the whole array, jsonArrayTail takes at most a given count from its
 * end. A data function fills the table for the slot of the same name, and raw element bytes are
 * compared. The tail test also splits the same text, which ties the two functions to one answer.
 * Refusal means a result that tests false, so a malformed text stays distinct from an empty array,
 * which succeeds with no elements.
 */
#include "jsonArrayElements.h"

#include <QtTest>

using namespace tessary;

class tst_jsonArrayElements : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void splitsOnlyAtTheTopLevel_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArrayList>("elements");

        QTest::newRow("empty") << QByteArray("[]") << QByteArrayList{};
        QTest::newRow("empty with spaces") << QByteArray(" \r\n[ \t]\n") << QByteArrayList{};
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF[1]") << QByteArrayList{"1"};
        // The comma in [1,2] lies a level deeper and does not split. The blanks around the outer
        // comma belong to neither element.
        QTest::newRow("objects") << QByteArray("[{\"a\":[1,2]} , {\"b\":{}}]")
                                 << QByteArrayList{"{\"a\":[1,2]}", "{\"b\":{}}"};
        // The second element is two backslashes between quotes: the first escapes the second, so
        // the quote after them closes the string and the next comma splits.
        QTest::newRow("brackets and commas in strings")
            << QByteArray("[{\"t\":\"a,]}\\\"[{\"},\"\\\\\",\"]}\"]")
            << QByteArrayList{"{\"t\":\"a,]}\\\"[{\"}", "\"\\\\\"", "\"]}\""};
        // An odd run of backslashes escapes the quote after it, an even one does not.
        QTest::newRow("runs of backslashes")
            << QByteArray("[\"a\\\\\\\"b\",\"c\\\\\\\\\",1]") << QByteArrayList{"\"a\\\\\\\"b\"", "\"c\\\\\\\\\"", "1"};
        // Not checked here: the parser of each element refuses these.
        QTest::newRow("element garbage kept whole") << QByteArray("[1 2,{]]") << QByteArrayList{"1 2", "{]"};
    }

    void splitsOnlyAtTheTopLevel()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArrayList, elements);
        const auto result = jsonArrayElements(text);
        QVERIFY(result);
        QByteArrayList actual;
        for (QByteArrayView element : *result)
            actual.append(element.toByteArray());
        QCOMPARE(actual, elements);
    }

    // Walking back from the end finds what the split finds last, escapes and nesting alike,
    // and says whether anything comes before.
    void theTailIsWhatTheSplitEndsWith_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArrayList>("elements");
        QTest::addColumn<bool>("hasMore");
        QTest::newRow("empty") << QByteArray(" [ ] ") << 2 << QByteArrayList{} << false;
        QTest::newRow("fewer than asked")
            << QByteArray("\xEF\xBB\xBF [1, true]\n") << 3 << QByteArrayList{"1", "true"} << false;
        // Finding exactly the asked number must not be taken as a sign of more: hasMore is true
        // only if an element is left before the tail.
        QTest::newRow("exactly as many") << QByteArray("[1,2]") << 2 << QByteArrayList{"1", "2"} << false;
        QTest::newRow("more before") << QByteArray("[{\"a\":[1,2]} , {\"b\":{}},\n\"c\"]") << 2
                                     << QByteArrayList{"{\"b\":{}}", "\"c\""} << true;
        QTest::newRow("brackets, commas and escaped quotes in strings")
            << QByteArray("[0,{\"t\":\"a,]}\\\"[{\"},\"\\\\\",\"]}\"]") << 3
            << QByteArrayList{"{\"t\":\"a,]}\\\"[{\"}", "\"\\\\\"", "\"]}\""} << true;
        QTest::newRow("runs of backslashes")
            << QByteArray("[\"a\\\\\\\"b\",\"c\\\\\\\\\",1]") << 2 << QByteArrayList{"\"c\\\\\\\\\"", "1"} << true;
    }

    void theTailIsWhatTheSplitEndsWith()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, count);
        QFETCH(QByteArrayList, elements);
        QFETCH(bool, hasMore);
        const auto tail = jsonArrayTail(text, count);
        QVERIFY(tail);
        QByteArrayList actual;
        for (QByteArrayView element : tail->elements)
            actual.append(element.toByteArray());
        QCOMPARE(actual, elements);
        QCOMPARE(tail->hasMore, hasMore);
        const auto split = jsonArrayElements(text);
        QVERIFY(split);
        // In the row "more before" the split has 3 elements and 2 are expected, so sliced(1) must
        // equal the tail.
        QCOMPARE(tail->elements, split->sliced(split->size() - elements.size()));
    }

    void theTailRefusesWhatIsNotAnArrayAtItsEnd()
    {
        // Five is more than any of these texts holds, so the walk cannot stop early and has to
        // judge the beginning too, as in "x[1]" and "[,1]". "[1 2]" is refused here, although the
        // split keeps "1 2" as one element.
        for (const char *text : {"", "  ", "[", "1]", "{}", "[1,2", "[1] x", "[1,\"]", "x[1]", "[,1]", "[1 2]"})
            QVERIFY2(!jsonArrayTail(text, 5), text);
    }

    void refusesWhatIsNotOneArray_data()
    {
        QTest::addColumn<QByteArray>("text");
        // The last literal is in two pieces because a hex escape takes in all hex digits after it:
        // the 1 would become part of \xBF.
        for (const char *text : {"", "   ", "{}", "[", "[1", "[1,", "[1,]", "[,1]", "[1,,2]", "[\"]", "[\"\\\"]",
                                 "[1]]", "[1] x", "[1][2]", "[}]", "[{]", "1",
                                 // A byte order mark only counts before the array.
                                 "[1,\xEF\xBB\xBF{}]",
                                 "[\xEF\xBB\xBF"
                                 "1]"})
            QTest::newRow(text) << QByteArray(text);
    }

    void refusesWhatIsNotOneArray()
    {
        QFETCH(QByteArray, text);
        QVERIFY(!jsonArrayElements(text));
    }
};

// Only byte arrays are handled, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(tst_jsonArrayElements)
#include "tst_jsonArrayElements.moc"
