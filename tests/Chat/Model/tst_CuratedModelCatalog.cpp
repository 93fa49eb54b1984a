/*
 * Checks the built-in model lists, the descriptors made from model names that a provider reports,
 * and the name rules behind both. Curated entries are checked against common rules first, then per
 * provider and per image model, and each fallback list must match its curated list except for
 * provenance. Live names go through a curated lookup, a chat-model filter and capability
 * inference, and the tests fix the order and outcome of these steps. Two small adapters show how a
 * provider adapter gets its fallback list, from the catalog or from its own override. The expected
 * values are literal, so a change to the catalog needs a matching change here.
 */
#include "CuratedModelCatalog.h"
#include "JsonCoding.h"
#include "ProviderAdapter.h"
#include "ProviderDescriptor.h"

#include <QCoro/QCoroTask>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

using C = ModelCapability;

QStringList identifiers(const QList<ModelDescriptor> &models)
{
    // Keeps the order of the input, so comparing the result also checks how the catalog is sorted.
    QStringList ids;
    for (const ModelDescriptor &model : models)
        ids.append(model.id.rawValue());
    return ids;
}

CapabilityStatusMap statuses(const QSet<ModelCapability> &capabilities, CapabilityEvidenceSource evidence)
{
    CapabilityStatusMap map;
    // Goes through all capabilities and not just the given ones, because the expected map has an
    // entry for each. Those outside the set are recorded as unknown, not as unsupported: with chat
    // alone, one entry is supported and the other six are unknown, all with the same evidence
    // source.
    for (const ModelCapability capability : allCases<ModelCapability>())
        map.insert(capability,
                   {capabilities.contains(capability) ? CapabilitySupport::supported : CapabilitySupport::unknown,
                    evidence, std::nullopt});
    return map;
}

// Leaves fallbackModels alone on purpose, so calling it runs the base class version, which takes
// the list from the catalog.
class PerplexityAdapter final : public ProviderAdapter {
public:
    // The namespace is needed because the base class has a descriptor() member, which an
    // unqualified name would find first.
    PerplexityAdapter()
        : ProviderAdapter(tessary::descriptor(ProviderID::perplexity))
    {}
    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken) override
    {
        co_return curatedModels(ProviderID::perplexity);
    }
};

// Pairs the Hugging Face descriptor with a local model as fallback. The mismatch makes the
// override visible: the base version would give another list.
class OwnFallbackAdapter final : public ProviderAdapter {
public:
    OwnFallbackAdapter()
        : ProviderAdapter(tessary::descriptor(ProviderID::huggingFace))
    {}
    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken) override
    {
        co_return QList<ModelDescriptor>{};
    }
    QList<ModelDescriptor> fallbackModels() const override { return {localMLXModel()}; }
};

} // namespace

class CuratedModelCatalogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyEntryFollowsTheCommonRules()
    {
        // The counts are compared after the loops, so an entry that vanishes or changes from chat
        // to image fails the test even though the remaining entries follow the rules.
        int chatEntries = 0;
        int imageEntries = 0;
        for (const ProviderID provider : allCases<ProviderID>()) {
            const QList<ModelDescriptor> curated = curatedModels(provider);
            const QList<ModelDescriptor> fallback = fallbackModels(provider);
            // The sizes have to agree before the loop, which reads both lists at the same index.
            QCOMPARE(fallback.size(), curated.size());
            for (qsizetype i = 0; i < curated.size(); ++i) {
                const ModelDescriptor &entry = curated.at(i);
                QCOMPARE(entry.id.providerID(), provider);
                QVERIFY(!entry.displayName.isEmpty());
                QCOMPARE(entry.endpointFamily, ProviderEndpointFamily::unknown);
                QCOMPARE(entry.stability, ModelStability::unknown);
                QCOMPARE(entry.capabilityStatuses.size(), 7);
                // Having image options is what separates the two sorts of entry. An image model
                // has the images capability and no other, so its chat status is unknown; the
                // entries without options must offer chat.
                if (entry.imageOptions) {
                    ++imageEntries;
                    QCOMPARE(entry.capabilities, QSet<ModelCapability>{C::images});
                    QCOMPARE(entry.contextWindow, std::nullopt);
                    QCOMPARE(entry.capabilityStatus(C::chat).support, CapabilitySupport::unknown);
                    QCOMPARE(entry.capabilityStatus(C::images).support, CapabilitySupport::supported);
                } else {
                    ++chatEntries;
                    QVERIFY(entry.capabilities.contains(C::chat));
                    QCOMPARE(entry.capabilityStatus(C::chat).support, CapabilitySupport::supported);
                }
                // Rebuilding the whole map from the capability set catches the two drifting apart,
                // for example a capability added to the set but left unknown in the map.
                QCOMPARE(entry.capabilityStatuses,
                         statuses(entry.capabilities, CapabilityEvidenceSource::curatedVerification));
                // The local MLX entry is exempt because it has local provenance and routing and a
                // memory requirement, checked in a test of its own.
                if (provider != ProviderID::localMLX) {
                    QCOMPARE(entry.provenance, CatalogProvenance::curated);
                    QCOMPARE(entry.routingPolicy, ModelRoutingPolicy::unknown);
                    QCOMPARE(entry.memoryRequirementBytes, std::nullopt);
                }

                // The fallback list differs in provenance alone.
                ModelDescriptor expectedFallback = entry;
                // Starting from a copy of the entry and changing one field means that any other
                // difference between the lists fails the comparison.
                expectedFallback.provenance = CatalogProvenance::fallback;
                QCOMPARE(fallback.at(i), expectedFallback);

                // A stored entry reads back as itself.
                QCOMPARE(json::decode<ModelDescriptor>(json::encode(entry)), entry);
                // The fallback form is stored and read separately, since its provenance has to
                // survive as well.
                QCOMPARE(json::decode<ModelDescriptor>(json::encode(fallback.at(i))), fallback.at(i));
            }
        }
        // Both totals cover all providers and need updating whenever an entry is added or removed.
        QCOMPARE(chatEntries, 21);
        QCOMPARE(imageEntries, 8);
    }

    void listsPerProvider_data()
    {
        QTest::addColumn<ProviderID>("provider");
        QTest::addColumn<QStringList>("ids");

        // These three have no curated models, so the fallback list must be empty too.
        QTest::newRow("localKelvo") << ProviderID::localKelvo << QStringList();
        QTest::newRow("ollamaCloud") << ProviderID::ollamaCloud << QStringList();
        QTest::newRow("openAICompatible") << ProviderID::openAICompatible << QStringList();
        QTest::newRow("perplexity") << ProviderID::perplexity
                                    << QStringList{u"perplexity:sonar"_s, u"perplexity:sonar-pro"_s,
                                                   u"perplexity:sonar-reasoning-pro"_s,
                                                   u"perplexity:sonar-deep-research"_s};
        QTest::newRow("anthropic") << ProviderID::anthropic
                                   << QStringList{u"anthropic:claude-opus-4-7"_s, u"anthropic:claude-sonnet-4-6"_s,
                                                  u"anthropic:claude-haiku-4-5"_s};
        // In these ids just the first colon separates the provider from the model. The rest may
        // contain more colons, so runware:runware:100@1 is the model runware:100@1 at the provider
        // runware.
        QTest::newRow("runware") << ProviderID::runware
                                 << QStringList{u"runware:runware:100@1"_s, u"runware:bytedance:seedream@4.5"_s,
                                                u"runware:bytedance:seedream@5.0-pro"_s};
        QTest::newRow("openRouter") << ProviderID::openRouter
                                    << QStringList{u"openRouter:openrouter/auto"_s, u"openRouter:openai/gpt-5.4"_s,
                                                   u"openRouter:anthropic/claude-sonnet-4.6"_s,
                                                   u"openRouter:google/gemini-3.1-pro-preview"_s,
                                                   u"openRouter:openai/gpt-image-2"_s};
    }

    void listsPerProvider()
    {
        QFETCH(ProviderID, provider);
        QFETCH(QStringList, ids);
        QCOMPARE(identifiers(curatedModels(provider)), ids);
        // The fallback list is compared with the same ids, so it must keep the curated order as
        // well.
        QCOMPARE(identifiers(fallbackModels(provider)), ids);
        for (const ModelDescriptor &model : fallbackModels(provider))
            QCOMPARE(model.provenance, CatalogProvenance::fallback);
    }

    void imageEntries_data()
    {
        QTest::addColumn<ProviderID>("provider");
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("sizeCount");
        QTest::addColumn<QString>("flags"); // g s q r: guidance, steps, quality, reference images
        QTest::addColumn<int>("maximum");

        QTest::newRow("GPT Image 1.5") << ProviderID::openAI << u"gpt-image-1.5"_s << 3 << u"q"_s << 4;
        QTest::newRow("Gemini 3 Pro Image")
            << ProviderID::gemini << u"gemini-3-pro-image-preview"_s << 3 << u"r"_s << 1;
        QTest::newRow("FLUX.1 Schnell on Runware") << ProviderID::runware << u"runware:100@1"_s << 5 << u"gs"_s << 4;
        QTest::newRow("Seedream 4.5") << ProviderID::runware << u"bytedance:seedream@4.5"_s << 5 << u"r"_s << 4;
        QTest::newRow("Seedream 5.0 Pro") << ProviderID::runware << u"bytedance:seedream@5.0-pro"_s << 6 << u"r"_s << 4;
        QTest::newRow("FLUX.1 Schnell on Hugging Face")
            << ProviderID::huggingFace << u"black-forest-labs/FLUX.1-schnell"_s << 1 << u"s"_s << 1;
        // An empty flags string means that none of the four options is supported.
        QTest::newRow("Grok Imagine") << ProviderID::xAI << u"grok-imagine-image-quality"_s << 7 << QString() << 10;
        QTest::newRow("GPT Image 2") << ProviderID::openRouter << u"openai/gpt-image-2"_s << 8 << u"qr"_s << 10;
    }

    void imageEntries()
    {
        QFETCH(ProviderID, provider);
        QFETCH(QString, model);
        QFETCH(int, sizeCount);
        QFETCH(QString, flags);
        QFETCH(int, maximum);

        const QList<ModelDescriptor> entries = curatedModels(provider);
        const auto it = std::find_if(entries.cbegin(), entries.cend(),
                                     [&](const ModelDescriptor &d) { return d.id == ModelID(provider, model); });
        // This has to pass before the iterator is used; a mistyped model name ends the test here.
        QVERIFY(it != entries.cend());
        QVERIFY(it->imageOptions);
        const ImageModelOptions &options = *it->imageOptions;
        QCOMPARE(options.supportedSizes.size(), sizeCount);
        // Each letter stands for one option and its absence is checked too: qr means quality and
        // reference images, but neither guidance nor steps.
        QCOMPARE(options.supportsGuidance, flags.contains(u'g'));
        QCOMPARE(options.supportsSteps, flags.contains(u's'));
        QCOMPARE(options.supportsQuality, flags.contains(u'q'));
        QCOMPARE(options.supportsReferenceImages, flags.contains(u'r'));
        QCOMPARE(options.maximumImageCount, maximum);

        // Only the first six fields are set.
        ImageModelOptions firstSix;
        // The six fields are copied into a default object and the whole is compared, so any
        // further option set on an entry shows up as a difference.
        firstSix.supportedSizes = options.supportedSizes;
        firstSix.supportsGuidance = options.supportsGuidance;
        firstSix.supportsSteps = options.supportsSteps;
        firstSix.supportsQuality = options.supportsQuality;
        firstSix.supportsReferenceImages = options.supportsReferenceImages;
        firstSix.maximumImageCount = options.maximumImageCount;
        QCOMPARE(options, firstSix);
    }

    void localMLXEntryIsShared()
    {
        const ModelDescriptor &model = localMLXModel();
        // Comparing addresses shows that both calls return the same object and not equal copies.
        QCOMPARE(&localMLXModel(), &model);
        QCOMPARE(model.id.rawValue(), u"localMLX:mlx-community/Qwen3-0.6B-4bit"_s);
        QCOMPARE(model.displayName, u"Qwen3 0.6B · MLX"_s);
        QCOMPARE(model.capabilities, QSet<ModelCapability>{C::chat});
        QCOMPARE(model.contextWindow, std::int64_t(4096));
        QCOMPARE(model.provenance, CatalogProvenance::local);
        QCOMPARE(model.routingPolicy, ModelRoutingPolicy::local);
        // This is 2 to the power of 31, or 2 GiB, which no longer fits a signed 32-bit integer.
        QCOMPARE(model.memoryRequirementBytes, std::uint64_t(2147483648ULL));
        QCOMPARE(model.capabilityStatuses, statuses({C::chat}, CapabilityEvidenceSource::curatedVerification));

        QCOMPARE(curatedModels(ProviderID::localMLX), QList<ModelDescriptor>{model});
        const QList<ModelDescriptor> fallback = fallbackModels(ProviderID::localMLX);
        QCOMPARE(fallback.size(), 1);
        QCOMPARE(fallback.first().provenance, CatalogProvenance::fallback);
        // The fallback copy changes its provenance but keeps local routing, so the two fields must
        // not be derived from each other.
        QCOMPARE(fallback.first().routingPolicy, ModelRoutingPolicy::local);
        // Changing a returned copy leaves the shared entry alone.
        QCOMPARE(localMLXModel().provenance, CatalogProvenance::local);
    }

    void curatedDescriptorBuildsAChatEntry()
    {
        // The capability argument is empty, yet the result offers chat: the builder adds it
        // itself, and callers pass only what goes beyond it.
        const ModelDescriptor onDevice =
            curatedDescriptor(ProviderID::appleIntelligence, u"on-device"_s, u"Apple On-Device"_s, {}, 4096);
        QCOMPARE(onDevice.id.rawValue(), u"appleIntelligence:on-device"_s);
        QCOMPARE(onDevice.capabilities, QSet<ModelCapability>{C::chat});
        QCOMPARE(onDevice.provenance, CatalogProvenance::curated);
        QCOMPARE(onDevice.capabilityStatuses, statuses({C::chat}, CapabilityEvidenceSource::curatedVerification));
        QCOMPARE(onDevice.imageOptions, std::nullopt);
        // The catalog's one entry for this provider equals a descriptor built with the same
        // arguments.
        QCOMPARE(curatedModels(ProviderID::appleIntelligence), QList<ModelDescriptor>{onDevice});
    }

    void catalogDescriptorsForAnthropic()
    {
        // Three names give two models because the repeated one is dropped. The first name is in
        // the curated list and the second is not, so both ways of making a descriptor are used.
        const QList<ModelDescriptor> models = catalogDescriptors(
            ProviderID::anthropic, {u"claude-haiku-4-5"_s, u"claude-3-7_sonnet/latest"_s, u"claude-haiku-4-5"_s});
        QCOMPARE(models.size(), 2);

        // Position 2 is the haiku entry, by the order fixed in the list test above. A live match
        // is the curated entry with just its provenance changed.
        ModelDescriptor haiku = curatedModels(ProviderID::anthropic).at(2);
        haiku.provenance = CatalogProvenance::live;
        QCOMPARE(models.at(0), haiku);
        QCOMPARE(models.at(0).contextWindow, std::int64_t(64000));
        // The model was seen live, but its capabilities still rest on the curated list, so the
        // evidence source must not follow the provenance.
        QCOMPARE(models.at(0).capabilityStatus(C::tools).evidenceSource, CapabilityEvidenceSource::curatedVerification);

        const ModelDescriptor &derived = models.at(1);
        QCOMPARE(derived.id.rawValue(), u"anthropic:claude-3-7_sonnet/latest"_s);
        // Hyphens, the underscore and the slash all become spaces in a derived display name, while
        // the id keeps them.
        QCOMPARE(derived.displayName, u"claude 3 7 sonnet latest"_s);
        const QSet<ModelCapability> expected{C::chat, C::tools, C::vision};
        QCOMPARE(derived.capabilities, expected);
        // For an uncurated name the evidence is live metadata, also for the capabilities marked
        // unknown. The context window stays empty because a bare name does not give one.
        QCOMPARE(derived.capabilityStatuses, statuses(expected, CapabilityEvidenceSource::liveMetadata));
        QCOMPARE(derived.contextWindow, std::nullopt);
        QCOMPARE(derived.provenance, CatalogProvenance::live);
        QCOMPARE(derived.routingPolicy, ModelRoutingPolicy::unknown);
    }

    void catalogDescriptorsForOpenAI()
    {
        // Six names go in and four come out. The embedding model and gpt-image-1 are filtered out,
        // while gpt-image-1.5 stays because it is curated.
        const QList<ModelDescriptor> models =
            catalogDescriptors(ProviderID::openAI, {u"o3-mini"_s, u"text-embedding-3-small"_s, u"gpt-image-1.5"_s,
                                                    u"GPT-4o"_s, u"gpt-image-1"_s, u"gpt-5.4"_s});
        // Names keep their order; curated entries no live name matched stay out.
        QCOMPARE(identifiers(models), (QStringList{u"openAI:o3-mini"_s, u"openAI:gpt-image-1.5"_s, u"openAI:GPT-4o"_s,
                                                   u"openAI:gpt-5.4"_s}));
        // Not curated and not a gpt name, so it passes the filter but gets nothing beyond chat.
        QCOMPARE(models.at(0).capabilities, QSet<ModelCapability>{C::chat});
        // The curated image entry is matched before the chat-model filter could drop it.
        QVERIFY(models.at(1).imageOptions);
        QCOMPARE(models.at(1).provenance, CatalogProvenance::live);
        // Capability rules compare lower-cased names; the id keeps the name as sent.
        QCOMPARE(models.at(2).capabilities, (QSet<ModelCapability>{C::chat, C::tools, C::vision}));
        QCOMPARE(models.at(2).displayName, u"GPT 4o"_s);
        QCOMPARE(models.at(3).contextWindow, std::nullopt);
        // The hyphen shows that this name comes from the curated entry; a derived one would read
        // GPT 5.4, as the check below has it for the upper-case name.
        QCOMPARE(models.at(3).displayName, u"GPT-5.4"_s);

        // Names match curated identifiers exactly, letter case included.
        QCOMPARE(catalogDescriptors(ProviderID::openAI, {u"GPT-5.4"_s}).first().displayName, u"GPT 5.4"_s);
        QVERIFY(catalogDescriptors(ProviderID::openAI, {}).isEmpty());
    }

    void catalogDescriptorsForLocalAndCustomServers()
    {
        // The embedding model is filtered out for local servers too. A colon within a model name
        // is kept in the id.
        const QList<ModelDescriptor> local = catalogDescriptors(
            ProviderID::localKelvo, {u"llama3.2:latest"_s, u"qwen2.5-coder:7b"_s, u"nomic-embed-text"_s});
        QCOMPARE(identifiers(local), (QStringList{u"localKelvo:llama3.2:latest"_s, u"localKelvo:qwen2.5-coder:7b"_s}));
        // The :latest tag is cut from the display name but stays in the id. Other tags are kept,
        // as the :7b in the next check shows.
        QCOMPARE(local.at(0).displayName, u"llama3.2"_s);
        QCOMPARE(local.at(1).displayName, u"qwen2.5 coder:7b"_s);
        QCOMPARE(local.at(0).capabilities, (QSet<ModelCapability>{C::chat, C::tools}));

        // The same name gets tools and vision from OpenAI. On a custom server it gets chat alone,
        // because the provider decides how far a name can be relied on.
        const QList<ModelDescriptor> custom = catalogDescriptors(ProviderID::openAICompatible, {u"gpt-4o"_s});
        QCOMPARE(custom.size(), 1);
        QCOMPARE(custom.first().capabilities, QSet<ModelCapability>{C::chat});
        QCOMPARE(custom.first().id.rawValue(), u"openAICompatible:gpt-4o"_s);
    }

    void isCatalogChatModel_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("chat");

        // The filter works by exclusion: a name counts as a chat model unless something in it
        // marks another purpose.
        QTest::newRow("chat model") << u"gpt-5.4"_s << true;
        QTest::newRow("embedding") << u"text-embedding-3-large"_s << false;
        QTest::newRow("upper-case whisper") << u"Whisper-1"_s << false;
        QTest::newRow("speech") << u"gpt-4o-mini-tts"_s << false;
        // The letters tts are matched anywhere, even inside a longer word, so this name is refused
        // as well.
        QTest::newRow("tts anywhere") << u"pitts-7b"_s << false;
        QTest::newRow("realtime") << u"gpt-realtime"_s << false;
        QTest::newRow("image") << u"gpt-image-1"_s << false;
        QTest::newRow("dall-e") << u"dall-e-3"_s << false;
        QTest::newRow("legacy completion") << u"davinci-002"_s << false;
        // Together with the row above, this shows that the davinci rule does not cover the whole
        // family.
        QTest::newRow("later davinci") << u"davinci-003"_s << true;
        QTest::newRow("reranker") << u"rerank-v3.5"_s << false;
        QTest::newRow("canary") << u"nvidia/canary-1b"_s << false;
        QTest::newRow("moderation") << u"omni-moderation-latest"_s << false;
        // With nothing to exclude it, even an empty name passes, so callers cannot count on this
        // check to reject blanks.
        QTest::newRow("empty") << QString() << true;
    }

    void isCatalogChatModel()
    {
        QFETCH(QString, name);
        QFETCH(bool, chat);
        // Inside the class the plain name would find the test method, so the namespace is needed
        // to reach the function under test.
        QCOMPARE(tessary::isCatalogChatModel(name), chat);
    }

    void inferredCapabilities_data()
    {
        QTest::addColumn<ProviderID>("provider");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSet<ModelCapability>>("capabilities");

        const QSet<C> chat{C::chat};
        const QSet<C> chatTools{C::chat, C::tools};
        const QSet<C> all{C::chat, C::tools, C::vision};
        // Names play no part in this row's vision result: llava still gets chat and tools without
        // vision.
        QTest::newRow("bridge") << ProviderID::localKelvo << u"llava"_s << chatTools;
        QTest::newRow("ollama cloud") << ProviderID::ollamaCloud << u"gpt-oss:120b"_s << chatTools;
        QTest::newRow("openAI gpt") << ProviderID::openAI << u"gpt-4.1"_s << all;
        QTest::newRow("openAI not gpt") << ProviderID::openAI << u"o4-mini"_s << chat;
        // Realtime takes away tools but not vision, so the two are decided separately.
        QTest::newRow("openAI realtime") << ProviderID::openAI << u"gpt-4o-realtime"_s << QSet<C>{C::chat, C::vision};
        // Although the name starts with gpt, image in it removes both tools and vision.
        QTest::newRow("openAI image") << ProviderID::openAI << u"gpt-image-x"_s << chat;
        // Matching ignores letter case, so Claude-Next counts as a claude name. In the next row
        // haiku lacks that word and gets chat alone.
        QTest::newRow("anthropic") << ProviderID::anthropic << u"Claude-Next"_s << all;
        QTest::newRow("anthropic other") << ProviderID::anthropic << u"haiku"_s << chat;
        QTest::newRow("cohere command-a") << ProviderID::cohere << u"command-a-reasoning"_s << all;
        QTest::newRow("cohere command-r") << ProviderID::cohere << u"command-r"_s << chatTools;
        // A cohere name with vision in it gains vision but not tools, which command-r has without
        // vision.
        QTest::newRow("cohere vision") << ProviderID::cohere << u"aya-vision-32b"_s << QSet<C>{C::chat, C::vision};
        QTest::newRow("xAI") << ProviderID::xAI << u"grok-code-fast"_s << all;
        QTest::newRow("mistral never") << ProviderID::mistral << u"mistral-small"_s << chat;
        QTest::newRow("perplexity") << ProviderID::perplexity << u"sonar"_s << chat;
        // The gpt rule belongs to OpenAI; the same sort of name at another provider adds nothing.
        QTest::newRow("runware") << ProviderID::runware << u"gpt-x"_s << chat;
        QTest::newRow("localMLX") << ProviderID::localMLX << u"any"_s << chat;
        QTest::newRow("own server") << ProviderID::openAICompatible << u"gpt-4o"_s << chat;
    }

    void inferredCapabilities()
    {
        QFETCH(ProviderID, provider);
        QFETCH(QString, name);
        QFETCH(QSet<ModelCapability>, capabilities);
        // Qualified for the same reason as above: the test method hides the function of the same
        // name.
        QCOMPARE(tessary::inferredCapabilities(provider, name), capabilities);
    }

    void adapterFallbacks()
    {
        PerplexityAdapter perplexity;
        QCOMPARE(perplexity.descriptor(), descriptor(ProviderID::perplexity));
        QCOMPARE(perplexity.fallbackModels(), fallbackModels(ProviderID::perplexity));
        // waitFor runs an event loop until the coroutine is done, so the result can be compared
        // like a plain return value. The empty braces pass a default-made token.
        QCOMPARE(QCoro::waitFor(perplexity.discoverModels({})), curatedModels(ProviderID::perplexity));

        const OwnFallbackAdapter own;
        // Calling through a base reference shows that the override is reached by virtual dispatch,
        // as it would be for code that knows just the base type.
        const ProviderAdapter &base = own;
        QCOMPARE(base.fallbackModels(), QList<ModelDescriptor>{localMLXModel()});
    }
};

QTEST_GUILESS_MAIN(CuratedModelCatalogTest)
#include "tst_CuratedModelCatalog.moc"
