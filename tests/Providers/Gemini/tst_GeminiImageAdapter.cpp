// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "CuratedModelCatalog.h"
#include "GeminiImageAdapter.h"
#include "ImageServiceStandIn.h"
#include "ProviderError.h"

#include <QJsonArray>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

const QString geminiKey = u"AIzaGeminiImageTestKey0123456789"_s;

ModelDescriptor geminiImage()
{
    for (const ModelDescriptor &model : curatedModels(ProviderID::gemini)) {
        if (model.capabilities.contains(ModelCapability::images))
            return model;
    }
    return {};
}

// The default size is one the model offers and reduces to 3:2, since 1536 and 1024 share the
// divisor 512. Tests start from this valid request and change one thing.
ImageGenerationRequest requestFor(const QString &size = u"1536x1024"_s)
{
    ImageGenerationRequest request;
    request.model = geminiImage().id.modelIdentifier();
    request.prompt = u"A lighthouse at dusk"_s;
    request.size = size;
    return request;
}

// Returns the text of the first broken rule, or an empty string when the contents pass; the caller
// relies on empty meaning valid.
QString ruleOfParts(const QJsonValue &contents)
{
    if (!contents.isArray() || contents.toArray().isEmpty())
        return u"contents is not a list"_s;
    for (const QJsonValue &content : contents.toArray()) {
        const QJsonObject object = content.toObject();
        if (object.value(u"role"_s) != u"user"_s || !object.value(u"parts"_s).isArray())
            return u"content without role or parts"_s;
        for (const QJsonValue &part : object.value(u"parts"_s).toArray()) {
            const QJsonObject members = part.toObject();
            // A part carries exactly one member. A part that is not an object converts to an empty
            // one, so it has size 0 and is refused here too.
            if (members.size() != 1 || (!members.contains(u"text"_s) && !members.contains(u"inlineData"_s)))
                return u"Invalid JSON payload received. Unknown name in part"_s;
            if (members.contains(u"inlineData"_s)) {
                const QJsonObject data = members.value(u"inlineData"_s).toObject();
                // QJsonObject::keys() is sorted, so this comparison accepts either order on the
                // wire but refuses a missing or an extra key.
                if (data.keys() != QStringList{u"data"_s, u"mimeType"_s})
                    return u"inlineData needs data and mimeType"_s;
            }
        }
    }
    return {};
}

// Gemini's generateContent for images: the key in "x-goog-api-key", the members it knows,
// one of its aspect ratios; anything else gets its INVALID_ARGUMENT.
struct GeminiImageStandIn : ImageServiceStandIn {
    // The lambda is called on the spot, so the complete set of rules exists before the base class
    // is constructed with it.
    GeminiImageStandIn()
        : ImageServiceStandIn(geminiKey, [] {
            Rules rules;
            rules.path = [](const QString &path) {
                return path == u"/v1beta/models/gemini-3-pro-image-preview:generateContent"_s;
            };
            rules.keyHeader = "x-goog-api-key";
            // The key stands alone in its header, without a scheme word before it.
            rules.keyPrefix = "";
            rules.members = {u"contents"_s, u"generationConfig"_s, u"safetySettings"_s, u"systemInstruction"_s};
            rules.required = {u"contents"_s};
            // Checks what the member lists cannot express: the parts first, then the keys of
            // generationConfig, then the ratio. The first broken rule becomes the message, and an
            // empty string lets the request through.
            rules.more = [](const ReceivedRequest &, const QJsonObject &body) {
                if (const QString broken = ruleOfParts(body.value(u"contents"_s)); !broken.isEmpty())
                    return broken;
                // A missing generationConfig reads as an empty object, so it passes the key loop
                // and is stopped by the ratio check below.
                const QJsonObject config = body.value(u"generationConfig"_s).toObject();
                for (const QString &key : config.keys()) {
                    if (key != u"responseModalities"_s && key != u"imageConfig"_s)
                        return u"Unknown name in generationConfig"_s;
                }
                const QJsonObject image = config.value(u"imageConfig"_s).toObject();
                static const QStringList ratios{u"1:1"_s, u"2:3"_s, u"3:2"_s,  u"3:4"_s,  u"4:3"_s,
                                                u"4:5"_s, u"5:4"_s, u"9:16"_s, u"16:9"_s, u"21:9"_s};
                // An absent aspectRatio reads as an empty string, which is not in the list, so in
                // effect the ratio is mandatory. 7:4 is not in the list either, although
                // aspectRatio() can produce it.
                if (!ratios.contains(image.value(u"aspectRatio"_s).toString()))
                    return u"Unsupported aspect ratio"_s;
                return QString();
            };
            // The same status number is handed to jsonRefusal and repeated as "code" inside the
            // body.
            rules.refusal = [](int status, const QString &message) {
                return jsonRefusal(status,
                                   QJsonObject{{u"error"_s, QJsonObject{{u"code"_s, status},
                                                                        {u"message"_s, message},
                                                                        {u"status"_s, u"INVALID_ARGUMENT"_s}}}});
            };
            return rules;
        }())
    {}

    GeminiImageAdapter adapter() const { return GeminiImageAdapter({transport(), credential(), server.origin()}); }
};

// Wraps raw JSON in one candidate. The parts are pasted in unescaped, so several must already be
// separated by commas and be valid JSON themselves.
QByteArray candidates(const QByteArray &parts, const QByteArray &finish = "STOP")
{
    return "{\"candidates\":[{\"content\":{\"parts\":[" + parts + "],\"role\":\"model\"},\"finishReason\":\"" + finish
           + "\"}]}";
}

} // namespace

class tst_GeminiImageAdapter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aspectRatios_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("ratio");
        QTest::newRow("square") << 1024 << 1024 << u"1:1"_s;
        QTest::newRow("3:2") << 1536 << 1024 << u"3:2"_s;
        // The greatest common divisor of 1344 and 768 is 192, giving 7 and 4. The function just
        // reduces; whether the model offers the result is decided elsewhere.
        QTest::newRow("7:4") << 1344 << 768 << u"7:4"_s;
        QTest::newRow("coprime sides unchanged") << 1025 << 1024 << u"1025:1024"_s;
    }

    void aspectRatios()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, ratio);
        QCOMPARE(GeminiImageAdapter::aspectRatio(width, height), ratio);
    }

    // Over TLS: the text part first, then the references in order with their types lower-cased;
    // keys sorted; the image of the reply with its type lower-cased.
    void generatesAgainstTheStandIn()
    {
        GeminiImageStandIn gemini;
        // The reply has to be queued before the request goes out. Its text part comes before the
        // image and must not turn the outcome into an error.
        gemini.server.enqueue(LoopbackReply::json(
            200, candidates(
                     "{\"text\":\"Here it is\"},{\"inlineData\":{\"mimeType\":\"IMAGE/PNG\",\"data\":\"iVBORw==\"}}")));
        ImageGenerationRequest request = requestFor();
        request.referenceImages = {{QByteArray("a"), u"IMAGE/PNG"_s}, {QByteArray("b"), u"image/webp"_s}};
        GeminiImageAdapter adapter = gemini.adapter();
        const ImageStreamOutcome outcome = generateImages(adapter, request, geminiImage());
        QVERIFY(!outcome.error);
        QVERIFY(gemini.violations.isEmpty());
        // An exact byte comparison works because the keys are sorted. "YQ==" and "Yg==" are the
        // Base64 forms of the reference images "a" and "b", and 1536x1024 appears as 3:2.
        QCOMPARE(gemini.lastBody(),
                 QByteArray("{\"contents\":[{\"parts\":[{\"text\":\"A lighthouse at dusk\"},"
                            "{\"inlineData\":{\"data\":\"YQ==\",\"mimeType\":\"image/png\"}},"
                            "{\"inlineData\":{\"data\":\"Yg==\",\"mimeType\":\"image/webp\"}}],\"role\":\"user\"}],"
                            "\"generationConfig\":{\"imageConfig\":{\"aspectRatio\":\"3:2\",\"imageSize\":\"1K\"},"
                            "\"responseModalities\":[\"IMAGE\"]}}"));
        QCOMPARE(outcome.images.size(), 1);
        QCOMPARE(outcome.images.first().mimeType, u"image/png"_s);
        // "iVBORw==" decodes to these four bytes; the explicit length leaves out the literal's
        // terminating zero.
        QCOMPARE(outcome.images.first().data, QByteArray("\x89PNG", 4));
    }

    void refusalsBeforeSending_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("expected");
        QTest::newRow("quality") << u"quality"_s << int(ProviderError::Case::invalidRequest);
        QTest::newRow("size not offered") << u"size"_s << int(ProviderError::Case::invalidRequest);
        QTest::newRow("no key") << u"no key"_s << int(ProviderError::Case::authentication);
    }

    void refusalsBeforeSending()
    {
        QFETCH(QString, change);
        QFETCH(int, expected);
        GeminiImageStandIn gemini;
        ImageGenerationRequest request = requestFor();
        // One deviation per row, made before the adapter is built; any change other than the two
        // named ones removes the stored key.
        if (change == u"quality")
            request.quality = u"high"_s;
        else if (change == u"size")
            request.size = u"1344x768"_s;
        else
            *gemini.storedKey = std::nullopt;
        GeminiImageAdapter adapter = gemini.adapter();
        const std::optional<ProviderError> error =
            generateImages(adapter, request, geminiImage()).errorAs<ProviderError>();
        QVERIFY(error);
        QCOMPARE(int(error->errorCase()), expected);
        QVERIFY(gemini.server.requests().isEmpty());
    }

    // The parse table: the block reason first, harmful finish reasons even beside an image,
    // the image rules, the fileData https rule and what a reply of text means.
    void replies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expected"); // -1: one image
        QTest::addColumn<QString>("text");
        // The cases are stored as int so that -1 can share their column.
        const int malformed = int(ProviderError::Case::malformedResponse);
        const int policy = int(ProviderError::Case::contentPolicy);
        const int message = int(ProviderError::Case::providerMessage);
        const QByteArray png = "{\"inlineData\":{\"mimeType\":\"image/png\",\"data\":\"iVBORw==\"}}";
        QTest::newRow("block reason before the error")
            << QByteArray("{\"promptFeedback\":{\"blockReason\":\"PROHIBITED_CONTENT\"},\"error\":{\"message\":\"x\"}}")
            << policy << u"PROHIBITED_CONTENT"_s;
        QTest::newRow("error without message")
            << QByteArray("{\"error\":{\"code\":500}}") << message << u"Image generation failed"_s;
        // parseResponse() receives the key for this purpose: a service message that repeats it
        // must come out with a placeholder.
        QTest::newRow("error quoting the key")
            << ("{\"error\":{\"message\":\"key " + geminiKey.toUtf8() + "\"}}") << message << u"key <redacted>"_s;
        QTest::newRow("image safety beside an image") << candidates(png, "IMAGE_SAFETY") << policy << u"IMAGE_SAFETY"_s;
        // The message names the finish reason and drops the "sorry" text of the reply.
        QTest::newRow("no image finish") << candidates("{\"text\":\"sorry\"}", "NO_IMAGE") << message
                                         << u"Gemini did not return an image: NO_IMAGE"_s;
        QTest::newRow("unknown finish is harmless") << candidates(png, "MAX_TOKENS") << -1 << QString();
        QTest::newRow("gif") << candidates("{\"inlineData\":{\"mimeType\":\"image/gif\",\"data\":\"R0lGOA==\"}}")
                             << malformed << QString();
        // 32 MiB of data needs at most 44,739,244 Base64 characters; this text is one group of
        // four longer, so its length alone is enough to refuse it.
        QTest::newRow("base64 too long, not decoded") << candidates(
            "{\"inlineData\":{\"mimeType\":\"image/png\",\"data\":\"" + QByteArray(44'739'248, 'A') + "\"}}")
                                                      << malformed << QString();
        // 33,554,433 bytes are one more than 32 MiB, yet they encode to exactly 44,739,244
        // characters. The length check on the text cannot catch this, so the decoded size has to
        // be checked as well.
        QTest::newRow("decoded image over 32 MiB")
            << candidates("{\"inlineData\":{\"mimeType\":\"image/png\",\"data\":\""
                          + QByteArray(33'554'433, '\0').toBase64() + "\"}}")
            << malformed << QString();
        // The incomplete part neither fails the reply nor counts as an image; the PNG after it is
        // the one result.
        QTest::newRow("inlineData without type is skipped")
            << candidates("{\"inlineData\":{\"data\":\"iVBORw==\"}}," + png) << -1 << QString();
        QTest::newRow("https file") << candidates("{\"fileData\":{\"fileUri\":\"https://files.test/a.png\"}}") << -1
                                    << QString();
        QTest::newRow("http file") << candidates("{\"fileData\":{\"fileUri\":\"http://files.test/a.png\"}}")
                                   << malformed << QString();
        QTest::newRow("file with a user")
            << candidates("{\"fileData\":{\"fileUri\":\"https://u@files.test/a.png\"}}") << malformed << QString();
        QTest::newRow("text only") << candidates("{\"text\":\"I cannot draw that\"}") << message
                                   << u"Gemini returned text instead of an image."_s;
        // Text beside the surplus images selects a provider message; the same two images without
        // text, in the next row, are a malformed response.
        QTest::newRow("two images for a model of one, with text")
            << candidates("{\"text\":\"two\"}," + png + "," + png) << message
            << u"Gemini returned more images than requested."_s;
        QTest::newRow("two images, no text") << candidates(png + "," + png) << malformed << QString();
        QTest::newRow("nothing") << QByteArray("{\"candidates\":[]}") << malformed << QString();
        QTest::newRow("not an object") << QByteArray("[1]") << malformed << QString();
    }

    void replies()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, expected);
        QFETCH(QString, text);
        if (expected < 0) {
            QCOMPARE(GeminiImageAdapter::parseResponse(body, geminiImage(), geminiKey).size(), 1);
            // Without this return an accepted body would go on to the branch that demands an
            // exception.
            return;
        }
        try {
            GeminiImageAdapter::parseResponse(body, geminiImage(), geminiKey);
            QFAIL("accepted");
        } catch (const ProviderError &error) {
            QCOMPARE(int(error.errorCase()), expected);
            QCOMPARE(error.provider(), ProviderID::gemini);
            // Rows without a text check the case and provider alone, so providerText() is
            // dereferenced just where a text is expected.
            if (!text.isEmpty())
                QCOMPARE(error.providerText()->description(), text);
        }
    }
};

QTEST_GUILESS_MAIN(tst_GeminiImageAdapter)
#include "tst_GeminiImageAdapter.moc"
