// The read-only test and the Special's display label, each over a table of stored shapes.
#include "StoryCoordinator.h"
#include "StoryDocument.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

// Feeds stored JSON shapes to two static StoryCoordinator functions and compares their answers,
// without building a coordinator. Qt Test calls each _data slot first to fill a table, then runs
// the slot of the same name once per row, where QFETCH reads the columns by name and type. The
// optional types are declared to the meta-type system because they serve as column types.
Q_DECLARE_METATYPE(std::optional<JSONValue>)
Q_DECLARE_METATYPE(std::optional<QString>)

class tst_StoryCoordinatorRoutines : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readOnlyStory_data()
    {
        QTest::addColumn<JSONValue::Object>("extensions");
        QTest::addColumn<bool>("readOnly");
        // Varies only the innermost value: policy(JSONValue(1)) gives {"transferPolicy":
        // {"readOnly": 1}}.
        const auto policy = [](JSONValue readOnly) {
            return JSONValue::Object{{u"transferPolicy"_s, JSONValue::Object{{u"readOnly"_s, readOnly}}}};
        };
        QTest::newRow("no extensions") << JSONValue::Object{} << false;
        QTest::newRow("readOnly true") << policy(true) << true;
        QTest::newRow("readOnly false") << policy(false) << false;
        // Only a JSON boolean true counts. The string "true" and the number 1 are not coerced.
        QTest::newRow("readOnly string") << policy(JSONValue(u"true"_s)) << false;
        QTest::newRow("readOnly number") << policy(JSONValue(1)) << false;
        QTest::newRow("readOnly null") << policy(JSONValue()) << false;
        QTest::newRow("policy without readOnly")
            << JSONValue::Object{{u"transferPolicy"_s, JSONValue::Object{{u"version"_s, 2}}}} << false;
        QTest::newRow("policy an array") << JSONValue::Object{{u"transferPolicy"_s, JSONValue::Array{JSONValue(true)}}}
                                         << false;
        QTest::newRow("policy null") << JSONValue::Object{{u"transferPolicy"_s, JSONValue()}} << false;
        // There is no transferPolicy here, so this row reaches true by a second route:
        // standalone.generation being false.
        QTest::newRow("recorded playthrough")
            << JSONValue::Object{{u"standalone"_s, JSONValue::Object{{u"generation"_s, false}}}} << true;
    }

    void readOnlyStory()
    {
        QFETCH(JSONValue::Object, extensions);
        QFETCH(bool, readOnly);
        StoryDocument story;
        story.extensions = extensions;
        QCOMPARE(StoryCoordinator::isReadOnlyStory(story), readOnly);
    }

    void specialLabel_data()
    {
        QTest::addColumn<std::optional<JSONValue>>("special");
        QTest::addColumn<std::optional<QString>>("label");
        const auto special = [](JSONValue label, JSONValue desc) {
            return std::optional<JSONValue>(JSONValue::Object{{u"label"_s, label}, {u"desc"_s, desc}});
        };
        QTest::newRow("absent") << std::optional<JSONValue>() << std::optional<QString>();
        QTest::newRow("not an object") << std::optional<JSONValue>(JSONValue(u"Blink"_s)) << std::optional<QString>();
        // The label is trimmed before it is tested, so a label of spaces and a newline counts as
        // none, even with a usable desc.
        QTest::newRow("blank label") << special(u"  \n"_s, u"Jump"_s) << std::optional<QString>();
        QTest::newRow("label a number") << special(3, u"Jump"_s) << std::optional<QString>();
        QTest::newRow("blank desc") << special(u" Blink "_s, u" \t"_s) << std::optional<QString>(u"Blink"_s);
        QTest::newRow("desc a number") << special(u"Blink"_s, 4) << std::optional<QString>(u"Blink"_s);
        // Both parts lose their outer whitespace and are then joined by a spaced dash; inner
        // spaces and the full stop stay.
        QTest::newRow("both") << special(u"\nBlink "_s, u" Step through a wall.\n"_s)
                              << std::optional<QString>(u"Blink \u2014 Step through a wall."_s);
    }

    void specialLabel()
    {
        QFETCH(std::optional<JSONValue>, special);
        QFETCH(std::optional<QString>, label);
        // Comparing optionals keeps "no label" apart from an empty string, which would fail here.
        QCOMPARE(StoryCoordinator::specialDisplayLabel(special), label);
    }
};

QTEST_GUILESS_MAIN(tst_StoryCoordinatorRoutines)
#include "tst_StoryCoordinatorRoutines.moc"
