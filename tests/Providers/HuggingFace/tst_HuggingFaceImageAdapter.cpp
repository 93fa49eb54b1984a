// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "CuratedModelCatalog.h"
#include "HuggingFaceImageAdapter.h"
#include "HuggingFaceInferenceImageModel.h"
#include "ImageServiceStandIn.h"
#include "ProviderError.h"
#include "UserDefaults.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

const QString inferenceKey = u"hf_imageTestKey0123456789abcdef"_s;

HuggingFaceInferenceImageModel inferenceModel(const QString &id, bool gated = false)
{
    HuggingFaceInferenceImageModel model;
    model.repositoryID = id;
    model.downloads = 10;
    model.likes = 2;
    model.license = u"apache-2.0"_s;
    model.isGated = gated;
    return model;
}

// Takes the first curated Hugging Face model that makes images, so the result follows the order of
// the catalog. An empty descriptor comes back if there is none.
ModelDescriptor curatedFlux()
{
    for (const ModelDescriptor &model : curatedModels(ProviderID::huggingFace)) {
        if (model.capabilities.contains(ModelCapability::images))
            return model;
    }
    return {};
}

ImageGenerationRequest requestFor(const ModelDescriptor &model)
{
    ImageGenerationRequest request;
    request.model = model.id.modelIdentifier();
    request.prompt = u"A lighthouse at dusk"_s;
    request.size = u"1024x1024"_s;
    // Steps are 4 where the model takes them, and the curated golden bodies carry that 4. The size
    // is set too, but appears in none of the golden bodies.
    request.steps = model.imageOptions->supportsSteps ? 4 : 0;
    return request;
}

// HF Inference through the router: one repository per path, the two members and the
// parameters it documents, PNG asked for.
struct HuggingFaceImageStandIn : ImageServiceStandIn {
    // defaults has to stay declared before store: members are built in that order, and the store
    // is made from *defaults. Swapped, it would go through a pointer not yet set.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    std::shared_ptr<HuggingFaceDiscoveredImageModelStore> store =
        std::make_shared<HuggingFaceDiscoveredImageModelStore>(*defaults);

    HuggingFaceImageStandIn()
        : ImageServiceStandIn(inferenceKey, [] {
            // The rules are built before this struct's own members exist, because the base class
            // is constructed first; the lambdas therefore capture nothing.
            Rules rules;
            // /hf-inference/models/owner/name has four slashes, so the repository needs an owner
            // and a name, and a deeper path breaks the rule.
            rules.path = [](const QString &path) {
                return path.startsWith(u"/hf-inference/models/"_s) && path.count(u'/') == 4;
            };
            rules.members = {u"inputs"_s, u"parameters"_s};
            rules.required = {u"inputs"_s};
            // An empty string means no complaint; a text names the rule that was broken.
            // Parameters are checked by name alone, and their values are left to the golden
            // bodies.
            rules.more = [](const ReceivedRequest &request, const QJsonObject &body) {
                static const QStringList known{u"guidance_scale"_s, u"negative_prompt"_s, u"num_inference_steps"_s,
                                               u"seed"_s,           u"width"_s,           u"height"_s,
                                               u"scheduler"_s};
                for (const QString &key : body.value(u"parameters"_s).toObject().keys()) {
                    if (!known.contains(key))
                        return u"unknown parameter "_s + key;
                }
                return request.header("Accept") == "image/png" ? QString() : u"Accept must ask for an image"_s;
            };
            rules.refusal = [](int status, const QString &message) {
                return jsonRefusal(status, QJsonObject{{u"error"_s, message}});
            };
            return rules;
        }())
    {}

    // The adapter shares the store with the test, so a model added to store counts as adopted for
    // it. The origin points at the local server, which keeps the requests off the real service.
    HuggingFaceImageAdapter adapter() const
    {
        HuggingFaceImageAdapter::Configuration configuration;
        configuration.transport = transport();
        configuration.credential = credential();
        configuration.discoveredModels = store;
        configuration.origin = server.origin();
        return HuggingFaceImageAdapter(std::move(configuration));
    }
};

} // namespace

// Covers the store of adopted models, the descriptors made from them, the requests the image
// adapter sends and the replies it reads. Adoption links these: an image request for a model that
// is neither curated nor in the store is refused.
class tst_HuggingFaceImageAdapter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Adopting moves to the front, the 41st pushes out the oldest, an invalid id writes nothing.
    void adoptedModelStore()
    {
        auto defaults = UserDefaults::temporary();
        HuggingFaceDiscoveredImageModelStore store(*defaults);
        // Adding model-0 to model-40 makes 41; with the newest in front and room for 40, model-40
        // is first, model-1 last and model-0 gone.
        for (int i = 0; i < 41; ++i)
            store.add(inferenceModel(u"owner/model-"_s + QString::number(i)));
        QList<HuggingFaceInferenceImageModel> models = store.models();
        QCOMPARE(models.size(), 40);
        QCOMPARE(models.first().repositoryID, u"owner/model-40"_s);
        QCOMPARE(models.last().repositoryID, u"owner/model-1"_s);

        // The repository is already stored, with other values. Its record must be replaced and
        // moved to the front, leaving 40 models and one copy of the id.
        HuggingFaceInferenceImageModel again = inferenceModel(u"owner/model-5"_s, true);
        again.downloads = 99;
        models = store.add(again);
        QCOMPARE(models.size(), 40);
        QCOMPARE(models.first(), again);
        QCOMPARE(std::count_if(models.begin(), models.end(),
                               [](const auto &m) { return m.repositoryID == u"owner/model-5"_s; }),
                 1);

        // Stored bytes are compared before and after, since an unchanged list alone would not show
        // that the data was left as it was. a/b/c fails for having three pieces.
        const QByteArray before = *defaults->dataForKey(HuggingFaceDiscoveredImageModelStore::defaultsKey);
        models = store.add(inferenceModel(u"a/b/c"_s));
        QCOMPARE(models.first(), again);
        QCOMPARE(*defaults->dataForKey(HuggingFaceDiscoveredImageModelStore::defaultsKey), before);
    }

    void storedDataIsCheckedWhenRead_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("ids");
        QByteArray many = "[";
        // 45 entries are more than add leaves behind, so the cap has to hold on reading as well.
        // They carry no licence, which shows that the member is optional.
        for (int i = 0; i < 45; ++i)
            many += QByteArray(i ? "," : "") + "{\"repositoryID\":\"o/m" + QByteArray::number(i)
                    + "\",\"downloads\":1,\"likes\":0,\"isGated\":false}";
        many += "]";
        QStringList first40;
        for (int i = 0; i < 40; ++i)
            first40.append(u"o/m"_s + QString::number(i));
        QTest::newRow("45 valid: first 40") << many << first40;
        QTest::newRow("not an array") << QByteArray("{\"repositoryID\":\"o/m\"}") << QStringList();
        // One bad entry does not cost the others: ../x has two pieces but is no valid repository
        // id, and o/m after it is kept.
        QTest::newRow("invalid ids left out") << QByteArray(
            "[{\"repositoryID\":\"../x\",\"downloads\":1,\"likes\":0,\"isGated\":false},"
            "{\"repositoryID\":\"o/m\",\"downloads\":1,\"likes\":0,\"license\":\"mit\",\"isGated\":true}]")
                                              << QStringList{u"o/m"_s};
    }

    void storedDataIsCheckedWhenRead()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, ids);
        auto defaults = UserDefaults::temporary();
        defaults->setData(HuggingFaceDiscoveredImageModelStore::defaultsKey, stored);
        HuggingFaceDiscoveredImageModelStore store(*defaults);
        QStringList found;
        for (const HuggingFaceInferenceImageModel &model : store.models())
            found.append(model.repositoryID);
        QCOMPARE(found, ids);
    }

    void adoptedDescriptor()
    {
        const ModelDescriptor open = inferenceModel(u"stabilityai/sdxl-turbo"_s).descriptor();
        QCOMPARE(open.id.rawValue(), u"huggingFace:stabilityai/sdxl-turbo"_s);
        QCOMPARE(open.displayName, u"sdxl-turbo"_s);
        QCOMPARE(open.imageOptions->supportedSizes, QStringList{u"1024x1024"_s});
        QCOMPARE(open.imageOptions->maximumImageCount, 1);
        QCOMPARE(open.endpointFamily, ProviderEndpointFamily::huggingFaceInference);
        QCOMPARE(open.imageOptions->statusNote,
                 u"Found on Hugging Face. It renders at its default size with default settings."_s);
        const ModelDescriptor gated = inferenceModel(u"stabilityai/sdxl-turbo"_s, true).descriptor();
        QVERIFY(gated.imageOptions->statusNote->contains(u"access terms"_s));
    }

    // The curated models first; an adopted one with a curated id is not listed twice.
    void imageModelsJoinCuratedAndAdopted()
    {
        HuggingFaceImageStandIn huggingFace;
        huggingFace.store->add(inferenceModel(u"owner/adopted"_s));
        // This one is added last and so sits in front in the store; the curated entry must still
        // come first and be listed once. The exact list below also expects a single curated image
        // model.
        huggingFace.store->add(inferenceModel(curatedFlux().id.modelIdentifier()));
        // The temporary adapter lives until the whole expression ends, so it outlasts the wait.
        // Starting the task in one statement and waiting in the next would destroy the adapter in
        // between.
        const QList<ModelDescriptor> models = QCoro::waitFor(huggingFace.adapter().imageModels());
        QCOMPARE(modelIDs(models), (QStringList{curatedFlux().id.rawValue(), u"huggingFace:owner/adopted"_s}));
        QCOMPARE(models.first().provenance, CatalogProvenance::curated);
    }

    // Over TLS: the path of the repository, the body byte for byte, the image by its type.
    void goldenBodies_data()
    {
        QTest::addColumn<bool>("adopted");
        // extras is a list of words the test looks for by contains. The expected bodies are
        // compared as bytes, so member order counts: names run alphabetically, as QJsonObject
        // keeps them.
        QTest::addColumn<QString>("extras");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("adopted, nothing optional")
            << true << QString() << QByteArray("{\"inputs\":\"A lighthouse at dusk\",\"parameters\":{}}");
        // Two blanks are a negative prompt and go out unchanged; the next row shows that an empty
        // one leaves the member out.
        QTest::newRow("curated: steps, seed, blank negative kept")
            << false << u"seed negative-blank"_s
            << QByteArray("{\"inputs\":\"A lighthouse at dusk\",\"parameters\":{\"negative_prompt\":\"  \","
                          "\"num_inference_steps\":4,\"seed\":7}}");
        QTest::newRow("empty negative left out") << false << u"negative-empty"_s
                                                 << QByteArray("{\"inputs\":\"A lighthouse at dusk\",\"parameters\":{"
                                                               "\"num_inference_steps\":4}}");
    }

    void goldenBodies()
    {
        QFETCH(bool, adopted);
        QFETCH(QString, extras);
        QFETCH(QByteArray, body);
        HuggingFaceImageStandIn huggingFace;
        const ModelDescriptor model =
            adopted ? inferenceModel(u"stabilityai/sdxl-turbo"_s).descriptor() : curatedFlux();
        if (adopted)
            huggingFace.store->add(inferenceModel(u"stabilityai/sdxl-turbo"_s));
        // The type comes in capitals and with a parameter, and the image must still report
        // image/png. The four bytes are no complete picture and have to be handed over unchanged.
        huggingFace.server.enqueue(LoopbackReply::text(200, QByteArray("\x89PNG", 4), "IMAGE/PNG; charset=binary"));
        ImageGenerationRequest request = requestFor(model);
        if (extras.contains(u"seed"_s))
            request.seed = 7;
        if (extras.contains(u"negative-blank"_s))
            request.negative = u"  "_s;
        if (extras.contains(u"negative-empty"_s))
            request.negative = QString();
        HuggingFaceImageAdapter adapter = huggingFace.adapter();
        const ImageStreamOutcome outcome = generateImages(adapter, request, model);
        QVERIFY(!outcome.error);
        QVERIFY(huggingFace.violations.isEmpty());
        QCOMPARE(huggingFace.lastBody(), body);
        QCOMPARE(huggingFace.server.requests().last().path(), u"/hf-inference/models/"_s + model.id.modelIdentifier());
        QCOMPARE(outcome.images.size(), 1);
        QCOMPARE(outcome.images.first().mimeType, u"image/png"_s);
        QCOMPARE(outcome.images.first().data, QByteArray("\x89PNG", 4));
    }

    void refusalsBeforeSending_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("expected");
        // Both the quality and the missing key are wrong here; invalidRequest shows that the
        // request is checked before the lack of a key is reported.
        QTest::newRow("quality, even without a key") << u"quality"_s << int(ProviderError::Case::invalidRequest);
        QTest::newRow("not adopted") << u"unknown"_s << int(ProviderError::Case::invalidRequest);
        QTest::newRow("no key") << u"no key"_s << int(ProviderError::Case::authentication);
    }

    void refusalsBeforeSending()
    {
        QFETCH(QString, change);
        QFETCH(int, expected);
        HuggingFaceImageStandIn huggingFace;
        ModelDescriptor model = curatedFlux();
        ImageGenerationRequest request = requestFor(model);
        if (change == u"quality") {
            request.quality = u"high"_s;
            *huggingFace.storedKey = std::nullopt;
        } else if (change == u"unknown") {
            // The descriptor is complete in itself and the key is still in place, so the refusal
            // comes from the missing store entry.
            model = inferenceModel(u"owner/never-adopted"_s).descriptor();
            request = requestFor(model);
        } else {
            *huggingFace.storedKey = std::nullopt;
        }
        HuggingFaceImageAdapter adapter = huggingFace.adapter();
        const std::optional<ProviderError> error = generateImages(adapter, request, model).errorAs<ProviderError>();
        QVERIFY(error);
        QCOMPARE(int(error->errorCase()), expected);
        QVERIFY(huggingFace.server.requests().isEmpty());
    }

    // The reply forms: an image by Content-Type, or JSON (a text, an error, a URL, base64).
    void replies_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expected"); // -1: one image
        // text is the image type in rows that succeed and the provider's message in rows that
        // fail; an empty one leaves that check out.
        QTest::addColumn<QString>("text");
        const int malformed = int(ProviderError::Case::malformedResponse);
        const int message = int(ProviderError::Case::providerMessage);
        QTest::newRow("png with a parameter")
            << QByteArray("Image/PNG; q=1") << QByteArray("png") << -1 << u"image/png"_s;
        QTest::newRow("gif") << QByteArray("image/gif") << QByteArray("GIF8") << malformed << QString();
        QTest::newRow("empty image") << QByteArray("image/png") << QByteArray() << malformed << QString();
        // A bare JSON string is itself the message. A reply may echo the key, so it has to be
        // replaced before the text gets into the error.
        QTest::newRow("JSON text with the key")
            << QByteArray("application/json") << ("\"Model busy, key " + inferenceKey.toUtf8() + "\"") << message
            << u"Model busy, key <redacted>"_s;
        QTest::newRow("error text") << QByteArray("application/json") << QByteArray("{\"error\":\"Model is loading\"}")
                                    << message << u"Model is loading"_s;
        // An error object still counts as a provider message, with a fixed text in place of the
        // missing one; an error that is a number, in the next row, is malformed.
        QTest::newRow("error object without message")
            << QByteArray("application/json") << QByteArray("{\"error\":{\"code\":503}}") << message
            << u"Inference provider error"_s;
        QTest::newRow("error of another kind")
            << QByteArray("application/json") << QByteArray("{\"error\":5}") << malformed << QString();
        // An https address counts as one image, and with an empty text its type is not checked.
        // The same address over http is refused in the next row.
        QTest::newRow("url") << QByteArray("application/json") << QByteArray("{\"url\":\"https://cdn.test/a.png\"}")
                             << -1 << QString();
        QTest::newRow("http url") << QByteArray("application/json") << QByteArray("{\"url\":\"http://cdn.test/a.png\"}")
                                  << malformed << QString();
        // No Content-Type is given, so the body is tried as JSON, and an image without a stated
        // type is taken as PNG.
        QTest::newRow("base64 without type is png")
            << QByteArray() << QByteArray("{\"image\":\"iVBORw==\"}") << -1 << u"image/png"_s;
        // The JSON escape puts a real line break inside the base64 text, and decoding has to be
        // strict enough to refuse it instead of skipping it.
        QTest::newRow("base64 with a line break")
            << QByteArray("application/json") << QByteArray("{\"image\":\"iVBO\\nRw==\"}") << malformed << QString();
        QTest::newRow("array") << QByteArray("application/json") << QByteArray("[]") << malformed << QString();
        QTest::newRow("not JSON") << QByteArray("text/html") << QByteArray("<html>") << malformed << QString();
    }

    void replies()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, expected);
        QFETCH(QString, text);
        ProviderHTTPResponse response;
        response.statusCode = 200;
        if (!contentType.isNull())
            response.headers = {{"content-type", contentType}};
        if (expected < 0) {
            const QList<GeneratedImage> images = HuggingFaceImageAdapter::parseResponse(body, response, inferenceKey);
            QCOMPARE(images.size(), 1);
            if (!text.isEmpty())
                QCOMPARE(images.first().mimeType, text);
            return;
        }
        // QFAIL is reached only if parseResponse returned. An exception of another type is not
        // caught here and fails the test too.
        try {
            HuggingFaceImageAdapter::parseResponse(body, response, inferenceKey);
            QFAIL("accepted");
        } catch (const ProviderError &error) {
            QCOMPARE(int(error.errorCase()), expected);
            QCOMPARE(error.provider(), ProviderID::huggingFace);
            // The malformed rows carry no text, so providerText is dereferenced only where a
            // message is expected.
            if (!text.isEmpty())
                QCOMPARE(error.providerText()->description(), text);
        }
    }
};

QTEST_GUILESS_MAIN(tst_HuggingFaceImageAdapter)
#include "tst_HuggingFaceImageAdapter.moc"
