/*
 * Checks media image jobs as plain values: how one is captured from requests, written as JSON and
 * read back, given its batch order and judged well formed, and how provider errors are sorted into
 * definite refusals and the rest. Two sources of jobs feed the tests: requiredOnlyJob(), whose
 * exact JSON is spelled out in requiredOnlyJSON, and the fixture sampleJob(), which the structural
 * cases alter. The reading rows swap a key of that JSON through withKey() and hand the bytes to
 * readsAsJob(). The tests keep no shared mutable state, so they can run in any order.
 */
#include "MediaImageJob.h"

#include "JsonCodingError.h"
#include "MediaJobFixtures.h"
#include "ProviderError.h"
#include "SingleQuotedJSON.h"
#include "isDefiniteProviderRefusal.h"

#include <QSet>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Lower case here, upper case in requiredOnlyJSON: the byte comparison thereby also pins the case
// in which ids are written.
const QUuid jobID(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_s);
const QUuid taskID(u"2c1e1a64-13a5-4d8b-9f0e-6b7c2d3e4f50"_s);
const QUuid resultA(u"0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9"_s);
const QUuid resultB(u"f9e8d7c6-b5a4-4392-8170-6f5e4d3c2b1a"_s);

// A job with only its required fields, written with fixed ids.
MediaImageJob requiredOnlyJob()
{
    // nextRequest, state and results are left at their defaults, which have to come out as 0,
    // 'unsent' and [] for the comparison with requiredOnlyJSON to hold. The recipe and request
    // come from fixtures, so a change to their values means changing that text as well.
    MediaImageJob job;
    job.id = jobID;
    job.recipe = sampleRecipe();
    job.modelLabel = u"Runware 100"_s;
    job.requests << MediaImageRequest::fromGenerationRequest(sampleRequest());
    job.taskIDs << taskID;
    job.resultIDs << QList<QUuid>{resultA, resultB};
    return job;
}

// Compared byte for byte with a written job, so key order, escapes and number format count here
// and not just the content. 'results' appears although it is empty, because it is a required key.
const char *const requiredOnlyJSON =
    "{'id':'6F9619FF-8B86-D011-B42D-00C04FC964FF',"
    "'recipe':{'model':{'provider':{'_0':'runware:runware:100@1'}},'prompt':'A lighthouse at dusk',"
    "'negativePrompt':'','steps':28,'size':'1024x1024','guidance':3.5,'imageCount':2,'referenceImages':[]},"
    "'modelLabel':'Runware 100',"
    "'requests':[{'model':'runware:100@1','prompt':'A lighthouse at dusk','steps':28,'size':'1024x1024',"
    "'count':2,'references':[]}],"
    "'taskIDs':['2C1E1A64-13A5-4D8B-9F0E-6B7C2D3E4F50'],"
    "'resultIDs':[['0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9','F9E8D7C6-B5A4-4392-8170-6F5E4D3C2B1A']],"
    "'nextRequest':0,'state':'unsent','results':[]}";

// The required-only job's JSON with one key replaced, or left out when `value` is null.
QByteArray withKey(const char *key, const char *value)
{
    // QJsonObject sorts its keys by name, so the bytes returned differ from requiredOnlyJSON even
    // apart from the changed key. The readable rows built here therefore also need reading to be
    // independent of key order.
    QJsonObject object = QJsonDocument::fromJson(j(requiredOnlyJSON)).object();
    // The new value comes wrapped as {'v':...} because the top level of a QJsonDocument is an
    // object or an array, not a bare null or string. Text that does not parse yields an Undefined
    // value, and inserting Undefined removes the key, so a typing slip in a row would test a
    // missing key instead of a wrong one.
    if (value)
        object.insert(QLatin1StringView(key), QJsonDocument::fromJson(j(value)).object().value("v"_L1));
    else
        object.remove(QLatin1StringView(key));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool readsAsJob(const QByteArray &bytes)
{
    // Just JsonCodingError counts as unreadable. An exception of another type leaves this function
    // and fails the test, so a reader that throws the wrong type cannot pass for one that refuses
    // properly.
    try {
        json::decode<MediaImageJob>(bytes);
        return true;
    } catch (const json::JsonCodingError &) {
        return false;
    }
}

} // namespace

// The records of paid cloud image work: capture, batch order, the stored form, the
// structural check of a job read back, and which provider errors are definite refusals.
class tst_MediaImageJob : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void captureDrawsEveryIdentifierInAdvance()
    {
        QList<ImageGenerationRequest> requests{sampleRequest(3), sampleRequest(1)};
        // The first request carries both kinds of value: seed and reference images have to survive
        // the capture, while jobID and ephemeral must not.
        requests[0].seed = 42;
        requests[0].referenceImages << ImageReference{QByteArray("\x89PNG", 4), u"image/png"_s};
        requests[0].jobID = u"bridge-job"_s;
        requests[0].ephemeral = true;
        const MediaImageJob job = MediaImageJob::capture(sampleRecipe(4), std::nullopt, u"Label"_s, requests);

        QCOMPARE(job.taskIDs.size(), 2);
        QCOMPARE(job.resultIDs.size(), 2);
        QCOMPARE(job.resultIDs[0].size(), 3);
        QCOMPARE(job.resultIDs[1].size(), 1);
        // Uniqueness is read off the size of the set: 1 job id, 1 ownership revision, 2 task ids
        // and 3 + 1 result ids make 8, and a repeated id would make it smaller. A single null id
        // would still count as one distinct value, hence the separate check for it.
        QSet<QUuid> ids{job.id, *job.ownershipRevision};
        for (const QUuid &id : job.taskIDs + job.resultIDs[0] + job.resultIDs[1])
            ids.insert(id);
        QCOMPARE(ids.size(), 8);
        QVERIFY(!ids.contains(QUuid()));
        QVERIFY(job.ordinal == 0);
        QVERIFY(job.capturedAt.has_value());
        QCOMPARE(job.nextRequest, std::int64_t(0));
        QCOMPARE(job.state, MediaJobState::unsent);
        QVERIFY(job.results.isEmpty() && !job.trackingAbandoned && !job.rejectionRecoveryWriter
                && !job.rejectionRewriteCounts && !job.ownerStoryID && !job.ownerSceneID && !job.ownerScene);
        QVERIFY(job.isWellFormed());

        // The request keeps the ten values and drops what lives only while a request runs.
        ImageGenerationRequest expected = requests[0];
        expected.jobID.reset();
        expected.ephemeral = false;
        QCOMPARE(job.requests[0].generationRequest(false), expected);
        // The flag comes from the argument and is not stored: a request made with true converts
        // back to an equal record.
        QCOMPARE(job.requests[0].generationRequest(true).ephemeral, true);
        QCOMPARE(MediaImageRequest::fromGenerationRequest(job.requests[0].generationRequest(true)), job.requests[0]);
    }

    void recipeForResultSetsTheBatchOrder()
    {
        // The recipe handed in already has an order, with values unlike the expected ones, so
        // returning it untouched would fail. resultIDs[1][2] is the third image of the second
        // request, and both positions are recorded counting from zero: 1, then 2.
        MediaImageJob job = sampleJob(2, 3);
        job.capturedAt = Timestamp{700'000'000.5};
        GeneratedImageRecipe given = sampleRecipe();
        given.mediaOrder = MediaImageOrder{QUuid::createUuid(), Timestamp{1}, 9, 9};

        GeneratedImageRecipe found = job.recipeForResult(job.resultIDs[1][2], given);
        QVERIFY(found.mediaOrder == (MediaImageOrder{job.id, Timestamp{700'000'000.5}, 1, 2}));
        // With the old order put back, comparing whole recipes shows that no other field was
        // changed.
        found.mediaOrder = given.mediaOrder;
        QCOMPARE(found, given);

        // No capture time: the most distant past, so such images sort first.
        job.capturedAt.reset();
        QCOMPARE(job.recipeForResult(job.resultIDs[0][0], given).mediaOrder->capturedAt, Timestamp{-63'114'076'800.0});
        // An id that is not the job's leaves the recipe as it was.
        QCOMPARE(job.recipeForResult(QUuid::createUuid(), given), given);
    }

    // Upper-case ids, 2001-based seconds, "/" escaped, absent optionals left out.
    void aJobWithOnlyItsRequiredFieldsWritesNineKeys()
    {
        const QByteArray written = json::encode(requiredOnlyJob());
        QCOMPARE(written, j(requiredOnlyJSON));
        QCOMPARE(QJsonDocument::fromJson(written).object().size(), 9);
        QCOMPARE(json::decode<MediaImageJob>(written), requiredOnlyJob());
    }

    void everyOptionalFieldRoundTrips()
    {
        // Ten optional fields of the job are set on top of the nine required keys, which gives the
        // 19 keys counted below. An optional field added to the job needs a value here and a
        // higher count, or its round trip goes untested.
        MediaImageJob job = requiredOnlyJob();
        job.capturedAt = Timestamp{700'000'000.5};
        job.ordinal = 3;
        job.ownershipRevision = QUuid(u"11111111-2222-4333-8444-555555555555"_s);
        ModelDescriptor model;
        model.id = ModelID(u"runware:runware:100@1"_s);
        model.displayName = u"Runware 100"_s;
        job.model = model;
        job.nextRequest = 1;
        job.state = MediaJobState::cancelledBeforeSubmission;
        // One result has link, bytes and type, the other nothing but its id, so a result's
        // optional fields are tried both present and absent.
        job.results << MediaImageResult{resultA, QUrl(u"https://im.runware.ai/image/a.jpg"_s),
                                        QByteArray("\xFF\xD8\xFF", 3), u"image/jpeg"_s}
                    << MediaImageResult{resultB, std::nullopt, std::nullopt, std::nullopt};
        job.trackingAbandoned = true;
        job.rejectionRecoveryWriter = ModelID(u"openAI:gpt-5"_s);
        job.rejectionRewriteCounts = QList<std::int64_t>{2};
        job.ownerStoryID = u"story-1"_s;
        job.ownerSceneID = u"scene-4"_s;
        job.ownerScene = JSONValue(JSONValue::Object{{u"id"_s, JSONValue(u"scene-4"_s)}, {u"turn"_s, JSONValue(4)}});
        job.requests[0].seed = 7;
        job.requests[0].guidance = 2.5;
        job.requests[0].negative = u"blur"_s;
        job.requests[0].quality = u"hd"_s;
        job.requests[0].references << ImageReference{QByteArray("ref"), u"image/png"_s};
        job.recipe.quality = u"hd"_s;
        job.recipe.seed = -1;
        job.recipe.referenceImages << ImageReference{QByteArray("ref"), u"image/png"_s};

        const QByteArray written = json::encode(job);
        QCOMPARE(json::decode<MediaImageJob>(written), job);
        const QJsonObject object = QJsonDocument::fromJson(written).object();
        QCOMPARE(object.size(), 19);
        // The fragment runs over two keys and a trailing comma, so it also checks that ordinal
        // directly follows capturedAt.
        QVERIFY(written.contains(j("'capturedAt':700000000.5,'ordinal':3,")));
        QCOMPARE(object.value("state"_L1).toString(), u"cancelledBeforeSubmission"_s);
        // The bytes FF D8 FF are "/9j/" in Base64, and those slashes are escaped just as the ones
        // in the URL are. Each doubled backslash is C++ spelling for a single one in the JSON.
        QVERIFY(written.contains(j("'url':'https:\\/\\/im.runware.ai\\/image\\/a.jpg','data':'\\/9j\\/'")));
        QVERIFY(written.contains(j("'ownershipRevision':'11111111-2222-4333-8444-555555555555'")));
    }

    void reading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        QTest::newRow("as written") << j(requiredOnlyJSON) << true;
        QTest::newRow("lower-case ids") << withKey("id", "{'v':'6f9619ff-8b86-d011-b42d-00c04fc964ff'}") << true;
        QTest::newRow("a key nobody knows") << withKey("extra", "{'v':[1]}") << true;
        // For an optional key null means the same as leaving it out; for a required one it is
        // refused, as the modelLabel row expects.
        QTest::newRow("null optional") << withKey("ownershipRevision", "{'v':null}") << true;
        QTest::newRow("every state") << withKey("state", "{'v':'ambiguous'}") << true;
        QTest::newRow("state done") << withKey("state", "{'v':'done'}") << false;
        QTest::newRow("state in another case") << withKey("state", "{'v':'Unsent'}") << false;
        QTest::newRow("no id") << withKey("id", nullptr) << false;
        QTest::newRow("no recipe") << withKey("recipe", nullptr) << false;
        QTest::newRow("no results") << withKey("results", nullptr) << false;
        QTest::newRow("no state") << withKey("state", nullptr) << false;
        QTest::newRow("null required") << withKey("modelLabel", "{'v':null}") << false;
        QTest::newRow("text for a number") << withKey("nextRequest", "{'v':'0'}") << false;
        QTest::newRow("fraction for an integer") << withKey("nextRequest", "{'v':0.5}") << false;
        // QUuid's own parser takes the braced form, so reading has to check the shape of the text
        // and cannot rely on QUuid alone.
        QTest::newRow("braced id") << withKey("id", "{'v':'{6f9619ff-8b86-d011-b42d-00c04fc964ff}'}") << false;
        // A wrong type in an optional key is an error and must not be taken for absence, which
        // would silently lose what was stored.
        QTest::newRow("optional of the wrong type") << withKey("trackingAbandoned", "{'v':'yes'}") << false;
        QTest::newRow("scene that is no object") << withKey("ownerScene", "{'v':[1]}") << false;
        // An empty references array reads, as requiredOnlyJSON shows, but a request without the
        // key does not.
        QTest::newRow("request without references")
            << withKey("requests", "{'v':[{'model':'m','prompt':'p','steps':1,'size':'1x1','count':2}]}") << false;
        QTest::newRow("result without id") << withKey("results", "{'v':[{'mimeType':'image/png'}]}") << false;
        QTest::newRow("result URL that is no URL")
            << withKey("results", "{'v':[{'id':'0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9','url':'http://a b'}]}") << false;
        // By default QByteArray::fromBase64 skips characters outside the alphabet and would turn
        // this text into empty bytes, so the reader has to decode strictly to refuse it.
        QTest::newRow("result bytes that are no Base64")
            << withKey("results", "{'v':[{'id':'0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9','data':'***'}]}") << false;
    }

    void reading()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        QCOMPARE(readsAsJob(json), readable);
    }

    void aMissingOwnershipRevisionReadsAsAbsent()
    {
        // The job must still be readable, with the absence visible to the caller and no new id
        // filled in.
        const MediaImageJob job = json::decode<MediaImageJob>(withKey("ownershipRevision", nullptr));
        QVERIFY(!job.ownershipRevision);
    }

    void wellFormed_data()
    {
        // The number is the row's index in `rows` and selects the case of the same number in
        // wellFormed(). A row inserted in the middle shifts those behind it, so the cases have to
        // be renumbered with it.
        QTest::addColumn<int>("rule");
        QTest::addColumn<bool>("wellFormed");
        // Each row breaks one rule of a job of two requests with two images each.
        const QStringList rows{
            u"as captured"_s,
            u"image count 0"_s,
            u"image count 9"_s,
            u"9 requests"_s,
            u"no request"_s,
            u"a rewrite count of 3"_s,
            u"a negative rewrite count"_s,
            u"rewrite counts for one request"_s,
            u"rewrite counts 2 and 0"_s,
            u"a task id missing"_s,
            u"a task id twice"_s,
            u"a result id in two requests"_s,
            u"prompt of 32,768 UTF-8 bytes"_s,
            u"prompt of 32,769 UTF-8 bytes"_s,
            u"4 references"_s,
            u"5 references"_s,
            u"references of 20 and 12 MiB"_s,
            u"references of 20 and 13 MiB"_s,
            u"next request past the end"_s,
            u"next request negative"_s,
            u"next request at the end"_s,
            u"count 0"_s,
            u"count 9"_s,
            u"count unlike its result ids"_s,
        };
        // The expected result is looked up by name. A name spelled differently from its row would
        // leave that row expected to be malformed, so both lists must agree to the letter.
        const QSet<QString> good{u"as captured"_s,  u"rewrite counts 2 and 0"_s,      u"prompt of 32,768 UTF-8 bytes"_s,
                                 u"4 references"_s, u"references of 20 and 12 MiB"_s, u"next request at the end"_s};
        for (qsizetype i = 0; i < rows.size(); ++i)
            QTest::newRow(qPrintable(rows[i])) << int(i) << good.contains(rows[i]);
    }

    void wellFormed()
    {
        QFETCH(int, rule);
        QFETCH(bool, wellFormed);
        // The starting point has to be well formed, as case 0 confirms; otherwise the failing
        // cases would prove nothing about the rule they break.
        MediaImageJob job = sampleJob(2, 2);
        const QByteArray mebibyte(1024 * 1024, 'x');
        const ImageReference small{QByteArray("r"), u"image/png"_s};
        switch (rule) {
        case 0:
            break;
        case 1:
            job.recipe.imageCount = 0;
            break;
        case 2:
            job.recipe.imageCount = 9;
            break;
        case 3:
            job = sampleJob(9, 1);
            break;
        case 4:
            job = sampleJob(0, 1);
            break;
        case 5:
            // A rewrite count may reach 2, and the list needs one entry per request: {3, 0} fails
            // by its value, {0} by its length, and {2, 0} passes.
            job.rejectionRewriteCounts = QList<std::int64_t>{3, 0};
            break;
        case 6:
            job.rejectionRewriteCounts = QList<std::int64_t>{-1, 0};
            break;
        case 7:
            job.rejectionRewriteCounts = QList<std::int64_t>{0};
            break;
        case 8:
            job.rejectionRewriteCounts = QList<std::int64_t>{2, 0};
            break;
        case 9:
            job.taskIDs.removeLast();
            break;
        case 10:
            job.taskIDs[1] = job.taskIDs[0];
            break;
        case 11:
            // Result ids must differ across the whole job, not just within a request: the second
            // request's last id becomes the first id of the first request.
            job.resultIDs[1][1] = job.resultIDs[0][0];
            break;
        case 12:
            // "é" is two bytes: 16,383 of them and two more ASCII bytes.
            job.requests[1].prompt = QString(16'383, u'é') + u"ab"_s;
            break;
        case 13:
            job.requests[1].prompt = QString(16'383, u'é') + u"abc"_s;
            break;
        case 14:
            job.requests[1].references = QList<ImageReference>(4, small);
            break;
        case 15:
            job.requests[1].references = QList<ImageReference>(5, small);
            break;
        case 16:
            // The sizes are added up over the request: 20 + 12 = 32 MiB passes, 20 + 13 = 33 MiB
            // in the next case does not. Using two references keeps the limit of four out of the
            // result.
            job.requests[1].references << ImageReference{mebibyte.repeated(20), u"image/png"_s}
                                       << ImageReference{mebibyte.repeated(12), u"image/png"_s};
            break;
        case 17:
            job.requests[1].references << ImageReference{mebibyte.repeated(20), u"image/png"_s}
                                       << ImageReference{mebibyte.repeated(13), u"image/png"_s};
            break;
        case 18:
            // With two requests nextRequest may run from 0 to 2. The value 2, tried below, is the
            // position just behind the last request and is allowed; 3 lies beyond it.
            job.nextRequest = 3;
            break;
        case 19:
            job.nextRequest = -1;
            break;
        case 20:
            job.nextRequest = 2;
            break;
        case 21:
            job.requests[0].count = 0;
            // The ids are cleared along with the count, so the two still agree and the zero itself
            // is what breaks the rule.
            job.resultIDs[0].clear();
            break;
        case 22:
            job = sampleJob(2, 9);
            // The result ids agree with the count of nine, and the recipe's own count is brought
            // down to 8 so that its limit is not what fails the job.
            job.recipe.imageCount = 8;
            break;
        case 23:
            job.requests[0].count = 3;
            break;
        }
        QCOMPARE(job.isWellFormed(), wellFormed);
    }

    void definiteRefusals_data()
    {
        QTest::addColumn<int>("errorCase");
        QTest::addColumn<bool>("definite");
        // The enum value travels as an int and becomes an index into the list in
        // definiteRefusals(). The rows may therefore stand in any order, but that list may not.
        const auto row = [](const char *name, ProviderError::Case c, bool definite) {
            QTest::newRow(name) << int(c) << definite;
        };
        row("authentication", ProviderError::Case::authentication, true);
        row("permission", ProviderError::Case::permission, true);
        row("quota", ProviderError::Case::quota, true);
        row("rate limit", ProviderError::Case::rateLimit, true);
        row("invalid request", ProviderError::Case::invalidRequest, true);
        row("content policy", ProviderError::Case::contentPolicy, true);
        row("provider message", ProviderError::Case::providerMessage, true);
        // From here on the error leaves open whether the provider took on the work, so it must not
        // be treated as a refusal.
        row("unavailable", ProviderError::Case::unavailable, false);
        row("network", ProviderError::Case::network, false);
        row("malformed response", ProviderError::Case::malformedResponse, false);
        row("cancellation", ProviderError::Case::cancellation, false);
    }

    void definiteRefusals()
    {
        QFETCH(int, errorCase);
        QFETCH(bool, definite);
        const ProviderID p = ProviderID::runware;
        const RedactedProviderMessage text(u"refused"_s);
        // Indexed by the int value of ProviderError::Case, so the order has to follow the enum and
        // not the rows above: contentPolicy stands ninth here but sixth there. A new case belongs
        // at its enum position, or rows would test the wrong error.
        const QList<ProviderError> errors{
            ProviderError::authentication(p), ProviderError::permission(p),           ProviderError::quota(p),
            ProviderError::rateLimit(p),      ProviderError::invalidRequest(p),       ProviderError::unavailable(p),
            ProviderError::network(p),        ProviderError::malformedResponse(p),    ProviderError::contentPolicy(p),
            ProviderError::cancellation(p),   ProviderError::providerMessage(p, text)};
        QCOMPARE(isDefiniteProviderRefusal(std::make_exception_ptr(errors[errorCase])), definite);
    }

    void otherErrorsAreNoRefusal()
    {
        QVERIFY(!isDefiniteProviderRefusal(std::make_exception_ptr(CancelledError())));
        QVERIFY(!isDefiniteProviderRefusal(std::make_exception_ptr(std::runtime_error("x"))));
        // An int does not derive from std::exception, so a handler for that base class alone would
        // let it escape.
        QVERIFY(!isDefiniteProviderRefusal(std::make_exception_ptr(42)));
        // Null has to be answered before any rethrow, since std::rethrow_exception requires a
        // non-null pointer.
        QVERIFY(!isDefiniteProviderRefusal(nullptr));
    }
};

// Supplies a main() with a QCoreApplication and no GUI. The Q_OBJECT class is declared in a .cpp,
// so its moc output is included after it.
QTEST_GUILESS_MAIN(tst_MediaImageJob)
#include "tst_MediaImageJob.moc"
