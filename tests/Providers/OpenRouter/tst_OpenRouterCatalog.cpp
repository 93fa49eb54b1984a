/*
 * Tests how the two OpenRouter catalogues, text and image, become model descriptors, and how the
 * catalogue client reads, caches and fails. The first half is pure parsing: small JSON bodies go
 * straight into the static functions of OpenRouterCatalogClient, and no server is involved. The
 * second half runs the real client over TLS against a loopback server owned by OpenRouterStandIn.
 * There the replies must be registered before the call that fetches them, and the assertions
 * compare the outcome, the shared cache and the number of requests or connections the server saw.
 */
#include "OpenRouterStandIn.h"

#include "ProviderStreams.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using C = ModelCapability;
using Case = ProviderError::Case;
using Capabilities = QSet<ModelCapability>;

// Wraps comma-separated entries, written with single quotes, as the data array of a whole body. It
// takes a C string, so the QByteArray that imageEntry() returns is wrapped by hand where it is
// used.
QByteArray catalog(const char *entries)
{
    return j("{'data':[") + j(entries) + "]}";
}

// What one body gives, or the case of its failure.
std::optional<Case> textFailure(const QByteArray &body)
{
    // Only ProviderError is turned into a value. An exception of another type leaves the helper
    // and fails the test instead of passing for a refusal.
    try {
        OpenRouterCatalogClient::textModelDescriptors(body);
    } catch (const ProviderError &error) {
        return error.errorCase();
    }
    // Reached when the body parsed, so an empty optional means "accepted", even if the list of
    // models came out empty.
    return std::nullopt;
}

// The image counterpart of textFailure(). The two catalogues need separate parsers because
// supported_parameters is a list of names in one and an object keyed by name in the other.
std::optional<Case> imageFailure(const QByteArray &body)
{
    try {
        OpenRouterCatalogClient::usableImageModels(body);
    } catch (const ProviderError &error) {
        return error.errorCase();
    }
    return std::nullopt;
}

// An image entry with the given parameters, usable otherwise.
QByteArray imageEntry(const char *id, const char *parameters)
{
    // The id is pasted in as it stands, outside j(), so it must not hold characters that JSON
    // would need escaped. The parameters go inside the braces of an object: "'n':{'max':4}"
    // becomes the member n of supported_parameters.
    return j("{'id':'") + id
           + j("','name':'An image model','architecture':{'input_modalities':['text'],"
               "'output_modalities':['image']},'supported_parameters':{")
           + j(parameters) + "}}";
}

// Runs one entry through the whole image path, from parsing to descriptor, and hands back just the
// options.
ImageModelOptions imageOptionsOf(const QByteArray &entry)
{
    const QList<OpenRouterImageCatalogModel> models =
        OpenRouterCatalogClient::usableImageModels("{\"data\":[" + entry + "]}");
    // An entry that was dropped leaves an empty list, and indexing that would be undefined, so
    // default options are returned instead.
    if (models.size() != 1)
        return {};
    return models[0].descriptor().imageOptions.value_or(ImageModelOptions());
}

// An entry with more in it than a descriptor uses: the file input, tool_choice, the tokenizer and
// the pricing must leave no trace in the expected result of aTextEntryBecomesAChatDescriptor().
const char *const textCatalogBody =
    "{'id':'openai/gpt-5.4','name':'OpenAI: GPT-5.4','context_length':1050000,'architecture':{'input_modalities':"
    "['text','image','file'],'output_modalities':['text'],'tokenizer':'GPT'},'supported_parameters':['tools',"
    "'tool_choice','reasoning','structured_outputs'],'pricing':{'prompt':'0.00000125'}}";

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table
// for the slot without that ending, which then runs once per row.
class tst_OpenRouterCatalog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test function and every data row. The session count is shared by the whole
    // process, so a session still open here would be carried into the next test; waiting for zero
    // also makes a leaked one fail the test that left it.
    void cleanup()
    {
        QVERIFY(QTest::qWaitFor([] { return ProviderHTTPTransport::openSessionCount() == 0; },
                                ::tessary::test::tryPatience));
    }

    void aTextEntryBecomesAChatDescriptor()
    {
        const QList<ModelDescriptor> models = OpenRouterCatalogClient::textModelDescriptors(catalog(textCatalogBody));
        QCOMPARE(models.size(), 1);

        // The whole descriptor is compared at the end, so a field that the parser sets and this
        // block does not would fail the test too.
        ModelDescriptor expected;
        expected.id = ModelID(u"openRouter:openai/gpt-5.4"_s);
        expected.displayName = u"OpenAI: GPT-5.4"_s;
        expected.capabilities = {C::chat, C::tools, C::vision, C::reasoningSummaries, C::structuredOutput};
        expected.contextWindow = 1050000;
        expected.provenance = CatalogProvenance::live;
        // Every capability gets a status, not just the five listed ones, because the parser is
        // expected to fill the map for the unlisted ones as well.
        for (C capability : allCases<C>()) {
            // Listed: supported on live metadata; the rest: nothing known, no evidence.
            const bool listed = expected.capabilities.contains(capability);
            expected.capabilityStatuses.insert(
                capability, listed ? ModelCapabilityStatus{CapabilitySupport::supported,
                                                           CapabilityEvidenceSource::liveMetadata, std::nullopt}
                                   : ModelCapabilityStatus{});
        }
        expected.endpointFamily = ProviderEndpointFamily::chatCompletions;
        expected.stability = ModelStability::unknown;
        expected.routingPolicy = ModelRoutingPolicy::automaticFastest;
        QCOMPARE(models[0], expected);
    }

    void readsTheTextRules_data()
    {
        QTest::addColumn<QByteArray>("entry");
        // An empty optional here means that the entry must be dropped, which differs from an entry
        // kept with few capabilities.
        QTest::addColumn<std::optional<Capabilities>>("capabilities");
        QTest::addColumn<std::optional<qint64>>("context");

        // The extra text lands right after the closing bracket of the parameters, so it has to
        // bring its own leading comma, as in ",'context_length':32768".
        const auto entry = [](const char *name, const char *input, const char *output, const char *parameters,
                              const char *extra = "") {
            return j("{'id':'vendor/model','name':'") + name + j("','architecture':{'input_modalities':[") + j(input)
                   + j("],'output_modalities':[") + j(output) + j("]},'supported_parameters':[") + j(parameters) + "]"
                   + j(extra) + "}";
        };
        const std::optional<Capabilities> none;
        QTest::newRow("plain text") << entry("M", "'text'", "'text'", "") << std::optional(Capabilities{C::chat})
                                    << std::optional<qint64>();
        // An empty name drops the entry quietly, even though its modalities and tools are fine. A
        // null name is another matter: refusesABrokenCatalogue_data() expects it to fail the whole
        // body.
        QTest::newRow("an empty name") << entry("", "'text'", "'text'", "'tools'") << none << std::optional<qint64>();
        QTest::newRow("an image-only model") << entry("M", "'text'", "'image'", "") << none << std::optional<qint64>();
        QTest::newRow("image input gives vision")
            << entry("M", "'text','image'", "'text'", "") << std::optional(Capabilities{C::chat, C::vision})
            << std::optional<qint64>();
        // Two rules in one row: include_reasoning is enough without reasoning beside it, and an
        // image output does not disqualify a model that also outputs text.
        QTest::newRow("include_reasoning alone")
            << entry("M", "'text'", "'text','image'", "'include_reasoning'")
            << std::optional(Capabilities{C::chat, C::reasoningSummaries}) << std::optional<qint64>();
        // Structured output comes from structured_outputs; response_format beside it adds no
        // capability of its own.
        QTest::newRow("tools and structured outputs")
            << entry("M", "'text'", "'text'", "'tools','structured_outputs','response_format'")
            << std::optional(Capabilities{C::chat, C::tools, C::structuredOutput}) << std::optional<qint64>();
        QTest::newRow("a context length") << entry("M", "'text'", "'text'", "", ",'context_length':32768")
                                          << std::optional(Capabilities{C::chat}) << std::optional<qint64>(32768);
        // An explicit null counts as an absent length, so the model is kept and its context window
        // stays empty.
        QTest::newRow("a null context length") << entry("M", "'text'", "'text'", "", ",'context_length':null")
                                               << std::optional(Capabilities{C::chat}) << std::optional<qint64>();
    }

    void readsTheTextRules()
    {
        QFETCH(QByteArray, entry);
        QFETCH(std::optional<Capabilities>, capabilities);
        QFETCH(std::optional<qint64>, context);
        const QList<ModelDescriptor> models =
            OpenRouterCatalogClient::textModelDescriptors("{\"data\":[" + entry + "]}");
        // The size is checked first because QCOMPARE returns on failure, which guarantees that
        // models[0] exists below.
        QCOMPARE(models.size(), capabilities ? 1 : 0);
        if (capabilities) {
            QCOMPARE(models[0].capabilities, *capabilities);
            QCOMPARE(models[0].contextWindow, context);
        }
    }

    // Each row is a body that must be refused as a whole. A wrong type or a missing member in a
    // single entry is enough; the parser does not skip that entry and carry on with the rest.
    void refusesABrokenCatalogue_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("image");
        QTest::newRow("text: no supported_parameters")
            << catalog("{'id':'a/b','name':'B','architecture':{'input_modalities':[],'output_modalities':['text']}}")
            << false;
        QTest::newRow("text: a null name")
            << catalog("{'id':'a/b','name':null,'architecture':{'input_modalities':[],'output_modalities':['text']},"
                       "'supported_parameters':[]}")
            << false;
        QTest::newRow("text: a number among the parameters")
            << catalog("{'id':'a/b','name':'B','architecture':{'input_modalities':[],'output_modalities':['text']},"
                       "'supported_parameters':[1]}")
            << false;
        // Missing output modalities are an error, whereas a list that merely lacks 'text' just
        // drops the entry, as the image-only row of readsTheTextRules_data() shows.
        QTest::newRow("text: no output modalities")
            << catalog("{'id':'a/b','name':'B','architecture':{'input_modalities':[]},'supported_parameters':[]}")
            << false;
        QTest::newRow("text: no data") << j("{'models':[]}") << false;
        QTest::newRow("text: not JSON") << QByteArray("<html>") << false;
        QTest::newRow("image: a parameter without a type")
            << "{\"data\":[" + imageEntry("a/b", "'n':{'max':4}") + "]}" << true;
        // This is the shape the text catalogue uses for its parameters, and the image parser must
        // not accept it.
        QTest::newRow("image: parameters as a list")
            << catalog("{'id':'a/b','name':'B','architecture':{'input_modalities':[],'output_modalities':['image']},"
                       "'supported_parameters':['n']}")
            << true;
        // The maximum is the string "4", not the number, and is refused rather than converted.
        QTest::newRow("image: a text maximum")
            << "{\"data\":[" + imageEntry("a/b", "'n':{'type':'integer','max':'4'}") + "]}" << true;
    }

    void refusesABrokenCatalogue()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, image);
        // The expected side is a filled optional, so a body that parses without error gives an
        // empty one and fails the comparison.
        QCOMPARE(image ? imageFailure(body) : textFailure(body), std::optional(Case::malformedResponse));
    }

    void keepsTheUsableImageEntries()
    {
        // Seven entries, of which the first and the last survive. The two vector entries differ
        // from those only in their id, so the id alone drops them, in mixed or upper case alike.
        // The others fall out for having no image output, an empty name or an empty id.
        const QByteArray body =
            "{\"data\":[" + imageEntry("openai/gpt-image-2", "") + "," + imageEntry("acme/Vector-Art", "") + ","
            + imageEntry("acme/VECTORIZE", "") + ","
            + j("{'id':'acme/text-only','name':'T','architecture':{'input_modalities':['text'],'output_modalities':"
                "['text']},'supported_parameters':{}}")
            + ","
            + j("{'id':'acme/nameless','name':'','architecture':{'input_modalities':[],'output_modalities':["
                "'image']},'supported_parameters':{}}")
            + "," + imageEntry("", "") + "," + imageEntry("google/imagen", "") + "]}";
        const QList<OpenRouterImageCatalogModel> kept = OpenRouterCatalogClient::usableImageModels(body);
        QStringList ids;
        for (const OpenRouterImageCatalogModel &model : kept)
            ids.append(model.id);
        QCOMPARE(ids, (QStringList{u"openai/gpt-image-2"_s, u"google/imagen"_s}));

        // An image model gets the images capability alone: the text input modality in its entry
        // does not make it a chat model.
        const ModelDescriptor descriptor = kept[0].descriptor();
        QCOMPARE(descriptor.id, ModelID(u"openRouter:openai/gpt-image-2"_s));
        QCOMPARE(descriptor.capabilities, Capabilities{C::images});
        QCOMPARE(descriptor.endpointFamily, ProviderEndpointFamily::nativeImageTask);
        QCOMPARE(descriptor.routingPolicy, ModelRoutingPolicy::automaticFastest);
        QCOMPARE(descriptor.capabilityStatus(C::images).evidenceSource, CapabilityEvidenceSource::liveMetadata);
        // Capabilities that the model lacks still have an entry in the map, with the default
        // status, which is why seven statuses are expected for one capability.
        QCOMPARE(descriptor.capabilityStatus(C::chat), ModelCapabilityStatus{});
        QCOMPARE(descriptor.capabilityStatuses.size(), 7);
    }

    void readsTheImageOptions_data()
    {
        QTest::addColumn<QByteArray>("parameters");
        QTest::addColumn<QStringList>("sizes");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("quality");
        QTest::addColumn<bool>("references");

        // The size expected whenever the entry offers no ratio that the size table knows, so the
        // list of sizes is not left empty.
        const QStringList square{u"1024x1024"_s};
        QTest::newRow("no aspect ratio") << QByteArray() << square << 1 << false << false;
        // The order of the result comes from the table and not from the entry: 16:9 is listed
        // first here, yet the 1:1 size 1024x1024 leads and 1344x768 follows. The unknown 7:3 is
        // left out without an error.
        QTest::newRow("ratios in table order") << j("'aspect_ratio':{'type':'string','values':['16:9','1:1','7:3']}")
                                               << QStringList{u"1024x1024"_s, u"1344x768"_s} << 1 << false << false;
        QTest::newRow("no known ratio") << j("'aspect_ratio':{'type':'string','values':['7:3']}") << square << 1
                                        << false << false;
        QTest::newRow("n up to 4") << j("'n':{'type':'integer','min':1,'max':4}") << square << 4 << false << false;
        // The image count is held between 1 and 10: a maximum of 25 gives 10, the 0 in the next
        // row gives 1, and a missing maximum also gives 1.
        QTest::newRow("n up to 25") << j("'n':{'type':'integer','max':25}") << square << 10 << false << false;
        QTest::newRow("n up to 0") << j("'n':{'type':'integer','max':0}") << square << 1 << false << false;
        QTest::newRow("n without a maximum") << j("'n':{'type':'integer'}") << square << 1 << false << false;
        QTest::newRow("quality") << j("'quality':{'type':'string','values':['low','high']}") << square << 1 << true
                                 << false;
        // Reference images need a maximum above zero. Having the parameter is not enough, so both
        // 0 and a missing maximum switch them off.
        QTest::newRow("references up to 0")
            << j("'input_references':{'type':'array','max':0}") << square << 1 << false << false;
        QTest::newRow("references without a maximum")
            << j("'input_references':{'type':'array'}") << square << 1 << false << false;
        QTest::newRow("references up to 4")
            << j("'input_references':{'type':'array','max':4}") << square << 1 << false << true;
    }

    void readsTheImageOptions()
    {
        QFETCH(QByteArray, parameters);
        QFETCH(QStringList, sizes);
        QFETCH(int, count);
        QFETCH(bool, quality);
        QFETCH(bool, references);

        ImageModelOptions expected;
        expected.supportedSizes = sizes;
        // No row's parameters turn guidance or steps on, so both are expected to be off
        // throughout.
        expected.supportsGuidance = false;
        expected.supportsSteps = false;
        expected.supportsQuality = quality;
        expected.supportsReferenceImages = references;
        expected.maximumImageCount = count;
        // For the row with an empty QByteArray, constData() still points to a terminated empty
        // string, so imageEntry() receives a valid pointer and writes an empty object.
        QCOMPARE(imageOptionsOf(imageEntry("a/b", parameters.constData())), expected);
    }

    void findsTheAspectRatioOfASize()
    {
        const OpenRouterImageCatalogModel model = OpenRouterCatalogClient::usableImageModels(
            "{\"data\":[" + imageEntry("a/b", "'aspect_ratio':{'type':'string','values':['16:9','8:1']}") + "]}")[0];
        // The ratio has to be looked up and cannot be worked out from the size: 1344 / 768 is
        // 1.75, while 16 / 9 is about 1.78.
        QCOMPARE(model.aspectRatio(u"1344x768"_s), std::optional(u"16:9"_s));
        QCOMPARE(model.aspectRatio(u"3072x384"_s), std::optional(u"8:1"_s));
        QCOMPARE(model.aspectRatio(u"1024x1024"_s), std::nullopt); // in the table, not allowed
        QCOMPARE(model.aspectRatio(u"1000x1000"_s), std::nullopt); // not in the table
    }

    // Every read carries the key, "Accept" and both attribution headers; text then images.
    void discoveryReadsBothCataloguesAndFillsTheCache()
    {
        OpenRouterStandIn openRouter;
        openRouter.server.on("GET", u"/api/v1/models"_s, LoopbackReply::json(200, catalog(textCatalogBody)));
        openRouter.server.on(
            "GET", u"/api/v1/images/models"_s,
            LoopbackReply::json(200, "{\"data\":[" + imageEntry("openai/gpt-image-2", "'n':{'type':'integer','max':4}")
                                         + "," + imageEntry("openai/gpt-image-2", "'n':{'type':'integer','max':2}")
                                         + "]}"));
        OpenRouterAdapter adapter = openRouter.adapter();
        const auto outcome = waitForOutcome(adapter.discoverModels({}));
        QVERIFY(outcome.value);
        // Discovery does not merge duplicates: both entries with the same id are listed, and only
        // the cache picks one.
        QCOMPARE(modelIDs(*outcome.value),
                 (QStringList{u"openRouter:openai/gpt-5.4"_s, u"openRouter:openai/gpt-image-2"_s,
                              u"openRouter:openai/gpt-image-2"_s}));

        const QList<ReceivedRequest> requests = openRouter.server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].requestLine(), QByteArray("GET /api/v1/models HTTP/1.1"));
        QCOMPARE(requests[1].requestLine(), QByteArray("GET /api/v1/images/models HTTP/1.1"));
        for (const ReceivedRequest &request : requests) {
            QVERIFY(OpenRouterStandIn::isAttributed(request));
            QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        }

        // The cache keeps the first of the two entries with one id, and serves generation
        // without another read.
        const auto cached = waitForOutcome(openRouter.catalog().imageModel(u"openai/gpt-image-2"_s));
        QVERIFY(cached.value);
        // The two entries differ in their maximum, 4 and then 2, so the 4 tells which one was
        // kept.
        QCOMPARE(cached.value->supportedParameters.value(u"n"_s).max, std::optional<std::int64_t>(4));
        QCOMPARE(openRouter.server.requestCount(), 2);

        // The chat backend lists the text models alone.
        const auto listed = waitForOutcome(openRouter.backend->listModels());
        QVERIFY(listed.value);
        // The local list uses the bare id of the service, without the "openRouter:" prefix that a
        // ModelID carries.
        QCOMPARE(*listed.value, (QList<LocalModel>{{u"openai/gpt-5.4"_s, std::nullopt}}));
    }

    // A refresh replaces the cache whole; a failed one leaves it; a model in neither the
    // cache nor a fresh read is no longer available.
    void theCacheFollowsTheLastGoodRead()
    {
        OpenRouterStandIn openRouter;
        // Replies for one path are handed out in the order they are registered here: old/model,
        // then a 503, then new/model. The test makes a fourth read, which is answered with
        // new/model again.
        openRouter.server.on("GET", u"/api/v1/images/models"_s,
                             LoopbackReply::json(200, "{\"data\":[" + imageEntry("old/model", "") + "]}"));
        openRouter.server.on("GET", u"/api/v1/images/models"_s, LoopbackReply::json(503, "{}"));
        openRouter.server.on("GET", u"/api/v1/images/models"_s,
                             LoopbackReply::json(200, "{\"data\":[" + imageEntry("new/model", "") + "]}"));

        QVERIFY(waitForOutcome(openRouter.catalog().imageModels(openRouterKey)).value);
        QVERIFY(openRouter.cache->imageModel(u"old/model"_s));

        const auto failed = waitForOutcome(openRouter.catalog().imageModels(openRouterKey));
        // The 503 surfaces as unavailable, and the cache check after it shows that nothing was
        // cleared before the read had succeeded.
        QCOMPARE(failed.errorAs<ProviderError>(), ProviderError::unavailable(ProviderID::openRouter));
        QVERIFY(openRouter.cache->imageModel(u"old/model"_s));

        // A miss reads the catalogue afresh with the stored key, which replaces the cache.
        const auto fresh = waitForOutcome(openRouter.catalog().imageModel(u"new/model"_s));
        QVERIFY(fresh.value);
        QCOMPARE(fresh.value->id, u"new/model"_s);
        QVERIFY(OpenRouterStandIn::isAttributed(openRouter.server.lastRequest()));
        QVERIFY(!openRouter.cache->imageModel(u"old/model"_s));

        // The cache now holds new/model alone, so this lookup misses and reads once more before
        // giving up. The error is therefore about the model and not about the connection.
        const auto gone = waitForOutcome(openRouter.catalog().imageModel(u"old/model"_s));
        QCOMPARE(gone.errorAs<ProviderError>(),
                 ProviderError::invalidRequest(ProviderID::openRouter,
                                               RedactedProviderMessage(u"The selected image model is no longer "
                                                                       "available"_s)));
        // Two direct reads and two cache misses make four. The checks made on the cache object
        // itself cost no request.
        QCOMPARE(openRouter.server.requestCount(), 4);

        // An empty catalogue empties the cache.
        openRouter.cache->replaceImageModels({});
        QVERIFY(!openRouter.cache->imageModel(u"new/model"_s));
    }

    // One catalogue failing is forgiven while the other gives a model.
    void discoveryForgivesOneFailingCatalogue_data()
    {
        QTest::addColumn<int>("textStatus");
        QTest::addColumn<QByteArray>("textBody");
        QTest::addColumn<int>("imageStatus");
        QTest::addColumn<QByteArray>("imageBody");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<std::optional<Case>>("error");

        // A valid but empty catalogue, which is not a failure by itself.
        const QByteArray empty = j("{'data':[]}");
        const QByteArray oneImage = "{\"data\":[" + imageEntry("a/image", "") + "]}";
        const std::optional<Case> fine;
        QTest::newRow("the text catalogue fails")
            << 500 << QByteArray("{}") << 200 << oneImage << QStringList{u"openRouter:a/image"_s} << fine;
        QTest::newRow("the image catalogue fails") << 200 << catalog(textCatalogBody) << 429 << QByteArray("{}")
                                                   << QStringList{u"openRouter:openai/gpt-5.4"_s} << fine;
        // When neither gives a model, the error of the text catalogue wins: 401 is reported as
        // authentication and the 503 is dropped.
        QTest::newRow("both fail: the text error") << 401 << QByteArray("{}") << 503 << QByteArray("{}")
                                                   << QStringList{} << std::optional(Case::authentication);
        QTest::newRow("an unreadable text catalogue and no image")
            << 200 << j("{'data':{}}") << 200 << empty << QStringList{} << std::optional(Case::malformedResponse);
        // The text read succeeded but gave nothing, so the image failure is no longer forgiven,
        // and 402 is reported as quota.
        QTest::newRow("no text model and a failing image catalogue")
            << 200 << empty << 402 << QByteArray("{}") << QStringList{} << std::optional(Case::quota);
        // Neither read failed, yet discovery with no model at all still ends in an error rather
        // than in an empty list.
        QTest::newRow("both empty") << 200 << empty << 200 << empty << QStringList{}
                                    << std::optional(Case::malformedResponse);
    }

    void discoveryForgivesOneFailingCatalogue()
    {
        QFETCH(int, textStatus);
        QFETCH(QByteArray, textBody);
        QFETCH(int, imageStatus);
        QFETCH(QByteArray, imageBody);
        QFETCH(QStringList, expected);
        QFETCH(std::optional<Case>, error);

        OpenRouterStandIn openRouter;
        openRouter.server.on("GET", u"/api/v1/models"_s, LoopbackReply::json(textStatus, textBody));
        openRouter.server.on("GET", u"/api/v1/images/models"_s, LoopbackReply::json(imageStatus, imageBody));
        const auto outcome = waitForOutcome(openRouter.catalog().models());
        // Both catalogues are read in every row, so a failing text read must not stop the image
        // read.
        QCOMPARE(openRouter.server.requestCount(), 2);
        // An empty string means no mismatch; otherwise the text describes it in the test log.
        QCOMPARE(discoveryMismatch(outcome, expected, error, ProviderID::openRouter), QString());
    }

    void needsAKeyBeforeAskingAnything()
    {
        OpenRouterStandIn openRouter;
        *openRouter.storedKey = u"  \n"_s;
        // A key of nothing but white space counts as missing. The credential callback reads
        // storedKey through a shared pointer at each call, so changing it after the backend was
        // built takes effect.
        const ProviderError missing = ProviderError::authentication(ProviderID::openRouter);
        QCOMPARE(waitForOutcome(openRouter.catalog().models()).errorAs<ProviderError>(), missing);
        QCOMPARE(waitForOutcome(openRouter.backend->listModels()).errorAs<ProviderError>(), missing);
        QCOMPARE(waitForOutcome(openRouter.catalog().imageModel(u"a/b"_s)).errorAs<ProviderError>(), missing);
        // Connections are counted here, not requests, so even a TLS handshake made before the key
        // check would fail the test.
        QCOMPARE(openRouter.server.connectionCount(), 0);
    }

    // A catalogue over its limit is refused by the transport before it is read.
    void refusesACatalogueOverItsLimit()
    {
        OpenRouterStandIn openRouter;
        // The body is exactly one byte over the limit, the smallest size that must be refused. It
        // surfaces as malformedResponse, the same case that an unreadable body gives.
        openRouter.server.on(
            "GET", u"/api/v1/images/models"_s,
            LoopbackReply::json(200, QByteArray(OpenRouterCatalogClient::maximumImageCatalogBytes + 1, ' ')));
        const auto outcome = waitForOutcome(openRouter.catalog().imageModels(openRouterKey));
        QCOMPARE(outcome.errorAs<ProviderError>(), ProviderError::malformedResponse(ProviderID::openRouter));
    }
};

// Provides main() with a QCoreApplication, so that the event loop runs without a display. The moc
// include after it is needed because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_OpenRouterCatalog)
#include "tst_OpenRouterCatalog.moc"
