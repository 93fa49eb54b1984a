/*
 * Exercises the Runware image adapter from request building to the end of a task. Some tests use a
 * scripted transport that records each request and returns a prepared body, others a local TLS
 * service whose answers a script chooses by task and poll number. The two-step path calls submit,
 * which returns nothing once a task is accepted, then poll under the same UUID. The interactive
 * path calls generate, which submits and polls by itself between sleeps on a clock the test moves
 * by hand. Failures arrive as ProviderError or MediaRemoteTaskError, and most tables turn them
 * into short strings so that one comparison covers kind, counts and reason.
 */
#include "UnusedLoopbackPort.h"
#include "AwaitTask.h"
#include "CuratedModelCatalog.h"
#include "DetachedTask.h"
#include "ImageRejectionRecovery.h"
#include "ManualClock.h"
#include "MediaRemoteTaskError.h"
#include "ProviderError.h"
#include "RunwareImageAdapter.h"
#include "RunwareTestSupport.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Written in upper case while taskText holds the same UUID in lower case. QUuid compares by value,
// so the pair shows which spelling goes on the wire.
const QUuid taskID(u"7C1F3E2A-9B4D-4E8F-A6B1-0D2C3E4F5A6B"_s);
const QString taskText = u"7c1f3e2a-9b4d-4e8f-a6b1-0d2c3e4f5a6b"_s;
// Shared by the Authorization check and the redaction row, which expects this text to be replaced
// inside an error message.
const QString key = u"rw-secret-key-123"_s;

ModelDescriptor flux()
{
    return curatedModels(ProviderID::runware).first();
}

// Builds a request that the curated model accepts: one image, four steps, first supported size.
// The model must have imageOptions with at least one size, since both are read without a check.
// Tests then change only the field they are about.
ImageGenerationRequest requestFor(const ModelDescriptor &model)
{
    ImageGenerationRequest request;
    request.model = model.id.modelIdentifier();
    request.prompt = u"A lighthouse at dusk"_s;
    request.size = model.imageOptions->supportedSizes.first();
    request.steps = 4;
    request.count = 1;
    return request;
}

// An adopted model as its descriptor; the store lists it for the adapter.
RunwareSearchModel adopted(const QString &air, std::optional<QString> architecture = std::nullopt)
{
    RunwareSearchModel model;
    model.air = air;
    model.name = air;
    model.architecture = architecture;
    // Differs from the 4 steps in requestFor, so a golden body showing 4 proves that the request's
    // value wins over the model's default.
    model.defaultSteps = 28;
    model.defaultCFG = 3.5;
    return model;
}

// Leaves "errors" out when there are none, so such a reply consists of "data" alone. "data" is
// present even when empty, as in the rows that carry nothing but an error.
QByteArray reply(const QJsonArray &data, const QJsonArray &errors = {})
{
    QJsonObject object{{u"data"_s, data}};
    if (!errors.isEmpty())
        object.insert(u"errors"_s, errors);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// With no extra fields this is a bare acknowledgment: task type and UUID, without status or URL.
// Extra fields are inserted last and replace the defaults, which is how the foreign task type row
// swaps out imageInference.
QJsonObject entry(const QJsonObject &extra = {}, const QString &task = taskText)
{
    QJsonObject object{{u"taskType"_s, u"imageInference"_s}, {u"taskUUID"_s, task}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// A finished result needs both a success status and an https URL to count. The number only makes
// the URLs differ.
QJsonObject done(int n)
{
    return entry({{u"status"_s, u"success"_s},
                  {u"imageURL"_s, u"https://im.runware.ai/image/"_s + QString::number(n) + u".jpg"_s}});
}

QJsonObject running()
{
    return entry({{u"status"_s, u"processing"_s}});
}

// Wires an adapter to a recording transport, a temporary store and a manual clock. Member order
// matters: the store is built from *defaults, and the adapter, declared last, is destroyed before
// the clock it was given by pointer.
struct Harness {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    std::shared_ptr<RunwareDiscoveredModelStore> store = std::make_shared<RunwareDiscoveredModelStore>(*defaults);
    std::shared_ptr<ScriptedRunwareTransport> transport = std::make_shared<ScriptedRunwareTransport>();
    ManualClock clock;
    std::unique_ptr<RunwareImageAdapter> adapter;

    // The default key is stored untidily, with a "Bearer " prefix, a leading space and a trailing
    // newline. The golden test still expects exactly one "Bearer " in the header, so the adapter
    // must clean the key before using it.
    explicit Harness(std::optional<QString> storedKey = u" Bearer "_s + key + u"\n"_s)
    {
        RunwareImageAdapter::Configuration configuration;
        configuration.transport = transport;
        // The qualification is needed because the parameter has the same name as the helper
        // function and hides it.
        configuration.credential = test::storedKey(std::move(storedKey));
        // A fixed UUID in place of a random one lets the interactive test compare the UUID of each
        // look-up with taskText.
        configuration.taskID = [] { return taskID; };
        configuration.discoveredModels = store;
        configuration.apiOrigin = QUrl(u"https://tasks.test.invalid"_s);
        configuration.clock = &clock;
        adapter = std::make_unique<RunwareImageAdapter>(std::move(configuration));
    }

    // Returns the task inside the n-th recorded body, or an empty object unless the array holds
    // exactly one task, so a batch of two fails the caller's comparison. n must be below the
    // number of requests sent.
    QJsonObject sentTask(qsizetype n = 0) const
    {
        const QJsonArray array = QJsonDocument::fromJson(transport->requests.at(n).body).array();
        return array.size() == 1 ? array.first().toObject() : QJsonObject{};
    }
};

} // namespace

// Each test slot with a matching _data slot runs once per row, and builds its own adapter and
// store or service, so rows share no state.
class tst_RunwareImageAdapter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The body is one task in an array, keys sorted, with the fixed keys and those the model
    // and the request call for.
    void goldenRequestBodies_data()
    {
        QTest::addColumn<QString>("air");
        QTest::addColumn<QString>("architecture");
        QTest::addColumn<int>("references");
        QTest::addColumn<QString>("expected");
        // The expected body is assembled from fragments because the comparison is on exact text.
        // Keys sort by character code, so the capital C of CFGScale comes first, then this
        // fragment, then "inputs" or "model".
        const QString common = u"\"deliveryMethod\":\"async\",\"height\":1024,\"includeCost\":true,"_s;
        // The part that follows the model and the negative prompt. The seed of 42 is set in the
        // test body, while the 4 steps and the 1024 width come from requestFor.
        const QString tail =
            u"\"numberResults\":1,\"outputFormat\":\"JPG\",\"outputQuality\":75,\"outputType\":\"URL\","
            "\"positivePrompt\":\"A lighthouse at dusk\",\"seed\":42,\"steps\":4,"
            "\"taskType\":\"imageInference\",\"taskUUID\":\""_s
            + taskText + u"\",\"width\":1024}]"_s;
        // Each row's request carries the negative prompt "fog", so its absence from this text
        // shows that the adapter drops it for a model that does not take one.
        QTest::newRow("curated flux: no negative prompt")
            << u"runware:100@1"_s << QString() << 0
            << u"[{\"CFGScale\":3.5,"_s + common + u"\"model\":\"runware:100@1\","_s + tail;
        QTest::newRow("runware:108 takes the negative prompt")
            << u"runware:108@1"_s << QString() << 0
            << u"[{\"CFGScale\":3.5,"_s + common + u"\"model\":\"runware:108@1\",\"negativePrompt\":\"fog\","_s + tail;
        // The two images are the single bytes "a" and "b", which are YQ== and Yg== in base64. The
        // key is spliced in before "seed" to keep the sorted order. The MIME type is given in
        // upper case and expected in lower case.
        QTest::newRow("references as data URLs")
            << u"civitai:55@2"_s << u"qwen_image_edit"_s << 2
            << u"[{\"CFGScale\":3.5,"_s + common + u"\"model\":\"civitai:55@2\","_s
                   + QString(tail).replace(u"\"seed\""_s, u"\"referenceImages\":[\"data:image/png;base64,YQ==\","
                                                          "\"data:image/png;base64,Yg==\"],\"seed\""_s);
        // Cannot reuse the tail, which contains "steps": this model has neither default steps nor
        // default CFG, so both "steps" and "CFGScale" are left out although the request still says
        // 4 steps.
        QTest::newRow("qwen: references inside inputs, negative prompt")
            << u"alibaba:qwen-image@1"_s << QString() << 2
            << u"[{"_s + common
                   + u"\"inputs\":{\"referenceImages\":[\"data:image/png;base64,YQ==\",\"data:image/"
                     u"png;base64,Yg==\"]},"
                     "\"model\":\"alibaba:qwen-image@1\",\"negativePrompt\":\"fog\","_s
                   + u"\"numberResults\":1,\"outputFormat\":\"JPG\",\"outputQuality\":75,\"outputType\":\"URL\","
                     "\"positivePrompt\":\"A lighthouse at dusk\",\"seed\":42,"
                     "\"taskType\":\"imageInference\",\"taskUUID\":\""_s
                   + taskText + u"\",\"width\":1024}]"_s;
    }
    void goldenRequestBodies()
    {
        QFETCH(QString, air);
        QFETCH(QString, architecture);
        QFETCH(int, references);
        QFETCH(QString, expected);
        Harness harness;
        // A null QString in the row stands for no architecture at all, which is kept apart from an
        // empty string.
        RunwareSearchModel record = adopted(air, architecture.isNull() ? std::nullopt : std::optional(architecture));
        // The comma puts both resets under the one condition. They must come before the record is
        // stored and turned into a descriptor.
        if (air.startsWith(u"alibaba:"_s))
            record.defaultCFG.reset(), record.defaultSteps.reset();
        harness.store->add(record);
        // The curated model keeps its own descriptor over the adopted copy.
        const ModelDescriptor model = air == flux().id.modelIdentifier() ? flux() : record.descriptor();
        ImageGenerationRequest request = requestFor(model);
        request.seed = 42;
        request.negative = u"fog"_s;
        // Guidance is set only where the descriptor supports it, so the request stays one the
        // model can accept.
        if (model.imageOptions->supportsGuidance)
            request.guidance = 3.5;
        // Row value 2 gives the bytes "a" and "b" in that order, and the expected text fixes the
        // order in which they are sent.
        for (int n = 0; n < references; ++n)
            request.referenceImages.append({QByteArray(1, char('a' + n)), u"IMAGE/PNG"_s});
        // The bare entry is an acknowledgment without images, so submit has to return an empty
        // result below.
        harness.transport->script = [](const ProviderRequest &) { return reply({entry()}); };
        try {
            QVERIFY(!test::await(harness.adapter->submit(request, model, taskID, {})));
        } catch (const TessaryError &error) {
            QFAIL(qPrintable(error.message()));
        }
        // Must precede first(), which may not be called on an empty list. It also shows that one
        // submission makes one request.
        QCOMPARE(harness.transport->requests.size(), 1);
        const ProviderRequest &sent = harness.transport->requests.first();
        // Compares raw text, not parsed JSON, so a change in key order, number format or spacing
        // fails as well.
        QCOMPARE(QString::fromUtf8(sent.body), expected);
        QCOMPARE(sent.request.url(), QUrl(u"https://tasks.test.invalid/v1"_s));
        QCOMPARE(sent.request.rawHeader("Authorization"), "Bearer " + key.toUtf8());
        QCOMPARE(sent.request.rawHeader("Content-Type"), QByteArray("application/json"));
    }

    // The limit is 1900 characters. A longer prompt is cut back to the last space inside that
    // limit, or at the limit itself when there is no space, and loose punctuation at the ends is
    // removed.
    void positivePrompt_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("sent");
        const QString exact(1900, u'a');
        // After trimming only "x" remains, and a prompt of one character is replaced by a stock
        // sentence.
        QTest::newRow("one character") << u" x \n"_s << u"A cinematic scene."_s;
        QTest::newRow("exactly 1900") << exact << exact;
        QTest::newRow("2000 without spaces") << QString(2000, u'b') << QString(1900, u'b');
        // The limit falls inside the run of "e", so the cut goes back to the space before it and
        // leaves ", d" at the end. The leading "; " is trimmed too.
        QTest::newRow("cut at the last space, punctuation trimmed")
            << u"; "_s + QString(1880, u'c') + u", d "_s + QString(100, u'e') << QString(1880, u'c') + u", d"_s;
        // 1890 letters plus "., " make 1893 characters, so 7 of the "g" fit. Cutting at the space
        // drops them and leaves "., ", which is then trimmed away.
        QTest::newRow("cut ending in punctuation")
            << QString(1890, u'f') + u"., "_s + QString(200, u'g') << QString(1890, u'f');
        // Scalars, not UTF-16 units: 1900 emoji fit, 1901 are cut.
        QTest::newRow("astral scalars") << QString(u"😀"_s).repeated(1901) << QString(u"😀"_s).repeated(1900);
        // The only space is at position 1, so cutting there would leave just "x". The full prefix
        // is kept instead: 2 characters plus 1898 of the "h" make 1900.
        QTest::newRow("a cut leaving one scalar falls back to the prefix")
            << u"x "_s + QString(1950, u'h') << u"x "_s + QString(1898, u'h');
    }
    void positivePrompt()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, sent);
        QCOMPARE(RunwareImageAdapter::positivePrompt(prompt), sent);
    }

    // Runware's own limits and a missing key are refused before anything is sent.
    void limitsAreRefusedWithNothingSent_data()
    {
        // Each change is a word and usually a value, such as "guidance 20.5", which the test body
        // takes apart. The accepted rows sit on the edge of the range: 50 steps pass and 51 do
        // not, 20 guidance passes and 20.5 does not.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("refused");
        QTest::newRow("steps 0") << u"steps 0"_s << true;
        QTest::newRow("steps 51") << u"steps 51"_s << true;
        QTest::newRow("steps 50") << u"steps 50"_s << false;
        QTest::newRow("guidance 20") << u"guidance 20"_s << false;
        QTest::newRow("guidance 20.5") << u"guidance 20.5"_s << true;
        QTest::newRow("four references") << u"references 4"_s << true;
        QTest::newRow("quality") << u"quality"_s << true;
        // A model without default steps ignores the step count, so 0 and 51, which are refused for
        // other models, go through here.
        QTest::newRow("stepless model, steps 0") << u"stepless 0"_s << false;
        QTest::newRow("stepless model, steps 51") << u"stepless 51"_s << false;
    }
    void limitsAreRefusedWithNothingSent()
    {
        QFETCH(QString, change);
        QFETCH(bool, refused);
        Harness harness;
        RunwareSearchModel record = adopted(u"civitai:7@1"_s, u"qwen_image_x"_s);
        ModelDescriptor model = record.descriptor();
        // The descriptor is derived from the record, so it has to be made again after the default
        // steps are removed.
        if (change.startsWith(u"stepless"_s)) {
            record.defaultSteps.reset();
            model = record.descriptor();
        }
        harness.store->add(record);
        ImageGenerationRequest request = requestFor(model);
        // Takes what follows the first space: "references 4" gives "4", and "quality" gives an
        // empty string that is not used.
        const QString value = change.section(u' ', 1);
        // Both prefixes are needed because "stepless" does not begin with "steps"; its fifth
        // letter differs.
        if (change.startsWith(u"steps"_s) || change.startsWith(u"stepless"_s))
            request.steps = value.toInt();
        if (change.startsWith(u"guidance"_s))
            request.guidance = value.toDouble();
        if (change.startsWith(u"references"_s))
            request.referenceImages = QList<ImageReference>(value.toInt(), {QByteArray("x"), u"image/png"_s});
        if (change == u"quality")
            request.quality = u"high"_s;
        // The transport would accept the request, so a refusal can only come from the adapter's
        // own checks.
        harness.transport->script = [](const ProviderRequest &) { return reply({entry()}); };
        // Holds the ProviderError that the call threw, or nothing when it succeeded, so its truth
        // value answers the "refused" column.
        const auto error =
            failureOf<ProviderError>([&] { test::await(harness.adapter->submit(request, model, taskID, {})); });
        QCOMPARE(bool(error), refused);
        if (refused) {
            QCOMPARE(error->errorCase(), ProviderError::Case::invalidRequest);
            QVERIFY(harness.transport->requests.isEmpty());
        } else {
            QCOMPARE(harness.transport->requests.size(), 1);
            // An accepted stepless request must also leave "steps" out of the body, not just pass
            // the range check.
            QCOMPARE(harness.sentTask().contains(u"steps"_s), !change.startsWith(u"stepless"_s));
        }
    }

    // A key of nothing but white space counts as no key. Submit and poll are both tried, since
    // each needs the key and must stop with an authentication error before using the transport.
    void noKeyIsRefusedBeforeSending()
    {
        Harness harness(u"  \n"_s);
        harness.transport->script = [](const ProviderRequest &) { return reply({entry()}); };
        const auto submitError = failureOf<ProviderError>(
            [&] { test::await(harness.adapter->submit(requestFor(flux()), flux(), taskID, {})); });
        QVERIFY(submitError);
        QCOMPARE(submitError->errorCase(), ProviderError::Case::authentication);
        const auto pollError = failureOf<ProviderError>([&] { test::await(harness.adapter->poll(taskID, 1, {})); });
        QVERIFY(pollError);
        QCOMPARE(pollError->errorCase(), ProviderError::Case::authentication);
        QVERIFY(harness.transport->requests.isEmpty());
    }

    // How a reply for a task of three images reads, as the answer to its submission or to a
    // look-up.
    void replyTable_data()
    {
        // The outcome is a short code built by the test body. "images:3" means finished,
        // "partlyFailed:2+1" means two finished and one failed, and text after a further colon is
        // the provider's reason. The kind matters because the same error can refuse a submission
        // but end a task that is being looked up.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<RunwareImageAdapter::Reply>("kind");
        const auto submission = RunwareImageAdapter::Reply::submission;
        const auto lookUp = RunwareImageAdapter::Reply::lookUp;
        // Carries a code that would mean a content refusal, but the UUID of another task, so it
        // must not affect this one.
        const QJsonObject foreignError{{u"code"_s, u"nsfwContent"_s},
                                       {u"taskUUID"_s, u"00000000-0000-0000-0000-000000000001"_s}};
        QTest::newRow("foreign-UUID error ignored") << reply({running()}, {foreignError}) << u"running"_s << submission;
        // An error without a UUID cannot be matched to another task, so it applies to this one and
        // outweighs the entry that is still running.
        QTest::newRow("UUID-less error counts")
            << reply({running()}, {QJsonObject{{u"code"_s, u"invalidModel"_s}, {u"message"_s, u"Bad model"_s}}})
            << u"providerMessage:Bad model"_s << submission;
        // The code is matched without regard to case and the UUID is given in upper case. With no
        // message in the entry, the text falls back to a fixed phrase.
        QTest::newRow("nsfw is content policy")
            << reply({}, {QJsonObject{{u"code"_s, u"NSFW-detected"_s}, {u"taskUUID"_s, taskText.toUpper()}}})
            << u"contentPolicy:Runware task failed"_s << submission;
        QTest::newRow("concurrent limit in any case is a rate limit")
            << reply({}, {QJsonObject{{u"code"_s, u"ConcurrentRequestLimitReached"_s}}}) << u"rateLimit"_s
            << submission;
        QTest::newRow("no message") << reply({}, {QJsonObject{{u"code"_s, u"boom"_s}}})
                                    << u"providerMessage:Runware task failed"_s << submission;
        // The parser is handed the key so that it can replace it when the service repeats it in a
        // message that would be shown.
        QTest::newRow("the key is redacted")
            << reply({}, {QJsonObject{{u"code"_s, u"auth"_s}, {u"message"_s, u"Key "_s + key + u" is wrong"_s}}})
            << u"providerMessage:Key <redacted> is wrong"_s << submission;
        QTest::newRow("accepted: type and UUID only") << reply({entry()}) << u"running"_s << lookUp;
        QTest::newRow("one of three finished") << reply({done(0), running(), running()}) << u"running"_s << lookUp;
        // Two results of three with no failure means the third is still expected, so the task goes
        // on.
        QTest::newRow("two of three reported, both finished") << reply({done(0), done(1)}) << u"running"_s << lookUp;
        // The third entry has a URL but no status, and still counts as finished.
        QTest::newRow("three finished, upper-case UUID")
            << reply({done(0), done(1), entry({{u"imageURL"_s, u"https://im.runware.ai/2.jpg"_s}}, taskText.toUpper())})
            << u"images:3"_s << lookUp;
        // More entries than images asked for makes the reply unusable, even though each entry by
        // itself is valid.
        QTest::newRow("four entries for three")
            << reply({running(), running(), running(), running()}) << u"malformed"_s << lookUp;
        QTest::newRow("no entry for the task") << reply({entry({}, u"other"_s)}) << u"malformed"_s << lookUp;
        QTest::newRow("foreign task type")
            << reply({entry({{u"taskType"_s, u"videoInference"_s}})}) << u"malformed"_s << lookUp;
        // A failure does not end the task while another result is still being made; ending here
        // would lose an image that may yet arrive.
        QTest::newRow("one image failed, one still running")
            << reply({done(0), entry({{u"status"_s, u"error"_s}}), running()}) << u"running"_s << lookUp;
        QTest::newRow("one image failed, two finished")
            << reply({done(0), entry({{u"status"_s, u"error"_s}}), done(1)}) << u"partlyFailed:2+1"_s << lookUp;
        // An error entry carrying the task's UUID stands in for the result absent from the data,
        // so 2 finished and 1 error account for the 3, and its message becomes the reason.
        QTest::newRow("an error entry for the third result")
            << reply({done(0), done(1)}, {QJsonObject{{u"code"_s, u"inferenceError"_s},
                                                      {u"message"_s, u"The provider timed out"_s},
                                                      {u"taskUUID"_s, taskText}}})
            << u"partlyFailed:2+1:The provider timed out"_s << lookUp;
        QTest::newRow("every image failed")
            << reply({entry({{u"status"_s, u"error"_s}}), entry({{u"status"_s, u"error"_s}}),
                      entry({{u"status"_s, u"error"_s}})})
            << u"failed"_s << lookUp;
        // Runware lists every result of a task: once one failed and none is being made, a
        // result it does not list will not come.
        QTest::newRow("a task status of error for a task of three")
            << reply({entry({{u"status"_s, u"error"_s}})}) << u"failed"_s << lookUp;
        // The failed count is what remains after the finished ones: 3 - 1 = 2, made up of one
        // reported failure and one result never listed.
        QTest::newRow("one finished, one failed, one never listed")
            << reply({done(0), entry({{u"status"_s, u"error"_s}})}) << u"partlyFailed:1+2"_s << lookUp;
        QTest::newRow("a failed result gives its own reason") << reply({entry(
            {{u"status"_s, u"error"_s},
             {u"error"_s, QJsonObject{{u"code"_s, u"contentModerated"_s}, {u"message"_s, u"Output flagged"_s}}}})})
                                                              << u"failed:Output flagged"_s << lookUp;
        // An error about the look-up itself says nothing of the task, which may still finish.
        QTest::newRow("a refused key at look-up")
            << reply({}, {QJsonObject{{u"code"_s, u"invalidApiKey"_s}, {u"taskType"_s, u"authentication"_s}}})
            << ProviderError::authentication(ProviderID::runware).message() << lookUp;
        // Carries the task's own UUID and is still read as a refusal of the look-up, because the
        // code decides here, not the UUID.
        QTest::newRow("a rate limit at look-up")
            << reply({}, {QJsonObject{{u"code"_s, u"rateLimitExceeded"_s}, {u"taskUUID"_s, taskText}}})
            << u"rateLimit"_s << lookUp;
        // The same shape as the rate limit row with a different code: this one concerns the task
        // itself, so the task is over and the code's owner gets the reason.
        QTest::newRow("a looked-up task with only an error entry failed")
            << reply({}, {QJsonObject{{u"code"_s, u"contentModerated"_s},
                                      {u"message"_s, u"Output flagged"_s},
                                      {u"taskUUID"_s, taskText}}})
            << u"failed:Output flagged"_s << lookUp;
        QTest::newRow("a task Runware does not know")
            << reply({}, {QJsonObject{{u"code"_s, u"taskNotFound"_s}, {u"taskUUID"_s, taskText}}}) << u"unknownTask"_s
            << lookUp;
        // The error takes precedence over the acknowledgment beside it; reading this as accepted
        // would start polling for a task that was blocked.
        QTest::newRow("a refused submission with its acknowledgment")
            << reply({entry()},
                     {QJsonObject{{u"code"_s, u"invalidProviderContent"_s}, {u"message"_s, u"Prompt blocked"_s}}})
            << u"contentPolicy:Prompt blocked"_s << submission;
        QTest::newRow("finished without a URL")
            << reply({done(0), done(1), entry({{u"status"_s, u"success"_s}})}) << u"malformed"_s << lookUp;
        // A status that is not a string does not keep the task running. The entry is taken as
        // finished, and then has no URL to give.
        QTest::newRow("a non-string status finishes")
            << reply({done(0), done(1), entry({{u"status"_s, 3}})}) << u"malformed"_s << lookUp;
        // Only the scheme differs from the accepted rows, so an image URL without TLS makes the
        // reply malformed.
        QTest::newRow("plain http URL") << reply(
            {done(0), done(1), entry({{u"imageURL"_s, u"http://im.runware.ai/2.jpg"_s}})})
                                        << u"malformed"_s << lookUp;
        QTest::newRow("not an object") << QByteArray("[]") << u"malformed"_s << lookUp;
        QTest::newRow("not JSON") << QByteArray("{\"data\":") << u"malformed"_s << lookUp;
    }
    void replyTable()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        QFETCH(RunwareImageAdapter::Reply, kind);
        QString seen;
        try {
            // The expected count is 3 for every row. An empty result means the task is still
            // running; every other ending but finished images is thrown.
            const auto images = RunwareImageAdapter::parseTaskResponse(body, taskID, 3, key, kind);
            seen = images ? u"images:"_s + QString::number(images->size()) : u"running"_s;
        } catch (const ProviderError &error) {
            switch (error.errorCase()) {
            case ProviderError::Case::contentPolicy:
                seen = u"contentPolicy:"_s + error.providerText()->description();
                break;
            case ProviderError::Case::providerMessage:
                seen = u"providerMessage:"_s + error.providerText()->description();
                break;
            case ProviderError::Case::rateLimit:
                // No row supplies a retry time, so an invented one would produce the longer text
                // and fail the comparison.
                seen = error.retryAfter() ? u"rateLimit with a time"_s : u"rateLimit"_s;
                break;
            case ProviderError::Case::malformedResponse:
                seen = u"malformed"_s;
                break;
            // Other cases show their whole message, which is what the refused key row compares
            // with.
            default:
                seen = error.message();
            }
        } catch (const MediaRemoteTaskError &error) {
            // A reason may be absent, or present without provider text, so both are checked before
            // the description is read. Without one the outcome has no suffix, as in "failed".
            const QString reason = error.reason() && error.reason()->providerText()
                                       ? u":"_s + error.reason()->providerText()->description()
                                       : QString();
            switch (error.errorCase()) {
            case MediaRemoteTaskError::Case::failed:
                seen = u"failed"_s + reason;
                break;
            case MediaRemoteTaskError::Case::partlyFailed:
                seen = u"partlyFailed:%1+%2"_s.arg(error.finishedImages().size()).arg(error.failedCount()) + reason;
                break;
            case MediaRemoteTaskError::Case::unknownTask:
                seen = u"unknownTask"_s;
                break;
            }
        }
        QCOMPARE(seen, outcome);
    }

    // The interactive path polls every two seconds under the submitted UUID: the 300th poll
    // that finds the images returns them, and one that does not ends as malformed.
    void interactivePathPollsThreeHundredTimes_data()
    {
        QTest::addColumn<bool>("lastPollFinds");
        QTest::newRow("300th poll finds the images") << true;
        QTest::newRow("still running after 300 polls") << false;
    }
    void interactivePathPollsThreeHundredTimes()
    {
        QFETCH(bool, lastPollFinds);
        Harness harness;
        int polls = 0;
        // Tells submission from look-up by task type. Only look-ups are counted, so polls reaches
        // 300 on the 301st request.
        harness.transport->script = [&](const ProviderRequest &request) {
            const QJsonObject task = QJsonDocument::fromJson(request.body).array().first().toObject();
            if (task.value(u"taskType"_s) == u"imageInference"_s)
                return reply({entry()});
            ++polls;
            return polls == 300 && lastPollFinds ? reply({done(0)}) : reply({running()});
        };
        ImageGenerationRequest request = requestFor(flux());
        request.cancellation = std::make_shared<ImageGenerationCancellation>();
        AsyncStream<ImageGenerationEvent> events = harness.adapter->generate(request, flux(), {});
        struct Outcome {
            QList<ImageGenerationEvent::Kind> kinds;
            QString error;
            bool ended = false;
        };
        // Shared with the coroutine because a failing check returns from the test early, and the
        // detached coroutine may still write its result afterwards.
        auto outcome = std::make_shared<Outcome>();
        // The lambda captures nothing and takes its state as parameters. Parameters are moved into
        // the coroutine frame, while captures would belong to a temporary lambda that is gone once
        // the coroutine first suspends.
        startDetached([](AsyncStream<ImageGenerationEvent> s, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
            try {
                while (std::optional<ImageGenerationEvent> event = co_await s.next())
                    out->kinds.append(event->kind());
            } catch (const TessaryError &error) {
                out->error = error.message();
            }
            // Reached after a normal end and after a caught error alike, so the test can wait for
            // one flag.
            out->ended = true;
        }(std::move(events), outcome));
        // Each round waits for the adapter to be asleep before moving the clock, so that the
        // advance has a sleep to end, then waits for the resulting poll. 300 rounds cover 600
        // seconds of adapter time without waiting for them.
        for (int n = 1; n <= 300; ++n) {
            QTRY_COMPARE(harness.clock.sleeperCount(), 1);
            harness.clock.advance(std::chrono::seconds(2));
            QTRY_COMPARE(polls, n);
        }
        QTRY_VERIFY(outcome->ended);
        // No sleeper left means that no 301st poll is planned, in either row.
        QCOMPARE(harness.clock.sleeperCount(), 0);
        // Starts at 1 because request 0 is the submission; the rest are look-ups and must repeat
        // the UUID.
        for (qsizetype n = 1; n < harness.transport->requests.size(); ++n)
            QCOMPARE(harness.sentTask(n).value(u"taskUUID"_s).toString(), taskText);
        if (lastPollFinds) {
            QVERIFY2(outcome->error.isEmpty(), qPrintable(outcome->error));
            QCOMPARE(outcome->kinds.last(), ImageGenerationEvent::Kind::completed);
        } else {
            QCOMPARE(outcome->error, ProviderError::malformedResponse(ProviderID::runware).message());
        }
    }

    // Over TLS against the stand-in: the adopted model is listed after the curated ones, a
    // submission is accepted under the caller's UUID, a poll of that UUID brings the images.
    void submitAndPollAgainstTheStandIn()
    {
        RunwareServiceStandIn runware;
        auto defaults = UserDefaults::temporary();
        auto store = std::make_shared<RunwareDiscoveredModelStore>(*defaults);
        // The second model added is also a curated one. It must appear once in the list, in its
        // curated place, while the first is appended after the curated models.
        store->add(adopted(u"runware:101@1"_s));
        store->add(adopted(u"runware:100@1"_s));
        RunwareImageAdapter::Configuration configuration;
        configuration.transport = standInTransport();
        configuration.credential = storedKey(QString::fromLatin1(RunwareServiceStandIn::key));
        // No UUID generator or clock is set here, since submit and poll are given the UUID by the
        // caller and the test does the waiting itself.
        configuration.discoveredModels = store;
        configuration.apiOrigin = runware.origin();
        RunwareImageAdapter adapter(std::move(configuration));

        const QList<ModelDescriptor> models = test::await(adapter.imageModels());
        QStringList ids;
        for (const ModelDescriptor &model : models)
            ids.append(model.id.rawValue());
        // The leading "runware:" is the provider part of the raw id and the rest is the model's
        // own identifier, hence the doubled word in "runware:runware:100@1".
        QCOMPARE(ids, (QStringList{u"runware:runware:100@1"_s, u"runware:bytedance:seedream@4.5"_s,
                                   u"runware:bytedance:seedream@5.0-pro"_s, u"runware:runware:101@1"_s}));
        // Shows that the entry kept for the duplicate is the curated one, not the adopted copy.
        QCOMPARE(models.first().provenance, CatalogProvenance::curated);

        ImageGenerationRequest request = requestFor(flux());
        request.count = 2;
        const auto accepted = test::await(adapter.submit(request, flux(), taskID, {}));
        QVERIFY(!accepted);
        QCOMPARE(runware.submissions(taskText), 1);
        const auto images = test::await(adapter.poll(taskID, 2, {}));
        QVERIFY(images);
        QCOMPARE(images->size(), 2);
        // The second image has the suffix -1, so results are numbered from 0 and come back in that
        // order.
        QCOMPARE(images->at(1).url, QUrl(runware.imageURLBase + taskText + u"-1.jpg"_s));
        // Counts submissions over the whole test, so a poll that submitted the task again would
        // show up here.
        QCOMPARE(runware.totalSubmissions(), 1);
    }

    // What the real transport makes of each form of Runware's answers, through the stand-in:
    // an error with the status it comes with, a task that failed or partly failed once
    // accepted, a task the service never received, and no service at all.
    void serviceAnswers_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("400, a moderated prompt")
            << u"400 moderation"_s
            << u"contentPolicy: Runware blocked the request under its content policy: The prompt was flagged by "
               "content moderation."_s;
        QTest::newRow("200, a moderated prompt")
            << u"200 moderation"_s
            << u"contentPolicy: Runware blocked the request under its content policy: The prompt was flagged by "
               "content moderation."_s;
        QTest::newRow("402, no credits") << u"402"_s
                                         << u"quota: Runware reports that this account has no available quota."_s;
        QTest::newRow("429, too many") << u"429"_s
                                       << u"rateLimit: Runware is rate limiting requests. Try again shortly."_s;
        QTest::newRow("401, a wrong key")
            << u"wrong key"_s << u"authentication: Runware could not authenticate. Check its API key."_s;
        QTest::newRow("500, the service failed") << u"500"_s << u"unavailable: Runware is currently unavailable."_s;
        // The test skips the submission for this form, so the service is asked about a UUID it was
        // never given.
        QTest::newRow("an unknown task id")
            << u"unknown task"_s << u"unknownTask: Runware has no record of this task. Nothing is sent again for it."_s;
        // Ending shared by the messages of a wholly failed task. It comes after the provider's
        // reason where there is one.
        const QString taskFailed =
            u" Its cloud slot has been released; another submission requires an explicit generation action."_s;
        QTest::newRow("status error for every result")
            << u"failed"_s << u"failed: Runware reports that this task failed."_s + taskFailed;
        QTest::newRow("status error once for a task of two")
            << u"failed once"_s << u"failed: Runware reports that this task failed."_s + taskFailed;
        QTest::newRow("one result of two failed")
            << u"partial"_s
            << u"partlyFailed 1: 1 of 2 images failed at Runware: The image could not be made. The finished image "
               "was kept."_s;
        QTest::newRow("one result of two failed, no reason given")
            << u"partial without reason"_s
            << u"partlyFailed 1: 1 of 2 images failed at Runware. The finished image was kept."_s;
        // The same forms in the look-up reply: each ends the task with Runware's reason, but a
        // refusal of the look-up itself leaves the task to finish.
        QTest::newRow("look-up, 400, a moderated prompt")
            << u"look-up 400 moderation"_s
            << u"failed: Runware reports that this task failed: The prompt was flagged by content moderation."_s
                   + taskFailed;
        QTest::newRow("look-up, 200, a moderated prompt")
            << u"look-up 200 moderation"_s
            << u"failed: Runware reports that this task failed: The prompt was flagged by content moderation."_s
                   + taskFailed;
        // At submission the same status is a quota error. Here the task was already accepted, so
        // it ends as failed with the service's text as the reason.
        QTest::newRow("look-up, 402, no credits")
            << u"look-up 402"_s
            << u"failed: Runware reports that this task failed: Insufficient credits to run this task. Add funds to "
               "your account."_s
                   + taskFailed;
        // This row and the 429 and 500 rows stay ProviderErrors: they concern the look-up request,
        // so the task is not declared failed.
        QTest::newRow("look-up, 401, a refused key")
            << u"look-up 401"_s << u"authentication: Runware could not authenticate. Check its API key."_s;
        QTest::newRow("look-up, 429, too many")
            << u"look-up 429"_s << u"rateLimit: Runware is rate limiting requests. Try again shortly."_s;
        QTest::newRow("look-up, 500, the service failed")
            << u"look-up 500"_s << u"unavailable: Runware is currently unavailable."_s;
        QTest::newRow("nothing listens")
            << u"no service"_s
            << u"never sent: Runware could not be reached: The server refused the connection; it may not be "
               "running."_s;
    }
    void serviceAnswers()
    {
        QFETCH(QString, form);
        QFETCH(QString, outcome);
        RunwareServiceStandIn runware;
        runware.script = [&](const QString &task, int poll) -> std::optional<LoopbackReply> {
            if (form == u"400 moderation"_s)
                return RunwareServiceStandIn::moderation(400, task, u"imageInference"_s);
            if (form == u"200 moderation"_s)
                return RunwareServiceStandIn::moderation(200, task, u"imageInference"_s);
            if (form == u"402"_s || form == u"429"_s || form == u"500"_s)
                return RunwareServiceStandIn::refusal(form.toInt(), task);
            if (poll == 0)
                return std::nullopt;
            if (form == u"failed"_s)
                return RunwareServiceStandIn::failedImages(task, 2);
            if (form == u"failed once"_s)
                return RunwareServiceStandIn::failedImages(task, 1);
            if (form == u"partial"_s)
                return runware.imageResults(task, 1, 1);
            if (form == u"partial without reason"_s)
                return runware.imageResults(task, 1, 1, false);
            if (form == u"look-up 400 moderation"_s)
                return RunwareServiceStandIn::moderation(400, task, u"getResponse"_s);
            if (form == u"look-up 200 moderation"_s)
                return RunwareServiceStandIn::moderation(200, task, u"getResponse"_s);
            // Has to follow the two moderation forms, which share the prefix. After its 8
            // characters only the number is left, so "look-up 402" gives 402.
            if (form.startsWith(u"look-up "_s))
                return RunwareServiceStandIn::refusal(form.mid(8).toInt(), task);
            return std::nullopt;
        };
        const RefusingLoopbackPort refusing;
        const QUrl nowhere = refusing.httpsOrigin();
        RunwareImageAdapter::Configuration configuration;
        configuration.transport = standInTransport();
        configuration.credential =
            storedKey(form == u"wrong key"_s ? u"rw-other-key"_s : QString::fromLatin1(RunwareServiceStandIn::key));
        configuration.apiOrigin = form == u"no service"_s ? nowhere : runware.origin();
        RunwareImageAdapter adapter(std::move(configuration));
        ImageGenerationRequest request = requestFor(flux());
        request.count = 2;

        // Stays in place when neither call throws, and matches no row, so an unexpected success
        // fails with a readable difference.
        QString seen = u"no error"_s;
        // Both calls share one try block: a refused submission skips the poll, while the look-up
        // forms need the submission to pass before the poll can throw.
        try {
            if (form != u"unknown task"_s)
                test::await(adapter.submit(request, flux(), taskID, {}));
            test::await(adapter.poll(taskID, 2, {}));
        } catch (const ProviderError &error) {
            // The never-sent check comes first because such an error also has a case of its own,
            // which would otherwise hide that nothing reached the service.
            const QString kind = error.requestNeverSent()                                   ? u"never sent"_s
                                 : error.errorCase() == ProviderError::Case::contentPolicy  ? u"contentPolicy"_s
                                 : error.errorCase() == ProviderError::Case::quota          ? u"quota"_s
                                 : error.errorCase() == ProviderError::Case::rateLimit      ? u"rateLimit"_s
                                 : error.errorCase() == ProviderError::Case::authentication ? u"authentication"_s
                                 : error.errorCase() == ProviderError::Case::unavailable    ? u"unavailable"_s
                                                                                            : u"other"_s;
            seen = kind + u": "_s + error.message();
        } catch (const MediaRemoteTaskError &error) {
            const QString kind = error.errorCase() == MediaRemoteTaskError::Case::unknownTask ? u"unknownTask"_s
                                 : error.errorCase() == MediaRemoteTaskError::Case::failed
                                     ? u"failed"_s
                                     : u"partlyFailed %1"_s.arg(error.finishedImages().size());
            seen = kind + u": "_s + error.message();
        }
        QCOMPARE(seen, outcome);
        // A paid task is sent once, whatever the answer.
        QVERIFY(runware.totalSubmissions() <= 1);
    }

    // The interactive path reads a task's end as the media jobs do, and ends its stream with
    // Runware's own error: a moderated prompt is a content-policy refusal that may be
    // rewritten, whether it comes at submission or in the look-up reply, with HTTP 200 or 400.
    void interactivePathEndsWithRunwaresError_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("rewritable");
        // The same sentence is expected for submission and look-up. In the serviceAnswers table a
        // look-up moderation reads as a failed task, so generate must pass on the provider's
        // refusal and not the task error around it.
        const QString moderated =
            u"Runware blocked the request under its content policy: The prompt was flagged by content moderation."_s;
        QTest::newRow("submission, 400, a moderated prompt") << u"submission 400"_s << moderated << true;
        QTest::newRow("submission, 200, a moderated prompt") << u"submission 200"_s << moderated << true;
        QTest::newRow("look-up, 400, a moderated prompt") << u"look-up 400"_s << moderated << true;
        QTest::newRow("look-up, 200, a moderated prompt") << u"look-up 200"_s << moderated << true;
        QTest::newRow("look-up, status error without a reason")
            << u"status error"_s << u"Runware reported an error: This image task failed."_s << false;
        // A partial result is no error on this path: the stream completes with the one finished
        // image.
        QTest::newRow("look-up, one of two failed") << u"partial"_s << u"images 1"_s << false;
    }
    void interactivePathEndsWithRunwaresError()
    {
        QFETCH(QString, form);
        QFETCH(QString, outcome);
        QFETCH(bool, rewritable);
        RunwareServiceStandIn runware;
        // Submission forms answer at poll 0 with the status after the 11 characters of "submission
        // ". Other forms let the submission pass and answer the first look-up. The final return
        // serves the partial form: one image made, one failed, no reason given.
        runware.script = [&](const QString &task, int poll) -> std::optional<LoopbackReply> {
            if (form.startsWith(u"submission "_s))
                return poll == 0 ? std::optional(
                           RunwareServiceStandIn::moderation(form.mid(11).toInt(), task, u"imageInference"_s))
                                 : std::nullopt;
            if (poll == 0)
                return std::nullopt;
            if (form.startsWith(u"look-up "_s))
                return RunwareServiceStandIn::moderation(form.mid(8).toInt(), task, u"getResponse"_s);
            if (form == u"status error"_s)
                return RunwareServiceStandIn::failedImages(task, 1);
            return runware.imageResults(task, 1, 1, false);
        };
        // Declared before the adapter, which holds a pointer to it, so that it is destroyed after
        // the adapter.
        ManualClock clock;
        RunwareImageAdapter::Configuration configuration;
        configuration.transport = standInTransport();
        configuration.credential = storedKey(QString::fromLatin1(RunwareServiceStandIn::key));
        configuration.apiOrigin = runware.origin();
        configuration.clock = &clock;
        RunwareImageAdapter adapter(std::move(configuration));
        ImageGenerationRequest request = requestFor(flux());
        request.count = 2;
        request.cancellation = std::make_shared<ImageGenerationCancellation>();

        struct Outcome {
            // Keeps the error object, not just its message, because the rewrite check needs the
            // error itself.
            std::optional<ProviderError> error;
            // Remains -1 unless a completed event arrives, so a stream that ends with neither
            // images nor an error reads "images -1" and matches no row.
            qsizetype images = -1;
            bool ended = false;
        };
        auto seen = std::make_shared<Outcome>();
        // Only a ProviderError is caught. Another exception type would skip the line that sets
        // ended, so the test also shows that task errors are converted before they reach the
        // stream.
        startDetached([](AsyncStream<ImageGenerationEvent> s, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
            try {
                while (std::optional<ImageGenerationEvent> event = co_await s.next()) {
                    if (event->kind() == ImageGenerationEvent::Kind::completed)
                        out->images = event->images().size();
                }
            } catch (const ProviderError &error) {
                out->error = error;
            }
            out->ended = true;
        }(adapter.generate(request, flux(), {}), seen));
        // The condition does work as well as testing: each time it is evaluated it may move the
        // clock one poll interval, and the wait lets pending network replies and coroutines run in
        // between. The limit of 20 seconds is real time.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Moves the clock only when the adapter is asleep on it, so time does not run
                // ahead while a request is under way.
                if (!seen->ended && clock.sleeperCount() > 0)
                    clock.advance(RunwareImageAdapter::pollInterval);
                return seen->ended;
            },
            20000));
        QCOMPARE(seen->error ? seen->error->message() : u"images "_s + QString::number(seen->images), outcome);
        // With no error the left side is false, so the partial row expects false without calling
        // the rewrite check.
        QCOMPARE(seen->error && ImageRejectionRecovery::isRewritable(*seen->error, ProviderID::runware), rewritable);
        QCOMPARE(runware.totalSubmissions(), 1);
        // A refused submission must not be followed by a look-up, and in the other forms the first
        // look-up already settles the task.
        QCOMPARE(runware.totalPolls(), form.startsWith(u"submission "_s) ? 0 : 1);
    }
};

// Supplies main() with an application object, whose event loop the waits, sockets and coroutines
// rely on. The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_RunwareImageAdapter)
#include "tst_RunwareImageAdapter.moc"
