// The character editor's draft reduced to edits (numbers, ranges, clearing, Guard topics,
// profile texts) and the Special editor's draft made, compared and validated.

#include "StoryCharacterEditDraft.h"
#include "StorySpecialEditDraft.h"
#include "StoryTransferError.h"
#include "StoryMechanicsError.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// The second member is the label: the key with its first letter upper-cased, so "mood" is shown as
// "Mood", the form the expected error messages use. key.at(0) needs a key that is not empty.
StoryAxisPresentation row(const QString &key, std::optional<double> value, double minimum, double maximum,
                          bool allowsClear)
{
    return StoryAxisPresentation{key, key.at(0).toUpper() + key.mid(1), value, minimum, maximum, allowsClear};
}

// Each axis serves a case: mood holds 5 and may be cleared, energy may not, heat has fractional
// bounds, attraction has no recorded value, and Work is the one stored Guard topic. The expected
// texts and the topic counts below depend on these values.
StoryCharacterPresentation mara()
{
    StoryCharacterPresentation character;
    character.id = u"character-1"_s;
    character.sourceName = u"Mara"_s;
    character.name = u"Mara"_s;
    character.profile = {{u"role"_s, u"Keeper"_s}, {u"look"_s, u"tall"_s}};
    character.personal = {row(u"mood"_s, 5, 0, 100, true), row(u"energy"_s, 50, 0, 100, false),
                          row(u"heat"_s, 1.5, -0.5, 2.5, true)};
    character.towardPlayer = {row(u"trust"_s, 10, -100, 100, false)};
    character.fromPlayer = {row(u"attraction"_s, std::nullopt, 0, 100, true)};
    character.guardScopes = {row(u"Work"_s, 30, 0, 100, true)};
    return character;
}

// Returns a reference into the draft, so the caller edits the draft itself. Names other than the
// three tested here reach the Guard topics; that is how rows with the scope "topicGuard" get
// there.
QMap<QString, QString> &mapOf(StoryCharacterEditDraft &draft, const QString &scope)
{
    if (scope == u"personal"_s)
        return draft.personal;
    if (scope == u"towardPlayer"_s)
        return draft.towardPlayer;
    if (scope == u"fromPlayer"_s)
        return draft.fromPlayer;
    return draft.guardScopes;
}

// "scope:key=value" joined by ";", an absent value as "-", or "!" and the error's message.
QString outcome(const StoryCharacterEditDraft &draft)
{
    // A thrown edit error becomes text, so one expected column covers both results. Edits gathered
    // before the throw are dropped, and other exception types pass through.
    try {
        QStringList edits;
        for (const StoryCharacterValueEdit &edit : draft.valueEdits())
            edits.append(StoryCharacterValueEdit::rawValue(edit.scope) + u':' + edit.field + u'='
                         + (edit.value ? QString::number(*edit.value) : u"-"_s));
        // An empty list joins to an empty string, so an empty expectation means neither an edit
        // nor an error.
        return edits.join(u';');
    } catch (const StoryCharacterEditError &error) {
        return u"!"_s + error.message();
    }
}

// The id passed in comes back as "id" in the definition. The sorted form fixes the key order, so
// the encoded text can be compared literally; "none" stands for a draft that yields no definition.
QString specialOutcome(const StorySpecialEditDraft &draft)
{
    try {
        const std::optional<JSONValue> definition = draft.validated(u"gust"_s);
        return definition ? QString::fromUtf8(json::encode(*definition, json::compactSortedForm)) : u"none"_s;
    } catch (const TessaryError &error) {
        return u"!"_s + error.message();
    }
}

} // namespace

// The data rows hold what a user would type; the test slots write it into a fresh draft and
// compare the resulting edits, texts or error message with the expected ones. Qt Test calls a
// slot's "_data" partner first and then runs the slot once for each row, so no draft carries over
// from one row to the next. QFETCH finds columns by name, so its variable must match the addColumn
// name and type.
class TestStoryEditDrafts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void valueEdits_data()
    {
        QTest::addColumn<QStringList>("typed"); // "scope|key|text", or "scope|key" to remove the key
        QTest::addColumn<QString>("expected");

        const QString finite = u"!Enter a finite number for Mood."_s;
        const QString topic = u"!Use a distinct Guard topic of 1 to 60 characters."_s;
        QTest::newRow("untouched") << QStringList() << QString();
        // Numbers are compared, not texts: "5.0" equals the recorded 5 and gives no edit.
        QTest::newRow("5.0 against 5") << QStringList{u"personal|mood|5.0"_s} << QString();
        QTest::newRow("7") << QStringList{u"personal|mood|7"_s} << u"personal:mood=7"_s;
        QTest::newRow("surrounding spaces") << QStringList{u"personal|mood| 7\n"_s} << u"personal:mood=7"_s;
        // The prefix makes this 16, not 10, and 16 lies inside 0 to 100.
        QTest::newRow("hexadecimal") << QStringList{u"personal|mood|0x10"_s} << u"personal:mood=16"_s;
        QTest::newRow("emptied, clearing allowed") << QStringList{u"personal|mood|"_s} << u"personal:mood=-"_s;
        // Two blanks count as empty. Energy does not allow clearing, so the result is an error
        // instead of the "-" edit that mood gives.
        QTest::newRow("emptied, no clearing")
            << QStringList{u"personal|energy|  "_s} << u"!Energy cannot be cleared in this direction."_s;
        QTest::newRow("abc") << QStringList{u"personal|mood|abc"_s} << finite;
        // Infinity and NaN can be valid texts for a double, so refusing them takes a check for
        // finiteness and not only for syntax. 1e400 is past the largest double, about 1.8e308.
        QTest::newRow("inf") << QStringList{u"personal|mood|inf"_s} << finite;
        QTest::newRow("nan") << QStringList{u"personal|mood|nan"_s} << finite;
        QTest::newRow("1e400") << QStringList{u"personal|mood|1e400"_s} << finite;
        QTest::newRow("inner space") << QStringList{u"personal|mood|1 0"_s} << finite;
        QTest::newRow("unit") << QStringList{u"personal|mood|7%"_s} << finite;
        QTest::newRow("two signs") << QStringList{u"personal|mood|+-7"_s} << finite;
        QTest::newRow("101 of 0 to 100") << QStringList{u"personal|mood|101"_s}
                                         << u"!Mood must be between 0 and 100."_s;
        QTest::newRow("3 of -0.5 to 2.5")
            << QStringList{u"personal|heat|3"_s} << u"!Heat must be between -0.5 and 2.5."_s;
        // Bounds are inclusive: 2.5 passes where 3 fails, and -0.5 passes in the ordering row
        // below.
        QTest::newRow("the upper bound") << QStringList{u"personal|heat|2.5"_s} << u"personal:heat=2.5"_s;
        // Attraction has no recorded value, so a blank text matches it and there is nothing to
        // clear.
        QTest::newRow("nothing recorded stays cleared") << QStringList{u"fromPlayer|attraction|"_s} << QString();
        // Courage is not one of the character's personal axes, so its text is not even parsed:
        // "abc" raises no error.
        QTest::newRow("a key not shown") << QStringList{u"personal|courage|abc"_s} << QString();
        // A missing key means untouched, while a blank text means clear. Confusing the two would
        // erase values the user never edited.
        QTest::newRow("a removed key") << QStringList{u"personal|mood"_s} << QString();
        // A topic that is not stored has nothing to clear, so a blank text adds no edit.
        QTest::newRow("new topic empty") << QStringList{u"topicGuard|Sea|"_s} << QString();
        QTest::newRow("new topic 40") << QStringList{u"topicGuard|Sea|40"_s} << u"topicGuard:Sea=40"_s;
        // A new topic has no presentation to take bounds from; it gets 0 to 100, and its own name
        // serves as the label in the message.
        QTest::newRow("new topic 140") << QStringList{u"topicGuard|Sea|140"_s} << u"!Sea must be between 0 and 100."_s;
        // Topics must differ by more than letter case.
        QTest::newRow("Trust and trust") << QStringList{u"topicGuard|Trust|1"_s, u"topicGuard|trust|2"_s} << topic;
        QTest::newRow("leading space") << QStringList{u"topicGuard| trust|1"_s} << topic;
        QTest::newRow("61 characters") << QStringList{u"topicGuard|"_s + QString(61, u'x') + u"|1"_s} << topic;
        QTest::newRow("60 characters") << QStringList{u"topicGuard|"_s + QString(60, u'x') + u"|1"_s}
                                       << u"topicGuard:"_s + QString(60, u'x') + u"=1"_s;
        // The reserved name is matched without regard to case.
        QTest::newRow("prototype") << QStringList{u"topicGuard|ProtoType|1"_s} << topic;
        QTest::newRow("a tab inside") << QStringList{u"topicGuard|a\tb|1"_s} << topic;
        // Typed out of order on purpose: the edits follow the fixed scope order, and within
        // personal, heat comes before mood. The blank text for the stored topic Work becomes a
        // clear.
        QTest::newRow("scopes in order, keys ascending")
            << QStringList{u"topicGuard|Work|"_s, u"fromPlayer|attraction|3"_s, u"personal|mood|8"_s,
                           u"personal|heat|-0.5"_s, u"towardPlayer|trust|-20"_s}
            << u"personal:heat=-0.5;personal:mood=8;towardPlayer:trust=-20;fromPlayer:attraction=3;topicGuard:Work=-"_s;
        // Only the first error is reported: the bad number in personal hides the bad topic.
        QTest::newRow("errors in scope order")
            << QStringList{u"personal|mood|abc"_s, u"topicGuard|prototype|1"_s} << finite;
    }

    void valueEdits()
    {
        QFETCH(QStringList, typed);
        QFETCH(QString, expected);
        StoryCharacterEditDraft draft(mara());
        for (const QString &entry : typed) {
            // split keeps empty parts, so "personal|mood|" gives three parts and sets a blank
            // text, while "personal|mood" gives two and removes the key.
            const QStringList parts = entry.split(u'|');
            if (parts.size() == 2)
                mapOf(draft, parts[0]).remove(parts[1]);
            else
                mapOf(draft, parts[0]).insert(parts[1], parts[2]);
        }
        // Working out the edits must leave the draft as it was, also when it ends in an error.
        const StoryCharacterEditDraft before = draft;
        QCOMPARE(outcome(draft), expected);
        QVERIFY(draft == before);
    }

    void guardTopicCount_data()
    {
        QTest::addColumn<int>("added");
        QTest::addColumn<QString>("expected");
        // The fixture's own topic counts too: 15 added and Work make 16, the most allowed; 16
        // added make 17.
        QTest::newRow("16 topics") << 15 << QString();
        QTest::newRow("17 topics") << 16 << u"!A character can have at most 16 Guard topics."_s;
    }

    // The count is checked before any topic, even one that would fail.
    void guardTopicCount()
    {
        QFETCH(int, added);
        QFETCH(QString, expected);
        StoryCharacterEditDraft draft(mara());
        // The zero-padded number keeps the names distinct. Their texts are blank, so they give no
        // edits, yet they still count towards the limit.
        for (int i = 0; i < added; ++i)
            draft.guardScopes.insert(u"topic %1"_s.arg(i, 2, 10, QChar(u'0')), QString());
        // Raises 17 topics to 18 with a reserved name. The count message is still expected, which
        // proves the order of the checks.
        if (!expected.isEmpty())
            draft.guardScopes.insert(u"prototype"_s, u"1"_s);
        QCOMPARE(outcome(draft), expected);
    }

    // Stored topics are checked too, so an untouched draft can fail.
    void storedTopicsFailUntouched_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("expected");
        QStringList seventeen;
        for (int i = 0; i < 17; ++i)
            seventeen.append(u"topic %1"_s.arg(i));
        QTest::newRow("17 stored") << seventeen << u"!A character can have at most 16 Guard topics."_s;
        // These differ only in case, so the second is not distinct from the first.
        QTest::newRow("a stored topic failing the test")
            << QStringList{u"Work"_s, u"work"_s} << u"!Use a distinct Guard topic of 1 to 60 characters."_s;
    }

    void storedTopicsFailUntouched()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, expected);
        StoryCharacterPresentation character = mara();
        // Drops Work, so the stored list alone decides the count and the clashes.
        character.guardScopes.clear();
        for (const QString &topic : stored)
            character.guardScopes.append(row(topic, 10, 0, 100, true));
        const StoryCharacterEditDraft draft(character);
        // The profile edits do not depend on the topic checks: they come back empty here, while
        // the value edits of the same draft fail.
        QVERIFY(draft.profileEdits().isEmpty());
        QCOMPARE(outcome(draft), expected);
    }

    void guardTopicTest_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << u"Work"_s << true;
        QTest::newRow("empty") << QString() << false;
        // A pattern that ends in "$" can match before a final line break, so this row holds the
        // test to the very end of the text.
        QTest::newRow("trailing line break") << u"Work\n"_s << false;
        QTest::newRow("__proto__") << u"__PROTO__"_s << false;
        QTest::newRow("constructor") << u"Constructor"_s << false;
        // U+200E is an invisible direction mark, so two topics could look alike and still differ.
        QTest::newRow("format character") << u"a\u200Eb"_s << false;
        // The 240 letters become 60 flags of two code points, or four UTF-16 units, each. They
        // pass, so the limit of 60 counts visible characters and not QString::size(), which is 240
        // here.
        QTest::newRow("60 flags") << QString(60 * 4, u'x').replace(u"xxxx"_s, u"\U0001F1EB\U0001F1F7"_s) << true;
    }

    void guardTopicTest()
    {
        QFETCH(QString, topic);
        QFETCH(bool, valid);
        QCOMPARE(isValidGuardTopic(topic), valid);
    }

    void profileEdits_data()
    {
        QTest::addColumn<bool>("protagonist");
        QTest::addColumn<QStringList>("typed");    // "field|text"
        QTest::addColumn<QStringList>("expected"); // "field=text", "field=-" for a clear
        QTest::newRow("untouched") << false << QStringList() << QStringList();
        // The text is trimmed before it is compared, so this equals the recorded "Keeper".
        QTest::newRow("only surrounding spaces") << false << QStringList{u"role| Keeper \n"_s} << QStringList();
        QTest::newRow("emptied") << false << QStringList{u"role|  "_s} << QStringList{u"role=-"_s};
        // Role comes before look, although look was typed first and also sorts first.
        QTest::newRow("changed, trimmed, in display order") << false << QStringList{u"look| short "_s, u"role|Guide"_s}
                                                            << QStringList{u"role=Guide"_s, u"look=short"_s};
        // A key outside the editable fields is ignored, even though it is present in the draft's
        // profile.
        QTest::newRow("a field the editor does not offer")
            << false << QStringList{u"ref|/tmp/x.png"_s} << QStringList();
        QTest::newRow("the protagonist's Special texts")
            << true << QStringList{u"specialLabel|Gust"_s, u"specialDesc|Wind"_s} << QStringList();
    }

    void profileEdits()
    {
        QFETCH(bool, protagonist);
        QFETCH(QStringList, typed);
        QFETCH(QStringList, expected);
        StoryCharacterPresentation character = mara();
        character.isProtagonist = protagonist;
        StoryCharacterEditDraft draft(character);
        // The second section runs to the end of the entry, so the text itself may contain a bar.
        for (const QString &entry : typed)
            draft.profile.insert(entry.section(u'|', 0, 0), entry.section(u'|', 1));
        QStringList edits;
        for (const StoryCharacterProfileEdit &edit : draft.profileEdits())
            edits.append(edit.field + u'=' + edit.value.value_or(u"-"_s));
        QCOMPARE(edits, expected);
        // Reads as an implication: a protagonist's draft must not offer specialLabel. For other
        // characters the check passes either way.
        QVERIFY(!draft.editableFields().contains(u"specialLabel"_s) || !protagonist);
    }

    // Whole values appear without decimals, and an absent value gives a blank text, not "0".
    void numberTexts()
    {
        const QMap<QString, QString> texts =
            numberFieldTexts({row(u"a"_s, 5, 0, 9, false), row(u"b"_s, 2.5, 0, 9, false), row(u"c"_s, {}, 0, 9, true)});
        QCOMPARE(texts, (QMap<QString, QString>{{u"a"_s, u"5"_s}, {u"b"_s, u"2.5"_s}, {u"c"_s, QString()}}));
        QVERIFY(numberFieldTexts({}).isEmpty());
    }

    void specialDraftFromDefinition_data()
    {
        QTest::addColumn<QByteArray>("definition"); // empty: none
        QTest::addColumn<QStringList>("texts");
        // The two counts differ when missing: uses is blank, cooldown is "0".
        QTest::newRow("none") << QByteArray() << QStringList{QString(), QString(), QString(), u"0"_s};
        QTest::newRow("not an object") << QByteArray("[1]") << QStringList{QString(), QString(), QString(), u"0"_s};
        // Fractions are cut towards zero, so -2.7 gives "-2". The negative count is shown as it
        // stands; only validation refuses it.
        QTest::newRow("whole and fractional counts")
            << QByteArray("{\"label\":\"Gust\",\"desc\":\"Wind\",\"maxUses\":3.0,\"cooldownTurns\":-2.7}")
            << QStringList{u"Gust"_s, u"Wind"_s, u"3"_s, u"-2"_s};
        // A value of the wrong JSON kind counts as missing: the string "3" is not read as a
        // number.
        QTest::newRow("counts of another kind") << QByteArray("{\"label\":7,\"maxUses\":\"3\",\"cooldownTurns\":null}")
                                                << QStringList{QString(), QString(), QString(), u"0"_s};
    }

    void specialDraftFromDefinition()
    {
        QFETCH(QByteArray, definition);
        QFETCH(QStringList, texts);
        std::optional<JSONValue> special;
        if (!definition.isEmpty())
            special = json::decode<JSONValue>(definition);
        StorySpecialEditDraft draft(special);
        QCOMPARE((QStringList{draft.label, draft.desc, draft.uses, draft.cooldown}), texts);
        QCOMPARE(draft.original, texts);
        QVERIFY(!draft.hasChanges());
        // This option alone is not a change, while asking for a refill is one even if the four
        // texts are the same.
        draft.trackFutureEdits = true;
        QVERIFY(!draft.hasChanges());
        draft.refill = true;
        QVERIFY(draft.hasChanges());
        // Reset first, so that the next check rests on the label alone. One added blank counts as
        // a change, although validation would trim it away.
        draft.refill = false;
        draft.label += u' ';
        QVERIFY(draft.hasChanges());
    }

    void specialValidated_data()
    {
        QTest::addColumn<QStringList>("texts"); // label, desc, uses, cooldown
        QTest::addColumn<bool>("recovery");
        QTest::addColumn<QString>("expected");
        const QString counts = u"!Uses and cooldown must be whole numbers from 0 to 9999."_s;
        // A blank label means no Special, and the other fields are then not checked: "abc" as uses
        // raises no error.
        QTest::newRow("blank label removes") << QStringList{u"  "_s, u"x"_s, u"abc"_s, u""_s} << false << u"none"_s;
        QTest::newRow("blank label with recovery")
            << QStringList{u"\n"_s, u""_s, u""_s, u""_s} << true << u"!Name the Special before requesting recovery."_s;
        // Blank uses become null, meaning unlimited, while a blank cooldown becomes 0.
        QTest::newRow("trimmed, unlimited, no cooldown")
            << QStringList{u" Gust "_s, u" Wind\n"_s, u" "_s, u""_s} << false
            << u"{\"cooldownTurns\":0,\"desc\":\"Wind\",\"id\":\"gust\",\"label\":\"Gust\",\"maxUses\":null}"_s;
        // A leading sign is accepted, and "-0" is written as 0. The recovery request leaves no
        // trace in the definition.
        QTest::newRow("signed counts") << QStringList{u"Gust"_s, u""_s, u"+3"_s, u"-0"_s} << true
                                       << u"{\"cooldownTurns\":0,\"desc\":\"\",\"id\":\"gust\",\"label\":\"Gust\","
                                          "\"maxUses\":3}"_s;
        QTest::newRow("9999") << QStringList{u"Gust"_s, u""_s, u"9999"_s, u"9999"_s} << false
                              << u"{\"cooldownTurns\":9999,\"desc\":\"\",\"id\":\"gust\",\"label\":\"Gust\","
                                 "\"maxUses\":9999}"_s;
        QTest::newRow("10000") << QStringList{u"Gust"_s, u""_s, u"10000"_s, u""_s} << false << counts;
        // Counts are not trimmed as the label and description are: " 5" is refused, though a text
        // of blanks alone counts as empty.
        QTest::newRow("a blank around the number") << QStringList{u"Gust"_s, u""_s, u" 5"_s, u""_s} << false << counts;
        QTest::newRow("negative") << QStringList{u"Gust"_s, u""_s, u""_s, u"-1"_s} << false << counts;
        QTest::newRow("fraction") << QStringList{u"Gust"_s, u""_s, u"1.5"_s, u""_s} << false << counts;
        // One character over the limit of 120.
        QTest::newRow("the contracts refuse the label") << QStringList{QString(121, u'g'), u""_s, u""_s, u""_s} << false
                                                        << u"!Name the Special with at most 120 characters."_s;
    }

    void specialValidated()
    {
        QFETCH(QStringList, texts);
        QFETCH(bool, recovery);
        QFETCH(QString, expected);
        StorySpecialEditDraft draft;
        draft.label = texts[0];
        draft.desc = texts[1];
        draft.uses = texts[2];
        draft.cooldown = texts[3];
        draft.refill = recovery;
        QCOMPARE(specialOutcome(draft), expected);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestStoryEditDrafts)
#include "tst_StoryEditDrafts.moc"
