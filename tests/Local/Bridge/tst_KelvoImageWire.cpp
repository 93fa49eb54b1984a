// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "InferenceError.h"
#include "JsonCodingError.h"
#include "KelvoImageBackend.h"
#include "KelvoImageError.h"
#include "KelvoTransportError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

// QTest keeps column values in variants, so a type used with addColumn and QFETCH must be known to
// the metatype system. These three serve the error, memory and cache columns below.
Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(std::optional<quint64>)
Q_DECLARE_METATYPE(tessary::LocalImageCacheState)

namespace {

// The error a body stands for, as a short text: the case and, for a server message, its text.
QString errorKind(const QByteArray &body)
{
    // errorFromBody hands back an exception_ptr, whose type can only be learned by rethrowing it.
    // An exception of any type other than the two caught here leaves the helper and fails the
    // calling row.
    try {
        std::rethrow_exception(KelvoImageWire::errorFromBody(body));
    } catch (const KelvoImageError &error) {
        return u"kelvo:"_s + error.message();
    } catch (const InferenceError &error) {
        // Every InferenceError case except server becomes the same "unavailable" text, so rows
        // expecting that word do not tell those cases apart.
        return error.errorCase() == InferenceError::Case::server ? u"server:"_s + error.message() : u"unavailable"_s;
    }
}

// The tests derive their variants by replacing text in these bytes. The spelling of "label":"M",
// and "cached":true, the lack of spaces and the single closing brace all matter: a replace that
// finds nothing would silently leave the model unchanged.
const QByteArray minimalModel = R"({"id":"m","label":"M","steps":20,"size":"512x512","guidance":true,"cached":true})";

} // namespace

// QTest pairs each slot ending in _data with the slot of the same name without that ending and
// runs the latter once per row. Slots without such a partner run once.
class tst_KelvoImageWire : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestCarriesOnlyWhatIsSet()
    {
        ImageGenerationRequest request;
        request.model = u"m"_s;
        request.prompt = u"a fox"_s;
        request.steps = 20;
        request.size = u"512x512"_s;
        request.count = 3;
        request.quality = u"high"_s;
        request.referenceImages = {{QByteArray("x"), u"image/png"_s}};
        request.jobID = u"0123abcd"_s;
        QJsonObject sent = QJsonDocument::fromJson(KelvoImageWire::encodeRequest(request)).object();
        // QJsonObject returns its keys sorted, so the expected list is alphabetical rather than in
        // order of assignment. Count, quality and reference images are set above yet must stay out
        // of the body.
        QCOMPARE(sent.keys(), (QStringList{u"job"_s, u"model"_s, u"prompt"_s, u"size"_s, u"steps"_s}));

        request.ephemeral = true;
        // This is the largest unsigned 32-bit value. Reading it back with toInteger, which is
        // 64-bit, shows that it did not wrap to a negative number on the way.
        request.seed = 4'294'967'295;
        request.guidance = 7.5;
        // Assigning even a null string counts as setting the field, so it is sent as "". The first
        // request never assigned it, and there the key is absent.
        request.negative = QString();
        sent = QJsonDocument::fromJson(KelvoImageWire::encodeRequest(request)).object();
        QCOMPARE(sent.value("ephemeral"_L1), QJsonValue(true));
        QCOMPARE(sent.value("seed"_L1).toInteger(), 4'294'967'295);
        QCOMPARE(sent.value("negative"_L1), QJsonValue(u""_s));

        // JSON has no way to write infinity, so encoding must throw instead of sending a request
        // with the value altered or lost.
        request.guidance = std::numeric_limits<double>::infinity();
        QVERIFY_THROWS_EXCEPTION(json::JsonCodingError, KelvoImageWire::encodeRequest(request));
    }

    void statusReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("readable");
        QTest::newRow("minimal") << QByteArray(R"({"step":0,"total":8,"done":false})") << true;
        // Optional fields may be present, an explicit null is accepted for error, and the unknown
        // key x is ignored.
        QTest::newRow("everything") << QByteArray(R"({"step":8,"total":8,"done":true,"preview":"/p","url":"/o",)"
                                                  R"("error":null,"elapsed":1.5,"phase":"complete","seed":7,"x":1})")
                                    << true;
        // A reply must state done itself: neither a missing key nor a null is taken as false.
        QTest::newRow("no done") << QByteArray(R"({"step":0,"total":8})") << false;
        QTest::newRow("done null") << QByteArray(R"({"step":0,"total":8,"done":null})") << false;
        QTest::newRow("step as text") << QByteArray(R"({"step":"1","total":8,"done":false})") << false;
        QTest::newRow("fractional step") << QByteArray(R"({"step":1.5,"total":8,"done":false})") << false;
        // Seed and elapsed may be left out, as the minimal row shows, but a value of the wrong
        // type makes the whole reply unreadable rather than being dropped.
        QTest::newRow("seed as text") << QByteArray(R"({"step":1,"total":8,"done":false,"seed":"7"})") << false;
        QTest::newRow("elapsed as text") << QByteArray(R"({"step":1,"total":8,"done":false,"elapsed":"1"})") << false;
        QTest::newRow("array") << QByteArray("[]") << false;
        QTest::newRow("not json") << QByteArray("<html>") << false;
    }

    void statusReplies()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, readable);
        bool read = true;
        // Only JsonCodingError counts as unreadable. Anything else thrown fails the test even in
        // rows that expect a failure.
        try {
            KelvoImageWire::readProgress(body);
        } catch (const json::JsonCodingError &) {
            read = false;
        }
        QCOMPARE(read, readable);
    }

    void statusRoundTripsAndSaysCancelled()
    {
        ImageProgress progress;
        progress.step = 3;
        progress.total = 8;
        progress.previewPath = u"/out/.ephemeral/p.png"_s;
        progress.seed = 12;
        // The fields left unset take part in the comparison too, so they must come back unset and
        // not as zero or empty text.
        QCOMPARE(KelvoImageWire::readProgress(KelvoImageWire::encodeProgress(progress)), progress);

        QVERIFY(!progress.isCancelled());
        progress.phase = u"cancelled"_s;
        // The phase alone decides here: an unrelated error text does not hide the cancellation.
        progress.error = u"boom"_s;
        QVERIFY(progress.isCancelled());
        // With the phase cleared, the error text is the only remaining sign. It must match
        // exactly, so the capitalised form below does not count.
        progress.phase.reset();
        progress.error = u"cancelled"_s;
        QVERIFY(progress.isCancelled());
        progress.error = u"Cancelled"_s;
        QVERIFY(!progress.isCancelled());
    }

    void modelLists()
    {
        const QList<ImageModel> models = KelvoImageWire::readModels("[" + minimalModel + "]");
        QCOMPARE(models.size(), 1);
        QVERIFY(!models[0].supportedSizes && !models[0].cacheState && !models[0].memoryRequirementBytes);
        QCOMPARE(KelvoImageWire::readModels(KelvoImageWire::encodeModels(models)), models);

        QByteArray withoutLabel = minimalModel;
        withoutLabel.replace(R"("label":"M",)", "");
        // One bad entry rejects the whole list; the valid model before it is not returned on its
        // own.
        QVERIFY_THROWS_EXCEPTION(json::JsonCodingError,
                                 KelvoImageWire::readModels("[" + minimalModel + "," + withoutLabel + "]"));
        QByteArray badSize = minimalModel;
        // The model has one closing brace, which is swapped for the new member plus two braces:
        // one ends the size map, the other the model. A negative byte count must then be refused.
        badSize.replace("}", R"(,"memory_requirements_by_size":{"512x512":-1}})");
        QVERIFY_THROWS_EXCEPTION(json::JsonCodingError, KelvoImageWire::readModels("[" + badSize + "]"));
    }

    void errorBodies_data()
    {
        const QString longText(600, u'a');
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // A known code decides the error, and its fixed message replaces whatever text the body
        // carries.
        QTest::newRow("busy with a message") << QByteArray(R"({"code":"busy","error":"anything"})")
                                             << u"kelvo:"_s + KelvoImageError(KelvoImageError::Case::busy).message();
        // Codes are matched case-sensitively. With no error text to fall back on, this body says
        // nothing usable.
        QTest::newRow("busy in capitals") << QByteArray(R"({"code":"BUSY"})") << u"unavailable"_s;
        QTest::newRow("unknown job") << QByteArray(R"({"code":"unknown_job","error":"gone"})")
                                     << u"kelvo:"_s + KelvoImageError(KelvoImageError::Case::unknownJob).message();
        QTest::newRow("runtime missing") << QByteArray(R"({"code":"runtime_missing"})")
                                         << u"kelvo:"_s
                                                + KelvoImageError(KelvoImageError::Case::runtimeMissing).message();
        QTest::newRow("model not downloaded")
            << QByteArray(R"({"code":"model_not_downloaded"})") << u"kelvo:Download this model before generating."_s;
        // The text is trimmed before it is cut to 500 characters. Cutting first would keep the two
        // leading spaces and leave only 498 letters. Inside the raw string, \n is a JSON escape
        // that becomes a newline on parsing.
        QTest::newRow("long message") << (R"({"error":"  )" + longText.toUtf8() + R"(  \n"})")
                                      << u"server:"_s + InferenceError::server(longText.left(500)).message();
        QTest::newRow("blank message") << QByteArray(R"({"error":" \n "})") << u"unavailable"_s;
        QTest::newRow("no message") << QByteArray(R"({"code":"teapot"})") << u"unavailable"_s;
        QTest::newRow("plain text") << QByteArray("Internal Server Error") << u"unavailable"_s;
        // A code of the wrong type spoils the whole body, so even the valid error text beside it
        // is not used.
        QTest::newRow("code not text") << QByteArray(R"({"code":1,"error":"x"})") << u"unavailable"_s;
        QTest::newRow("html") << QByteArray("<html><body>500</body></html>") << u"unavailable"_s;
    }

    void errorBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QCOMPARE(errorKind(body), error);
    }

    void descriptors_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QStringList>("sizes");
        QTest::addColumn<LocalImageCacheState>("cache");
        QTest::addColumn<std::optional<quint64>>("memory");
        QTest::newRow("plain") << QByteArray() << QStringList{u"512x512"_s} << LocalImageCacheState::ready
                               << std::optional<quint64>();
        // Zero means that no requirement is known, so it gives an empty optional, the same as a
        // missing key.
        QTest::newRow("memory zero") << QByteArray(R"(,"memory_requirement_bytes":0)") << QStringList{u"512x512"_s}
                                     << LocalImageCacheState::ready << std::optional<quint64>();
        QTest::newRow("memory") << QByteArray(R"(,"memory_requirement_bytes":6000000000)") << QStringList{u"512x512"_s}
                                << LocalImageCacheState::ready << std::optional<quint64>(6'000'000'000);
        // The base model says cached is true, but a recognised cache_state takes precedence. In
        // the next row "warm" is not recognised, so the cached flag decides again.
        QTest::newRow("partial wins over cached")
            << QByteArray(R"(,"cache_state":"partial")") << QStringList{u"512x512"_s} << LocalImageCacheState::partial
            << std::optional<quint64>();
        QTest::newRow("unknown state, cached") << QByteArray(R"(,"cache_state":"warm")") << QStringList{u"512x512"_s}
                                               << LocalImageCacheState::ready << std::optional<quint64>();
        QTest::newRow("not cached") << QByteArray(R"(,"cached":false)") << QStringList{u"512x512"_s}
                                    << LocalImageCacheState::missing << std::optional<quint64>();
        // A sizes list replaces the single size and keeps its own order, without moving the
        // model's 512x512 to the front.
        QTest::newRow("sizes") << QByteArray(R"(,"sizes":["768x768","512x512"])")
                               << QStringList{u"768x768"_s, u"512x512"_s} << LocalImageCacheState::ready
                               << std::optional<quint64>();
    }

    void descriptors()
    {
        QFETCH(QByteArray, extra);
        QFETCH(QStringList, sizes);
        QFETCH(LocalImageCacheState, cache);
        QFETCH(std::optional<quint64>, memory);
        QByteArray body = minimalModel;
        body.chop(1);
        // An extra that brings its own cached value must not create a duplicate key, so the
        // original is swapped for a harmless x. The "not cached" row thus ends in
        // "x":0,"cached":false}. The text cache_state does not contain "cached", so those rows
        // keep the original flag.
        body.replace(R"("cached":true)", extra.contains("cached") ? "\"x\":0" : R"("cached":true)");
        const ModelDescriptor descriptor =
            KelvoImageWire::modelDescriptor(KelvoImageWire::readModels("[" + body + extra + "}]").first());
        QCOMPARE(descriptor.id.rawValue(), u"localKelvo:m"_s);
        QCOMPARE(descriptor.displayName, u"M"_s);
        QCOMPARE(descriptor.capabilities, QSet<ModelCapability>{ModelCapability::images});
        QCOMPARE(descriptor.provenance, CatalogProvenance::local);
        QCOMPARE(descriptor.capabilityStatus(ModelCapability::images).support, CapabilitySupport::supported);
        // A capability the model does not declare is reported as unknown, not as unsupported.
        QCOMPARE(descriptor.capabilityStatus(ModelCapability::chat).support, CapabilitySupport::unknown);
        QCOMPARE(descriptor.memoryRequirementBytes, memory);
        const ImageModelOptions &options = *descriptor.imageOptions;
        QCOMPARE(options.supportedSizes, sizes);
        QCOMPARE(options.cacheState, cache);
        // Quality, reference images and more than one image are not offered, which agrees with
        // encodeRequest leaving those fields out.
        QVERIFY(options.supportsSteps && !options.supportsQuality && !options.supportsReferenceImages);
        QCOMPARE(options.maximumImageCount, 1);
        QCOMPARE(options.defaultSteps, 20);
    }

    void unreachableErrors_data()
    {
        // Holding each error as an exception_ptr keeps its concrete type, so one column can carry
        // unrelated exception classes.
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<bool>("unreachable");
        QTest::newRow("timed out") << std::make_exception_ptr(KelvoTransportError(QNetworkReply::TimeoutError, false))
                                   << true;
        QTest::newRow("other transport failure")
            << std::make_exception_ptr(KelvoTransportError(QNetworkReply::ProtocolFailure, true)) << true;
        QTest::newRow("unavailable") << std::make_exception_ptr(InferenceError::kelvoUnavailable()) << true;
        // A reply that came but cannot be used, being invalid or too large, counts as unreachable
        // just like no reply at all.
        QTest::newRow("invalid response") << std::make_exception_ptr(InferenceError::invalidResponse()) << true;
        QTest::newRow("too large") << std::make_exception_ptr(KelvoImageError(KelvoImageError::Case::responseTooLarge))
                                   << true;
        // Busy and server errors are proper answers from a running service, and a cancellation
        // says nothing about the connection, so none of the three counts as unreachable.
        QTest::newRow("busy") << std::make_exception_ptr(KelvoImageError(KelvoImageError::Case::busy)) << false;
        QTest::newRow("server") << std::make_exception_ptr(InferenceError::server(u"x"_s)) << false;
        QTest::newRow("cancelled") << std::make_exception_ptr(CancelledError()) << false;
    }

    void unreachableErrors()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(bool, unreachable);
        QCOMPARE(isBridgeUnreachableError(error), unreachable);
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc output
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_KelvoImageWire)
#include "tst_KelvoImageWire.moc"
