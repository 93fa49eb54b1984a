/*
 * Decodes variants of one small story, changed by withMember(), and checks the record, the error's
 * kind and path, or the refusal that results. Paths take two forms: scenes/0/narration names the
 * place to change, scenes[0].narration the place an error reports. A document can fail in reading
 * (JsonCodingError), in the rules checked after it (StoryDocumentError) or in the bounded reader
 * (StoryTransferError), and readOutcome() turns all three into text so that several ways of
 * reading can be compared. Later tests write documents and read them back, and the last compares
 * the written bytes with a stored file.
 */
#include "StoryDocument.h"
#include "BoundedStoryJSONReader.h"
#include "StoryRecordReader.h"
#include "StoryTransferError.h"
#include "StoryFixtures.h"
#include "TestPaths.h"

#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using Kind = json::JsonCodingError::Kind;

namespace {

// Texts of the members of one object, sorted: what a record wrote.
QStringList memberNames(const QJsonObject &object)
{
    QStringList names = object.keys();
    names.sort();
    return names;
}

QByteArray compact(const StoryScene &scene)
{
    return json::encode(scene, json::compactSortedForm);
}

// How a read ended: the document's text, or the error with its path.
QString readOutcome(const std::function<StoryDocument()> &read)
{
    // The read runs inside the try block, which is why callers pass a function and not a finished
    // document.
    try {
        // A document's text starts with a brace and none of the error texts does;
        // readSceneByScene() tells them apart by that. json::encode() is used directly since
        // encodedJSON() would also refuse documents that break a rule.
        return QString::fromUtf8(json::encode(read(), json::compactSortedForm));
    } catch (const json::JsonCodingError &error) {
        return u"coding %1 at %2: %3"_s.arg(int(error.kind())).arg(error.path(), error.message());
    } catch (const StoryDocumentError &error) {
        // The path of each broken rule follows the message in order, so two reads that report the
        // same rule in different places, or in a different order, do not pass as equal.
        QString text = u"document: "_s + error.message();
        for (const StoryValidationIssue &issue : error.issues())
            text += u' ' + issue.path;
        return text;
    } catch (const StoryTransferError &error) {
        return u"transfer: "_s + error.message();
    }
}

// The story text read whole by the bounded reader, then as a record.
StoryDocument readWhole(const QByteArray &text)
{
    // The order of errors is fixed by these steps: the bounded reader's come first, for the whole
    // text, then the first field that doesn't fit the record. The empty path makes error paths
    // start at the document's own members.
    const JSONValue story(parseStoryJSONObject(text));
    StoryDocument document = json::JsonCoding<StoryDocument>::read(story, StoryCodingPath());
    // Reading a record does not check the story's rules, so this is done here; it is what makes a
    // blank title fail in the reference as it must in the reads compared with it.
    if (QList<StoryValidationIssue> issues = document.validationIssues(); !issues.isEmpty())
        throw StoryDocumentError::invalid(std::move(issues));
    return document;
}

} // namespace

class tst_StoryDocumentCoding : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each record's members: required, optional, null and of the wrong kind. An empty value
    // removes the member; an empty kind means the document reads.
    void members_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("errorPath");
        QTest::addColumn<QString>("description");
        // No error kind may have this value: members() takes a negative number as a document that
        // reads.
        const int ok = -1;
        // The description names the last step of the path alone: facts/title gives Missing title,
        // while the error path holds facts.title.
        const auto missing = [](const char *row, const QString &path, const QString &errorPath) {
            QTest::newRow(row) << path << QByteArray() << int(Kind::keyNotFound) << errorPath
                               << u"Missing "_s + path.section(u'/', -1);
        };
        // The empty description keeps members() from comparing the wording; only kind and path are
        // fixed for these rows.
        const auto wrong = [](const char *row, const QString &path, const QByteArray &value, Kind kind,
                              const QString &errorPath) {
            QTest::newRow(row) << path << value << int(kind) << errorPath << QString();
        };
        const auto reads = [&](const char *row, const QString &path, const QByteArray &value) {
            QTest::newRow(row) << path << value << ok << QString() << QString();
        };

        // Document.
        missing("document: no schemaVersion", u"schemaVersion"_s, u"schemaVersion"_s);
        // Four kinds are kept apart: an absent member is keyNotFound, null where a value is needed
        // valueNotFound, another JSON type typeMismatch, and the right type with an unusable
        // value, such as 1.5 for a whole number, dataCorrupted.
        wrong("document: schemaVersion 1.5", u"schemaVersion"_s, "1.5", Kind::dataCorrupted, u"schemaVersion"_s);
        wrong("document: schemaVersion as text", u"schemaVersion"_s, "\"1\"", Kind::typeMismatch, u"schemaVersion"_s);
        missing("document: no id", u"id"_s, u"id"_s);
        wrong("document: id null", u"id"_s, "null", Kind::valueNotFound, u"id"_s);
        missing("document: no title", u"title"_s, u"title"_s);
        wrong("document: title a number", u"title"_s, "5", Kind::typeMismatch, u"title"_s);
        // An optional text may be absent or null, but a value of another type still fails; it
        // isn't read as empty.
        reads("document: no tone", u"tone"_s, QByteArray());
        reads("document: tone null", u"tone"_s, "null");
        wrong("document: tone 5 does not fall back", u"tone"_s, "5", Kind::typeMismatch, u"tone"_s);
        missing("document: no facts", u"facts"_s, u"facts"_s);
        wrong("document: facts an array", u"facts"_s, "[]", Kind::typeMismatch, u"facts"_s);
        missing("document: no authorVars", u"authorVars"_s, u"authorVars"_s);
        wrong("document: authorVars an array", u"authorVars"_s, "[]", Kind::typeMismatch, u"authorVars"_s);
        missing("document: no authorCast", u"authorCast"_s, u"authorCast"_s);
        wrong("document: authorCast an object", u"authorCast"_s, "{}", Kind::typeMismatch, u"authorCast"_s);
        missing("document: no opening", u"opening"_s, u"opening"_s);
        reads("document: seed null", u"seed"_s, "null");
        wrong("document: seed a Boolean", u"seed"_s, "true", Kind::typeMismatch, u"seed"_s);
        missing("document: no draft", u"draft"_s, u"draft"_s);
        wrong("document: draft null", u"draft"_s, "null", Kind::valueNotFound, u"draft"_s);
        // Numbers and texts are not turned into Booleans, so neither 0 nor "true" passes.
        wrong("document: draft 0", u"draft"_s, "0", Kind::typeMismatch, u"draft"_s);
        wrong("document: draft as text", u"draft"_s, "\"true\"", Kind::typeMismatch, u"draft"_s);
        missing("document: no createdAt", u"createdAt"_s, u"createdAt"_s);
        wrong("document: createdAt as text", u"createdAt"_s, "\"1\"", Kind::typeMismatch, u"createdAt"_s);
        missing("document: no updatedAt", u"updatedAt"_s, u"updatedAt"_s);
        missing("document: no scenes", u"scenes"_s, u"scenes"_s);
        wrong("document: scenes an object", u"scenes"_s, "{}", Kind::typeMismatch, u"scenes"_s);

        // Facts.
        missing("facts: no title", u"facts/title"_s, u"facts.title"_s);
        missing("facts: no protagonist", u"facts/protagonist"_s, u"facts.protagonist"_s);
        wrong("facts: goal null", u"facts/goal"_s, "null", Kind::valueNotFound, u"facts.goal"_s);
        missing("facts: no tone", u"facts/tone"_s, u"facts.tone"_s);
        reads("facts: companion null", u"facts/companion"_s, "null");
        wrong("facts: companion a number", u"facts/companion"_s, "5", Kind::typeMismatch, u"facts.companion"_s);
        wrong("facts: endingMode an array", u"facts/endingMode"_s, "[]", Kind::typeMismatch, u"facts.endingMode"_s);
        reads("facts: special of any kind", u"facts/special"_s, "[1,{\"a\":null}]");
        missing("facts: no targetScenes", u"facts/targetScenes"_s, u"facts.targetScenes"_s);
        wrong("facts: targetScenes 2.5", u"facts/targetScenes"_s, "2.5", Kind::dataCorrupted, u"facts.targetScenes"_s);
        // 2.5 has a fraction and 1e30 is whole but far above 9223372036854775807; both are
        // numbers, so both are dataCorrupted and not typeMismatch.
        wrong("facts: targetScenes past 64 bits", u"facts/targetScenes"_s, "1e30", Kind::dataCorrupted,
              u"facts.targetScenes"_s);
        wrong("facts: targetScenes as text", u"facts/targetScenes"_s, "\"2\"", Kind::typeMismatch,
              u"facts.targetScenes"_s);
        reads("facts: no arcPlan", u"facts/arcPlan"_s, QByteArray());
        wrong("facts: arcPlan an object", u"facts/arcPlan"_s, "{}", Kind::typeMismatch, u"facts.arcPlan"_s);
        missing("facts: no plotPoints", u"facts/plotPoints"_s, u"facts.plotPoints"_s);
        missing("facts: no achievements", u"facts/achievements"_s, u"facts.achievements"_s);

        // Scene.
        missing("scene: no narration", u"scenes/0/narration"_s, u"scenes[0].narration"_s);
        wrong("scene: narration null", u"scenes/0/narration"_s, "null", Kind::valueNotFound, u"scenes[0].narration"_s);
        wrong("scene: imagePrompt a number", u"scenes/0/imagePrompt"_s, "5", Kind::typeMismatch,
              u"scenes[0].imagePrompt"_s);
        reads("scene: image null", u"scenes/0/image"_s, "null");
        wrong("scene: image a number", u"scenes/0/image"_s, "5", Kind::typeMismatch, u"scenes[0].image"_s);
        reads("scene: choices null", u"scenes/0/choices"_s, "null");
        wrong("scene: a choice that is not an object", u"scenes/0/choices"_s, "[5]", Kind::typeMismatch,
              u"scenes[0].choices[0]"_s);
        wrong("scene: isEnding as text", u"scenes/0/isEnding"_s, "\"yes\"", Kind::typeMismatch,
              u"scenes[0].isEnding"_s);
        wrong("scene: requestId a number", u"scenes/0/requestId"_s, "5", Kind::typeMismatch, u"scenes[0].requestId"_s);
        wrong("scene: summary an object", u"scenes/0/summary"_s, "{}", Kind::typeMismatch, u"scenes[0].summary"_s);
        wrong("scene: stateChanges a number", u"scenes/0/stateChanges"_s, "5", Kind::typeMismatch,
              u"scenes[0].stateChanges"_s);

        // Choice.
        missing("choice: no text", u"scenes/0/choices/0/text"_s, u"scenes[0].choices[0].text"_s);
        wrong("choice: text a number", u"scenes/0/choices/0/text"_s, "1", Kind::typeMismatch,
              u"scenes[0].choices[0].text"_s);
        reads("choice: requires of any kind", u"scenes/0/choices/0/requires"_s, "\"x\"");

        // State change.
        missing("state change: no name", u"scenes/0/stateChanges/0/name"_s, u"scenes[0].stateChanges[0].name"_s);
        // The member must be there, though null is a good value for it, as the next row shows.
        missing("state change: no value", u"scenes/0/stateChanges/0/value"_s, u"scenes[0].stateChanges[0].value"_s);
        reads("state change: value null", u"scenes/0/stateChanges/0/value"_s, "null");
        reads("state change: type null", u"scenes/0/stateChanges/0/type"_s, "null");
        // Kind names are matched by case: flag reads elsewhere in these tests, Flag does not.
        // Being a text, it is dataCorrupted.
        wrong("state change: type Flag", u"scenes/0/stateChanges/0/type"_s, "\"Flag\"", Kind::dataCorrupted,
              u"scenes[0].stateChanges[0].type"_s);
        reads("state change: op null", u"scenes/0/stateChanges/0/op"_s, "null");
        wrong("state change: op a number", u"scenes/0/stateChanges/0/op"_s, "5", Kind::typeMismatch,
              u"scenes[0].stateChanges[0].op"_s);
        wrong("state change: extensions an array", u"scenes/0/stateChanges/0/extensions"_s, "[]", Kind::typeMismatch,
              u"scenes[0].stateChanges[0].extensions"_s);

        // Author variable.
        missing("author variable: no type", u"authorVars/hasKey/type"_s, u"authorVars.hasKey.type"_s);
        wrong("author variable: type STAT", u"authorVars/hasKey/type"_s, "\"STAT\"", Kind::dataCorrupted,
              u"authorVars.hasKey.type"_s);
        // Unlike in a state change, where a null type reads, a variable must have one.
        wrong("author variable: type null", u"authorVars/hasKey/type"_s, "null", Kind::valueNotFound,
              u"authorVars.hasKey.type"_s);
        missing("author variable: no value", u"authorVars/hasKey/value"_s, u"authorVars.hasKey.value"_s);
        reads("author variable: value null", u"authorVars/hasKey/value"_s, "null");
        reads("author variable: desc null", u"authorVars/hasKey/desc"_s, "null");
        wrong("author variable: desc a number", u"authorVars/hasKey/desc"_s, "5", Kind::typeMismatch,
              u"authorVars.hasKey.desc"_s);
        reads("author variable: extensions null", u"authorVars/hasKey/extensions"_s, "null");
        wrong("author variable: extensions a text", u"authorVars/hasKey/extensions"_s, "\"x\"", Kind::typeMismatch,
              u"authorVars.hasKey.extensions"_s);
        // The entry's key is a step of the path, so the error points at authorVars.hasKey.
        wrong("author variable that is not an object", u"authorVars/hasKey"_s, "true", Kind::typeMismatch,
              u"authorVars.hasKey"_s);

        // Cast member.
        missing("cast member: no name", u"authorCast/0/name"_s, u"authorCast[0].name"_s);
        reads("cast member: age of any kind", u"authorCast/0/age"_s, "\"thirty\"");
        reads("cast member: axes null", u"authorCast/0/axes"_s, "null");
        wrong("cast member: axes an array", u"authorCast/0/axes"_s, "[]", Kind::typeMismatch, u"authorCast[0].axes"_s);
    }

    void members()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, value);
        QFETCH(int, kind);
        QFETCH(QString, errorPath);
        QFETCH(QString, description);
        const QByteArray text = withMember(storyJSON(), path, value);
        try {
            const StoryDocument document = StoryDocument::decoded(text);
            QVERIFY2(kind < 0, "the document read");
            // Each document that reads must also survive a write, which covers the optional
            // members that the row left out or set to null.
            QCOMPARE(StoryDocument::decoded(document.encodedJSON()), document);
        } catch (const json::JsonCodingError &error) {
            // An error in a row marked as reading prints its message. Errors of other types are
            // not caught and fail the test as well.
            QVERIFY2(kind >= 0, qPrintable(error.message()));
            QCOMPARE(int(error.kind()), kind);
            QCOMPARE(error.path(), errorPath);
            if (!description.isEmpty())
                QCOMPARE(error.description(), description);
        }
    }

    // The first member in reading order fails the read, not the first by name.
    void firstFailureInReadingOrder_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("errorPath");
        // Two members are broken: draft is a number and opening is gone. By name draft would come
        // first, so an error at opening shows that the record's own order decides.
        QTest::newRow("opening before draft")
            << withMember(withMember(storyJSON(), u"draft"_s, "1"), u"opening"_s, QByteArray()) << u"opening"_s;
        // Here protagonistGender sorts before tone, and goal before title in the next row, yet the
        // later name is reported.
        QTest::newRow("facts: tone before protagonistGender")
            << withMember(withMember(storyJSON(), u"facts/protagonistGender"_s, "5"), u"facts/tone"_s, QByteArray())
            << u"facts.tone"_s;
        QTest::newRow("facts: title before goal")
            << withMember(withMember(storyJSON(), u"facts/goal"_s, QByteArray()), u"facts/title"_s, QByteArray())
            << u"facts.title"_s;
    }

    void firstFailureInReadingOrder()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, errorPath);
        try {
            StoryDocument::decoded(text);
            // Reached only if nothing was thrown; without it a document that reads would pass the
            // test silently.
            QFAIL("the document read");
        } catch (const json::JsonCodingError &error) {
            QCOMPARE(error.path(), errorPath);
        }
    }

    // Read scene by scene, a story reads as it does whole: the same document, or the same first
    // error, in reading order (a scene's only after every other field's, the bounded reader's
    // before either).
    void readSceneByScene_data()
    {
        QTest::addColumn<QByteArray>("text");
        const QByteArray story = storyJSON();
        const QByteArray scene = "{\"narration\":\"Gulls.\",\"choices\":[{\"text\":\"Wait\"}]}";
        const QByteArray threeScenes = withMember(story, u"scenes"_s, "[" + scene + "," + scene + "," + scene + "]");
        QTest::newRow("one scene") << story;
        QTest::newRow("three scenes") << threeScenes;
        QTest::newRow("no scenes") << withMember(story, u"scenes"_s, "[]");
        QTest::newRow("scenes missing") << withMember(story, u"scenes"_s, QByteArray());
        QTest::newRow("scenes not an array") << withMember(story, u"scenes"_s, "{}");
        QTest::newRow("a scene not an object") << withMember(story, u"scenes"_s, "[" + scene + ",5]");
        // Scene 1 has a number for its choices and scene 2 one for its narration. The earlier
        // scene's error must be reported, also by a reader that handles scenes one at a time.
        QTest::newRow("the second of two scenes fails")
            << withMember(withMember(threeScenes, u"scenes/1/choices"_s, "7"), u"scenes/2/narration"_s, "8");
        // Both narration and updatedAt have the wrong type. A reader that fails on a scene as soon
        // as it meets it would report the narration; the updatedAt error must win.
        QTest::newRow("a field fails after a scene fails")
            << withMember(withMember(story, u"scenes/0/narration"_s, "1"), u"updatedAt"_s, "\"late\"");
        QTest::newRow("a scene breaks a rule") << withMember(threeScenes, u"scenes/2/narration"_s, "\" \"");
        // Rules are broken in three places of one story, and readOutcome() writes out the path of
        // each issue, so the order of the list is compared too.
        QTest::newRow("scenes and a field break rules") << withMember(
            withMember(withMember(threeScenes, u"scenes/0/choices/0/text"_s, "\"\""), u"scenes/2/narration"_s, "\"\""),
            u"title"_s, "\"\"");
        // Every "title" gets an "id" put before it, so the document has two id members besides a
        // narration of the wrong type. An error of the bounded reader must be reported before that
        // of the scene.
        QTest::newRow("a rule broken after a scene fails")
            << withMember(story, u"scenes/0/narration"_s, "1").replace("\"title\"", "\"id\":\"x\",\"title\"");
        // A member called scenes below the top level must not be mistaken for the document's own
        // list.
        QTest::newRow("scenes inside a scene") << withMember(story, u"scenes/0/scenes"_s, "[" + scene + "]");
        QTest::newRow("an array") << QByteArray("[" + story + "]");
        QTest::newRow("not JSON") << story.chopped(1);
    }

    void readSceneByScene()
    {
        QFETCH(QByteArray, text);
        // The expected outcome is not written in the row: it is what the plain read gives, error
        // text included, so a changed message doesn't touch the table.
        const QString whole = readOutcome([&] { return readWhole(text); });
        QCOMPARE(readOutcome([&] { return StoryDocument::decodedStoryText(text); }), whole);
        // The object the bounded reader builds, read and let go of scene by scene.
        const QString fromObject =
            readOutcome([&] { return StoryDocument::decodedObject(parseStoryJSONObject(text)); });
        QCOMPARE(fromObject, whole);
        // Checked alone, it fails as the read does, or not at all.
        const QString checked = readOutcome([&] {
            // The check returns nothing, so an empty document stands for success.
            StoryDocument::checkStoryText(text);
            return StoryDocument();
        });
        // A story that reads gives the text of an empty document on both sides; otherwise the
        // check must end in the very error of the whole read. The brace at the start tells the
        // cases apart.
        QCOMPARE(checked, whole.startsWith(u'{') ? readOutcome([] { return StoryDocument(); }) : whole);
    }

    void schemaVersion_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        // No other member is present, yet the version is reported and not a missing id: the
        // version is judged before the rest is read. A later format may lack members that this one
        // requires.
        QTest::newRow("2 with every other member missing")
            << QByteArray("{\"schemaVersion\":2}") << u"Story schema version 2 is newer than supported version 1."_s;
        QTest::newRow("2.0 in a whole document") << withMember(storyJSON(), u"schemaVersion"_s, "2.0")
                                                 << u"Story schema version 2 is newer than supported version 1."_s;
        // Only newer versions stop the read early. 0 and -1 are read as whole numbers and fall to
        // the rules checked afterwards, so they need a full document around them.
        QTest::newRow("0 reads and is refused by validation")
            << withMember(storyJSON(), u"schemaVersion"_s, "0") << u"Unsupported story schema version."_s;
        QTest::newRow("-1 likewise") << withMember(storyJSON(), u"schemaVersion"_s, "-1")
                                     << u"Unsupported story schema version."_s;
    }

    void schemaVersion()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        try {
            StoryDocument::decoded(text);
            QFAIL("the document read");
        } catch (const StoryDocumentError &error) {
            QCOMPARE(error.message(), message);
        }
    }

    void schemaVersionOneWithAFraction()
    {
        QByteArray text = storyJSON();
        // Depends on the fixture's exact spelling, without a space after the colon. A fraction of
        // zero is still a whole number, unlike 1.5 in members_data().
        text.replace("\"schemaVersion\":1,", "\"schemaVersion\":1.0,");
        QCOMPARE(StoryDocument::decoded(text).schemaVersion, 1);
    }

    void notAStoryFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("kind");
        QTest::newRow("not JSON") << QByteArray("{\"schemaVersion\":") << int(Kind::dataCorrupted);
        QTest::newRow("an array") << QByteArray("[]") << int(Kind::typeMismatch);
        // A complete story followed by one more character fails: the text must end with the
        // object.
        QTest::newRow("trailing text") << storyJSON() + "x" << int(Kind::dataCorrupted);
        // 1e999 is beyond the range of a double. It is refused while reading instead of becoming
        // an infinite time, which could not be written again.
        QTest::newRow("a number too large for a double")
            << storyJSON().replace("1767225600123", "1e999") << int(Kind::dataCorrupted);
    }

    void notAStoryFile()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, kind);
        try {
            StoryDocument::decoded(text);
            QFAIL("the document read");
        } catch (const json::JsonCodingError &error) {
            QCOMPARE(int(error.kind()), kind);
        }
    }

    void optionalTextsReadEmptyAndAreWritten()
    {
        // Null and empty become the same for this text: null is read as an empty text and written
        // as one, so the null is gone after one write.
        const StoryDocument document = StoryDocument::decoded(withMember(storyJSON(), u"tone"_s, "null"));
        QCOMPARE(document.tone, QString());
        QCOMPARE(document.seed, QString());
        const QJsonObject written = parsedObject(document.encodedJSON());
        QCOMPARE(written.value(u"tone"_s), QJsonValue(QString()));
        QCOMPARE(written.value(u"seed"_s), QJsonValue(QString()));
    }

    void sceneOfOnlyNarration()
    {
        const StoryScene scene =
            StoryDocument::decoded(withMember(storyJSON(), u"scenes"_s, "[{\"narration\":\"x\"}]")).scenes.at(0);
        QCOMPARE(scene.narration, u"x"_s);
        QCOMPARE(scene.imagePrompt, QString());
        // Optional members stay unset, which differs from empty: imagePrompt is an empty text,
        // image has no value at all.
        QVERIFY(!scene.image && !scene.requestId && !scene.chosen && !scene.summary);
        QVERIFY(scene.choices.isEmpty() && scene.stateChanges.isEmpty() && scene.extensions.isEmpty());
        QVERIFY(!scene.isEnding);
        // The unset ones are left out of the file, while the empty text, the empty lists and the
        // false flag are written.
        QCOMPARE(compact(scene),
                 QByteArray("{\"choices\":[],\"imagePrompt\":\"\",\"isEnding\":false,\"narration\":\"x\","
                            "\"stateChanges\":[]}"));
    }

    // Members no field knows stay in their own record's extensions and are written back into
    // the same object, never under an "extensions" member.
    void unknownMembersKeptAtEveryLevel_data()
    {
        QTest::addColumn<QString>("object");
        QTest::newRow("document") << QString();
        QTest::newRow("facts") << u"facts"_s;
        QTest::newRow("scene") << u"scenes/0"_s;
        QTest::newRow("choice") << u"scenes/0/choices/0"_s;
        QTest::newRow("state change") << u"scenes/0/stateChanges/0"_s;
        QTest::newRow("author variable") << u"authorVars/hasKey"_s;
        QTest::newRow("cast member") << u"authorCast/0"_s;
    }

    void unknownMembersKeptAtEveryLevel()
    {
        QFETCH(QString, object);
        // The document itself has an empty path, so its member needs no slash.
        const QString member = object.isEmpty() ? u"mood"_s : object + u"/mood"_s;
        const StoryDocument document =
            StoryDocument::decoded(withMember(storyJSON(), member, "{\"n\":[1,\"a/b\"],\"deep\":{\"x\":null}}"));
        const JSONValue expected = json::decode<JSONValue>(QByteArray("{\"n\":[1,\"a/b\"],\"deep\":{\"x\":null}}"));
        // The pointers reach into document, which outlives them. constFind() is needed for the
        // variable, because value() returns a copy whose extensions would be gone after the
        // statement.
        const QHash<QString, const JSONValue::Object *> extensions{
            {QString(), &document.extensions},
            {u"facts"_s, &document.facts.extensions},
            {u"scenes/0"_s, &document.scenes.at(0).extensions},
            {u"scenes/0/choices/0"_s, &document.scenes.at(0).choices.at(0).extensions},
            {u"scenes/0/stateChanges/0"_s, &document.scenes.at(0).stateChanges.at(0).extensions},
            {u"authorVars/hasKey"_s, &document.authorVars.constFind(u"hasKey"_s)->extensions},
            {u"authorCast/0"_s, &document.authorCast.at(0).extensions},
        };
        // Equality with a single entry also shows that no known member slipped into the
        // extensions.
        QCOMPARE(*extensions.value(object), (JSONValue::Object{{u"mood"_s, expected}}));

        const QByteArray written = document.encodedJSON();
        QVERIFY(!written.contains("\"extensions\""));
        QJsonValue node = parsedObject(written);
        // Follows the row's path through the written JSON: a step is an index in an array and a
        // name in an object. SkipEmptyParts leaves no step for the document row, where splitting
        // an empty text would otherwise give one empty step.
        for (const QString &step : object.split(u'/', Qt::SkipEmptyParts))
            node = node.isArray() ? node.toArray().at(step.toInt()) : node.toObject().value(step);
        QCOMPARE(node.toObject().value(u"mood"_s).toObject().value(u"n"_s).toArray().at(1), QJsonValue(u"a/b"_s));
        QCOMPARE(StoryDocument::decoded(written), document);
    }

    void namedMembersOfTheEdgeCases()
    {
        // Three levels get an unknown member at once, to show that each stays with its own record;
        // keys() must hold just that one name.
        QByteArray text = withMember(storyJSON(), u"mood"_s, "\"tense\"");
        text = withMember(text, u"scenes/0/inventoryChanges"_s, "[{\"add\":\"rope\"}]");
        text = withMember(text, u"facts/kit"_s, "[\"lamp\"]");
        const StoryDocument document = StoryDocument::decoded(text);
        QCOMPARE(document.extensions.keys(), QStringList{u"mood"_s});
        QCOMPARE(document.scenes.at(0).extensions.keys(), QStringList{u"inventoryChanges"_s});
        QCOMPARE(document.facts.extensions.keys(), QStringList{u"kit"_s});
        const QJsonObject written = parsedObject(document.encodedJSON());
        QCOMPARE(written.value(u"mood"_s), QJsonValue(u"tense"_s));
        QVERIFY(written.value(u"scenes"_s).toArray().at(0).toObject().contains(u"inventoryChanges"_s));
        QVERIFY(written.value(u"facts"_s).toObject().contains(u"kit"_s));
    }

    // "extensions" is read first; the members outside it win and everything is written flat.
    void authorVariableExtensionsMerge_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("writtenMembers");
        QTest::newRow("author variable") << u"authorVars/hasKey"_s
                                         << QStringList{u"a"_s, u"b"_s, u"desc"_s, u"type"_s, u"value"_s};
        // op is not in the record below but is written, with its default set; desc is written for
        // the variable although it was absent.
        QTest::newRow("state change") << u"scenes/0/stateChanges/0"_s
                                      << QStringList{u"a"_s, u"b"_s, u"name"_s, u"op"_s, u"type"_s, u"value"_s};
    }

    void authorVariableExtensionsMerge()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, writtenMembers);
        // a is 1 inside extensions and 2 beside it, b stands only beside it. The merge gives a 2
        // and b 3, in the record as in the file.
        const QByteArray record =
            path.startsWith(u"author")
                ? QByteArray("{\"type\":\"flag\",\"value\":true,\"extensions\":{\"a\":1},\"a\":2,\"b\":3}")
                : QByteArray("{\"name\":\"hasKey\",\"type\":\"flag\",\"value\":true,\"extensions\":{\"a\":1},"
                             "\"a\":2,\"b\":3}");
        const StoryDocument document = StoryDocument::decoded(withMember(storyJSON(), path, record));
        const JSONValue::Object expected{{u"a"_s, 2}, {u"b"_s, 3}};
        QJsonValue written = parsedObject(document.encodedJSON());
        for (const QString &step : path.split(u'/'))
            written = written.isArray() ? written.toArray().at(step.toInt()) : written.toObject().value(step);
        if (path.startsWith(u"author")) {
            QCOMPARE(document.authorVars.value(u"hasKey"_s).extensions, expected);
        } else {
            QCOMPARE(document.scenes.at(0).stateChanges.at(0).extensions, expected);
            QCOMPARE(document.scenes.at(0).stateChanges.at(0).op, u"set"_s);
        }
        QCOMPARE(memberNames(written.toObject()), writtenMembers);
        QCOMPARE(written.toObject().value(u"a"_s), QJsonValue(2));
    }

    // Entries named like a member of the record (as an "extensions" object can hold) are
    // written inside "extensions", so the file reads back as the same variable.
    void authorVariableEntriesNamedLikeMembersReadBack_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("an entry named extensions that is no object")
            << QByteArray("{\"type\":\"flag\",\"value\":true,\"extensions\":{\"extensions\":5,\"z\":1}}");
        QTest::newRow("an entry named extensions that is an object")
            << QByteArray("{\"type\":\"flag\",\"value\":true,\"extensions\":{\"extensions\":{\"a\":1}}}");
        // Written flat, this entry would clash with the variable's real type, flag.
        QTest::newRow("an entry named type")
            << QByteArray("{\"type\":\"flag\",\"value\":true,\"extensions\":{\"type\":\"stat\"}}");
    }

    void authorVariableEntriesNamedLikeMembersReadBack()
    {
        QFETCH(QByteArray, record);
        const StoryDocument document = StoryDocument::decoded(withMember(storyJSON(), u"authorVars/hasKey"_s, record));
        QCOMPARE(StoryDocument::decoded(document.encodedJSON()), document);
        StoryDocument made = document;
        // Sets the entry in code, over the one that was read if there was one, to cover a value
        // that did not come from a file.
        made.authorVars[u"hasKey"_s].extensions.insert(u"extensions"_s, u"not an object"_s);
        QCOMPARE(StoryDocument::decoded(made.encodedJSON()), made);
    }

    // An explicit null age is a present age, written back as null; no age writes none.
    void castMemberAge()
    {
        const StoryDocument withNull = StoryDocument::decoded(withMember(storyJSON(), u"authorCast/0/age"_s, "null"));
        // An optional holding a JSON null, not an empty optional; the comparison needs the wrapped
        // value to tell them apart.
        QCOMPARE(withNull.authorCast.at(0).age, std::optional<JSONValue>(JSONValue()));
        const QJsonObject nullWritten =
            parsedObject(withNull.encodedJSON()).value(u"authorCast"_s).toArray().at(0).toObject();
        QVERIFY(nullWritten.contains(u"age"_s) && nullWritten.value(u"age"_s).isNull());

        const StoryDocument without = StoryDocument::decoded(storyJSON());
        QVERIFY(!without.authorCast.at(0).age);
        QVERIFY(
            !parsedObject(without.encodedJSON()).value(u"authorCast"_s).toArray().at(0).toObject().contains(u"age"_s));
        // The difference must count in equality too, or the round trips elsewhere could lose a
        // null unseen.
        QVERIFY(withNull != without);
    }

    void choiceRequirementNull()
    {
        const StoryDocument document =
            StoryDocument::decoded(withMember(storyJSON(), u"scenes/0/choices/0/requires"_s, "null"));
        // The underscore is needed because requires is a keyword in C++20. As with age, null is a
        // set value.
        QCOMPARE(document.scenes.at(0).choices.at(0).requires_, std::optional<JSONValue>(JSONValue()));
        QCOMPARE(StoryDocument::decoded(document.encodedJSON()), document);
        QVERIFY(document != StoryDocument::decoded(storyJSON()));
    }

    void factsWithoutSpecialWriteNull()
    {
        const StoryDocument document = StoryDocument::decoded(storyJSON());
        // The opposite of age: no value is written as null, and null is read as no value. A
        // special that is set, as below, comes back unchanged.
        QVERIFY(!document.facts.special);
        const QJsonObject facts = parsedObject(document.encodedJSON()).value(u"facts"_s).toObject();
        QVERIFY(facts.contains(u"special"_s) && facts.value(u"special"_s).isNull());
        QVERIFY(!StoryDocument::decoded(document.encodedJSON()).facts.special);

        StoryDocument special = document;
        special.facts.special = JSONValue(JSONValue::Object{{u"uses"_s, 2}});
        QCOMPARE(StoryDocument::decoded(special.encodedJSON()).facts.special, special.facts.special);
    }

    // Named fields own their names: an entry of the same name that code put into extensions is
    // not written, whether the field is written or absent, and is gone after a read.
    void extensionEntriesNamedLikeFields()
    {
        StoryDocument document = StoryDocument::decoded(storyJSON());
        document.extensions.insert(u"title"_s, u"Shadow title"_s);
        // The story has no image and no requirement, so here the field is absent; title covers a
        // field that is written. Written out, the 5 would make the file unreadable, since image
        // must be a text.
        document.scenes[0].extensions.insert(u"image"_s, 5);
        document.scenes[0].choices[0].extensions.insert(u"requires"_s, true);
        const QByteArray written = document.encodedJSON();
        QVERIFY(!written.contains("Shadow title"));
        const StoryDocument reread = StoryDocument::decoded(written);
        QCOMPARE(reread.title, u"The Lighthouse"_s);
        QVERIFY(reread.extensions.isEmpty());
        QVERIFY(!reread.scenes.at(0).image && reread.scenes.at(0).extensions.isEmpty());
        QVERIFY(!reread.scenes.at(0).choices.at(0).requires_);
    }

    // A 64-bit counter in an extension keeps every bit; the integer fields too.
    void integersKeepSixtyFourBits()
    {
        const auto revisionOf = [](const StoryDocument &document) {
            return document.extensions.value(u"tessary.canon.v1"_s).objectValue()->value(u"revision"_s);
        };
        // As doubles this number and the next, 9223372036854775807, both round to
        // 9223372036854775808, so the two documents differ only if the counter is kept as an
        // integer.
        const StoryDocument below = StoryDocument::decoded(
            withMember(storyJSON(), u"tessary.canon.v1"_s, "{\"version\":1,\"revision\":9223372036854775806}"));
        const StoryDocument top = StoryDocument::decoded(
            withMember(storyJSON(), u"tessary.canon.v1"_s, "{\"version\":1,\"revision\":9223372036854775807}"));
        QCOMPARE(revisionOf(below).integerValue(), std::optional<std::int64_t>(9223372036854775806));
        QVERIFY(below != top);
        QVERIFY(below.encodedJSON().contains("\"revision\": 9223372036854775806"));
        QCOMPARE(StoryDocument::decoded(below.encodedJSON()), below);

        StoryDocument target = below;
        // 2 to the power 53 plus 1, the first positive whole number a double can't hold; a detour
        // through double would give 9007199254740992.
        target.facts.targetScenes = 9007199254740993;
        QCOMPARE(StoryDocument::decoded(target.encodedJSON()).facts.targetScenes, 9007199254740993);
    }

    // A time that is not finite passes validation and fails in the writer: the write gives no
    // bytes at all, never a null time that would make the file unreadable.
    void nonFiniteTimeFailsTheWrite()
    {
        StoryDocument document = StoryDocument::decoded(storyJSON());
        // Validation says nothing about infinity, as the next line fixes, and JSON has no way to
        // write it.
        document.updatedAt = std::numeric_limits<double>::infinity();
        QVERIFY(document.validationIssues().isEmpty());
        // Stays empty if encodedJSON() throws, because the assignment then never happens; the
        // check at the end relies on that.
        QByteArray written;
        try {
            written = document.encodedJSON();
            QFAIL("the write succeeded");
        } catch (const json::JsonCodingError &error) {
            QCOMPARE(error.kind(), Kind::invalidValue);
            QVERIFY(!error.message().isEmpty());
        }
        QVERIFY(written.isEmpty());
    }

    void invalidDocumentIsNotWritten()
    {
        StoryDocument document = StoryDocument::decoded(storyJSON());
        // A single space counts as blank, so the title breaks a rule though it isn't empty.
        // encodedJSON() checks the rules before it writes and throws the same list that
        // validationIssues() gives.
        document.title = u" "_s;
        try {
            document.encodedJSON();
            QFAIL("the write succeeded");
        } catch (const StoryDocumentError &error) {
            QCOMPARE(error, StoryDocumentError::invalid(document.validationIssues()));
        }
    }

    // The file form of a small story, byte for byte: pretty, members sorted by code point at
    // every depth (U+FF5E before U+1F600), "/" as it is, times in integer digits, a 64-bit
    // counter exact.
    void goldenFile()
    {
        StoryDocument document;
        document.id = u"story-1"_s;
        document.title = u"The Lighthouse"_s;
        document.tone = u"Eerie"_s;
        document.facts.title = document.title;
        document.facts.protagonist = u"You"_s;
        document.facts.goal = u"Find the keeper"_s;
        document.facts.tone = document.tone;
        document.facts.targetScenes = 12;
        document.facts.plotPoints = {JSONValue(JSONValue::Object{{u"id"_s, u"p1"_s}})};
        document.authorVars.insert(
            u"hasKey"_s,
            StoryAuthorVariable{StoryAuthorVariable::Kind::flag, false, u"Whether the key was found"_s, {}});
        document.authorCast = {StoryCastMember{u"Mara"_s, JSONValue(34), {{u"trust"_s, 40}}, {}}};
        document.opening = u"A storm at the lighthouse."_s;
        document.seed = document.opening;
        document.createdAt = 1767225600123;
        // One time is whole and one ends in .5, which a double holds exactly, so both forms of
        // number are in the file.
        document.updatedAt = 1767225600456.5;
        StoryScene scene;
        scene.narration = u"Waves break on the rocks.\nA light turns above."_s;
        scene.imagePrompt = u"lighthouse, storm"_s;
        scene.image = u"file:///home/u/Stories/Media/c3RvcnktMQ/scene.png"_s;
        scene.choices = {StoryChoice{u"Climb the stairs"_s, JSONValue(JSONValue::Object{{u"flag"_s, u"hasKey"_s}}), {}},
                         StoryChoice{u"Wait"_s, std::nullopt, {}}};
        scene.requestId = u"4C1F0E57-4B8B-4C55-9D51-2E8A3F0C6B11"_s;
        scene.stateChanges = {StoryStateChange{u"hasKey"_s, StoryAuthorVariable::Kind::flag, u"set"_s, true, {}}};
        // In UTF-16 U+1F600 begins with the unit D83D and would sort before FF5E; by code point it
        // comes after. A plain QString sort would therefore give the wrong order.
        scene.extensions = {{u"\U0001F600"_s, 1}, {u"\uFF5E"_s, 2}, {u"caf\u00E9"_s, 3}};
        document.scenes = {scene};
        document.extensions = {
            {u"tessaryIllustrates"_s, true},
            {u"tessary.canon.v1"_s,
             JSONValue(JSONValue::Object{{u"version"_s, 1}, {u"revision"_s, std::int64_t(9223372036854775806)}})}};

        QFile golden(tessary::test::sourcePath("tests/Stories/fixtures/golden-story.json"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        const QByteArray expected = golden.readAll();
        // A byte comparison: spacing, order of members and number forms all count. A change in the
        // writer's form shows up here even if documents still read back equal.
        QCOMPARE(document.encodedJSON(), expected);
        // Reading the stored file must give the same record, which the bytes alone do not show.
        QCOMPARE(StoryDocument::decoded(expected), document);
    }
};

// A test without windows runs on a core application and needs no display. The moc output is
// included after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_StoryDocumentCoding)
#include "tst_StoryDocumentCoding.moc"
