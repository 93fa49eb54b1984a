// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "CuratedModelCatalog.h"
#include "ImageServiceStandIn.h"
#include "OpenAIImageAdapter.h"
#include "OpenAIStandIn.h"
#include "ProviderError.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The test bodies below spell out "gpt-image-1.5", so they hold only while that is the first
// curated OpenAI model with the images capability. A catalog change that puts another image model
// ahead of it changes what this returns and breaks those rows.
ModelDescriptor gptImage()
{
    for (const ModelDescriptor &model : curatedModels(ProviderID::openAI)) {
        if (model.capabilities.contains(ModelCapability::images))
            return model;
    }
    // Without an image model a default descriptor comes back, and the tests then fail on their
    // comparisons instead of crashing here.
    return {};
}

// An absent quality differs from an empty one: nullopt must leave the "quality" key out of the
// request body altogether. Prompt and size are fixed so that expected bodies can be written out as
// literals.
ImageGenerationRequest requestFor(int count = 1, std::optional<QString> quality = std::nullopt)
{
    ImageGenerationRequest request;
    request.model = gptImage().id.modelIdentifier();
    request.prompt = u"A lighthouse at dusk"_s;
    request.size = u"1536x1024"_s;
    request.count = count;
    request.quality = std::move(quality);
    return request;
}

// Builds the error envelope with "param" always present as null. QJsonValue::Undefined for type or
// code leaves that key out, while a null would be written as a null; rows use this to test errors
// that carry just one of the two.
QJsonObject openAIError(const QString &message, const QJsonValue &type, const QJsonValue &code)
{
    QJsonObject error{{u"message"_s, message}, {u"param"_s, QJsonValue::Null}};
    if (!type.isUndefined())
        error.insert(u"type"_s, type);
    if (!code.isUndefined())
        error.insert(u"code"_s, code);
    return QJsonObject{{u"error"_s, error}};
}

// OpenAI's image endpoint, refusing an unknown parameter or a quality it does not know with
// its 400 and a missing key with its 401.
struct OpenAIImageStandIn : ImageServiceStandIn {
    // The base class takes its rules as a constructor argument, so a lambda called on the spot
    // fills them in before the base is built.
    OpenAIImageStandIn()
        : ImageServiceStandIn(openAIKey, [] {
            Rules rules;
            rules.path = [](const QString &path) { return path == u"/v1/images/generations"_s; };
            rules.members = {u"model"_s,
                             u"n"_s,
                             u"prompt"_s,
                             u"quality"_s,
                             u"size"_s,
                             u"background"_s,
                             u"moderation"_s,
                             u"output_format"_s,
                             u"output_compression"_s,
                             u"user"_s};
            rules.required = {u"prompt"_s};
            // Returns the refusal message, or an empty string to accept the body. A missing
            // quality passes. The comparison is case-sensitive, and a value that is not a string
            // turns into an empty string, which is not in the list and is refused as well.
            rules.more = [](const ReceivedRequest &, const QJsonObject &body) {
                const QJsonValue quality = body.value(u"quality"_s);
                if (!quality.isUndefined()
                    && !QStringList{u"low"_s, u"medium"_s, u"high"_s, u"auto"_s}.contains(quality.toString()))
                    return u"Invalid value for 'quality'"_s;
                return QString();
            };
            // The status picks the code: 401 gives "invalid_api_key", any other status
            // "invalid_value". The type stays the same for both.
            rules.refusal = [](int status, const QString &message) {
                return jsonRefusal(status, openAIError(message, u"invalid_request_error"_s,
                                                       status == 401 ? u"invalid_api_key"_s : u"invalid_value"_s));
            };
            return rules;
        }())
    {}

    OpenAIImageAdapter adapter() const { return OpenAIImageAdapter({transport(), credential(), server.origin()}); }
};

} // namespace

class tst_OpenAIImageAdapter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void curatedImageModels()
    {
        OpenAIImageStandIn openAI;
        // The temporary adapter lives until the end of the full expression, so it is still there
        // while waitFor runs the event loop for the coroutine. No reply is queued, since the list
        // is expected to match the curated one.
        const QList<ModelDescriptor> models = QCoro::waitFor(openAI.adapter().imageModels());
        QCOMPARE(modelIDs(models), QStringList{u"openAI:gpt-image-1.5"_s});
    }

    // Over TLS: the body byte for byte, keys sorted and "quality" only when asked for; inline
    // images are PNG whatever their bytes, and base64 wins over a URL.
    void generatesAgainstTheStandIn_data()
    {
        QTest::addColumn<std::optional<QString>>("quality");
        QTest::addColumn<QByteArray>("body");
        // The count of 2 passed to requestFor appears as "n":2. The literal is compared as bytes,
        // so a change in key order or spacing fails the row even if the JSON means the same.
        QTest::newRow("no quality") << std::optional<QString>()
                                    << QByteArray("{\"model\":\"gpt-image-1.5\",\"n\":2,\"prompt\":\"A lighthouse at "
                                                  "dusk\",\"size\":\"1536x1024\"}");
        QTest::newRow("quality") << std::optional<QString>(u"high"_s)
                                 << QByteArray("{\"model\":\"gpt-image-1.5\",\"n\":2,\"prompt\":\"A lighthouse at "
                                               "dusk\",\"quality\":\"high\",\"size\":\"1536x1024\"}");
    }

    void generatesAgainstTheStandIn()
    {
        QFETCH(std::optional<QString>, quality);
        QFETCH(QByteArray, body);
        OpenAIImageStandIn openAI;
        // The first entry has both forms of an image and the second just a URL, so one reply
        // covers the preference for base64 as well as the fallback. The reply has to be queued
        // before the adapter sends its request.
        openAI.server.enqueue(LoopbackReply::json(
            200, "{\"created\":1,\"data\":[{\"b64_json\":\"/9j/\",\"url\":\"https://x.test/ignored\"},"
                 "{\"url\":\"https://oaidalle.test/b.png\"}]}"));
        OpenAIImageAdapter adapter = openAI.adapter();
        const ImageStreamOutcome outcome = generateImages(adapter, requestFor(2, quality), gptImage());
        QVERIFY(!outcome.error);
        QVERIFY(openAI.violations.isEmpty());
        QCOMPARE(openAI.lastBody(), body);
        QCOMPARE(outcome.images.size(), 2);
        // "/9j/" stands for the 6-bit values 63, 61, 35, 63, which join to the bytes FF D8 FF.
        // That is how a JPEG begins, and so the PNG type checked next cannot have come from
        // looking at the data.
        QCOMPARE(outcome.images.at(0).data, QByteArray("\xff\xd8\xff"));
        QCOMPARE(outcome.images.at(0).mimeType, u"image/png"_s);
        QCOMPARE(outcome.images.at(1).url, QUrl(u"https://oaidalle.test/b.png"_s));
    }

    // An empty model means "keep the curated one". The expected case is stored as an int because
    // the column is declared as int.
    void refusalsBeforeSending_data()
    {
        QTest::addColumn<std::optional<QString>>("quality");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<int>("expected");
        const int invalid = int(ProviderError::Case::invalidRequest);
        QTest::newRow("quality in capitals") << std::optional<QString>(u"HIGH"_s) << QString() << true << invalid;
        QTest::newRow("unknown quality") << std::optional<QString>(u"hd"_s) << QString() << true << invalid;
        QTest::newRow("not a curated model") << std::optional<QString>() << u"dall-e-3"_s << true << invalid;
        QTest::newRow("no key") << std::optional<QString>() << QString() << false
                                << int(ProviderError::Case::authentication);
    }

    void refusalsBeforeSending()
    {
        QFETCH(std::optional<QString>, quality);
        QFETCH(QString, model);
        QFETCH(bool, withKey);
        QFETCH(int, expected);
        OpenAIImageStandIn openAI;
        if (!withKey)
            *openAI.storedKey = std::nullopt;
        ImageGenerationRequest request = requestFor(1, quality);
        ModelDescriptor descriptor = gptImage();
        // Request and descriptor are changed together. If just one were replaced, a refusal could
        // come from the two disagreeing and not from the model missing in the curated list.
        if (!model.isEmpty()) {
            descriptor.id = ModelID(ProviderID::openAI, model);
            request.model = model;
        }
        OpenAIImageAdapter adapter = openAI.adapter();
        const std::optional<ProviderError> error =
            generateImages(adapter, request, descriptor).errorAs<ProviderError>();
        QVERIFY(error);
        QCOMPARE(int(error->errorCase()), expected);
        QVERIFY(openAI.server.requests().isEmpty());
    }

    // A 400's error code or type names billing or a policy: that meaning is kept; another 400
    // goes to the general mapping.
    void rejections_data()
    {
        // An empty text means that the row does not check the provider's message.
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("text");
        // The code says nothing useful here, so the type alone must lead to quota. The next row is
        // the reverse: no type at all, and the code decides.
        QTest::newRow("billing limit type, any code")
            << openAIError(u"Billing hard limit reached"_s, u"billing_limit_user_error"_s, u"whatever"_s)
            << int(ProviderError::Case::quota) << QString();
        QTest::newRow("billing in the code") << openAIError(u"x"_s, QJsonValue::Undefined, u"billing_not_active"_s)
                                             << int(ProviderError::Case::quota) << QString();
        QTest::newRow("moderation code keeps the message")
            << openAIError(u"Your request was rejected by the safety system."_s, u"image_generation_user_error"_s,
                           u"moderation_blocked"_s)
            << int(ProviderError::Case::contentPolicy) << u"Your request was rejected by the safety system."_s;
        // The error object has no message, so the adapter's own wording is expected in its place.
        QTest::newRow("content policy without a message")
            << QJsonObject{{u"error"_s, QJsonObject{{u"code"_s, u"content_policy_violation"_s}}}}
            << int(ProviderError::Case::contentPolicy) << u"The prompt was blocked"_s;
        // The code is a JSON number, not a string. It must neither break the parsing nor count as
        // a billing or policy code.
        QTest::newRow("numeric code is described") << openAIError(u"x"_s, u"invalid_request_error"_s, 400)
                                                   << int(ProviderError::Case::invalidRequest) << QString();
        QTest::newRow("other code: general mapping")
            << openAIError(u"bad size"_s, u"invalid_request_error"_s, u"invalid_value"_s)
            << int(ProviderError::Case::invalidRequest) << QString();
    }

    void rejections()
    {
        QFETCH(QJsonObject, body);
        QFETCH(int, expected);
        QFETCH(QString, text);
        OpenAIImageStandIn openAI;
        openAI.server.enqueue(jsonRefusal(400, body));
        OpenAIImageAdapter adapter = openAI.adapter();
        const std::optional<ProviderError> error =
            generateImages(adapter, requestFor(), gptImage()).errorAs<ProviderError>();
        QVERIFY(error);
        QCOMPARE(int(error->errorCase()), expected);
        // providerText() is read only for rows that expect a text, since other cases may carry
        // none.
        if (!text.isEmpty())
            QCOMPARE(error->providerText()->description(), text);
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("text");
        const int malformed = int(ProviderError::Case::malformedResponse);
        // The policy code is recognized in mixed case and inside a successful reply, so an "error"
        // member has to be looked for even when the status is 200.
        QTest::newRow("policy code in a 200")
            << QByteArray("{\"error\":{\"message\":\"no\",\"code\":\"Content_Policy\"}}")
            << int(ProviderError::Case::contentPolicy) << u"no"_s;
        QTest::newRow("error without code") << QByteArray("{\"error\":{\"message\":\"busy\"}}")
                                            << int(ProviderError::Case::providerMessage) << u"busy"_s;
        // The provider echoes the key in its message. It must be replaced before the text gets
        // into the error, which is why parseResponse is given the key.
        QTest::newRow("error quoting the key")
            << QByteArray("{\"error\":{\"message\":\"key " + openAIKey.toUtf8() + "\",\"code\":\"x\"}}")
            << int(ProviderError::Case::providerMessage) << u"key <redacted>"_s;
        QTest::newRow("fewer images than asked")
            << QByteArray("{\"data\":[{\"b64_json\":\"/9j/\"}]}") << malformed << QString();
        // Two entries are supplied, matching the count asked for, so the failure comes from the
        // bad base64 and not from a missing image. The usable URL beside it must not rescue the
        // entry.
        QTest::newRow("invalid base64, url not tried") << QByteArray(
            "{\"data\":[{\"b64_json\":\"#\",\"url\":\"https://a.test/1\"},{\"url\":\"https://a.test/2\"}]}")
                                                       << malformed << QString();
        // 44,739,248 characters without padding decode to 44,739,248 / 4 * 3 = 33,554,436 bytes,
        // four more than 32 MiB. The second entry again keeps the count at two.
        QTest::newRow("base64 over the limit") << QByteArray("{\"data\":[{\"b64_json\":\"" + QByteArray(44'739'248, 'A')
                                                             + "\"},{\"url\":\"https://a.test/2\"}]}")
                                               << malformed << QString();
        QTest::newRow("not JSON") << QByteArray("<html>") << malformed << QString();
    }

    void replies()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, expected);
        QFETCH(QString, text);
        try {
            // The parser is called directly, without server or transport. The 2 is the number of
            // images asked for; a reply with one image is therefore malformed.
            OpenAIImageAdapter::parseResponse(body, 2, gptImage(), openAIKey);
            // Reached when the parser did not throw. An exception of another type is not caught
            // below and fails the test too.
            QFAIL("accepted");
        } catch (const ProviderError &error) {
            QCOMPARE(int(error.errorCase()), expected);
            QCOMPARE(error.provider(), ProviderID::openAI);
            if (!text.isEmpty())
                QCOMPARE(error.providerText()->description(), text);
        }
    }
};

// The tests wait on coroutines and a loopback server, which need an application object and its
// event loop but no GUI.
QTEST_GUILESS_MAIN(tst_OpenAIImageAdapter)
#include "tst_OpenAIImageAdapter.moc"
