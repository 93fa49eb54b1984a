// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "ImageServiceStandIn.h"
#include "OpenRouterImageAdapter.h"
#include "OpenRouterStandIn.h"
#include "ProviderError.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Three image models: one with every parameter, one that takes a size, one with none.
const QByteArray catalogue =
    "{\"data\":["
    "{\"id\":\"acme/wide\",\"name\":\"Wide\",\"architecture\":{\"input_modalities\":[\"text\",\"image\"],"
    "\"output_modalities\":[\"image\"]},\"supported_parameters\":{\"n\":{\"type\":\"integer\",\"min\":1,\"max\":4},"
    "\"aspect_ratio\":{\"type\":\"string\",\"values\":[\"1:1\",\"16:9\"]},"
    "\"quality\":{\"type\":\"string\",\"values\":[\"low\",\"high\"]},\"seed\":{\"type\":\"integer\"},"
    "\"input_references\":{\"type\":\"array\",\"max\":2}}},"
    "{\"id\":\"acme/sized\",\"name\":\"Sized\",\"architecture\":{\"input_modalities\":[\"text\"],"
    "\"output_modalities\":[\"image\"]},\"supported_parameters\":{\"size\":{\"type\":\"string\"}}},"
    "{\"id\":\"acme/plain\",\"name\":\"Plain\",\"architecture\":{\"input_modalities\":[\"text\"],"
    "\"output_modalities\":[\"image\"]},\"supported_parameters\":{}}]}";

// OpenRouter's image endpoint: attributed, the members it documents; its catalogue as GET.
struct OpenRouterImageStandIn : ImageServiceStandIn {
    std::shared_ptr<OpenRouterCatalogCache> cache = std::make_shared<OpenRouterCatalogCache>();

    // The base class needs its rules before any member of this struct exists, so a lambda that
    // captures nothing builds them and is called on the spot.
    OpenRouterImageStandIn()
        : ImageServiceStandIn(openRouterKey, [] {
            Rules rules;
            rules.path = [](const QString &path) { return path == u"/api/v1/images"_s; };
            // The catalogue is fetched from a different path than the pictures, so this one GET
            // has to be allowed beside the image endpoint.
            rules.elsewhere = [](const ReceivedRequest &request) {
                return request.method == "GET" && request.path() == u"/api/v1/images/models"_s;
            };
            rules.members = {u"aspect_ratio"_s, u"input_references"_s, u"model"_s, u"n"_s,
                             u"prompt"_s,       u"quality"_s,          u"seed"_s,  u"size"_s};
            rules.required = {u"model"_s, u"prompt"_s};
            // An empty string means no objection; any other text describes what is wrong with the
            // request.
            rules.more = [](const ReceivedRequest &request, const QJsonObject &) {
                return OpenRouterStandIn::isAttributed(request) ? QString() : u"not attributed"_s;
            };
            // Refusals use the nested form {"error":{"code":…,"message":…}}, the same shape the
            // reply tests feed to the parser.
            rules.refusal = [](int status, const QString &message) {
                return jsonRefusal(
                    status, QJsonObject{{u"error"_s, QJsonObject{{u"code"_s, status}, {u"message"_s, message}}}});
            };
            return rules;
        }())
    {
        // Registered in the constructor so that discovery works in every test without further
        // setup.
        server.on("GET", u"/api/v1/images/models"_s, LoopbackReply::json(200, catalogue));
    }

    OpenRouterImageAdapter adapter() const
    {
        OpenRouterCatalogClient::Configuration catalog;
        catalog.transport = transport();
        catalog.credential = credential();
        catalog.cache = cache;
        catalog.origin = server.origin();
        return OpenRouterImageAdapter(
            {transport(), credential(), std::make_shared<OpenRouterCatalogClient>(std::move(catalog))});
    }

    // Runs real discovery and blocks until it ends, which also fills the shared cache as a side
    // effect. The id is the bare one, "acme/wide", without the "openRouter:" prefix. An id that is
    // not in the catalogue gives a default descriptor rather than a failure, so a typing error in
    // a test shows up only later.
    ModelDescriptor model(const QString &id) const
    {
        for (const ModelDescriptor &descriptor : QCoro::waitFor(adapter().imageModels())) {
            if (descriptor.id.modelIdentifier() == id)
                return descriptor;
        }
        return {};
    }
};

// The defaults suit all three catalogue entries: 1024x1024 is exactly 1:1, which acme/wide lists,
// and one picture is within its limit of four.
ImageGenerationRequest requestFor(const QString &model, const QString &size = u"1024x1024"_s, int count = 1)
{
    ImageGenerationRequest request;
    request.model = model;
    request.prompt = u"A lighthouse at dusk"_s;
    request.size = size;
    request.count = count;
    return request;
}

// The extra text is pasted unchanged after the base64 member of each picture, so it must begin
// with a comma, as in ,"media_type":"image/gif". For two images the result is {"data":[{…},{…}]}.
QByteArray reply(int images, const QByteArray &extra = {})
{
    QByteArray data;
    for (int i = 0; i < images; ++i)
        data += QByteArray(i > 0 ? "," : "") + "{\"b64_json\":\"iVBORw==\"" + extra + "}";
    return "{\"data\":[" + data + "]}";
}

} // namespace

// Covers the adapter in stages: discovery, the exact bytes it sends, the requests it must refuse
// before any POST, and the replies it accepts or rejects. Only the last stage needs no server,
// because it calls the parser directly.
class tst_OpenRouterImageAdapter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void imageModelsComeFromTheCatalogue()
    {
        OpenRouterImageStandIn openRouter;
        const QList<ModelDescriptor> models = QCoro::waitFor(openRouter.adapter().imageModels());
        // The order is the catalogue's own, and each id gains the provider prefix.
        QCOMPARE(modelIDs(models),
                 (QStringList{u"openRouter:acme/wide"_s, u"openRouter:acme/sized"_s, u"openRouter:acme/plain"_s}));
        // Discovery must also leave the models in the cache, here looked up by the bare id.
        QVERIFY(openRouter.cache->imageModel(u"acme/plain"_s));
    }

    // Over TLS: the members the entry calls for, sorted by key, byte for byte.
    void goldenBodies_data()
    {
        // The extras column is a list of words searched with contains(), so "quality seed
        // reference" switches on all three optional fields.
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("extras");
        QTest::addColumn<QByteArray>("body");
        const QByteArray prompt = "\"prompt\":\"A lighthouse at dusk\"";
        // The ratio need not match exactly: 1344 / 768 is 1.75 while 16 / 9 is about 1.78, and the
        // size is still sent as "16:9". A count of one leaves out n although the entry supports
        // it.
        QTest::newRow("one picture: no n") << u"acme/wide"_s << u"1344x768"_s << 1 << QString()
                                           << "{\"aspect_ratio\":\"16:9\",\"model\":\"acme/wide\"," + prompt + "}";
        // The reference goes in as the single byte "a" with type IMAGE/PNG and comes out as a data
        // URL with the type in lower case and "YQ==" as its base64.
        QTest::newRow("every member, sorted") << u"acme/wide"_s << u"1024x1024"_s << 3 << u"quality seed reference"_s
                                              << "{\"aspect_ratio\":\"1:1\",\"input_references\":[{\"image_url\":{"
                                                 "\"url\":\"data:image/png;base64,YQ==\"},"
                                                 "\"type\":\"image_url\"}],\"model\":\"acme/wide\",\"n\":3,"
                                                     + prompt + ",\"quality\":\"high\",\"seed\":7}";
        // This entry lists size but no aspect_ratio, so the size is passed on as written instead
        // of being turned into a ratio.
        QTest::newRow("size without aspect ratio")
            << u"acme/sized"_s << u"1024x1024"_s << 1 << QString()
            << "{\"model\":\"acme/sized\"," + prompt + ",\"size\":\"1024x1024\"}";
        // An unsupported size or seed is dropped silently, whereas an unsupported quality or
        // reference image is refused; the rows of refusalsBeforeSending hold that other half.
        QTest::newRow("neither: nothing about size; undeclared seed left out")
            << u"acme/plain"_s << u"1024x1024"_s << 1 << u"seed"_s << "{\"model\":\"acme/plain\"," + prompt + "}";
    }

    void goldenBodies()
    {
        QFETCH(QString, model);
        QFETCH(QString, size);
        QFETCH(int, count);
        QFETCH(QString, extras);
        QFETCH(QByteArray, body);
        OpenRouterImageStandIn openRouter;
        // The reply must hold exactly as many pictures as were asked for, since a mismatch counts
        // as malformed. Its media type is in capitals to show that the adapter reports it in lower
        // case.
        openRouter.server.enqueue(LoopbackReply::json(200, reply(count, ",\"media_type\":\"IMAGE/WEBP\"")));
        ImageGenerationRequest request = requestFor(model, size, count);
        if (extras.contains(u"quality"_s))
            request.quality = u"high"_s;
        if (extras.contains(u"seed"_s))
            request.seed = 7;
        if (extras.contains(u"reference"_s))
            request.referenceImages = {{QByteArray("a"), u"IMAGE/PNG"_s}};
        const ModelDescriptor descriptor = openRouter.model(model);
        OpenRouterImageAdapter adapter = openRouter.adapter();
        const ImageStreamOutcome outcome = generateImages(adapter, request, descriptor);
        QVERIFY(!outcome.error);
        QVERIFY(openRouter.violations.isEmpty());
        QCOMPARE(openRouter.lastBody(), body);
        QCOMPARE(outcome.images.size(), count);
        QCOMPARE(outcome.images.first().mimeType, u"image/webp"_s);
    }

    void refusalsBeforeSending_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("expected");
        const int invalid = int(ProviderError::Case::invalidRequest);
        QTest::newRow("quality the entry does not allow") << u"acme/wide"_s << u"quality"_s << invalid;
        QTest::newRow("quality without the parameter") << u"acme/plain"_s << u"quality"_s << invalid;
        QTest::newRow("reference without the parameter") << u"acme/sized"_s << u"reference"_s << invalid;
        // acme/wide offers 1:1 and 16:9. The 832x1216 used for this row is about 0.68, a portrait
        // shape far from both, so it is refused where the near miss 1344x768 is accepted.
        QTest::newRow("size the entry does not offer") << u"acme/wide"_s << u"size"_s << invalid;
        QTest::newRow("descriptor of another provider") << u"acme/wide"_s << u"provider"_s << invalid;
        // Only this row expects an authentication error; a missing key is not treated as a fault
        // in the request.
        QTest::newRow("no key") << u"acme/wide"_s << u"no key"_s << int(ProviderError::Case::authentication);
    }

    void refusalsBeforeSending()
    {
        QFETCH(QString, model);
        QFETCH(QString, change);
        QFETCH(int, expected);
        OpenRouterImageStandIn openRouter;
        // The descriptor is fetched while everything is still in order. The changes below, above
        // all removing the key, must come afterwards so that they affect the generation and not
        // the discovery.
        ModelDescriptor descriptor = openRouter.model(model);
        ImageGenerationRequest request = requestFor(model);
        // Each change spoils one thing and leaves the rest valid, so the error can come only from
        // that. "medium", for example, is missing from the low and high that acme/wide lists.
        if (change == u"quality")
            request.quality = u"medium"_s;
        else if (change == u"reference")
            request.referenceImages = {{QByteArray("a"), u"image/png"_s}};
        else if (change == u"size")
            request.size = u"832x1216"_s;
        else if (change == u"provider")
            descriptor.id = ModelID(ProviderID::openAI, model);
        else if (change == u"no key")
            *openRouter.storedKey = std::nullopt;
        OpenRouterImageAdapter adapter = openRouter.adapter();
        const std::optional<ProviderError> error =
            generateImages(adapter, request, descriptor).errorAs<ProviderError>();
        QVERIFY(error);
        QCOMPARE(int(error->errorCase()), expected);
        // Only POSTs are counted, because discovery has already sent its GET to the same server.
        QCOMPARE(openRouter.posts(), 0);
    }

    // A model the catalogue no longer lists fails with its own message, even with an empty cache.
    void modelNoLongerListed()
    {
        OpenRouterImageStandIn openRouter;
        // Starts from a real descriptor and changes only its id, so the missing catalogue entry is
        // the one thing wrong.
        ModelDescriptor descriptor = openRouter.model(u"acme/wide"_s);
        descriptor.id = ModelID(ProviderID::openRouter, u"acme/gone"_s);
        // With the cache empty the adapter cannot rely on an earlier list. Fetching the catalogue
        // again does not help either, since the server's three entries do not include acme/gone.
        openRouter.cache->replaceImageModels({});
        OpenRouterImageAdapter adapter = openRouter.adapter();
        const std::optional<ProviderError> error =
            generateImages(adapter, requestFor(u"acme/gone"_s), descriptor).errorAs<ProviderError>();
        QVERIFY(error);
        QCOMPARE(error->errorCase(), ProviderError::Case::invalidRequest);
        // The text is compared as well as the case, because invalidRequest is shared with the
        // other refusals and would not tell them apart.
        QCOMPARE(error->providerText()->description(), u"The selected image model is no longer available"_s);
        QCOMPARE(openRouter.posts(), 0);
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("expected"); // -1: accepted
        // An empty text means the message is not compared, only the error case.
        QTest::addColumn<QString>("text");
        const int malformed = int(ProviderError::Case::malformedResponse);
        const int message = int(ProviderError::Case::providerMessage);
        QTest::newRow("no media type is png") << reply(2) << 2 << -1 << QString();
        // Fewer pictures than requested fail the whole reply; the one that did arrive is not
        // handed out.
        QTest::newRow("one picture for two") << reply(1) << 2 << malformed << QString();
        QTest::newRow("gif") << reply(1, ",\"media_type\":\"image/gif\"") << 1 << malformed << QString();
        // The doubled backslash puts the JSON escape \n into the body, so the JSON itself is valid
        // and the line break appears only in the decoded string. The base64 check has to reject it
        // there.
        QTest::newRow("line break in base64")
            << QByteArray("{\"data\":[{\"b64_json\":\"iVBO\\nRw==\"}]}") << 1 << malformed << QString();
        // A link is no substitute for the data: without b64_json the reply is malformed.
        QTest::newRow("url only") << QByteArray("{\"data\":[{\"url\":\"https://a.test/1.png\"}]}") << 1 << malformed
                                  << QString();
        // With only a code to go on, the error falls back to a fixed message.
        QTest::newRow("error without message")
            << QByteArray("{\"error\":{\"code\":402}}") << 1 << message << u"Image generation failed"_s;
        // The parser is given the key so that it can find it in the provider's text: "bad "
        // followed by the key must come out as "bad <redacted>".
        QTest::newRow("error quoting the key") << ("{\"error\":{\"message\":\"bad " + openRouterKey.toUtf8() + "\"}}")
                                               << 1 << message << u"bad <redacted>"_s;
    }

    void replies()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, count);
        QFETCH(int, expected);
        QFETCH(QString, text);
        if (expected < 0) {
            const QList<GeneratedImage> images = OpenRouterImageAdapter::parseResponse(body, count, openRouterKey);
            QCOMPARE(images.size(), count);
            QCOMPARE(images.first().mimeType, u"image/png"_s);
            return;
        }
        try {
            OpenRouterImageAdapter::parseResponse(body, count, openRouterKey);
            // Reached only when the parser did not throw, which for these rows is the failure.
            QFAIL("accepted");
        } catch (const ProviderError &error) {
            // Any other exception type is not caught here and fails the test as unexpected.
            QCOMPARE(int(error.errorCase()), expected);
            if (!text.isEmpty())
                QCOMPARE(error.providerText()->description(), text);
        }
    }
};

QTEST_GUILESS_MAIN(tst_OpenRouterImageAdapter)
#include "tst_OpenRouterImageAdapter.moc"
