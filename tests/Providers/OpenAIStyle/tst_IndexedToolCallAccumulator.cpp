/*
 * Checks that streamed tool call pieces are merged by index into whole calls, and that a call
 * which cannot run makes finish throw. Tests feed pieces through append and then call finish,
 * which empties the accumulator on success but leaves it untouched on failure.
 */
#include "IndexedToolCallAccumulator.h"
#include "ProviderTransportError.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

std::optional<QString> s(const char *text)
{
    return QString::fromUtf8(text);
}

ToolCall call(const QString &id, const QString &name, const QString &arguments)
{
    ToolCall result;
    result.id = id;
    result.name = name;
    result.arguments = arguments;
    return result;
}

// True only for a malformedFrame transport error. Another case of that error, or no throw at all,
// gives false, and other exception types escape to the test.
bool finishFails(IndexedToolCallAccumulator &accumulator)
{
    try {
        accumulator.finish();
    } catch (const ProviderTransportError &error) {
        return error.errorCase() == ProviderTransportError::Case::malformedFrame;
    }
    return false;
}

} // namespace

class tst_IndexedToolCallAccumulator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mergesPiecesAndFinishesInIndexOrder()
    {
        IndexedToolCallAccumulator accumulator;
        // Index 1 arrives before index 0, so the expected order comes from the index and not from
        // arrival. Names join just as arguments do: get_ and time become get_time.
        accumulator.append(1, s("call_b"), s("search"), s(R"({"q":)"));
        accumulator.append(0, s("call_a"), s("get_"), s("{"));
        accumulator.append(0, std::nullopt, s("time"), s("}"));
        accumulator.append(1, std::nullopt, std::nullopt, s(R"( "x" })"));
        accumulator.append(7, std::nullopt, s("noop"), std::nullopt); // sparse index, no id, no arguments

        const QList<ToolCall> calls = accumulator.finish();
        QCOMPARE(calls, (QList<ToolCall>{call(u"call_a"_s, u"get_time"_s, u"{}"_s),
                                         call(u"call_b"_s, u"search"_s, QString::fromLatin1(R"({"q": "x" })")),
                                         call(u"tool-call-7"_s, u"noop"_s, u"{}"_s)}));
        QVERIFY(accumulator.isEmpty());
        // A second finish finds nothing left and returns an empty list instead of failing.
        QCOMPARE(accumulator.finish(), QList<ToolCall>{});
    }

    void doublesARepeatedPiece()
    {
        IndexedToolCallAccumulator accumulator;
        // Ids are joined too, so an id repeated in a later piece gives abc + abc = abcabc.
        accumulator.append(0, s("abc"), s("f"), s(""));
        accumulator.append(0, s("abc"), std::nullopt, s(""));
        QCOMPARE(accumulator.finish().first().id, u"abcabc"_s);
    }

    void refusesCallsThatCannotRun_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<std::optional<QString>>("arguments");

        // Arguments must be exactly one complete JSON object; other JSON values are refused even
        // though they parse.
        QTest::newRow("array") << s("f") << s("[1]");
        QTest::newRow("string") << s("f") << s(R"("x")");
        QTest::newRow("number") << s("f") << s("3");
        QTest::newRow("null") << s("f") << s("null");
        QTest::newRow("unfinished object") << s("f") << s(R"({"a":)");
        QTest::newRow("two objects") << s("f") << s("{}{}");
        QTest::newRow("no name") << std::optional<QString>() << s("{}");
        QTest::newRow("empty name") << s("") << s("{}");
    }

    void refusesCallsThatCannotRun()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(std::optional<QString>, arguments);

        IndexedToolCallAccumulator accumulator;
        accumulator.append(0, s("good"), s("fine"), s("{}"));
        accumulator.append(3, s("bad"), name, arguments);
        const auto before = accumulator.calls();
        // No call of the reply is returned, and the pieces stay as they were.
        QVERIFY(finishFails(accumulator));
        QCOMPARE(accumulator.calls(), before);
    }

    void keepsArgumentsAsSent()
    {
        // Blanks around and inside the object survive, so the arguments are not written out again
        // from a parsed form. The null id falls back to tool-call- plus the index, here 2.
        const QString spaced = QString::fromLatin1(R"(  { "b" : 1 , "a" : [ ] }  )");
        QCOMPARE(IndexedToolCallAccumulator::completedCall(2, {QString(), u"f"_s, spaced}),
                 call(u"tool-call-2"_s, u"f"_s, spaced));
    }
};

QTEST_APPLESS_MAIN(tst_IndexedToolCallAccumulator)
#include "tst_IndexedToolCallAccumulator.moc"
