/*
 * Checks the small rules that the story mechanics build on: how loosely typed JSON values are read
 * as numbers, truth values and text, and how names are compared, accepted as keys, matched and
 * renamed. Most slots come in pairs, where the one ending in _data fills a table and its partner
 * runs once for each row. The slots share no fields, so they can run in any order. One of them
 * changes the locale of the whole process and puts it back at its end.
 */
#include "MechanicsFixtures.h"
#include "StoryMechanicsRules.h"

#include <QLocale>

#include <clocale>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

// Several slots bear the name of the function they test. Inside the class the slot hides that
// function, so those calls need the tessary:: prefix to compile.
class tst_StoryMechanicsRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void errorMessages()
    {
        QCOMPARE(StoryMechanicsError::historicalBaselineUnavailable().message(),
                 u"This older story does not record enough information to reconstruct that earlier branch. Copy its "
                 "current frontier instead."_s);
        QCOMPARE(StoryMechanicsError::invalid(u"Exactly this."_s).message(), u"Exactly this."_s);
        QCOMPARE(StoryMechanicsError::invalid(QString()).message(), QString());
        // An error with empty text is still not equal to the baseline error, so equality cannot be
        // used to ask whether there is a message.
        QVERIFY(!(StoryMechanicsError::invalid(QString()) == StoryMechanicsError::historicalBaselineUnavailable()));
    }

    void tables()
    {
        const auto &axes = defaultMechanicsAxes();
        // All nine keys are listed in alphabetical order, so an added axis fails here until it is
        // put in its place.
        QCOMPARE(axes.keys(), (QStringList{u"anger"_s, u"arousal"_s, u"attraction"_s, u"energy"_s, u"guard"_s,
                                           u"mood"_s, u"resolve"_s, u"shields"_s, u"trust"_s}));
        QCOMPARE(axes.value(u"resolve"_s).defaultValue, 60.0);
        QVERIFY(!axes.value(u"resolve"_s).fairmath && axes.value(u"attraction"_s).fairmath);
        QVERIFY(axes.value(u"attraction"_s).signed_ && axes.value(u"mood"_s).signed_ && axes.value(u"trust"_s).signed_);
        QVERIFY(!axes.value(u"anger"_s).signed_);
        QCOMPARE(axes.value(u"attraction"_s).label, u"Attraction"_s);
        QCOMPARE(characterIdentityKeys().size(), 24);
        QCOMPARE(characterIdentityKeys().last(), u"tessary.characterID"_s);
    }

    // The same answer as comparing the lower-cased copies.
    void sameOnceLowerCased_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::newRow("ASCII") << u"The Mill"_s << u"the MILL"_s;
        QTest::newRow("lengths differ") << u"mill"_s << u"mills"_s;
        // Lower-casing leaves the sharp s as it is, so the two differ. Full case folding would
        // turn it into "ss" and wrongly match them.
        QTest::newRow("sharp s") << u"Stra\u00dfe"_s << u"STRASSE"_s;
        QTest::newRow("dotted capital I") << u"\u0130stanbul"_s << u"i\u0307stanbul"_s;
        // The reverse case: both have 2 units, but the first grows to 3 once lower-cased, so they
        // differ.
        QTest::newRow("dotted capital I, other length") << u"\u0130x"_s << u"ix"_s;
        // This row and the next differ only in the last sigma of b, so at most one of them can be
        // a match.
        QTest::newRow("final sigma") << u"\u03a3\u0391\u03a3"_s << u"\u03c3\u03b1\u03c2"_s;
        QTest::newRow("Greek") << u"\u03a3\u0391\u03a3"_s << u"\u03c3\u03b1\u03c3"_s;
        // One letter stored as two units. Lower-casing unit by unit would leave both halves
        // unchanged and miss the match.
        QTest::newRow("outside the BMP") << u"\U00010400"_s << u"\U00010428"_s;
        QTest::newRow("lone surrogates") << QString(QChar(0xD800)) << QString(QChar(0xDC00));
        // Both texts begin with the unit 0xD801 and are 2 units long. A high half may be joined
        // with the next unit only when that is a low half, which x is not.
        QTest::newRow("a lone surrogate and a pair") << (QString(QChar(0xD801)) + u"x"_s) << u"\U00010400"_s;
    }
    void sameOnceLowerCased()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QCOMPARE(tessary::sameOnceLowerCased(a, b), a.toLower() == b.toLower());
        // The swapped call checks that the answer does not depend on the order of the arguments.
        QCOMPARE(tessary::sameOnceLowerCased(b, a), a.toLower() == b.toLower());
    }

    // Texts are read whole in the C locale; blanks around the digits make them unreadable.
    void numberValue_data()
    {
        QTest::addColumn<JSONValue>("value");
        QTest::addColumn<OptionalNumber>("expected");
        QTest::newRow("number") << jv("12.5") << OptionalNumber(12.5);
        QTest::newRow("text") << jv("'12'") << OptionalNumber(12);
        QTest::newRow("signed text") << jv("'-3e2'") << OptionalNumber(-300);
        QTest::newRow("plus sign") << jv("'+4'") << OptionalNumber(4);
        // Text of blanks alone reads as 0, yet ' 12' in the next row is no number. Trimming may
        // therefore decide only whether the text is blank, not prepare it for reading.
        QTest::newRow("blank text is zero") << jv("'  '") << OptionalNumber(0);
        QTest::newRow("padded text") << jv("' 12'") << OptionalNumber();
        QTest::newRow("decimal comma") << jv("'2,5'") << OptionalNumber();
        QTest::newRow("trailing letters") << jv("'12abc'") << OptionalNumber();
        QTest::newRow("infinite text") << jv("'inf'") << OptionalNumber();
        // A double ends near 1.8e308, so 1e400 would become infinite. It has to come back as no
        // number, as the written 'inf' does.
        QTest::newRow("overflowing text") << jv("'1e400'") << OptionalNumber();
        QTest::newRow("arabic digits") << JSONValue(u"\u0661\u0662"_s) << OptionalNumber();
        QTest::newRow("true") << jv("true") << OptionalNumber(1);
        QTest::newRow("false") << jv("false") << OptionalNumber(0);
        // A JSON null is the number 0, while an absent value, checked at the end of
        // numbersIgnoreTheUsersLocale, is no number at all.
        QTest::newRow("null") << jv("null") << OptionalNumber(0);
        QTest::newRow("object") << jv("{}") << OptionalNumber();
        QTest::newRow("array") << jv("[1]") << OptionalNumber();
    }
    void numberValue()
    {
        QFETCH(JSONValue, value);
        QFETCH(OptionalNumber, expected);
        QCOMPARE(tessary::numberValue(value), expected);
    }

    // The user's locale never changes how a number reads.
    void numbersIgnoreTheUsersLocale()
    {
        // A default-constructed QLocale takes the current default, so it must be made before
        // setDefault to have something to restore.
        const QLocale previous;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // The name is copied into a string because the next setlocale call may overwrite the
        // buffer that the returned pointer refers to.
        const std::string previousC = std::setlocale(LC_ALL, nullptr);
        std::setlocale(LC_ALL, "de_DE.UTF-8"); // where installed; Qt's default is German regardless
        // In German the comma is the decimal sign, so a reader that followed the locale would give
        // 2.5 here.
        QCOMPARE(tessary::numberValue(jv("'2,5'")), OptionalNumber());
        QCOMPARE(tessary::numberValue(jv("'2.5'")), OptionalNumber(2.5));
        QCOMPARE(scriptText(jv("0.5")), u"0.5"_s);
        // Both settings hold for the whole process, so they are put back for the slots that run
        // later.
        std::setlocale(LC_ALL, previousC.c_str());
        QLocale::setDefault(previous);
        QCOMPARE(tessary::numberValue(std::nullopt), OptionalNumber());
    }

    void truth_data()
    {
        QTest::addColumn<JSONValue>("value");
        QTest::addColumn<bool>("truthy");
        QTest::addColumn<bool>("flag");
        QTest::newRow("text") << jv("'yes'") << true << true;
        QTest::newRow("number text") << jv("'2'") << true << true;
        // The two columns part here. Any text that is not empty is truthy, but as a flag it is
        // trimmed and compared without case with off, no, false and 0, and a blank text is false
        // too.
        QTest::newRow("OFF padded") << jv("' OFF '") << true << false;
        QTest::newRow("No") << jv("'No'") << true << false;
        QTest::newRow("false text") << jv("'false'") << true << false;
        QTest::newRow("zero text") << jv("'0'") << true << false;
        QTest::newRow("blank text") << jv("'  '") << true << false;
        QTest::newRow("empty text") << jv("''") << false << false;
        QTest::newRow("one") << jv("1") << true << true;
        QTest::newRow("zero") << jv("0") << false << false;
        QTest::newRow("true") << jv("true") << true << true;
        QTest::newRow("false") << jv("false") << false << false;
        QTest::newRow("null") << jv("null") << false << false;
        // Objects and arrays count as true even when empty, unlike empty text.
        QTest::newRow("empty object") << jv("{}") << true << true;
        QTest::newRow("empty array") << jv("[]") << true << true;
    }
    void truth()
    {
        QFETCH(JSONValue, value);
        QFETCH(bool, truthy);
        QFETCH(bool, flag);
        QCOMPARE(isTruthy(value), truthy);
        // Normalising a flag yields a JSON boolean, so 'yes' is stored as true and its wording is
        // lost.
        QCOMPARE(normalizedVariableValue(value, StoryAuthorVariable::Kind::flag), JSONValue(flag));
        QVERIFY(!isTruthy(std::nullopt));
    }

    void statValues_data()
    {
        QTest::addColumn<JSONValue>("value");
        QTest::addColumn<double>("expected");
        QTest::newRow("number") << jv("7") << 7.0;
        QTest::newRow("text") << jv("'7.5'") << 7.5;
        // A stat always ends up as a number: where no number can be read, 0 is stored, as for the
        // object below.
        QTest::newRow("unreadable text") << jv("'seven'") << 0.0;
        QTest::newRow("true") << jv("true") << 1.0;
        QTest::newRow("object") << jv("{'a':1}") << 0.0;
    }
    void statValues()
    {
        QFETCH(JSONValue, value);
        QFETCH(double, expected);
        QCOMPARE(normalizedVariableValue(value, StoryAuthorVariable::Kind::stat), JSONValue(expected));
    }

    // Lengths are user-perceived characters: an emoji or a letter with its accents is one.
    void safeKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << u"Mara"_s << 120 << true;
        QTest::newRow("blank") << u"  \n"_s << 120 << false;
        QTest::newRow("reserved") << u"__proto__"_s << 120 << false;
        // The key is trimmed and lower-cased before it is compared with the reserved names, so
        // neither padding nor capitals get one through.
        QTest::newRow("reserved in capitals, padded") << u"  ToString "_s << 120 << false;
        QTest::newRow("hasOwnProperty") << u"hasOwnProperty"_s << 120 << false;
        // Reserved names are refused only as the whole key, not as part of a longer one.
        QTest::newRow("reserved inside a name") << u"the constructor"_s << 120 << true;
        QTest::newRow("control character") << u"Ma\u0007ra"_s << 120 << false;
        QTest::newRow("delete character") << u"Ma\u007Fra"_s << 120 << false;
        // The limit is inclusive and applies after trimming: 7 units become "abc", and 3 is within
        // 3.
        QTest::newRow("padding not counted") << u"  abc  "_s << 3 << true;
        QTest::newRow("one too many") << u"abcd"_s << 3 << false;
        // A flag, a joined family and a hand with a skin tone make 3 characters out of 13 UTF-16
        // units, so counting units would refuse this key.
        QTest::newRow("emoji count one each")
            << u"\U0001F1E9\U0001F1EA\U0001F469\u200D\U0001F467\U0001F44D\U0001F3FD"_s << 3 << true;
        QTest::newRow("four emoji") << u"\U0001F1E9\U0001F1EA\U0001F469\u200D\U0001F467\U0001F44D\U0001F3FDx"_s << 3
                                    << false;
        QTest::newRow("combining marks") << u"e\u0301e\u0301\u0323e\u0301"_s << 3 << true;
    }
    void safeKeys()
    {
        QFETCH(QString, key);
        QFETCH(int, limit);
        QFETCH(bool, safe);
        QCOMPARE(isSafeKey(key, limit), safe);
    }

    void scriptTexts_data()
    {
        QTest::addColumn<JSONValue>("value");
        QTest::addColumn<QString>("text");
        // A null inside an array leaves an empty place between its commas, which keeps the later
        // items in position.
        QTest::newRow("array") << jv("[1,'a',null,true]") << u"1,a,,true"_s;
        // An inner array is joined without brackets, so its items cannot be told from those of the
        // outer one.
        QTest::newRow("nested array") << jv("[[1,2],{}]") << u"1,2,[object Object]"_s;
        QTest::newRow("object") << jv("{}") << u"[object Object]"_s;
        QTest::newRow("fraction") << jv("0.5") << u"0.5"_s;
        // A whole number held as a double is written without a decimal part, and negative zero
        // loses its sign in the next row.
        QTest::newRow("whole double") << JSONValue(60.0) << u"60"_s;
        QTest::newRow("negative zero") << JSONValue(-0.0) << u"0"_s;
        QTest::newRow("false") << jv("false") << u"false"_s;
        QTest::newRow("null") << jv("null") << QString();
        QTest::newRow("text") << jv("' as is '") << u" as is "_s;
    }
    void scriptTexts()
    {
        QFETCH(JSONValue, value);
        QFETCH(QString, text);
        QCOMPARE(scriptText(value), text);
        QCOMPARE(scriptText(std::nullopt), QString());
    }

    void matchCharacterKey_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        // The map runs through its keys by code unit, where "MARA" comes before "Mara". With no
        // exact match for "mara", the first key that matches without case wins.
        QTest::newRow("capitals sort first") << QStringList{u"Mara"_s, u"MARA"_s} << u"  mara "_s << u"MARA"_s;
        // The trimmed name is tried exactly first, so "mara" is found although "Mara" sorts before
        // it.
        QTest::newRow("exact after trimming first") << QStringList{u"mara"_s, u"Mara"_s} << u" mara"_s << u"mara"_s;
        // When nothing matches, the result is the trimmed name itself, so a caller cannot tell
        // from the result alone whether the key exists.
        QTest::newRow("no match: trimmed name") << QStringList{u"Tom"_s} << u" Mara\n"_s << u"Mara"_s;
        // Stored keys are trimmed for the comparison too, but the result keeps the stored
        // spelling, blanks included, because only that finds the entry in the map.
        QTest::newRow("stored key padded") << QStringList{u" Mara "_s} << u"mara"_s << u" Mara "_s;
    }
    void matchCharacterKey()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, name);
        QFETCH(QString, key);
        QMap<QString, double> map;
        for (const QString &k : keys)
            map.insert(k, 1);
        QCOMPARE(tessary::matchCharacterKey(name, map), key);
    }

    void renameCharacterKey()
    {
        QMap<QString, double> map{{u"Mara"_s, 1}, {u"Tom"_s, 2}};
        // Its own stored spelling, given in another case: nothing changes.
        tessary::renameCharacterKey(map, u"MARA"_s, u"Mara"_s);
        QCOMPARE(map, (QMap<QString, double>{{u"Mara"_s, 1}, {u"Tom"_s, 2}}));
        // Another key spells the new name in another case: refused, nothing changes.
        try {
            tessary::renameCharacterKey(map, u"mara"_s, u" TOM "_s);
            // Reached only if the call did not throw. QFAIL records the failure and leaves the
            // slot.
            QFAIL("no conflict");
        } catch (const StoryMechanicsError &error) {
            QCOMPARE(error.message(), u"An edit rename conflicts with the live cast."_s);
        }
        // The conflict has to be found before anything is removed or inserted, so that a refused
        // rename leaves the map whole.
        QCOMPARE(map, (QMap<QString, double>{{u"Mara"_s, 1}, {u"Tom"_s, 2}}));
        // The old name is matched loosely, so " mara " finds "Mara", and the value 1 moves to the
        // new key.
        tessary::renameCharacterKey(map, u" mara "_s, u"Mara Voss"_s);
        QCOMPARE(map, (QMap<QString, double>{{u"Mara Voss"_s, 1}, {u"Tom"_s, 2}}));
        // Renaming a name that is not there is ignored: it neither throws nor adds an entry.
        tessary::renameCharacterKey(map, u"nobody"_s, u"Someone"_s);
        QCOMPARE(map.size(), 2);
        // A new spelling of the same name is a rename, not a conflict.
        QMap<QString, JSONValue::Object> characters{{u"Tom"_s, jobject("{'name':'Tom'}")}};
        // "TOM" matches "Tom" without case, but that is the very entry being renamed, so it must
        // be left out of the conflict check.
        tessary::renameCharacterKey(characters, u"tom"_s, u"TOM"_s);
        QCOMPARE(characters.keys(), QStringList{u"TOM"_s});
    }

    void smallOperations()
    {
        QCOMPARE(uniqueNames({u"a"_s, u"b"_s, u"a"_s}), (QStringList{u"a"_s, u"b"_s}));
        QCOMPARE(trimmedNonEmpty(u" \n "_s), std::optional<QString>());
        QCOMPARE(trimmedNonEmpty(u" a\n"_s), std::optional<QString>(u"a"_s));
        QVERIFY(allNumbersFinite(jv("{'a':[1,'x',null,{'b':2}]}")));
        // Built by hand, since JSON text has no way to write an infinite number.
        QVERIFY(!allNumbersFinite(JSONValue(JSONValue::Array{JSONValue(1), JSONValue(qInf())})));
        QVERIFY(!allNumbersFinite(JSONValue(JSONValue::Object{{u"a"_s, JSONValue(qQNaN())}})));

        const JSONValue::Object current = jobject("{'hair':'red','look':'tall'}");
        QVERIFY(!identityFieldChanged(u"hair"_s, jobject("{'hair':'red'}"), current, {}));
        QVERIFY(identityFieldChanged(u"hair"_s, jobject("{'hair':'black'}"), current, {}));
        QVERIFY(identityFieldChanged(u"age"_s, jobject("{'age':30}"), current, {}));
        // A field can also change by being cleared: it is not among the new values, but it is
        // named as cleared and the current object has it.
        QVERIFY(identityFieldChanged(u"look"_s, {}, current, {u"look"_s}));
        // Clearing a field that the current object lacks changes nothing.
        QVERIFY(!identityFieldChanged(u"age"_s, {}, current, {u"age"_s}));

        StoryDocument story = setupStory();
        story.authorCast = {castMember("{'name':'Mara','age':30,'hair':'red'}")};
        QVERIFY(!castFieldDiffers(u"hair"_s, story, 0, jobject("{'hair':'red'}")));
        QVERIFY(castFieldDiffers(u"hair"_s, story, 0, jobject("{'hair':'grey'}")));
        QVERIFY(!castFieldDiffers(u"age"_s, story, 0, jobject("{'age':30}")));
        // A value for a field the cast member does not have counts as a difference, but a field
        // left out of the given values, as in the next check, does not.
        QVERIFY(castFieldDiffers(u"look"_s, story, 0, jobject("{'look':'tall'}")));
        QVERIFY(!castFieldDiffers(u"look"_s, story, 0, {}));
    }
};

QTEST_GUILESS_MAIN(tst_StoryMechanicsRules)
#include "tst_StoryMechanicsRules.moc"
