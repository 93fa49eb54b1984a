/*
 * Checks which issues a story document reports, in what order and wording, and how the errors that
 * carry them read and compare. The main table starts each row from the same issue-free draft,
 * applies one change and compares the codes and paths that result, so whatever a row reports comes
 * from its own change. Further tests break nine rules at once to pin order and messages, and show
 * that decoding applies the same rules. The last ones cover equality of errors and the JSON form
 * of one issue.
 */
#include "StoryDocument.h"
#include "StoryFixtures.h"

#include <QtTest>

#include <functional>
#include <limits>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Change = std::function<void(StoryDocument &)>;

// A new story as it is begun: a draft with a title, an id and times, and no scenes.
StoryDocument newStory()
{
    // The schema version is left at its default, which the first row of the table shows to be
    // accepted.
    StoryDocument document;
    document.id = u"5A0C3E0E-8F2B-4B8C-9C1D-3E4F5A6B7C8D"_s;
    document.title = u"The Lighthouse"_s;
    document.facts.title = document.title;
    document.facts.protagonist = u"You"_s;
    document.facts.goal = u"Find the keeper"_s;
    document.opening = u"Find the keeper"_s;
    document.seed = document.opening;
    document.draft = true;
    document.createdAt = 1767225600123;
    document.updatedAt = 1767225600123;
    return document;
}

// Builds a scene from its texts alone. The other two members of each choice stay empty, so a row's
// issues can come only from the narration and the choice texts.
StoryScene sceneWith(const QString &narration, const QStringList &choices)
{
    StoryScene scene;
    scene.narration = narration;
    for (const QString &text : choices)
        scene.choices.append(StoryChoice{text, std::nullopt, {}});
    return scene;
}

// "code path" of each issue, in order.
QStringList codesAndPaths(const QList<StoryValidationIssue> &issues)
{
    QStringList result;
    for (const StoryValidationIssue &issue : issues)
        result.append(issue.code + u' ' + issue.path);
    return result;
}

} // namespace

class tst_StoryDocumentValidation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Fills the table for rules(). The column types here must be the very types that rules()
    // fetches, or QFETCH aborts the run.
    void rules_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("issues");
        // The typed parameters turn every lambda into a Change and every braced list into a
        // QStringList. Streaming a bare lambda would put another type into the column than the one
        // declared.
        const auto row = [](const char *name, Change change, QStringList issues) {
            QTest::newRow(name) << change << issues;
        };
        row("a new story", [](StoryDocument &) {}, {});
        // The base story is a draft, so neither blank field is reported. The next row clears the
        // flag and gets both issues.
        row("a new draft with blank protagonist and goal",
            [](StoryDocument &d) {
                d.facts.protagonist.clear();
                d.facts.goal = u" "_s;
            },
            {});
        // A lone line break counts as missing, just like an empty text.
        row("not a draft, without protagonist and goal",
            [](StoryDocument &d) {
                d.draft = false;
                d.facts.protagonist.clear();
                d.facts.goal = u"\n"_s;
            },
            {u"missing_protagonist /facts/protagonist"_s, u"missing_goal /facts/goal"_s});
        // Versions on both sides of the supported 1 get the same code; validation does not tell
        // older from newer.
        row("schema version 0", [](StoryDocument &d) { d.schemaVersion = 0; },
            {u"unsupported_schema /schemaVersion"_s});
        row("schema version 2", [](StoryDocument &d) { d.schemaVersion = 2; },
            {u"unsupported_schema /schemaVersion"_s});

        // Ids: counted in user-perceived characters as stored, not trimmed.
        row("id of 160 characters", [](StoryDocument &d) { d.id = QString(160, u'x'); }, {});
        row("id of 161 characters", [](StoryDocument &d) { d.id = QString(161, u'x'); }, {u"invalid_id /id"_s});
        // This emoji takes two UTF-16 units, so the accepted id has a QString size of 320. A limit
        // on size() would refuse it.
        row("id of 160 emoji", [](StoryDocument &d) { d.id = u"\U0001F600"_s.repeated(160); }, {});
        row("id of 161 emoji", [](StoryDocument &d) { d.id = u"\U0001F600"_s.repeated(161); }, {u"invalid_id /id"_s});
        // Each family is five code points and eight UTF-16 units, 1280 units in all, yet it counts
        // as one character.
        row("id of 160 families joined by ZWJ",
            [](StoryDocument &d) { d.id = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s.repeated(160); }, {});
        // Here each character is an e with a combining accent, two code points that count as one.
        row("id of 160 letters with accents", [](StoryDocument &d) { d.id = u"e\u0301"_s.repeated(160); }, {});
        row("empty id", [](StoryDocument &d) { d.id.clear(); }, {u"invalid_id /id"_s});
        // Blankness and length are separate questions: spaces alone make an id invalid, while
        // spaces around other text are accepted and still count towards the length.
        row("id of three spaces", [](StoryDocument &d) { d.id = u"   "_s; }, {u"invalid_id /id"_s});
        row("id with surrounding spaces", [](StoryDocument &d) { d.id = u" x "_s; }, {});
        // One space, 159 letters and one space make 161, hence the refusal. Counted after
        // trimming, the id would be 159 long and pass.
        row("159 characters and two spaces", [](StoryDocument &d) { d.id = u" "_s + QString(159, u'x') + u" "_s; },
            {u"invalid_id /id"_s});

        row("blank title", [](StoryDocument &d) { d.title = u"\t\n "_s; }, {u"missing_title /title"_s});
        // Negative zero is not less than zero, so it passes.
        row("created at -0", [](StoryDocument &d) { d.createdAt = -0.0; }, {});
        row("created at -1", [](StoryDocument &d) { d.createdAt = -1; }, {u"invalid_created_at /createdAt"_s});
        // NaN compares false with everything, so a test for "less than 0" would let it through.
        // The rule has to require a value of at least 0.
        row("created at NaN", [](StoryDocument &d) { d.createdAt = std::numeric_limits<double>::quiet_NaN(); },
            {u"invalid_created_at /createdAt"_s});
        // The fraction counts: cut to an integer, -0.5 would become 0 and pass.
        row("updated at -0.5", [](StoryDocument &d) { d.updatedAt = -0.5; }, {u"invalid_updated_at /updatedAt"_s});
        row("updated at +inf", [](StoryDocument &d) { d.updatedAt = std::numeric_limits<double>::infinity(); }, {});

        // Issues come scene by scene, the narration before its choices, with indexes from 0. The
        // filled choices raise nothing but keep their place in the numbering, so the blank one in
        // the second scene is choice 1.
        row("scenes with blank narration and choices",
            [](StoryDocument &d) {
                d.draft = false;
                d.scenes = {sceneWith(u"  "_s, {u""_s, u"\n"_s, u"Go"_s}), sceneWith(u"Fine."_s, {u"Go"_s, u" "_s})};
            },
            {u"missing_narration /scenes/0/narration"_s, u"missing_choice_text /scenes/0/choices/0/text"_s,
             u"missing_choice_text /scenes/0/choices/1/text"_s, u"missing_choice_text /scenes/1/choices/1/text"_s});
        row("the facts' title, tone and other fields are not examined",
            [](StoryDocument &d) {
                d.facts.title.clear();
                d.facts.tone.clear();
                d.tone.clear();
                // Zero is the lowest accepted time. It also lies before createdAt, so the two
                // times are not compared with each other.
                d.updatedAt = 0;
            },
            {});
    }

    void rules()
    {
        QFETCH(Change, change);
        QFETCH(QStringList, issues);
        StoryDocument document = newStory();
        change(document);
        // The whole list is compared, so an extra issue or a different order fails the row as
        // well.
        QCOMPARE(codesAndPaths(document.validationIssues()), issues);
    }

    // Every rule at once: all nine issues in table order, messages character for character,
    // and the error's message joining them with single spaces.
    void everyRuleInOrder()
    {
        StoryDocument document = newStory();
        document.schemaVersion = 0;
        document.id.clear();
        document.title = u" "_s;
        document.createdAt = -1;
        document.updatedAt = -1;
        // Without this the rules for protagonist and goal would stay silent and only seven issues
        // would come.
        document.draft = false;
        document.facts.protagonist.clear();
        document.facts.goal.clear();
        // One scene with a null narration and one null choice text: null strings count as blank.
        document.scenes = {sceneWith(QString(), {QString()})};

        const QList<StoryValidationIssue> expected{
            {u"unsupported_schema"_s, u"/schemaVersion"_s, u"Unsupported story schema version."_s},
            {u"invalid_id"_s, u"/id"_s, u"Story ID must contain 1\u2013160 characters."_s},
            {u"missing_title"_s, u"/title"_s, u"Story title is required."_s},
            {u"invalid_created_at"_s, u"/createdAt"_s, u"Created time cannot be negative."_s},
            {u"invalid_updated_at"_s, u"/updatedAt"_s, u"Updated time cannot be negative."_s},
            {u"missing_protagonist"_s, u"/facts/protagonist"_s, u"A protagonist is required."_s},
            {u"missing_goal"_s, u"/facts/goal"_s, u"A story goal is required."_s},
            {u"missing_narration"_s, u"/scenes/0/narration"_s, u"Every scene needs narration."_s},
            {u"missing_choice_text"_s, u"/scenes/0/choices/0/text"_s, u"Every choice needs text."_s},
        };
        // Unlike the table above, this compares the messages too.
        QCOMPARE(document.validationIssues(), expected);
        QCOMPARE(StoryDocumentError::invalid(expected).message(),
                 u"Unsupported story schema version. Story ID must contain 1\u2013160 characters. Story title is "
                 "required. Created time cannot be negative. Updated time cannot be negative. A protagonist is "
                 "required. A story goal is required. Every scene needs narration. Every choice needs text."_s);
    }

    // The goal is a single space, so the JSON itself is well formed and the refusal comes from the
    // rules. The error carries the issues as a list, and its message is built from them.
    void decodingRefusesAnInvalidDocument()
    {
        try {
            StoryDocument::decoded(withMember(storyJSON(), u"facts/goal"_s, "\" \""));
            // Reached only if nothing was thrown; without it a decoder that accepts the story
            // would pass the test.
            QFAIL("the document read");
        } catch (const StoryDocumentError &error) {
            QCOMPARE(error.errorCase(), StoryDocumentError::Case::invalid);
            QCOMPARE(codesAndPaths(error.issues()), QStringList{u"missing_goal /facts/goal"_s});
            QCOMPARE(error.message(), u"A story goal is required."_s);
        }
    }

    void errorMessagesAndEquality()
    {
        QCOMPARE(StoryDocumentError::unsupportedSchemaVersion(3).message(),
                 u"Story schema version 3 is newer than supported version 1."_s);
        QCOMPARE(StoryDocumentError::storyNotFound(u"story-1"_s).message(), u"The story could not be found."_s);
        QCOMPARE(StoryDocumentError::unsupportedSchemaVersion(3), StoryDocumentError::unsupportedSchemaVersion(3));
        QVERIFY(StoryDocumentError::unsupportedSchemaVersion(3) != StoryDocumentError::unsupportedSchemaVersion(4));
        QVERIFY(StoryDocumentError::storyNotFound(u"a"_s) != StoryDocumentError::storyNotFound(u"b"_s));
        const StoryValidationIssue title{u"missing_title"_s, u"/title"_s, u"Story title is required."_s};
        // The same issue once and twice makes different errors: the lists are compared whole.
        QVERIFY(StoryDocumentError::invalid({title}) != StoryDocumentError::invalid({title, title}));
        // Both payloads are empty, so the case alone must tell these two apart.
        QVERIFY(StoryDocumentError::invalid({}) != StoryDocumentError::storyNotFound(QString()));
    }

    void issueJSON()
    {
        const StoryValidationIssue issue{u"missing_title"_s, u"/title"_s, u"Story title is required."_s};
        // Pins the member order and the escaped slash in the written form. Reading, below, takes a
        // plain slash and ignores the unknown member x.
        QCOMPARE(
            json::encode(issue),
            QByteArray("{\"code\":\"missing_title\",\"path\":\"\\/title\",\"message\":\"Story title is required.\"}"));
        QCOMPARE(json::decode<StoryValidationIssue>(
                     j("{'code':'missing_title','path':'/title','message':'Story title is required.','x':1}")),
                 issue);
        // The error must name the absent member: its own path is the key "path".
        try {
            json::decode<StoryValidationIssue>(j("{'code':'missing_title','message':'m'}"));
            QFAIL("the issue read");
        } catch (const json::JsonCodingError &error) {
            QCOMPARE(error.kind(), json::JsonCodingError::Kind::keyNotFound);
            QCOMPARE(error.path(), u"path"_s);
        }
    }
};

QTEST_GUILESS_MAIN(tst_StoryDocumentValidation)
#include "tst_StoryDocumentValidation.moc"
