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
        QTest::newRow("objects") << QByteArray("[{\"a\":[1,2]} , {\"b\":{}}]")
                                 << QByteArrayList{"{\"a\":[1,2]}", "{\"b\":{}}"};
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

    void refusesWhatIsNotOneArray_data()
    {
        QTest::addColumn<QByteArray>("text");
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

QTEST_GUILESS_MAIN(tst_jsonArrayElements)
#include "tst_jsonArrayElements.moc"
