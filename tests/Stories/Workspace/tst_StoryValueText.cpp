// The value rules the cast and the ledger share: display texts, character identifiers, the
// accessible name and the order of identity fields.
#include "StoryCharacterPresentation.h"
#include "StoryValueText.h"
#include "WorkspaceFixtures.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

// Each data-driven slot here reads its rows from the slot of the same name ending in _data, so a
// new case is normally one more row. The expected texts and identifiers are written out literally
// rather than computed, so a change to a rule shows up as a failing row.
class tst_StoryValueText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void displayText_data()
    {
        // QTestData checks the type of each streamed value against its column, so cells must be
        // exactly std::optional. That is why some and none exist: a bare QString or std::nullopt
        // would not match.
        QTest::addColumn<std::optional<JSONValue>>("input");
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<std::optional<QString>>("trimmed");
        const auto some = [](const QString &text) { return std::optional<QString>(text); };
        const std::optional<QString> none;
        QTest::newRow("true") << std::optional(JSONValue(true)) << some(u"Yes"_s) << some(u"Yes"_s);
        QTest::newRow("false") << std::optional(JSONValue(false)) << some(u"No"_s) << some(u"No"_s);
        QTest::newRow("3.0") << std::optional(JSONValue(3.0)) << some(u"3"_s) << some(u"3"_s);
        // The sign of negative zero survives, while the row above shows that a whole double loses
        // its fraction.
        QTest::newRow("-0.0") << std::optional(JSONValue(-0.0)) << some(u"-0"_s) << some(u"-0"_s);
        QTest::newRow("2.5") << std::optional(JSONValue(2.5)) << some(u"2.5"_s) << some(u"2.5"_s);
        QTest::newRow("-7.25") << std::optional(JSONValue(-7.25)) << some(u"-7.25"_s) << some(u"-7.25"_s);
        QTest::newRow("0.1") << std::optional(JSONValue(0.1)) << some(u"0.1"_s) << some(u"0.1"_s);
        QTest::newRow("1e21 in all digits")
            << std::optional(JSONValue(1e21)) << some(u"1000000000000000000000"_s) << some(u"1000000000000000000000"_s);
        // This value lies far above 2^53, so a detour through double would round it to
        // 9223372036854775808. The row therefore fails if integers are formatted as doubles.
        QTest::newRow("64-bit integer exactly") << std::optional(JSONValue(std::int64_t(9223372036854775806)))
                                                << some(u"9223372036854775806"_s) << some(u"9223372036854775806"_s);
        QTest::newRow("string keeps blanks")
            << std::optional(JSONValue(u"  x \n"_s)) << some(u"  x \n"_s) << some(u"x"_s);
        // A string of blanks is still a text for storyDisplayText, but trimming leaves nothing and
        // the result is then nullopt, not an empty string.
        QTest::newRow("blank string") << std::optional(JSONValue(u" \n"_s)) << some(u" \n"_s) << none;
        QTest::newRow("object") << std::optional(value("{'a':1}")) << none << none;
        QTest::newRow("array") << std::optional(value("[1]")) << none << none;
        QTest::newRow("null") << std::optional(JSONValue()) << none << none;
        // An absent value and a JSON null are different inputs with the same outcome: no text.
        QTest::newRow("missing") << std::optional<JSONValue>() << none << none;
        QTest::newRow("infinity") << std::optional(JSONValue(std::numeric_limits<double>::infinity())) << none << none;
        QTest::newRow("NaN") << std::optional(JSONValue(std::numeric_limits<double>::quiet_NaN())) << none << none;
    }

    void displayText()
    {
        QFETCH(std::optional<JSONValue>, input);
        QFETCH(std::optional<QString>, text);
        QFETCH(std::optional<QString>, trimmed);
        QCOMPARE(storyDisplayText(input), text);
        QCOMPARE(trimmedStoryDisplayText(input), trimmed);
    }

    void explicitCharacterID_data()
    {
        QTest::addColumn<JSONValue::Object>("record");
        QTest::addColumn<std::optional<QString>>("id");
        const QString long161(161, u'a');
        const QString long160(160, u'a');
        QTest::newRow("trimmed c-7") << object("{'tessary.characterID':'  c-7 ','characterId':'x'}")
                                     << std::optional(u"c-7"_s);
        // A blank value counts as absent and the search moves on. The number 42 also becomes an
        // identifier through its text form.
        QTest::newRow("blank falls back to id 42")
            << object("{'tessary.characterID':'  ','id':42}") << std::optional(u"42"_s);
        // characterId is asked before id, and a boolean yields the same word as its display text.
        QTest::newRow("characterId true") << object("{'characterId':true,'id':'x'}") << std::optional(u"Yes"_s);
        QTest::newRow("object passes to the next key")
            << object("{'tessary.characterID':{},'id':'x'}") << std::optional(u"x"_s);
        QTest::newRow("160 characters") << JSONValue::Object{{u"tessary.characterID"_s, JSONValue(long160)}}
                                        << std::optional(long160);
        // Unlike a blank or an object, a text that is too long ends the search with no result, so
        // the usable id behind it is not taken. Together with the row above this fixes the limit
        // at 160 inclusive.
        QTest::newRow("161 characters stop the search")
            << JSONValue::Object{{u"tessary.characterID"_s, JSONValue(long161)}, {u"id"_s, JSONValue(u"good"_s)}}
            << std::optional<QString>();
        // Each flag is two code points and four UTF-16 units, so this text has a QString size of
        // 640 and still passes. The limit must count visible characters, not QString::size().
        QTest::newRow("160 flags of two scalars each")
            << JSONValue::Object{{u"id"_s, JSONValue(QString(u"🇫🇷"_s).repeated(160))}}
            << std::optional(QString(u"🇫🇷"_s).repeated(160));
        QTest::newRow("a tab") << object("{'id':'a\\tb'}") << std::optional<QString>();
        // U+200B is invisible and sits between two letters, so trimming cannot remove it. The
        // whole identifier is refused instead of being cleaned up.
        QTest::newRow("a format character")
            << JSONValue::Object{{u"id"_s, JSONValue(u"a\u200Bb"_s)}} << std::optional<QString>();
        QTest::newRow("nothing") << object("{'name':'Mara'}") << std::optional<QString>();
    }

    void explicitCharacterID()
    {
        QFETCH(JSONValue::Object, record);
        QFETCH(std::optional<QString>, id);
        // The qualification is required: inside the class the slot of the same name hides the free
        // function.
        QCOMPARE(tessary::explicitCharacterID(record), id);
    }

    void storyCharacterID_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<JSONValue::Object>("record");
        QTest::addColumn<qsizetype>("position");
        QTest::addColumn<QString>("id");
        QTest::newRow("Mara at 0") << u"Mara"_s << JSONValue::Object() << qsizetype(0)
                                   << u"character-4bf7dc3892c5e753f143"_s;
        QTest::newRow("Mara at 1") << u"Mara"_s << JSONValue::Object() << qsizetype(1)
                                   << u"character-b85d827239740b8123f5"_s;
        // Letter case does not influence the generated identifier, so this row expects the same
        // value as Mara at 0, whereas position 1 above gives a different one.
        QTest::newRow("MARA as Mara") << u"MARA"_s << JSONValue::Object() << qsizetype(0)
                                      << u"character-4bf7dc3892c5e753f143"_s;
        QTest::newRow("explicit wins") << u"Mara"_s << object("{'id':'m-1'}") << qsizetype(0) << u"m-1"_s;
    }

    void storyCharacterID()
    {
        QFETCH(QString, name);
        QFETCH(JSONValue::Object, record);
        QFETCH(qsizetype, position);
        QFETCH(QString, id);
        // The story id is fixed to abc for all rows, so the generated values hold only for that
        // story. Changing how they are derived would give characters without an explicit id a new
        // identity.
        QCOMPARE(tessary::storyCharacterID(name, record, u"abc"_s, position), id);
    }

    void accessibilityName()
    {
        StoryCharacterPresentation mara;
        mara.name = u"Mara"_s;
        QCOMPARE(mara.accessibilityName(), u"Mara"_s);
        mara.caption = u"Copy 2"_s;
        // The separator appears only once a caption is set; without one the name stands alone.
        QCOMPARE(mara.accessibilityName(), u"Mara, Copy 2"_s);
    }

    void profileFieldOrder()
    {
        // Ten fields go in and five come out: ref, libraryLabel, uploadRef, portraitRef and
        // refHash are dropped. Of the rest, role, look and age lead in that fixed order although
        // the input has age first and look last, and then name and scent follow.
        QCOMPARE(StoryCharacterPresentation::orderedProfileFields({u"name"_s, u"age"_s, u"ref"_s, u"scent"_s, u"role"_s,
                                                                   u"libraryLabel"_s, u"look"_s, u"uploadRef"_s,
                                                                   u"portraitRef"_s, u"refHash"_s}),
                 QStringList({u"role"_s, u"look"_s, u"age"_s, u"name"_s, u"scent"_s}));
        // The shipped policy lists the preferred fields first and none of the portrait keys.
        const QStringList shipped = StoryCharacterPresentation::profileFieldOrder();
        QVERIFY(shipped.size() >= 3);
        QCOMPARE(shipped.mid(0, 3), QStringList({u"role"_s, u"look"_s, u"age"_s}));
        QVERIFY(!shipped.contains(u"ref"_s) && !shipped.contains(u"libraryLabel"_s));
    }

    void equalityAndIdentity()
    {
        const StoryAxisPresentation trust{u"trust"_s, u"Trust"_s, 5, -100, 100, true};
        StoryAxisPresentation other = trust;
        other.value.reset();
        QVERIFY(trust != other);
        // Clearing the value makes the axes unequal but leaves id() alone, so an axis can be
        // recognised as the same one after its value changes.
        QCOMPARE(trust.id(), other.id());
        StoryCharacterPortrait a{QByteArray("png"), std::nullopt};
        StoryCharacterPortrait b{std::nullopt, std::nullopt};
        QVERIFY(a != b);
    }
};

// The guiless main creates only a QCoreApplication, so nothing exercised here may need a GUI
// application. The moc include below is needed because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(tst_StoryValueText)
#include "tst_StoryValueText.moc"
