/*
 * Checks how provider and model identifiers, capabilities and provider descriptors are parsed,
 * compared, hashed and turned into JSON. QtTest runs each slot ending in _data first and then
 * calls the slot of the same name once per row, so the column names and types in the two must
 * agree. Expected strings, orders and counts are written out by hand, which makes these tests a
 * record of the stored format: a changed raw value or JSON key shows up here as a failure.
 * Decoding failures go through one helper that turns the thrown error into a value whose kind and
 * path can be compared.
 */
#include "JsonCoding.h"
#include "ModelCapability.h"
#include "ModelID.h"
#include "ProviderDescriptor.h"
#include "ProviderEndpointFamily.h"
#include "ProviderID.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;
using tessary::json::JsonCodingError;

// QTest::addColumn needs its type known to Qt's metatype system, and this optional is used as a
// column in providerFromRawValue_data.
Q_DECLARE_METATYPE(std::optional<tessary::ProviderID>)

namespace {
// Runs the decode and hands back the JsonCodingError it threw, or nullopt when it finished
// normally, so a caller must check the result before reading kind or path. An exception of another
// type is not caught here and leaves the helper.
std::optional<JsonCodingError> identityDecodingError(const std::function<void()> &decode)
{
    try {
        decode();
    } catch (const JsonCodingError &error) {
        return error;
    }
    return std::nullopt;
}
} // namespace

class ProviderIdentityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rule behind the rows: the text before the first colon counts as a provider only if it
    // equals a provider's raw value exactly. Otherwise the whole text becomes the model name under
    // localKelvo. So "openAI:gpt-5.4" splits in two, while "OpenAI:gpt-5.4" differs in case and
    // becomes "localKelvo:OpenAI:gpt-5.4", with its own colon kept inside the model name.
    void modelIDNormalisation_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("rawValue");
        QTest::addColumn<ProviderID>("provider");
        QTest::addColumn<QString>("modelIdentifier");

        QTest::newRow("no colon") << u"gpt-5.4"_s << u"localKelvo:gpt-5.4"_s << ProviderID::localKelvo << u"gpt-5.4"_s;
        QTest::newRow("provider prefix kept")
            << u"openAI:gpt-5.4"_s << u"openAI:gpt-5.4"_s << ProviderID::openAI << u"gpt-5.4"_s;
        QTest::newRow("prefix differs in case")
            << u"OpenAI:gpt-5.4"_s << u"localKelvo:OpenAI:gpt-5.4"_s << ProviderID::localKelvo << u"OpenAI:gpt-5.4"_s;
        QTest::newRow("second colon kept")
            << u"localKelvo:llama3:8b"_s << u"localKelvo:llama3:8b"_s << ProviderID::localKelvo << u"llama3:8b"_s;
        // Empty text is accepted and yields a local identifier with an empty model name, not an
        // error.
        QTest::newRow("empty") << QString() << u"localKelvo:"_s << ProviderID::localKelvo << QString();
        QTest::newRow("leading colon") << u":x"_s << u"localKelvo::x"_s << ProviderID::localKelvo << u":x"_s;
        // Without a colon even a valid provider name is read as a model name, so "openAI" ends up
        // under localKelvo.
        QTest::newRow("provider name alone")
            << u"openAI"_s << u"localKelvo:openAI"_s << ProviderID::localKelvo << u"openAI"_s;
        QTest::newRow("provider and empty model")
            << u"anthropic:"_s << u"anthropic:"_s << ProviderID::anthropic << QString();
        QTest::newRow("aggregator slash") << u"openRouter:openai/gpt-5.4"_s << u"openRouter:openai/gpt-5.4"_s
                                          << ProviderID::openRouter << u"openai/gpt-5.4"_s;
        // Only the first colon separates. The rest, "runware:100@1", stays whole although it
        // begins with a provider name again.
        QTest::newRow("runware identifier with its own colon")
            << u"runware:runware:100@1"_s << u"runware:runware:100@1"_s << ProviderID::runware << u"runware:100@1"_s;
        // The space is not trimmed, so " openAI" matches no provider.
        QTest::newRow("space before colon")
            << u" openAI:x"_s << u"localKelvo: openAI:x"_s << ProviderID::localKelvo << u" openAI:x"_s;
    }

    // Checks the joined raw value and its two halves separately, so a split at the wrong colon is
    // noticed even when the joined text looks right.
    void modelIDNormalisation()
    {
        QFETCH(QString, text);
        QFETCH(QString, rawValue);
        QFETCH(ProviderID, provider);
        QFETCH(QString, modelIdentifier);

        const ModelID id(text);
        QCOMPARE(id.rawValue(), rawValue);
        QCOMPARE(id.providerID(), provider);
        QCOMPARE(id.modelIdentifier(), modelIdentifier);
        // Normalising is idempotent: a stored identifier reads back as itself.
        QCOMPARE(ModelID(id.rawValue()), id);

        // JSON decoding takes exactly the same path as construction from text.
        QJsonArray array{text};
        // This local variable shares its name with the json namespace. The call below still
        // compiles because a name in front of :: is looked up only among namespaces and types,
        // which skips the variable.
        const QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Compact);
        QCOMPARE(json::decode<QList<ModelID>>(json), QList<ModelID>{id});
    }

    void modelIDJson()
    {
        // Written as a bare string, with "/" escaped.
        QCOMPARE(json::encode(QList<ModelID>{ModelID(ProviderID::openRouter, u"openai/gpt-5.4"_s)}),
                 QByteArray(R"(["openRouter:openai\/gpt-5.4"])"));

        // An identifier decodes from a JSON string only: a number, a boolean and even an object
        // holding a rawValue key are refused. The path "[0]" shows that the error names the array
        // element, not just the list.
        for (const QByteArray &bad :
             {QByteArray("[42]"), QByteArray(R"([{"rawValue":"openAI:x"}])"), QByteArray("[true]")}) {
            const auto error = identityDecodingError([&] { json::decode<QList<ModelID>>(bad); });
            QVERIFY2(error, bad.constData());
            QCOMPARE(error->kind(), JsonCodingError::Kind::typeMismatch);
            QCOMPARE(error->path(), u"[0]"_s);
        }
    }

    void modelIDEqualityIsExact()
    {
        QVERIFY(ModelID(u"openAI:GPT-5.4"_s) != ModelID(u"openAI:gpt-5.4"_s));
        QCOMPARE(ModelID(u"openAI:gpt-5.4"_s), ModelID(ProviderID::openAI, u"gpt-5.4"_s));
        // Equal identifiers must hash alike. The bare name gains its localKelvo prefix during
        // construction, so both sides hold the same raw value.
        QCOMPARE(qHash(ModelID(u"gpt-5.4"_s)), qHash(ModelID(u"localKelvo:gpt-5.4"_s)));
    }

    // Lookup by raw value is exact: no case folding, no trimming and no match on display names. A
    // miss gives an empty optional, not a default provider.
    void providerFromRawValue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<ProviderID>>("expected");

        QTest::newRow("exact") << u"openAI"_s << std::optional(ProviderID::openAI);
        QTest::newRow("lower case") << u"openai"_s << std::optional<ProviderID>();
        QTest::newRow("display name") << u"Hugging Face"_s << std::optional<ProviderID>();
        QTest::newRow("trailing space") << u"xAI "_s << std::optional<ProviderID>();
        QTest::newRow("empty") << QString() << std::optional<ProviderID>();
        QTest::newRow("last case") << u"openAICompatible"_s << std::optional(ProviderID::openAICompatible);
    }

    void providerFromRawValue()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<ProviderID>, expected);
        QCOMPARE(fromRawValue<ProviderID>(text), expected);
    }

    // Pins the order and number of the enum cases. Adding, removing or moving a case means
    // updating the numbers here as well.
    void caseOrder()
    {
        const QList<ProviderID> providers = allCases<ProviderID>();
        QCOMPARE(providers.size(), 15);
        // The extra parentheses keep the preprocessor from taking the commas inside the braces as
        // separators between macro arguments.
        QCOMPARE(providers.mid(0, 3),
                 (QList<ProviderID>{ProviderID::localKelvo, ProviderID::localMLX, ProviderID::appleIntelligence}));
        QCOMPARE(providers.last(), ProviderID::openAICompatible);
        for (const ProviderID provider : providers) {
            // Ties isOnDevice to position: it must be true for indexes 0 to 2 and false from index
            // 3 on. A new on-device provider therefore has to join that leading group, and the 3
            // has to grow with it.
            QCOMPARE(isOnDevice(provider), providers.indexOf(provider) < 3);
            // Every raw value reads back to its case.
            QCOMPARE(fromRawValue<ProviderID>(rawValue(provider)), provider);
        }

        const QList<ModelCapability> capabilities = allCases<ModelCapability>();
        QCOMPARE(capabilities.size(), 7);
        QCOMPARE(capabilities.first(), ModelCapability::chat);
        QCOMPARE(capabilities.last(), ModelCapability::structuredOutput);

        const QList<ProviderEndpointFamily> families = allCases<ProviderEndpointFamily>();
        QCOMPARE(families.size(), 12);
        QCOMPARE(rawValue(families.first()), u"localKelvo"_s);
        QCOMPARE(rawValue(families.last()), u"unknown"_s);
    }

    // One row per provider, matching the 15 cases counted in caseOrder. Nothing here checks that
    // the table is complete, so a new provider needs its row added by hand.
    void builtInDescriptor_data()
    {
        using C = ModelCapability;
        QTest::addColumn<ProviderID>("provider");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QSet<ModelCapability>>("capabilities");
        QTest::addColumn<bool>("requiresCredential");

        // Despite its name this set holds four capabilities, not the seven that caseOrder counts.
        const QSet<C> all{C::chat, C::tools, C::images, C::vision};
        const QSet<C> chatToolsVision{C::chat, C::tools, C::vision};
        const QSet<C> chat{C::chat};
        QTest::newRow("localKelvo") << ProviderID::localKelvo << u"Local Kelvo"_s << all << false;
        QTest::newRow("localMLX") << ProviderID::localMLX << u"Managed MLX"_s << chat << false;
        QTest::newRow("appleIntelligence") << ProviderID::appleIntelligence << u"Apple Intelligence"_s << chat << false;
        QTest::newRow("ollamaCloud") << ProviderID::ollamaCloud << u"Ollama Cloud"_s << chatToolsVision << true;
        QTest::newRow("openAI") << ProviderID::openAI << u"OpenAI"_s << all << true;
        QTest::newRow("anthropic") << ProviderID::anthropic << u"Anthropic"_s << chatToolsVision << true;
        QTest::newRow("gemini") << ProviderID::gemini << u"Gemini"_s << all << true;
        QTest::newRow("cohere") << ProviderID::cohere << u"Cohere"_s << chatToolsVision << true;
        QTest::newRow("mistral") << ProviderID::mistral << u"Mistral"_s << QSet<C>{C::chat, C::tools} << true;
        QTest::newRow("perplexity") << ProviderID::perplexity << u"Perplexity"_s << chat << true;
        QTest::newRow("runware") << ProviderID::runware << u"Runware"_s << QSet<C>{C::images} << true;
        QTest::newRow("huggingFace") << ProviderID::huggingFace << u"Hugging Face"_s << all << true;
        QTest::newRow("xAI") << ProviderID::xAI << u"xAI"_s << all << true;
        QTest::newRow("openRouter") << ProviderID::openRouter << u"OpenRouter"_s << all << true;
        // The one row outside the on-device group that needs no credential, so requiresCredential
        // cannot be derived as the opposite of isOnDevice.
        QTest::newRow("openAICompatible")
            << ProviderID::openAICompatible << u"Custom OpenAI-compatible"_s << chat << false;
    }

    void builtInDescriptor()
    {
        QFETCH(ProviderID, provider);
        QFETCH(QString, displayName);
        QFETCH(QSet<ModelCapability>, capabilities);
        QFETCH(bool, requiresCredential);

        const ProviderDescriptor d = descriptor(provider);
        QCOMPARE(d.id, provider);
        QCOMPARE(d.displayName, displayName);
        // The qualification is required: the fetched local variable displayName hides the free
        // function of the same name.
        QCOMPARE(tessary::displayName(provider), displayName);
        QCOMPARE(d.capabilities, capabilities);
        QCOMPARE(d.requiresCredential, requiresCredential);
    }

    // Equality takes the credential flag into account, not just the id: a copy that differs in
    // that flag alone must compare unequal.
    void descriptorEquality()
    {
        const ProviderDescriptor openAI = descriptor(ProviderID::openAI);
        ProviderDescriptor keyless = openAI;
        keyless.requiresCredential = false;
        QVERIFY(openAI != keyless);
        QCOMPARE(descriptor(ProviderID::openAI), openAI);

        // The capability set hashes the same however it was filled.
        ProviderDescriptor reordered = openAI;
        // Assigns the same four capabilities openAI has in the table above, listed in a different
        // order. Since equal descriptors must hash alike, the hash may not depend on the order in
        // which a QSet was filled or is walked.
        reordered.capabilities = {ModelCapability::vision, ModelCapability::images, ModelCapability::tools,
                                  ModelCapability::chat};
        QCOMPARE(reordered, openAI);
        QCOMPARE(qHash(reordered), qHash(openAI));
    }

    // Compares exact bytes, so key order and the order of the capability list are part of what is
    // checked. A QSet has no dependable iteration order, so the encoder has to impose one for this
    // to hold on every run.
    void descriptorJson()
    {
        const ProviderDescriptor mistral = descriptor(ProviderID::mistral);
        const QByteArray bytes = json::encode(mistral);
        QCOMPARE(bytes, QByteArray(R"({"id":"mistral","displayName":"Mistral","capabilities":["chat","tools"],)"
                                   R"("requiresCredential":true})"));
        QCOMPARE(json::decode<ProviderDescriptor>(bytes), mistral);

        // Capabilities come in no fixed order, and repeats collapse.
        const QByteArray shuffled = R"({"requiresCredential":true,"capabilities":["tools","chat","tools"],)"
                                    R"("displayName":"Mistral","id":"mistral","extra":1})";
        // The three entries "tools", "chat", "tools" become a set of two, the order of the keys
        // does not matter, and the unknown key "extra" is ignored.
        QCOMPARE(json::decode<ProviderDescriptor>(shuffled), mistral);
    }

    // Each document has a single flaw, so the expected kind and path can come from that flaw
    // alone. A missing key gives keyNotFound, an explicit null valueNotFound, a value of the wrong
    // JSON type typeMismatch, and a string that names no enum case dataCorrupted.
    void descriptorJsonFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<JsonCodingError::Kind>("kind");
        QTest::addColumn<QString>("path");

        const auto K = [](JsonCodingError::Kind kind) { return kind; };
        QTest::newRow("no id") << QByteArray(R"({"displayName":"X","capabilities":[],"requiresCredential":true})")
                               << K(JsonCodingError::Kind::keyNotFound) << u"id"_s;
        QTest::newRow("no displayName") << QByteArray(R"({"id":"xAI","capabilities":[],"requiresCredential":true})")
                                        << K(JsonCodingError::Kind::keyNotFound) << u"displayName"_s;
        QTest::newRow("no capabilities") << QByteArray(R"({"id":"xAI","displayName":"X","requiresCredential":true})")
                                         << K(JsonCodingError::Kind::keyNotFound) << u"capabilities"_s;
        QTest::newRow("no requiresCredential") << QByteArray(R"({"id":"xAI","displayName":"X","capabilities":[]})")
                                               << K(JsonCodingError::Kind::keyNotFound) << u"requiresCredential"_s;
        QTest::newRow("null requiresCredential")
            << QByteArray(R"({"id":"xAI","displayName":"X","capabilities":[],"requiresCredential":null})")
            << K(JsonCodingError::Kind::valueNotFound) << u"requiresCredential"_s;
        QTest::newRow("lower-case provider")
            << QByteArray(R"({"id":"xai","displayName":"X","capabilities":[],"requiresCredential":true})")
            << K(JsonCodingError::Kind::dataCorrupted) << u"id"_s;
        // The index in the path counts from zero: "chat" at 0 is valid and "Vision" at 1 fails on
        // its capital letter. One bad entry fails the whole descriptor instead of being skipped.
        QTest::newRow("unknown capability") << QByteArray(
            R"({"id":"xAI","displayName":"X","capabilities":["chat","Vision"],"requiresCredential":true})")
                                            << K(JsonCodingError::Kind::dataCorrupted) << u"capabilities[1]"_s;
        QTest::newRow("capabilities as object")
            << QByteArray(R"({"id":"xAI","displayName":"X","capabilities":{"chat":true},"requiresCredential":true})")
            << K(JsonCodingError::Kind::typeMismatch) << u"capabilities"_s;
        // The text "true" is not converted to a boolean.
        QTest::newRow("flag as text") << QByteArray(
            R"({"id":"xAI","displayName":"X","capabilities":[],"requiresCredential":"true"})")
                                      << K(JsonCodingError::Kind::typeMismatch) << u"requiresCredential"_s;
    }

    void descriptorJsonFailures()
    {
        QFETCH(QByteArray, json);
        QFETCH(JsonCodingError::Kind, kind);
        QFETCH(QString, path);

        const auto error = identityDecodingError([&] { json::decode<ProviderDescriptor>(json); });
        // Must come before the comparisons: QVERIFY leaves the slot on failure, so the empty
        // optional is not dereferenced.
        QVERIFY(error);
        QCOMPARE(error->kind(), kind);
        QCOMPARE(error->path(), path);
    }

    void endpointFamilyJson()
    {
        const QList<ProviderEndpointFamily> families = allCases<ProviderEndpointFamily>();
        QCOMPARE(json::decode<QList<ProviderEndpointFamily>>(json::encode(families)), families);
        // A string that matches no family is an error. It does not fall back to the family whose
        // raw value is "unknown", from which this text differs only in case.
        QVERIFY(
            identityDecodingError([] { json::decode<QList<ProviderEndpointFamily>>(QByteArray(R"(["Unknown"])")); }));
    }
};

QTEST_GUILESS_MAIN(ProviderIdentityTest)
#include "tst_ProviderIdentity.moc"
