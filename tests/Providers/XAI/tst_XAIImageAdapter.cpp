// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "CuratedModelCatalog.h"
#include "ImageServiceStandIn.h"
#include "ProviderError.h"
#include "XAIImageAdapter.h"
#include "XAIStandIn.h"

#include <QJsonArray>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Returns a copy of the first curated model that makes images, so a test may alter it without
// touching the catalogue. If there is none, the descriptor is a default one.
ModelDescriptor grokImagine()
{
    for (const ModelDescriptor &model : curatedModels(ProviderID::xAI)) {
        if (model.capabilities.contains(ModelCapability::images))
            return model;
    }
    return {};
}

// A request the adapter accepts as it stands; tests change one part of it to provoke a refusal.
// The model is named by its bare identifier, without the provider prefix.
ImageGenerationRequest requestFor(const QString &size = u"1344x768"_s, int count = 1)
{
    ImageGenerationRequest request;
    request.model = grokImagine().id.modelIdentifier();
    request.prompt = u"A lighthouse at dusk"_s;
    request.size = size;
    request.count = count;
    return request;
}

// xAI's image endpoint: the five members it is sent, the key as a bearer token; a request
// outside that gets its 400 (or 401 for the key) in xAI's shape.
struct XAIImageStandIn : ImageServiceStandIn {
    XAIImageStandIn()
        : ImageServiceStandIn(xAIKey, [] {
            Rules rules;
            rules.path = [](const QString &path) { return path == u"/v1/images/generations"_s; };
            // More names are listed than the adapter sends: image_format and user do not occur in
            // the body compared in generatesAgainstTheStandIn.
            rules.members = {u"aspect_ratio"_s,    u"model"_s,        u"n"_s,   u"prompt"_s,
                             u"response_format"_s, u"image_format"_s, u"user"_s};
            rules.required = {u"model"_s, u"prompt"_s};
            // Gives the text of an objection, or a null string when the model is the one served.
            rules.more = [](const ReceivedRequest &, const QJsonObject &body) {
                if (body.value(u"model"_s) != u"grok-imagine-image-quality"_s)
                    return u"The model does not exist"_s;
                return QString();
            };
            // The error member is a plain string beside code, not an object with a message. The
            // replies test covers the object form, found in a body that is parsed as a result.
            rules.refusal = [](int status, const QString &message) {
                return jsonRefusal(
                    status, QJsonObject{{u"code"_s, u"Client specified an invalid argument"_s}, {u"error"_s, message}});
            };
            return rules;
        }())
    {}

    XAIImageAdapter adapter() const { return XAIImageAdapter({transport(), credential(), server.origin()}); }
};

// True only if the call throws a ProviderError from xAI with the expected case. A null text leaves
// the message unchecked; any other text must equal the provider's own. Returning normally gives
// false, and an exception of another type passes through to the test.
bool failsWith(const std::function<void()> &call, ProviderError::Case expected, const QString &text = {})
{
    try {
        call();
    } catch (const ProviderError &error) {
        return error.provider() == ProviderID::xAI && error.errorCase() == expected
               && (text.isNull() || (error.providerText() && error.providerText()->description() == text));
    }
    return false;
}

} // namespace

class tst_XAIImageAdapter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The offer comes from the catalogue alone: the list is complete although the server has seen
    // no request.
    void onlyCuratedImageModelsAreOffered()
    {
        XAIImageStandIn xAI;
        const QList<ModelDescriptor> models = QCoro::waitFor(xAI.adapter().imageModels());
        QCOMPARE(models.size(), 1);
        QCOMPARE(models.first().id.rawValue(), u"xAI:grok-imagine-image-quality"_s);
        QVERIFY(xAI.server.requests().isEmpty());
    }

    // What discovery lists for the live image model is what the adapter serves.
    void discoveredModelGenerates()
    {
        // Only the id is filled in, as in a live list that says nothing more. The descriptor made
        // from it goes unchanged into generateImages, so discovery and adapter must agree on what
        // is a valid model.
        XAIModelsResponse response;
        response.models = {XAIModelsResponse::Model{u"grok-imagine-image-quality"_s}};
        const QList<ModelDescriptor> discovered = XAIAdapter::imageModelDescriptors(response);
        QCOMPARE(discovered.size(), 1);
        XAIImageStandIn xAI;
        xAI.server.enqueue(LoopbackReply::json(200, "{\"data\":[{\"url\":\"https://imgen.x.ai/a.jpg\"}]}"));
        XAIImageAdapter adapter = xAI.adapter();
        const ImageStreamOutcome outcome = generateImages(adapter, requestFor(), discovered.first());
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.images.size(), 1);
    }

    // Over TLS: the body byte for byte (keys sorted, the size as its aspect ratio), and the
    // images of the reply, base64 before URL.
    void generatesAgainstTheStandIn_data()
    {
        // The ratios are looked up, not reduced from the size: 1344x768 would reduce to 7:4 and
        // 832x1216 to 13:19, but 16:9 and 2:3 are expected.
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("ratio");
        QTest::newRow("square") << u"1024x1024"_s << u"1:1"_s;
        QTest::newRow("landscape") << u"1344x768"_s << u"16:9"_s;
        QTest::newRow("portrait 2:3") << u"832x1216"_s << u"2:3"_s;
    }

    void generatesAgainstTheStandIn()
    {
        QFETCH(QString, size);
        QFETCH(QString, ratio);
        XAIImageStandIn xAI;
        // The first element has both forms, and its http URL would be refused on its own; it is
        // ignored because the base64 data comes first. The MIME type is in capitals to show that
        // it is lowered.
        xAI.server.enqueue(LoopbackReply::json(
            200,
            "{\"data\":[{\"b64_json\":\"iVBORw==\",\"mime_type\":\"IMAGE/PNG\",\"url\":\"http://ignored.test/a.png\"},"
            "{\"url\":\"https://imgen.x.ai/b.jpg\"}]}"));
        XAIImageAdapter adapter = xAI.adapter();
        // The count of 2 has to match the two elements of the reply, since a different number is
        // malformed.
        const ImageStreamOutcome outcome = generateImages(adapter, requestFor(size, 2), grokImagine());
        QVERIFY(!outcome.error);
        QVERIFY(xAI.violations.isEmpty());
        QCOMPARE(xAI.lastBody(), u"{\"aspect_ratio\":\""_s.toUtf8() + ratio.toUtf8()
                                     + "\",\"model\":\"grok-imagine-image-quality\",\"n\":2,"
                                       "\"prompt\":\"A lighthouse at dusk\",\"response_format\":\"url\"}");
        using Kind = ImageGenerationEvent::Kind;
        // One progress event is expected for the whole reply, not one for each image.
        QCOMPARE(outcome.kinds, (QList<Kind>{Kind::queued, Kind::progress, Kind::completed}));
        QCOMPARE(outcome.images.size(), 2);
        // The \x89 escape ends at P, which is no hexadecimal digit, so the literal is the four
        // bytes given as its length.
        QCOMPARE(outcome.images.at(0).data, QByteArray("\x89PNG", 4));
        QCOMPARE(outcome.images.at(0).mimeType, u"image/png"_s);
        QVERIFY(!outcome.images.at(0).url);
        QCOMPARE(outcome.images.at(1).url, QUrl(u"https://imgen.x.ai/b.jpg"_s));
    }

    // Refused before anything is sent, even with a key.
    void refusalsBeforeSending_data()
    {
        QTest::addColumn<QString>("change");
        // Error cases travel as int and are compared as int in the test.
        QTest::addColumn<int>("expected");
        const int invalid = int(ProviderError::Case::invalidRequest);
        QTest::newRow("size outside the table") << u"size"_s << invalid;
        QTest::newRow("quality") << u"quality"_s << invalid;
        QTest::newRow("reference image") << u"reference"_s << invalid;
        QTest::newRow("model only the live list names") << u"live model"_s << invalid;
        QTest::newRow("no key") << u"no key"_s << int(ProviderError::Case::authentication);
    }

    void refusalsBeforeSending()
    {
        QFETCH(QString, change);
        QFETCH(int, expected);
        XAIImageStandIn xAI;
        // Request and model start as a valid pair and each row changes one thing, so the refusal
        // can only come from that change.
        ImageGenerationRequest request = requestFor();
        ModelDescriptor model = grokImagine();
        if (change == u"size") {
            // Offered by a model the catalogue could grow, but not in xAI's table.
            request.size = u"512x512"_s;
            model.imageOptions->supportedSizes.append(u"512x512"_s);
        } else if (change == u"quality") {
            request.quality = u"high"_s;
        } else if (change == u"reference") {
            request.referenceImages = {{QByteArray("png"), u"image/png"_s}};
        } else if (change == u"live model") {
            // Both the descriptor and the request get the new name. If only one changed, a
            // mismatch between them could cause the refusal instead of the catalogue lacking the
            // model.
            model.id = ModelID(ProviderID::xAI, u"grok-imagine-image"_s);
            request.model = u"grok-imagine-image"_s;
        } else if (change == u"no key") {
            *xAI.storedKey = std::nullopt;
        }
        XAIImageAdapter adapter = xAI.adapter();
        const ImageStreamOutcome outcome = generateImages(adapter, request, model);
        // Empty when the outcome holds no ProviderError, hence the check before it is
        // dereferenced.
        const std::optional<ProviderError> error = outcome.errorAs<ProviderError>();
        QVERIFY(error);
        QCOMPARE(int(error->errorCase()), expected);
        // The error alone would not prove an early refusal; the server must have seen nothing.
        QVERIFY(xAI.server.requests().isEmpty());
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("expected"); // -1: accepted
        QTest::addColumn<QString>("text");
        const int malformed = int(ProviderError::Case::malformedResponse);
        const int message = int(ProviderError::Case::providerMessage);
        // Without a mime_type the data is taken as JPEG, which the test checks on the parsed
        // image.
        QTest::newRow("no mime type is jpeg")
            << QByteArray("{\"data\":[{\"b64_json\":\"/9j/\"}]}") << 1 << -1 << QString();
        QTest::newRow("gif refused") << QByteArray(
            "{\"data\":[{\"b64_json\":\"R0lGOA==\",\"mime_type\":\"image/gif\"}]}")
                                     << 1 << malformed << QString();
        // The doubled backslash leaves a JSON escape, so the body parses and the base64 text holds
        // a line break. Decoding is strict about it, and the valid URL in the same element is no
        // fallback.
        QTest::newRow("bad base64: url not tried")
            << QByteArray("{\"data\":[{\"b64_json\":\"iVB\\nORw==\",\"url\":\"https://imgen.x.ai/a.png\"}]}") << 1
            << malformed << QString();
        // Asking for one image and getting two is an error; the surplus is not cut off.
        QTest::newRow("two images for one")
            << QByteArray("{\"data\":[{\"url\":\"https://a.test/1\"},{\"url\":\"https://a.test/2\"}]}") << 1
            << malformed << QString();
        QTest::newRow("more than the model makes") << QByteArray("{\"data\":[]}") << 11 << malformed << QString();
        // With no base64 beside it the URL counts, and a scheme other than https is malformed.
        QTest::newRow("http url") << QByteArray("{\"data\":[{\"url\":\"http://imgen.x.ai/a.png\"}]}") << 1 << malformed
                                  << QString();
        QTest::newRow("url with a user") << QByteArray("{\"data\":[{\"url\":\"https://me@imgen.x.ai/a.png\"}]}") << 1
                                         << malformed << QString();
        QTest::newRow("element without image")
            << QByteArray("{\"data\":[{\"revised_prompt\":\"x\"}]}") << 1 << malformed << QString();
        QTest::newRow("not an object") << QByteArray("[]") << 1 << malformed << QString();
        // The provider's text is passed on, but with the key replaced: "bad key " followed by the
        // key reads "bad key <redacted>".
        QTest::newRow("error with the key") << ("{\"error\":{\"message\":\"bad key " + xAIKey.toUtf8() + "\"}}") << 1
                                            << message << u"bad key <redacted>"_s;
        // An error object is enough to fail the reply; without a message a fixed text stands in
        // for it.
        QTest::newRow("error without message")
            << QByteArray("{\"error\":{\"code\":7}}") << 1 << message << u"Image generation failed"_s;
        // Here error is a string, not an object, so it does not count as an error and the data
        // beside it is used.
        QTest::newRow("error of another type is ignored")
            << QByteArray("{\"error\":\"x\",\"data\":[{\"url\":\"https://a.test/1\"}]}") << 1 << -1 << QString();
    }

    void replies()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, count);
        QFETCH(int, expected);
        QFETCH(QString, text);
        // Rows with an expected case must throw and end here; only those marked -1 go on to the
        // images.
        if (expected >= 0) {
            QVERIFY(failsWith([&] { XAIImageAdapter::parseResponse(body, count, grokImagine(), xAIKey); },
                              ProviderError::Case(expected), text));
            return;
        }
        const QList<GeneratedImage> images = XAIImageAdapter::parseResponse(body, count, grokImagine(), xAIKey);
        QCOMPARE(images.size(), count);
        // An accepted row may carry a URL instead of data, and then there is no default MIME type
        // to check.
        if (images.first().data)
            QCOMPARE(images.first().mimeType, u"image/jpeg"_s);
    }

    // A 40 MB reply completes, and the event loop turns while it is parsed.
    void largeReplyEndToEnd()
    {
        XAIImageStandIn xAI;
        // Base64 makes four characters of three bytes, so 30,000,000 bytes become 40,000,000
        // characters in the reply.
        const QByteArray image(30'000'000, '\x5a');
        xAI.server.enqueue(LoopbackReply::json(200, base64DataReply({image}, {{u"mime_type"_s, u"image/webp"_s}})));
        XAIImageAdapter adapter = xAI.adapter();
        int turns = 0;
        QTimer ticker;
        // A timer with interval 0 fires whenever the event loop gets round to it, so turns stays
        // at 0 if the loop is blocked from start to stop.
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, this, [&] { ++turns; });
        ticker.start();
        const ImageStreamOutcome outcome = generateImages(adapter, requestFor(), grokImagine());
        ticker.stop();
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.images.size(), 1);
        QCOMPARE(outcome.images.first().data->size(), image.size());
        QVERIFY(turns > 0);
    }

    // An HTTP 400 naming a wrong key reads as an authentication failure, as xAI's chat does.
    void rejectedKeyIsAnAuthenticationFailure()
    {
        XAIImageStandIn xAI;
        // The code text says nothing about a key, so the authentication case has to come from the
        // error text and not from the code or the status 400.
        xAI.server.enqueue(jsonRefusal(400, QJsonObject{{u"code"_s, u"Some requested entity was not found"_s},
                                                        {u"error"_s, u"Incorrect API key provided: xa***"_s}}));
        XAIImageAdapter adapter = xAI.adapter();
        const ImageStreamOutcome outcome = generateImages(adapter, requestFor(), grokImagine());
        const std::optional<ProviderError> error = outcome.errorAs<ProviderError>();
        QVERIFY(error);
        QCOMPARE(error->errorCase(), ProviderError::Case::authentication);
    }
};

// Runs the tests with a QCoreApplication, which gives the network code and the timer an event loop
// without needing a display.
QTEST_GUILESS_MAIN(tst_XAIImageAdapter)
#include "tst_XAIImageAdapter.moc"
