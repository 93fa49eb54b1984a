/*
 * Pins the order and the reach of the media reference walk over a story's JSON, then checks the
 * replacement, the listing of a document's media, whole number reading and SHA-256 hashing. Inputs
 * are written as single-quoted text, turned into JSON by j and parsed into objects. The walk tests
 * pass a transform to mapMediaReferences and look at what it was handed, what came back, or both.
 * The data-driven tests take their rows from a matching _data slot, and no test depends on another
 * having run.
 */
#include "BoundedStoryJSONReader.h"
#include "SingleQuotedJSON.h"
#include "StoryDocument.h"
#include "StoryFixtures.h"
#include "StoryMediaReferences.h"
#include "StoryTransferError.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Takes single-quoted text so that JSON fits in a C++ string literal without escaped quotes. The
// text must parse to an object, not a bare list or value.
JSONValue::Object story(const char *singleQuoted)
{
    return parseStoryJSONObject(j(singleQuoted));
}

// The references the walk hands to a transform, in order.
QStringList visited(const JSONValue::Object &object)
{
    QStringList seen;
    // The transform returns each reference unchanged and the mapped object is dropped, so the call
    // serves purely as a recorder of the visiting order.
    mapMediaReferences(object, [&](const QString &reference) {
        seen.append(reference);
        return reference;
    });
    return seen;
}

// Every place the walk knows, each reference named after its place, and look-alikes where it
// does not look. Members are written out of the walk's order on purpose.
const char *everyPlace =
    "{'scenes':[{'narvex.characterEdits.v1':{'edits':[{'set':{'portrait':'c1e'}},{'set':5}]},"
    "'characters':[{'ref':'c1c'}],'image':'c1i','choices':[{'text':'t','image':'no-choice'}]},{'image':'c2i'}],"
    "'authorCast':[{'portraitRef':'a2','ref':'a1','image':'no-cast-image'}],"
    "'protagonist':{'uploadRef':'s6','ref':'s5','liveRef':'no-protagonist-live'},"
    "'protagonistPortraitRef':'s4','protagonistLiveRef':'s3','protagonistUploadRef':'s2','protagonistRef':'s1',"
    "'facts':{'cast':[{'portraitRef':'f11','portrait':'f10','liveRef':'f9','uploadRef':'f8','ref':'f7'}],"
    "'protagonist':{'ref':'f5','uploadRef':'f6'},'protagonistPortraitRef':'f4','protagonistLiveRef':'f3',"
    "'protagonistUploadRef':'f2','protagonistRef':'f1','ref':'no-facts-ref'},"
    "'vars':{'ref':'no-vars'},'narration':'data:image/png;base64,AAAA',"
    "'narvex.editHistory.v1':{'baseline':{'setup':{'authorCast':[{'ref':'b4'}],"
    "'facts':{'cast':[{'ref':'b3'}],'protagonist':{'ref':'b2'},'protagonistRef':'b1'},"
    "'protagonistRef':'no-setup-top','protagonist':{'ref':'no-setup-protagonist'},'scenes':[{'image':'no-setup-scene'}]"
    "}},"
    "'events':[{'effects':{'profiles':{'edits':[{'set':{'liveRef':'e1p'}}]},'addedCast':[{'ref':'e1c'}]},"
    "'patch':{'facts':{'protagonistRef':'no-patch-outside-set','set':{'cast':[{'portrait':'e1q'}],"
    "'protagonistUploadRef':'e1u'}},'authorCast':[{'ref':'e1a'}]}},{'effects':{'addedCast':[{'ref':'e2c'}]}}]}}";

} // namespace

// Qt Test runs every private slot as a test, apart from reserved names and those ending in _data,
// which supply rows. A helper added here as a private slot would therefore run as a test, which is
// why the helpers above are free functions.
class tst_StoryMediaReferences : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void walkOrder_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("facts, cast, scene") << j("{'scenes':[{'image':'I'}],'authorCast':[{'ref':'C'}],"
                                                 "'facts':{'protagonistRef':'P'}}")
                                            << QStringList{u"P"_s, u"C"_s, u"I"_s};
        // The letters tell the place: f facts, s top level, a authorCast, c scenes, b the history
        // baseline, e its events. The numbers give the expected order, not the order in the text:
        // facts stand after scenes in the input, yet f1 comes first. Within an event the patch
        // precedes the effects, so e1a comes before e1c. Names starting with "no-" must not turn
        // up at all.
        QTest::newRow("every place") << QByteArray(j(everyPlace))
                                     << (u"f1 f2 f3 f4 f5 f6 f7 f8 f9 f10 f11 s1 s2 s3 s4 s5 s6 a1 a2 c1i c1c c1e c2i "
                                         "b1 b2 b3 b4 e1a e1u e1q e1c e1p e2c"_s)
                                            .split(u' ');
        QTest::newRow("only the top level")
            << j("{'protagonistRef':'p','protagonist':{'ref':'q'},'authorCast':[{'ref':'c'}],'title':'x'}")
            << QStringList{u"p"_s, u"q"_s, u"c"_s};
        // One non-object member disqualifies the whole list, so even the valid 'c' before the 5 is
        // not visited.
        QTest::newRow("a list with a number is no list of objects")
            << j("{'authorCast':[{'ref':'c'},5]}") << QStringList{};
        // An object lacking reference keys is still a valid list member: it yields nothing itself
        // and leaves its neighbours readable.
        QTest::newRow("a member without references")
            << j("{'authorCast':[{'ref':'c'},{'name':'Mara'}]}") << QStringList{u"c"_s};
        QTest::newRow("empty list") << j("{'authorCast':[],'scenes':[]}") << QStringList{};
        // A number, null, list or object at a reference key is skipped, and the walk does not
        // descend into it, so 'x' stays unseen. An empty string is still a string and is handed
        // over, hence one empty entry rather than an empty list.
        QTest::newRow("references of other kinds")
            << j("{'protagonistRef':5,'protagonistUploadRef':null,'protagonistLiveRef':['x'],"
                 "'protagonistPortraitRef':{'ref':'x'},'authorCast':[{'ref':''}]}")
            << QStringList{u""_s};
        // Within a patch, facts are read from their 'set' object alone, so 'outside' is passed
        // over while U and Q are found.
        QTest::newRow("patch facts set only")
            << j("{'narvex.editHistory.v1':{'events':[{'patch':{'facts':{'protagonistRef':'outside',"
                 "'set':{'protagonistUploadRef':'U','cast':[{'portrait':'Q'}]}}}}]}}")
            << QStringList{u"U"_s, u"Q"_s};
        // The wrong kind of 'characters' costs just that member; the image of the same scene is
        // still visited.
        QTest::newRow("scene characters as an object")
            << j("{'scenes':[{'characters':{'ref':'x'},'image':'I'}]}") << QStringList{u"I"_s};
        QTest::newRow("scenes with a non-object") << j("{'scenes':[{'image':'I'},'scene']}") << QStringList{};
        QTest::newRow("facts of the wrong kind") << j("{'facts':['x'],'protagonist':'p'}") << QStringList{};
        QTest::newRow("events not a list of objects")
            << j("{'narvex.editHistory.v1':{'events':[{'effects':{'addedCast':[{'ref':'x'}]}},null]}}")
            << QStringList{};
    }

    void walkOrder()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, expected);
        QCOMPARE(visited(parseStoryJSONObject(input)), expected);
    }

    // Only strings at reference keys change; nothing is added, removed or moved.
    void mapReplacesOnlyReferences()
    {
        const JSONValue::Object original = story(everyPlace);
        const JSONValue::Object mapped =
            mapMediaReferences(original, [](const QString &reference) { return u"new-"_s + reference; });
        // The expected result comes from editing the text, not from the walk, so a mistake in the
        // walk cannot hide in both sides of the comparison.
        QByteArray expected = j(everyPlace);
        // The search includes the surrounding quotes, so replacing "f1" cannot touch "f10" or
        // "f11". A reference added to everyPlace has to be added here and to the expected order
        // above.
        for (const char *name : {"f1",  "f2", "f3", "f4", "f5", "f6",  "f7",  "f8",  "f9",  "f10", "f11",
                                 "s1",  "s2", "s3", "s4", "s5", "s6",  "a1",  "a2",  "c1i", "c1c", "c1e",
                                 "c2i", "b1", "b2", "b3", "b4", "e1a", "e1u", "e1q", "e1c", "e1p", "e2c"})
            expected.replace(QByteArray("\"") + name + '"', QByteArray("\"new-") + name + '"');
        QCOMPARE(JSONValue(mapped), JSONValue(parseStoryJSONObject(expected)));
        // The input object must stay as it was; it is compared with a fresh parse of the same
        // text.
        QCOMPARE(JSONValue(original), JSONValue(story(everyPlace)));
    }

    void transformErrorEndsTheWalk()
    {
        QStringList seen;
        try {
            mapMediaReferences(
                story("{'facts':{'protagonistRef':'P'},'authorCast':[{'ref':'C'}],'scenes':[{'image':'I'}]}"),
                [&](const QString &reference) -> QString {
                    seen.append(reference);
                    if (reference == u"C"_s)
                        throw StoryTransferError::invalid(u"A portrait marker has no matching image."_s);
                    return reference;
                });
            QFAIL("the walk went on");
        } catch (const StoryTransferError &error) {
            QCOMPARE(error.message(), u"A portrait marker has no matching image."_s);
        }
        QCOMPARE(seen, (QStringList{u"P"_s, u"C"_s}));
    }

    // An empty table changes nothing. With X mapped to Y, the cast reference and the scene image
    // change, while the choice's text and image keep X because the walk does not visit them. Z has
    // no entry and stays.
    void replaceMediaReferencesTable()
    {
        const JSONValue::Object original = story(
            "{'authorCast':[{'ref':'X'}],'scenes':[{'image':'X','choices':[{'text':'X','image':'X'}]},{'image':'Z'}]}");
        QCOMPARE(JSONValue(replaceMediaReferences(original, {})), JSONValue(original));
        QCOMPARE(JSONValue(replaceMediaReferences(original, {{u"X"_s, u"Y"_s}})),
                 JSONValue(story("{'authorCast':[{'ref':'Y'}],"
                                 "'scenes':[{'image':'Y','choices':[{'text':'X','image':'X'}]},{'image':'Z'}]}")));
    }

    void documentMediaReferences()
    {
        StoryDocument document = StoryDocument::decoded(storyJSON());
        document.scenes[0].image = u"media/b.png"_s;
        StoryScene second = document.scenes[0];
        second.image = u"media/a.png"_s;
        StoryScene third = document.scenes[0];
        third.image = u""_s;
        // The fourth scene repeats the first, so media/b.png now occurs in two scenes and, below,
        // in the cast as well. The result must name it once, leave out the empty image and the
        // look-alike under vars, and put a before b, although the walk would meet b first.
        document.scenes << second << third << document.scenes[0];
        document.authorCast[0].extensions.insert(u"portrait"_s, u"media/b.png"_s);
        document.extensions.insert(u"vars"_s, JSONValue(JSONValue::Object{{u"ref"_s, u"media/c.png"_s}}));
        QCOMPARE(document.mediaReferences(), (QStringList{u"media/a.png"_s, u"media/b.png"_s}));
    }

    void wholeNumbers_data()
    {
        QTest::addColumn<std::optional<JSONValue>>("value");
        QTest::addColumn<std::optional<std::int64_t>>("expected");
        using Whole = std::optional<std::int64_t>;
        // Wraps the value in an optional because a row's types must match its columns exactly; the
        // bare result would not fit. The same holds for Whole() in place of std::nullopt.
        const auto read = [](const char *text) {
            return std::optional<JSONValue>(parseStoryJSONObject(j(text))[u"v"_s]);
        };
        QTest::newRow("1") << read("{'v':1}") << Whole(1);
        QTest::newRow("1.0") << read("{'v':1.0}") << Whole(1);
        QTest::newRow("-3") << read("{'v':-3}") << Whole(-3);
        // A double cannot hold this value and would round it to 2^63, so it has to be read as an
        // integer all the way.
        QTest::newRow("2^63 - 1") << read("{'v':9223372036854775807}") << Whole(9223372036854775807);
        QTest::newRow("1.5") << read("{'v':1.5}") << Whole();
        QTest::newRow("text 1") << read("{'v':'1'}") << Whole();
        QTest::newRow("true") << read("{'v':true}") << Whole();
        QTest::newRow("false") << read("{'v':false}") << Whole();
        QTest::newRow("null") << read("{'v':null}") << Whole();
        QTest::newRow("absent") << std::optional<JSONValue>() << Whole();
        QTest::newRow("1e300") << read("{'v':1e300}") << Whole();
        // This value fits in std::int64_t, yet no result is expected. A plain check against the
        // type's range would break this row.
        QTest::newRow("-2^63") << read("{'v':-9223372036854775808}") << Whole();
        // JSON has no notation for infinity, so the value is built directly.
        QTest::newRow("infinity") << std::optional<JSONValue>(JSONValue(std::numeric_limits<double>::infinity()))
                                  << Whole();
    }

    void wholeNumbers()
    {
        QFETCH(std::optional<JSONValue>, value);
        QFETCH(std::optional<std::int64_t>, expected);
        QCOMPARE(jsonWholeNumber(value), expected);
    }

    void sha256Digests_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QByteArray() << u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s;
        QTest::newRow("abc") << QByteArray("abc")
                             << u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s;
        // The 56 bytes plus the padding byte and 8-byte length make 65, one more than a 64-byte
        // block, so the padding spills into a second block.
        QTest::newRow("448 bits") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                  << u"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"_s;
        // Exactly 15,625 blocks of 64 bytes, which leaves the padding a block of its own after a
        // long run.
        QTest::newRow("a million a") << QByteArray(1'000'000, 'a')
                                     << u"cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"_s;
    }

    void sha256Digests()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(sha256HexDigest(bytes), expected);
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc include
// has to follow because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_StoryMediaReferences)
#include "tst_StoryMediaReferences.moc"
