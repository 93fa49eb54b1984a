/*
 * Pins the JSON form of GeneratedImageRecipe from both sides: the bytes that json::encode writes,
 * and the texts that json::decode accepts or refuses. The tests start from one small recipe and
 * its matching text, bareRecipe() and bareJSON, and change single parts of one or the other, so
 * those two have to be edited together. Slots ending in _data supply the rows for the slot of the
 * same name, which Qt Test runs once per row.
 */
#include "GeneratedImageRecipe.h"

#include "JsonCodingError.h"
#include "SingleQuotedJSON.h"

#include <QtTest>

#include <cmath>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

// Lets a whole recipe travel through a test data column and QFETCH as a QVariant. The macro
// belongs at global scope, with the qualified name, ahead of the first use.
Q_DECLARE_METATYPE(tessary::GeneratedImageRecipe)

namespace {

// Leaves quality, seed, upscaleProvenance and mediaOrder unset, so a test can add one of them and
// put any difference in the output down to it.
GeneratedImageRecipe bareRecipe()
{
    GeneratedImageRecipe recipe;
    recipe.model = GeneratedImageRecipe::Model::local(u"flux-schnell"_s);
    recipe.prompt = u"A lighthouse"_s;
    recipe.steps = 4;
    recipe.size = u"768x768"_s;
    recipe.guidance = 0;
    recipe.imageCount = 1;
    return recipe;
}

// The exact encoding of bareRecipe(). An empty negativePrompt and an empty referenceImages are
// still written, while the four unset optional fields have no key at all. The rows of
// reading_data() replace fragments of this text, so a change here must keep those fragments
// matching.
const char *const bareJSON = "{'model':{'local':{'_0':'flux-schnell'}},'prompt':'A lighthouse','negativePrompt':'',"
                             "'steps':4,'size':'768x768','guidance':0,'imageCount':1,'referenceImages':[]}";

} // namespace

// The recipe's stored form, which every gallery image and every queued batch carries.
class tst_GeneratedImageRecipe : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void optionalFieldsAreLeftOutAndEveryFieldRoundTrips()
    {
        QCOMPARE(json::encode(bareRecipe()), j(bareJSON));
        QCOMPARE(json::decode<GeneratedImageRecipe>(j(bareJSON)), bareRecipe());

        GeneratedImageRecipe full = bareRecipe();
        full.model = GeneratedImageRecipe::Model::provider(ModelID(u"openAI:gpt-image-1"_s));
        full.negativePrompt = u"blur"_s;
        full.guidance = 7.25;
        full.quality = u"high"_s;
        // The length is given because the bytes are binary data. Four bytes make one full base64
        // group and one of a single byte, hence the padding in 'iVBORw==' below.
        full.referenceImages << ImageReference{QByteArray("\x89PNG", 4), u"image/png"_s};
        // The magnitude is 2^53 + 1, which a double can't hold: it would round to
        // 9007199254740992. A seed that passed through a double on the way would fail the final
        // comparison.
        full.seed = -9'007'199'254'740'993;
        full.upscaleProvenance =
            ImageUpscaleProvenance{QUuid(u"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"_s), 4, QString(40, u'a'),
                                   QString(64, u'b'), u"srvgg-compact-x4v3-tile256-halo34-v1"_s};
        full.mediaOrder = MediaImageOrder{QUuid(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_s), Timestamp{-1.5}, 1, 7};
        const QByteArray written = json::encode(full);
        QVERIFY(written.contains(j("'model':{'provider':{'_0':'openAI:gpt-image-1'}}")));
        QVERIFY(written.contains(j("'referenceImages':[{'data':'iVBORw==','mimeType':'image\\/png'}]")));
        // The identifiers are given in lower case above and must be written in upper case.
        QVERIFY(written.contains(j("'originalID':'AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE'")));
        QVERIFY(written.contains(j("'mediaOrder':{'batchID':'6F9619FF-8B86-D011-B42D-00C04FC964FF','capturedAt':-1.5,"
                                   "'requestOrdinal':1,'resultOrdinal':7}")));
        QCOMPARE(json::decode<GeneratedImageRecipe>(written), full);
    }

    // The whole stored form, byte for byte, with every optional key present.
    void theFullFormIsFixed()
    {
        GeneratedImageRecipe full = bareRecipe();
        full.model = GeneratedImageRecipe::Model::provider(ModelID(u"runware:civitai:101@1"_s));
        full.quality = u"hd"_s;
        full.referenceImages << ImageReference{QByteArray("abc"), u"image/jpeg"_s};
        full.seed = 42;
        full.upscaleProvenance =
            ImageUpscaleProvenance{QUuid(u"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"_s), 2, u"r"_s, u"c"_s, u"v"_s};
        full.mediaOrder = MediaImageOrder{QUuid(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_s), Timestamp{0.5}, 0, 3};
        // Key order is part of the form: quality stands between guidance and imageCount, and seed
        // follows referenceImages, so optional keys aren't simply appended. The slash in a MIME
        // type is written as \/, and the model ID keeps both of its colons.
        const QByteArray golden =
            j("{'model':{'provider':{'_0':'runware:civitai:101@1'}},'prompt':'A lighthouse','negativePrompt':'',"
              "'steps':4,'size':'768x768','guidance':0,'quality':'hd','imageCount':1,"
              "'referenceImages':[{'data':'YWJj','mimeType':'image\\/jpeg'}],'seed':42,"
              "'upscaleProvenance':{'originalID':'AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE','scale':2,'revision':'r',"
              "'checkpointSHA256':'c','algorithmVersion':'v'},"
              "'mediaOrder':{'batchID':'6F9619FF-8B86-D011-B42D-00C04FC964FF','capturedAt':0.5,'requestOrdinal':0,"
              "'resultOrdinal':3}}");
        QCOMPARE(json::encode(full), golden);
        QCOMPARE(json::decode<GeneratedImageRecipe>(golden), full);
    }

    void eachOptionalKeyAloneRoundTrips_data()
    {
        QTest::addColumn<GeneratedImageRecipe>("recipe");
        QTest::addColumn<QByteArray>("key");
        GeneratedImageRecipe recipe = bareRecipe();
        recipe.quality = u"standard"_s;
        QTest::newRow("quality") << recipe << QByteArray("quality");
        // Each row starts again from bareRecipe(), otherwise the optional field of the row before
        // would still be set.
        recipe = bareRecipe();
        // Zero is a set seed, so its key must be written; presence is what counts, not the value.
        recipe.seed = 0;
        QTest::newRow("seed") << recipe << QByteArray("seed");
        recipe = bareRecipe();
        recipe.upscaleProvenance = ImageUpscaleProvenance{QUuid::createUuid(), 4, u"r"_s, u"c"_s, u"v"_s};
        QTest::newRow("upscaleProvenance") << recipe << QByteArray("upscaleProvenance");
        recipe = bareRecipe();
        recipe.mediaOrder = MediaImageOrder{QUuid::createUuid(), Timestamp{-3}, 2, 0};
        QTest::newRow("mediaOrder") << recipe << QByteArray("mediaOrder");
    }

    void eachOptionalKeyAloneRoundTrips()
    {
        QFETCH(GeneratedImageRecipe, recipe);
        QFETCH(QByteArray, key);
        const QByteArray written = json::encode(recipe);
        // The quotes around the name make the search match a key rather than text inside a value.
        // In the "seed" row the result must be true for seed and false for the other three.
        for (const char *optional : {"quality", "seed", "upscaleProvenance", "mediaOrder"})
            QCOMPARE(written.contains('"' + QByteArray(optional) + '"'), key == optional);
        QCOMPARE(json::decode<GeneratedImageRecipe>(written), recipe);
    }

    void reading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("failure");
        const QByteArray bare = j(bareJSON);
        // Works on a copy of the bare text. The first argument must occur in it, since a
        // replacement that finds nothing returns the text unchanged and the row would then test
        // the plain form.
        const auto with = [&bare](const char *from, const char *to) {
            return QByteArray(bare).replace(j(from), j(to));
        };
        // An empty failure means that the text must decode. Here null reads like an absent key, in
        // contrast to a value of the wrong type, which is refused further down.
        QTest::newRow("null quality and seed")
            << with("'imageCount'", "'quality':null,'seed':null,'imageCount'") << QString();
        // Just the known case names are counted: 'other' is ignored and one case remains. Both
        // names together give two and 'Local' gives none, and those rows fail with the same
        // message.
        QTest::newRow("local with an unknown second key")
            << with("{'local':{'_0':'flux-schnell'}}", "{'local':{'_0':'flux-schnell'},'other':1}") << QString();
        QTest::newRow("both cases") << with("{'local':{'_0':'flux-schnell'}}",
                                            "{'local':{'_0':'a'},'provider':{'_0':'b'}}")
                                    << u"Invalid number of keys found, expected one."_s;
        QTest::newRow("no case") << with("{'local':{'_0':'flux-schnell'}}", "{}")
                                 << u"Invalid number of keys found, expected one."_s;
        QTest::newRow("unknown recipe key") << with("'imageCount'", "'style':'oil','imageCount'") << QString();
        QTest::newRow("case key in other letter case")
            << with("{'local':{'_0':'flux-schnell'}}", "{'Local':{'_0':'flux-schnell'}}")
            << u"Invalid number of keys found, expected one."_s;
        QTest::newRow("quality of the wrong type")
            << with("'imageCount'", "'quality':5,'imageCount'") << u"Expected a string but found a number instead."_s;
        QTest::newRow("no payload") << with("{'local':{'_0':'flux-schnell'}}", "{'local':{}}")
                                    << u"No value associated with key \"_0\"."_s;
        // The comma goes with the key so that the text stays valid JSON. The key is required even
        // when its list would be empty.
        QTest::newRow("no reference images")
            << with(",'referenceImages':[]", "") << u"No value associated with key \"referenceImages\"."_s;
        QTest::newRow("seed of the wrong type")
            << with("'imageCount'", "'seed':'42','imageCount'") << u"Expected an integer but found a string instead."_s;
    }

    void reading()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, failure);
        try {
            json::decode<GeneratedImageRecipe>(json);
            QVERIFY2(failure.isEmpty(), "read a recipe that should fail");
        } catch (const json::JsonCodingError &error) {
            // A row that should decode has an empty failure, so an unexpected error fails here and
            // shows its description.
            QCOMPARE(error.description(), failure);
        }
    }

    // An ID without a provider prefix stays in the provider case but is read as
    // localKelvo:flux-schnell, the full form that rawValue() then returns.
    void aProviderIDNamingNoProviderIsALocalModel()
    {
        const QByteArray text =
            QByteArray(j(bareJSON))
                .replace(j("{'local':{'_0':'flux-schnell'}}"), j("{'provider':{'_0':'flux-schnell'}}"));
        const GeneratedImageRecipe recipe = json::decode<GeneratedImageRecipe>(text);
        QCOMPARE(recipe.model, GeneratedImageRecipe::Model::provider(ModelID(u"localKelvo:flux-schnell"_s)));
        QCOMPARE(recipe.model.providerModel()->rawValue(), u"localKelvo:flux-schnell"_s);
    }

    void equalityLooksAtEveryField()
    {
        GeneratedImageRecipe a = bareRecipe();
        a.mediaOrder = MediaImageOrder{QUuid::createUuid(), Timestamp{1}, 0, 0};
        GeneratedImageRecipe b = a;
        QCOMPARE(a, b);
        b.mediaOrder->resultOrdinal = 1;
        QVERIFY(!(a == b));
        // NaN is unequal to itself. With mediaOrder made the same again on the next line, guidance
        // is the one difference left, and it must be enough to make the recipes unequal.
        a.guidance = b.guidance = std::nan("");
        b.mediaOrder = a.mediaOrder;
        QVERIFY(!(a == b));
        QVERIFY(
            !(GeneratedImageRecipe::Model::local(u"x"_s) == GeneratedImageRecipe::Model::provider(ModelID(u"x"_s))));
    }
};

QTEST_GUILESS_MAIN(tst_GeneratedImageRecipe)
#include "tst_GeneratedImageRecipe.moc"
