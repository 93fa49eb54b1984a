/*
 * Pins down the JSON form of ModelDescriptor and ImageModelOptions, along with descriptor
 * equality, status lookup and the test for whether a model runs locally. A fully populated
 * descriptor and its exact encoded bytes are the reference for the round-trip, equality and list
 * tests. A smaller document with just the required keys is the base for the rest: tests insert one
 * member right after its opening brace to try a default or provoke a failure. Failures are caught
 * by a helper and judged by their path and, for descriptors, their kind as well.
 */
#include "ImageModelOptions.h"
#include "JsonCoding.h"
#include "ModelDescriptor.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;
using tessary::json::JsonCodingError;

// Makes these enums known to Qt's meta-type system, since they serve as column types in the test
// tables. The macro specialises a Qt template, so it has to stand outside any namespace.
Q_DECLARE_METATYPE(tessary::ModelRoutingPolicy)
Q_DECLARE_METATYPE(tessary::CatalogProvenance)
Q_DECLARE_METATYPE(tessary::CapabilityEvidenceSource)

namespace {

using C = ModelCapability;

// Turns a thrown coding error into a value that a test can inspect; an empty result means that
// decoding succeeded. The error is copied out of the handler, so it stays valid after the catch.
// Other exception types are not caught and reach QtTest.
std::optional<JsonCodingError> decodingError(const std::function<void()> &decode)
{
    try {
        decode();
    } catch (const JsonCodingError &error) {
        return error;
    }
    return std::nullopt;
}

// A descriptor with every field set, including a dated status and a full set of image options.
ModelDescriptor fullDescriptor()
{
    ImageModelOptions options;
    options.supportedSizes = {u"1024x1024"_s};
    options.supportsGuidance = false;
    options.supportsSteps = false;
    options.supportsQuality = true;
    options.supportsReferenceImages = true;
    options.maximumImageCount = 10;
    options.defaultSteps = 4;
    options.minimumSteps = 1;
    options.defaultSize = u"1024x1024"_s;
    options.defaultGuidance = 3.5;
    options.statusNote = u"Ready"_s;
    options.cacheState = LocalImageCacheState::partial;
    options.isDownloadable = true;
    options.isRunnable = false;
    options.supportsNegativePrompt = true;
    // 4294967296 is 2^32, one more than an unsigned 32-bit integer holds, so a field narrowed to
    // 32 bits would show up as 0. The smaller size is listed first here, but QMap sorts keys as
    // text and "1024x1024" comes before "512x512" in the output.
    options.memoryRequirementsBySize =
        QMap<QString, std::uint64_t>{{u"512x512"_s, 1073741824}, {u"1024x1024"_s, 4294967296}};
    options.memoryPolicy = u"balanced"_s;

    ModelDescriptor d;
    d.id = ModelID(u"openRouter:openai/gpt-image-2"_s);
    d.displayName = u"OpenAI: GPT Image 2"_s;
    // The capability set and the status map are independent: chat is missing here yet has a status
    // of its own below, and encoding must keep both as given.
    d.capabilities = {C::images};
    d.contextWindow = 8192;
    d.provenance = CatalogProvenance::live;
    d.imageOptions = options;
    // Images is listed before chat, while the expected text has chat first, so the order written
    // is that of the map and not of insertion. One status has a date and the other has none, which
    // covers verifiedAt both present and left out.
    d.capabilityStatuses = {
        {C::images, {CapabilitySupport::supported, CapabilityEvidenceSource::liveProbe, Timestamp{800000000.25}}},
        {C::chat, {CapabilitySupport::unsupported, CapabilityEvidenceSource::providerDocumentation, std::nullopt}},
    };
    d.endpointFamily = ProviderEndpointFamily::nativeImageTask;
    d.stability = ModelStability::preview;
    d.routingPolicy = ModelRoutingPolicy::automaticFastest;
    // Uses 2^32 again, this time for the descriptor's own field, to catch narrowing there too.
    d.memoryRequirementBytes = 4294967296;
    return d;
}

// Written out by hand instead of produced by the encoder, so a mistake made alike in reading and
// writing cannot cancel out. The status map is a flat array in which a capability name and its
// status alternate, while memoryRequirementsBySize is an ordinary object. The slash in the id is
// escaped. The date 800000000.25 has an exact binary fraction, so its digits are stable.
const QByteArray fullDescriptorJson =
    R"({"id":"openRouter:openai\/gpt-image-2","displayName":"OpenAI: GPT Image 2","capabilities":["images"],)"
    R"("contextWindow":8192,"provenance":"live","imageOptions":{"supportedSizes":["1024x1024"],)"
    R"("supportsGuidance":false,"supportsSteps":false,"supportsQuality":true,"supportsReferenceImages":true,)"
    R"("maximumImageCount":10,"defaultSteps":4,"minimumSteps":1,"defaultSize":"1024x1024","defaultGuidance":3.5,)"
    R"("statusNote":"Ready","cacheState":"partial","isDownloadable":true,"isRunnable":false,)"
    R"("supportsNegativePrompt":true,"memoryRequirementsBySize":{"1024x1024":4294967296,"512x512":1073741824},)"
    R"("memoryPolicy":"balanced"},"capabilityStatuses":["chat",{"support":"unsupported",)"
    R"("evidenceSource":"providerDocumentation"},"images",{"support":"supported","evidenceSource":"liveProbe",)"
    R"("verifiedAt":800000000.25}],"endpointFamily":"nativeImageTask","stability":"preview",)"
    R"("routingPolicy":"automaticFastest","memoryRequirementBytes":4294967296})";

// The smallest document that decodes: the four required keys.
QByteArray minimalJson(const char *provenance)
{
    // The provenance is pasted in as it stands, so a caller can also pass an invalid name such as
    // Live. The text starts with the opening brace at index 0, and this is what makes insert(1,
    // ...) in the tests add a leading member. Such a member must bring its own trailing comma.
    return QByteArray(R"({"id":"anthropic:claude-x","displayName":"Claude X","capabilities":["tools","chat"],)")
           + R"("provenance":")" + provenance + R"("})";
}

} // namespace

// Each test builds its own descriptors from the helpers above and changes only those copies, so no
// test depends on another having run.
class ModelDescriptorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void encodesEveryFieldInDeclaredOrder()
    {
        const ModelDescriptor d = fullDescriptor();
        // Compares bytes, so key order, number format and escaping all count, not just the
        // content.
        QCOMPARE(json::encode(d), fullDescriptorJson);
        const ModelDescriptor decoded = json::decode<ModelDescriptor>(fullDescriptorJson);
        QCOMPARE(decoded, d);
        // Equal descriptors must hash alike, or a decoded one would not be found in a QHash or
        // QSet that holds the original.
        QCOMPARE(qHash(decoded), qHash(d));
    }

    void encodingLeavesOutAbsentOptionals()
    {
        ModelDescriptor d;
        d.id = ModelID(ProviderID::openAI, u"gpt-5.4"_s);
        d.displayName = u"GPT-5.4"_s;
        // Given as vision then chat, but expected in the output as chat then vision.
        d.capabilities = {C::vision, C::chat};
        d.provenance = CatalogProvenance::curated;
        // Yields an entry for each of the seven capabilities, not just the two claimed ones; the
        // five others get unknown support.
        d.capabilityStatuses =
            ModelDescriptor::derivedCapabilityStatuses(d.capabilities, CapabilityEvidenceSource::curatedVerification);

        // Derived statuses have no date, so verifiedAt does not appear in the text.
        const QByteArray supported = R"({"support":"supported","evidenceSource":"curatedVerification"})";
        const QByteArray unknown = R"({"support":"unknown","evidenceSource":"curatedVerification"})";
        // contextWindow, imageOptions and memoryRequirementBytes are unset and have no key at all.
        // The endpoint family, stability and routing policy are not optional: left at their
        // default, they are still written as "unknown".
        const QByteArray expected =
            R"({"id":"openAI:gpt-5.4","displayName":"GPT-5.4","capabilities":["chat","vision"],)"
            R"("provenance":"curated","capabilityStatuses":["chat",)"
            + supported + R"(,"tools",)" + unknown + R"(,"images",)" + unknown + R"(,"vision",)" + supported
            + R"(,"reasoningSummaries",)" + unknown + R"(,"grounding",)" + unknown + R"(,"structuredOutput",)" + unknown
            + R"(],"endpointFamily":"unknown","stability":"unknown","routingPolicy":"unknown"})";
        QCOMPARE(json::encode(d), expected);
        QCOMPARE(json::decode<ModelDescriptor>(expected), d);
    }

    void derivedStatusesWhenAbsent_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<CatalogProvenance>("provenance");
        QTest::addColumn<CapabilityEvidenceSource>("evidence");

        // Live provenance is the one case whose derived statuses cite liveMetadata; fallback,
        // curated and local all cite curatedVerification.
        QTest::newRow("live") << minimalJson("live") << CatalogProvenance::live
                              << CapabilityEvidenceSource::liveMetadata;
        QTest::newRow("fallback") << minimalJson("fallback") << CatalogProvenance::fallback
                                  << CapabilityEvidenceSource::curatedVerification;
        QTest::newRow("curated") << minimalJson("curated") << CatalogProvenance::curated
                                 << CapabilityEvidenceSource::curatedVerification;
        QTest::newRow("local") << minimalJson("local") << CatalogProvenance::local
                               << CapabilityEvidenceSource::curatedVerification;
        // null counts as absent.
        QByteArray withNull = minimalJson("live");
        // Goes in at index 1, just after the brace, so the document stays valid JSON.
        withNull.insert(1, R"("capabilityStatuses":null,)");
        QTest::newRow("null statuses") << withNull << CatalogProvenance::live << CapabilityEvidenceSource::liveMetadata;
    }

    void derivedStatusesWhenAbsent()
    {
        QFETCH(QByteArray, json);
        QFETCH(CatalogProvenance, provenance);
        QFETCH(CapabilityEvidenceSource, evidence);

        const ModelDescriptor d = json::decode<ModelDescriptor>(json);
        QCOMPARE(d.provenance, provenance);
        // The absent optionals must stay empty, and the three enums below must fall back to
        // unknown without an error.
        QCOMPARE(d.contextWindow, std::nullopt);
        QCOMPARE(d.imageOptions, std::nullopt);
        QCOMPARE(d.memoryRequirementBytes, std::nullopt);
        QCOMPARE(d.endpointFamily, ProviderEndpointFamily::unknown);
        QCOMPARE(d.stability, ModelStability::unknown);
        QCOMPARE(d.routingPolicy, ModelRoutingPolicy::unknown);

        // One entry per capability: a derived map is complete, unlike a stored one, which may hold
        // fewer.
        QCOMPARE(d.capabilityStatuses.size(), 7);
        for (const ModelCapability capability : allCases<ModelCapability>()) {
            // Mirrors the "tools" and "chat" that minimalJson claims; change one and the other has
            // to follow.
            const bool claimed = capability == C::chat || capability == C::tools;
            // A capability that is not claimed is expected as unknown, not unsupported, because a
            // missing claim proves nothing.
            const ModelCapabilityStatus expected{claimed ? CapabilitySupport::supported : CapabilitySupport::unknown,
                                                 evidence, std::nullopt};
            QCOMPARE(d.capabilityStatus(capability), expected);
        }
    }

    void storedStatusMapReadAsItStands()
    {
        const ModelCapabilityStatus probed{CapabilitySupport::unsupported, CapabilityEvidenceSource::liveProbe,
                                           Timestamp{12.5}};
        QByteArray partial = minimalJson("live");
        // The key tools occurs twice, first as supported, then as unsupported with a date. The
        // result must be a single entry equal to the second.
        partial.insert(1, R"("capabilityStatuses":["tools",{"support":"supported","evidenceSource":"liveMetadata"},)"
                          R"("tools",{"support":"unsupported","evidenceSource":"liveProbe","verifiedAt":12.5}],)");
        const ModelDescriptor d = json::decode<ModelDescriptor>(partial);
        // Only what was stored, a repeated key keeping its last status; the rest read as the
        // shared default, never derived from the capability set.
        QCOMPARE(d.capabilityStatuses, (CapabilityStatusMap{{C::tools, probed}}));
        QCOMPARE(d.capabilityStatus(C::tools), probed);
        // The document does claim chat in its capabilities, so a derived status would say
        // supported. Getting the default shows that a stored map switches derivation off for the
        // whole descriptor.
        QCOMPARE(d.capabilityStatus(C::chat), sharedDefaultCapabilityStatus);
        // Spells out what the shared default contains, so a change to that constant is noticed
        // here and not just compared with itself.
        QCOMPARE(d.capabilityStatus(C::grounding).support, CapabilitySupport::unknown);
        QCOMPARE(d.capabilityStatus(C::grounding).evidenceSource, CapabilityEvidenceSource::unknown);
        QVERIFY(!d.capabilityStatus(C::grounding).verifiedAt);

        // An empty list is present, unlike null or a missing key, so it stays empty and nothing is
        // derived from the capabilities.
        QByteArray empty = minimalJson("live");
        empty.insert(1, R"("capabilityStatuses":[],)");
        QVERIFY(json::decode<ModelDescriptor>(empty).capabilityStatuses.isEmpty());
    }

    void decodingFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<JsonCodingError::Kind>("kind");
        // Paths join object keys with dots and show list positions as [n]. For a missing key the
        // path ends in the name of that key.
        QTest::addColumn<QString>("path");

        const auto K = [](JsonCodingError::Kind kind) { return kind; };
        // Puts one member into an otherwise valid document, so the failure can be traced to that
        // member. It takes a C string, so rows that assemble their text in a QByteArray pass
        // constData(); the bytes are copied before that temporary is destroyed.
        const auto with = [](const char *member, const char *provenance = "live") {
            QByteArray json = minimalJson(provenance);
            json.insert(1, QByteArray(member) + ',');
            return json;
        };
        // A valid status, so rows that use it fail because of the key or the length of the list
        // and not because of the status.
        const QByteArray okStatus = R"({"support":"supported","evidenceSource":"liveMetadata"})";

        // All the other top-level keys but the optional imageOptions are given, so the error can
        // only concern provenance. It has no fallback, unlike the endpoint family or stability.
        QTest::newRow("no provenance") << QByteArray(
            R"({"id":"openAI:x","displayName":"X","capabilities":["chat"],"contextWindow":1,)"
            R"("capabilityStatuses":[],"endpointFamily":"responses","stability":"stable",)"
            R"("routingPolicy":"direct","memoryRequirementBytes":1})")
                                       << K(JsonCodingError::Kind::keyNotFound) << u"provenance"_s;
        // The object form looks natural for a map but is refused, as the statuses must be a list
        // of alternating keys and values.
        QTest::newRow("statuses as object")
            << with(R"("capabilityStatuses":{"chat":{"support":"supported","evidenceSource":"liveMetadata"}})")
            << K(JsonCodingError::Kind::typeMismatch) << u"capabilityStatuses"_s;
        // Three elements leave tools without a status. The fault belongs to the list as a whole,
        // so the path has no index.
        QTest::newRow("statuses of odd length")
            << with(QByteArray(R"("capabilityStatuses":["chat",)" + okStatus + R"(,"tools"])").constData())
            << K(JsonCodingError::Kind::dataCorrupted) << u"capabilityStatuses"_s;
        // The index counts positions in the flat list, not pairs: the first key is [0] and its
        // status is [1]. A string that names no capability is corrupt data, while the number 0 in
        // the next row is a type mismatch.
        QTest::newRow("status key no capability")
            << with(QByteArray(R"("capabilityStatuses":["Chat",)" + okStatus + "]").constData())
            << K(JsonCodingError::Kind::dataCorrupted) << u"capabilityStatuses[0]"_s;
        QTest::newRow("status key not a string")
            << with(QByteArray(R"("capabilityStatuses":[0,)" + okStatus + "]").constData())
            << K(JsonCodingError::Kind::typeMismatch) << u"capabilityStatuses[0]"_s;
        QTest::newRow("status not an object") << with(R"("capabilityStatuses":["chat","supported"])")
                                              << K(JsonCodingError::Kind::typeMismatch) << u"capabilityStatuses[1]"_s;
        // Once inside a status, the path goes on with the name of its field.
        QTest::newRow("status without support")
            << with(R"("capabilityStatuses":["chat",{"evidenceSource":"liveMetadata"}])")
            << K(JsonCodingError::Kind::keyNotFound) << u"capabilityStatuses[1].support"_s;
        QTest::newRow("status with unknown evidence")
            << with(R"("capabilityStatuses":["chat",{"support":"supported","evidenceSource":"rumour"}])")
            << K(JsonCodingError::Kind::dataCorrupted) << u"capabilityStatuses[1].evidenceSource"_s;
        // A date is stored as a number, so a calendar date given as text is a type mismatch even
        // though it is readable.
        QTest::newRow("status date as text") << with(
            R"("capabilityStatuses":["chat",{"support":"supported","evidenceSource":"liveProbe","verifiedAt":"2026-01-01"}])")
                                             << K(JsonCodingError::Kind::typeMismatch)
                                             << u"capabilityStatuses[1].verifiedAt"_s;
        // 4096.5 is a number but not a whole one, so the type is right and the value wrong:
        // corrupt data, not a type mismatch. The text "4096" in the next row is a mismatch, since
        // digits in quotes are not converted.
        QTest::newRow("fractional context")
            << with(R"("contextWindow":4096.5)") << K(JsonCodingError::Kind::dataCorrupted) << u"contextWindow"_s;
        QTest::newRow("context as text") << with(R"("contextWindow":"4096")") << K(JsonCodingError::Kind::typeMismatch)
                                         << u"contextWindow"_s;
        // The field is unsigned, so -1 must be refused and not wrap round to a huge size.
        QTest::newRow("negative memory") << with(R"("memoryRequirementBytes":-1)")
                                         << K(JsonCodingError::Kind::dataCorrupted) << u"memoryRequirementBytes"_s;
        QTest::newRow("unknown endpoint family") << with(R"("endpointFamily":"Responses")")
                                                 << K(JsonCodingError::Kind::dataCorrupted) << u"endpointFamily"_s;
        QTest::newRow("unknown stability")
            << with(R"("stability":"beta")") << K(JsonCodingError::Kind::dataCorrupted) << u"stability"_s;
        QTest::newRow("unknown routing policy")
            << with(R"("routingPolicy":"nearest")") << K(JsonCodingError::Kind::dataCorrupted) << u"routingPolicy"_s;
        // Names are matched with case: "live" decodes, "Live" does not.
        QTest::newRow("unknown provenance")
            << minimalJson("Live") << K(JsonCodingError::Kind::dataCorrupted) << u"provenance"_s;
        // The steps and quality flags are missing here as well but have defaults, so the missing
        // count is what gets reported, with the name of the outer field in front.
        QTest::newRow("image options without count")
            << with(R"("imageOptions":{"supportedSizes":[],"supportsGuidance":false,"supportsReferenceImages":false})")
            << K(JsonCodingError::Kind::keyNotFound) << u"imageOptions.maximumImageCount"_s;
        // The provenance is missing too, but id is read first and its error wins.
        QTest::newRow("id not a string") << QByteArray(R"({"id":7,"displayName":"X","capabilities":[]})")
                                         << K(JsonCodingError::Kind::typeMismatch) << u"id"_s;
        // Keys are read in declared order and the first failure ends decoding.
        QTest::newRow("display name before provenance") << QByteArray(R"({"id":"openAI:x","capabilities":[]})")
                                                        << K(JsonCodingError::Kind::keyNotFound) << u"displayName"_s;
        // Two things are wrong here, a missing provenance and statuses given as an object; the one
        // read earlier is reported.
        QTest::newRow("provenance before statuses")
            << QByteArray(R"({"id":"openAI:x","displayName":"X","capabilities":[],"capabilityStatuses":{}})")
            << K(JsonCodingError::Kind::keyNotFound) << u"provenance"_s;
        // Here stability stands first in the text, yet the odd-length status list is reported. The
        // reading order is fixed by the decoder and not by the document.
        QTest::newRow("statuses before stability")
            << with(R"("stability":"beta","capabilityStatuses":["chat"])") << K(JsonCodingError::Kind::dataCorrupted)
            << u"capabilityStatuses"_s;
        // The failure is at the root, so there is no key to name and the path is empty.
        QTest::newRow("not an object") << QByteArray(R"(["openAI:x"])") << K(JsonCodingError::Kind::typeMismatch)
                                       << QString();
    }

    void decodingFailures()
    {
        QFETCH(QByteArray, json);
        QFETCH(JsonCodingError::Kind, kind);
        QFETCH(QString, path);

        const auto error = decodingError([&] { json::decode<ModelDescriptor>(json); });
        // QVERIFY leaves the test when the optional is empty, so the dereferences below are
        // reached only with an error in hand.
        QVERIFY(error);
        QCOMPARE(error->kind(), kind);
        QCOMPARE(error->path(), path);
    }

    void failureInListNamesElement()
    {
        // The second element is the reference text with its closing brace cut off and another
        // stability key added. The key then occurs twice, "preview" and later "alpha", and the
        // test relies on the later one being taken. The first element is left whole, so the
        // expected index is 1.
        const QByteArray list = "[" + fullDescriptorJson + "," + fullDescriptorJson.left(fullDescriptorJson.size() - 1)
                                + R"(,"stability":"alpha"}])";
        const auto error = decodingError([&] { json::decode<QList<ModelDescriptor>>(list); });
        QVERIFY(error);
        QCOMPARE(error->path(), u"[1].stability"_s);
    }

    void equality()
    {
        // Each variant below is a copy of this descriptor with one detail changed, deep enough
        // that a comparison which skipped nested fields would miss it.
        const ModelDescriptor d = fullDescriptor();

        ModelDescriptor otherEvidence = d;
        otherEvidence.capabilityStatuses[C::chat].evidenceSource = CapabilityEvidenceSource::liveMetadata;
        QVERIFY(otherEvidence != d);

        ModelDescriptor otherDate = d;
        // Only the fraction changes, from .25 to .5, so a comparison in whole seconds would fail
        // this check.
        otherDate.capabilityStatuses[C::images].verifiedAt = Timestamp{800000000.5};
        QVERIFY(otherDate != d);

        ModelDescriptor noDate = d;
        // An absent date must differ from a present one.
        noDate.capabilityStatuses[C::images].verifiedAt.reset();
        QVERIFY(noDate != d);

        ModelDescriptor otherSizeMemory = d;
        // The key already exists, so insert replaces its value: the two maps have the same keys
        // and differ in one number.
        otherSizeMemory.imageOptions->memoryRequirementsBySize->insert(u"512x512"_s, 1);
        QVERIFY(otherSizeMemory != d);

        // Order in the document plays no part: sets and maps compare as sets and maps.
        const QByteArray reordered =
            R"({"routingPolicy":"automaticFastest","stability":"preview","endpointFamily":"nativeImageTask",)"
            R"("memoryRequirementBytes":4294967296,"capabilityStatuses":["images",{"verifiedAt":800000000.25,)"
            R"("evidenceSource":"liveProbe","support":"supported"},"chat",{"evidenceSource":"providerDocumentation",)"
            R"("support":"unsupported"}],"imageOptions":{"memoryPolicy":"balanced","memoryRequirementsBySize":)"
            R"({"512x512":1073741824,"1024x1024":4294967296},"supportsNegativePrompt":true,"isRunnable":false,)"
            R"("isDownloadable":true,"cacheState":"partial","statusNote":"Ready","defaultGuidance":3.5,)"
            R"("defaultSize":"1024x1024","minimumSteps":1,"defaultSteps":4,"maximumImageCount":10,)"
            R"("supportsReferenceImages":true,"supportsQuality":true,"supportsSteps":false,"supportsGuidance":false,)"
            R"("supportedSizes":["1024x1024"]},"provenance":"live","contextWindow":8192,"capabilities":["images"],)"
            R"("displayName":"OpenAI: GPT Image 2","id":"openRouter:openai/gpt-image-2","unknownKey":[1,2]})";
        // The text also has an unescaped slash in the id and a key that the descriptor does not
        // know; neither may affect the result.
        const ModelDescriptor decoded = json::decode<ModelDescriptor>(reordered);
        QCOMPARE(decoded, d);
        QCOMPARE(qHash(decoded), qHash(d));
        // Writing the value again restores the reference bytes, so the order and escaping of the
        // source text are not remembered.
        QCOMPARE(json::encode(decoded), fullDescriptorJson);
    }

    void idIsNormalised()
    {
        // The id contains a colon, but what stands before it is not taken as a provider. The whole
        // text is kept as the model name and localKelvo is put in front, giving
        // localKelvo:llama3:8b.
        const QByteArray bare =
            R"({"id":"llama3:8b","displayName":"Llama","capabilities":["chat"],"provenance":"local"})";
        const ModelDescriptor d = json::decode<ModelDescriptor>(bare);
        QCOMPARE(d.id.rawValue(), u"localKelvo:llama3:8b"_s);
        QCOMPARE(d.id.providerID(), ProviderID::localKelvo);
    }

    void derivedStatusesNeverSayUnsupported()
    {
        // Starts from an empty capability set, so nothing is claimed and each of the seven entries
        // must be unknown. The evidence source passed in is copied to each entry, even when its
        // support is unknown.
        const CapabilityStatusMap none =
            ModelDescriptor::derivedCapabilityStatuses({}, CapabilityEvidenceSource::liveProbe);
        QCOMPARE(none.size(), 7);
        for (const ModelCapabilityStatus &status : none)
            QCOMPARE(status,
                     (ModelCapabilityStatus{CapabilitySupport::unknown, CapabilityEvidenceSource::liveProbe, {}}));
    }

    void runsOnThisComputer_data()
    {
        // The result depends on the provider and the policy together, so the rows pair them to
        // show which of the two decides.
        QTest::addColumn<ProviderID>("provider");
        QTest::addColumn<ModelRoutingPolicy>("policy");
        QTest::addColumn<bool>("local");

        QTest::newRow("bridge model") << ProviderID::localKelvo << ModelRoutingPolicy::unknown << true;
        // For this provider a direct policy does not make the model remote, whereas for
        // openAICompatible in the last row it does.
        QTest::newRow("on-device, even when marked direct")
            << ProviderID::appleIntelligence << ModelRoutingPolicy::direct << true;
        QTest::newRow("MLX model") << ProviderID::localMLX << ModelRoutingPolicy::local << true;
        // With the same provider, the local policy gives true here and the unknown policy gives
        // false in the next row, so the policy alone can make a model count as local.
        QTest::newRow("cloud provider, local policy") << ProviderID::openAI << ModelRoutingPolicy::local << true;
        QTest::newRow("cloud provider, unknown policy") << ProviderID::openAI << ModelRoutingPolicy::unknown << false;
        QTest::newRow("aggregator") << ProviderID::openRouter << ModelRoutingPolicy::automaticFastest << false;
        // For openAICompatible, unknown and pinnedUpstream both count as local, and direct is the
        // policy that turns the answer to false.
        QTest::newRow("own server, unknown policy")
            << ProviderID::openAICompatible << ModelRoutingPolicy::unknown << true;
        QTest::newRow("own server, pinned upstream")
            << ProviderID::openAICompatible << ModelRoutingPolicy::pinnedUpstream << true;
        QTest::newRow("own server, direct") << ProviderID::openAICompatible << ModelRoutingPolicy::direct << false;
    }

    void runsOnThisComputer()
    {
        QFETCH(ProviderID, provider);
        QFETCH(ModelRoutingPolicy, policy);
        QFETCH(bool, local);

        // Just the id and the policy are set. Everything else keeps its default, so the answer
        // must come from these two.
        ModelDescriptor d;
        d.id = ModelID(provider, u"m"_s);
        d.routingPolicy = policy;
        QCOMPARE(d.runsOnThisComputer(), local);
    }

    void imageOptionsDefaults()
    {
        // Gives the four required keys plus a cache state that is not a known name.
        const ImageModelOptions options = json::decode<ImageModelOptions>(
            R"({"supportedSizes":["512x512"],"supportsGuidance":true,"supportsReferenceImages":false,)"
            R"("maximumImageCount":2,"cacheState":"stale"})");
        // The two missing flags have opposite defaults: steps are assumed to be supported, quality
        // is not.
        QVERIFY(options.supportsSteps);
        QVERIFY(!options.supportsQuality);
        // A cache state this version does not know is dropped, not fatal.
        QCOMPARE(options.cacheState, std::nullopt);
        QCOMPARE(options.maximumImageCount, 2);
        // Defaults are written out once decoded, so both flags now appear in the text. The dropped
        // cache state does not, so saving the options again loses the original "stale".
        QCOMPARE(json::encode(options),
                 QByteArray(R"({"supportedSizes":["512x512"],"supportsGuidance":true,"supportsSteps":true,)"
                            R"("supportsQuality":false,"supportsReferenceImages":false,"maximumImageCount":2})"));

        // The counterpart with a known name, which must be kept; otherwise a decoder that dropped
        // every cache state would pass.
        QCOMPARE(json::decode<ImageModelOptions>(R"({"supportedSizes":[],"supportsGuidance":true,)"
                                                 R"("supportsReferenceImages":false,"maximumImageCount":1,)"
                                                 R"("cacheState":"ready"})")
                     .cacheState,
                 LocalImageCacheState::ready);

        // On its own, an unknown cache state is an error.
        QVERIFY(decodingError([] { json::decode<QList<LocalImageCacheState>>(R"(["stale"])"); }));
        // Shows that the list decoder itself works for a known name, so the failure just above
        // comes from the name "stale".
        QCOMPARE(json::decode<QList<LocalImageCacheState>>(R"(["missing"])"),
                 QList<LocalImageCacheState>{LocalImageCacheState::missing});
    }

    void imageOptionsFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Only the path is checked here, so these rows do not tell a missing key from a wrong
        // type.
        QTest::addColumn<QString>("path");

        // This row and the next three each leave out one of the required keys and keep the other
        // three.
        QTest::newRow("no sizes") << QByteArray(
            R"({"supportsGuidance":true,"supportsReferenceImages":false,"maximumImageCount":1})")
                                  << u"supportedSizes"_s;
        QTest::newRow("no guidance flag")
            << QByteArray(R"({"supportedSizes":[],"supportsReferenceImages":false,"maximumImageCount":1})")
            << u"supportsGuidance"_s;
        QTest::newRow("no reference flag")
            << QByteArray(R"({"supportedSizes":[],"supportsGuidance":true,"maximumImageCount":1})")
            << u"supportsReferenceImages"_s;
        QTest::newRow("no count") << QByteArray(
            R"({"supportedSizes":[],"supportsGuidance":true,"supportsReferenceImages":false})")
                                  << u"maximumImageCount"_s;
        QTest::newRow("fractional count") << QByteArray(
            R"({"supportedSizes":[],"supportsGuidance":true,"supportsReferenceImages":false,"maximumImageCount":1.5})")
                                          << u"maximumImageCount"_s;
        // The leniency towards cache states covers unknown text only; a value of another type
        // still fails.
        QTest::newRow("cache state not text") << QByteArray(
            R"({"supportedSizes":[],"supportsGuidance":true,"supportsReferenceImages":false,"maximumImageCount":1,"cacheState":1})")
                                              << u"cacheState"_s;
        // An entry of the size map is named by its key, so the path ends in the size and not in an
        // index.
        QTest::newRow("negative size memory") << QByteArray(
            R"({"supportedSizes":[],"supportsGuidance":true,"supportsReferenceImages":false,"maximumImageCount":1,)"
            R"("memoryRequirementsBySize":{"1024x1024":-5}})")
                                              << u"memoryRequirementsBySize.1024x1024"_s;
        // The flat list of keys and values used for capability statuses is not accepted here:
        // sizes are keyed by text and must come as an object.
        QTest::newRow("size memory as array") << QByteArray(
            R"({"supportedSizes":[],"supportsGuidance":true,"supportsReferenceImages":false,"maximumImageCount":1,)"
            R"("memoryRequirementsBySize":["1024x1024",5]})")
                                              << u"memoryRequirementsBySize"_s;
    }

    void imageOptionsFailures()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, path);

        const auto error = decodingError([&] { json::decode<ImageModelOptions>(json); });
        QVERIFY(error);
        QCOMPARE(error->path(), path);
    }
};

// Gives this source its own main function, so it is built as a separate test program.
QTEST_GUILESS_MAIN(ModelDescriptorTest)
#include "tst_ModelDescriptor.moc"
