#include "CuratedModelCatalog.h"

#include "ProviderDescriptor.h"

#include <array>

namespace tessary {

namespace {

using C = ModelCapability;

struct ImageFlags {
    bool guidance = false;
    bool steps = false;
    bool quality = false;
    bool referenceImages = false;
};

ModelDescriptor imageEntry(ProviderID provider, const QString &modelIdentifier, const QString &displayName,
                           QStringList sizes, ImageFlags flags, int maximumImageCount)
{
    ImageModelOptions options;
    options.supportedSizes = std::move(sizes);
    options.supportsGuidance = flags.guidance;
    options.supportsSteps = flags.steps;
    options.supportsQuality = flags.quality;
    options.supportsReferenceImages = flags.referenceImages;
    options.maximumImageCount = maximumImageCount;

    ModelDescriptor entry;
    entry.id = ModelID(provider, modelIdentifier);
    entry.displayName = displayName;
    entry.capabilities = {C::images};
    entry.provenance = CatalogProvenance::curated;
    entry.imageOptions = std::move(options);
    entry.capabilityStatuses =
        ModelDescriptor::derivedCapabilityStatuses(entry.capabilities, CapabilityEvidenceSource::curatedVerification);
    return entry;
}

QStringList sizes(std::initializer_list<const char *> texts)
{
    QStringList list;
    list.reserve(qsizetype(texts.size()));
    for (const char *text : texts)
        list.append(QString::fromLatin1(text));
    return list;
}

QString text(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

// A model name as shown: tags and separators become spaces, letters stay as they are.
QString displayNameForLiveModel(const QString &name)
{
    QString shown = name;
    shown.remove(QStringLiteral(":latest"));
    shown.replace(QLatin1Char('-'), QLatin1Char(' '));
    shown.replace(QLatin1Char('_'), QLatin1Char(' '));
    shown.replace(QLatin1Char('/'), QLatin1Char(' '));
    return shown;
}

} // namespace

ModelDescriptor curatedDescriptor(ProviderID provider, const QString &modelIdentifier, const QString &displayName,
                                  QSet<ModelCapability> capabilities, std::optional<std::int64_t> contextWindow)
{
    capabilities.insert(C::chat);
    ModelDescriptor entry;
    entry.id = ModelID(provider, modelIdentifier);
    entry.displayName = displayName;
    entry.capabilityStatuses =
        ModelDescriptor::derivedCapabilityStatuses(capabilities, CapabilityEvidenceSource::curatedVerification);
    entry.capabilities = std::move(capabilities);
    entry.contextWindow = contextWindow;
    entry.provenance = CatalogProvenance::curated;
    return entry;
}

const ModelDescriptor &localMLXModel()
{
    static const ModelDescriptor model = [] {
        ModelDescriptor entry = curatedDescriptor(ProviderID::localMLX, QStringLiteral("mlx-community/Qwen3-0.6B-4bit"),
                                                  QStringLiteral("Qwen3 0.6B · MLX"), {}, 4096);
        entry.provenance = CatalogProvenance::local;
        entry.routingPolicy = ModelRoutingPolicy::local;
        entry.memoryRequirementBytes = std::uint64_t(2147483648ULL);
        return entry;
    }();
    return model;
}

QList<ModelDescriptor> curatedModels(ProviderID provider)
{
    const auto chat = [provider](const char *id, const char *name, QSet<ModelCapability> capabilities,
                                 std::optional<std::int64_t> contextWindow = std::nullopt) {
        return curatedDescriptor(provider, text(id), QString::fromUtf8(name), std::move(capabilities), contextWindow);
    };
    const auto image = [provider](const char *id, const char *name, QStringList supportedSizes, ImageFlags flags,
                                  int maximumImageCount) {
        return imageEntry(provider, text(id), QString::fromUtf8(name), std::move(supportedSizes), flags,
                          maximumImageCount);
    };

    switch (provider) {
    case ProviderID::localKelvo:
    case ProviderID::ollamaCloud:
    case ProviderID::openAICompatible:
        return {};
    case ProviderID::localMLX:
        return {localMLXModel()};
    case ProviderID::appleIntelligence:
        return {chat("on-device", "Apple On-Device", {}, 4096)};
    case ProviderID::openAI:
        return {
            chat("gpt-5.4", "GPT-5.4", {C::tools, C::vision}),
            image("gpt-image-1.5", "GPT Image 1.5", sizes({"1024x1024", "1536x1024", "1024x1536"}), {.quality = true},
                  4),
        };
    case ProviderID::anthropic:
        return {
            chat("claude-opus-4-7", "Claude Opus 4.7", {C::tools, C::vision}, 128000),
            chat("claude-sonnet-4-6", "Claude Sonnet 4.6", {C::tools, C::vision}, 64000),
            chat("claude-haiku-4-5", "Claude Haiku 4.5", {C::tools, C::vision}, 64000),
        };
    case ProviderID::gemini:
        return {
            chat("gemini-3.1-pro-preview", "Gemini 3.1 Pro Preview", {C::tools, C::vision}),
            image("gemini-3-pro-image-preview", "Gemini 3 Pro Image", sizes({"1024x1024", "1536x1024", "1024x1536"}),
                  {.referenceImages = true}, 1),
        };
    case ProviderID::cohere:
        return {
            chat("command-a-plus-05-2026", "Command A+", {C::tools, C::vision}, 128000),
            chat("command-a-03-2025", "Command A", {C::tools}, 256000),
        };
    case ProviderID::mistral:
        return {chat("mistral-large-latest", "Mistral Large", {C::tools})};
    case ProviderID::perplexity:
        return {
            chat("sonar", "Sonar", {}, 128000),
            chat("sonar-pro", "Sonar Pro", {}, 200000),
            chat("sonar-reasoning-pro", "Sonar Reasoning Pro", {}, 128000),
            chat("sonar-deep-research", "Sonar Deep Research", {}, 128000),
        };
    case ProviderID::runware:
        return {
            image("runware:100@1", "FLUX.1 Schnell",
                  sizes({"1024x1024", "1344x768", "768x1344", "1152x896", "896x1152"}),
                  {.guidance = true, .steps = true}, 4),
            image("bytedance:seedream@4.5", "Seedream 4.5",
                  sizes({"2048x2048", "2560x1440", "1440x2560", "2304x1728", "1728x2304"}), {.referenceImages = true},
                  4),
            image("bytedance:seedream@5.0-pro", "Seedream 5.0 Pro",
                  sizes({"1024x1024", "2048x2048", "1152x864", "864x1152", "1424x800", "800x1424"}),
                  {.referenceImages = true}, 4),
        };
    case ProviderID::huggingFace:
        return {
            chat("Qwen/Qwen3-32B", "Qwen3 32B", {C::tools}, 32768),
            image("black-forest-labs/FLUX.1-schnell", "FLUX.1 Schnell", sizes({"1024x1024"}), {.steps = true}, 1),
        };
    case ProviderID::xAI:
        return {
            chat("grok-4.5", "Grok 4.5", {C::tools, C::vision}, 500000),
            chat("grok-4.3", "Grok 4.3", {C::tools, C::vision}, 1000000),
            image("grok-imagine-image-quality", "Grok Imagine Image Quality",
                  sizes({"1024x1024", "1344x768", "768x1344", "1152x864", "864x1152", "1216x832", "832x1216"}), {}, 10),
        };
    case ProviderID::openRouter:
        return {
            chat("openrouter/auto", "Auto Router", {C::tools, C::vision, C::structuredOutput}, 2000000),
            chat("openai/gpt-5.4", "OpenAI: GPT-5.4", {C::tools, C::vision, C::structuredOutput}, 1050000),
            chat("anthropic/claude-sonnet-4.6", "Anthropic: Claude Sonnet 4.6",
                 {C::tools, C::vision, C::structuredOutput}, 1000000),
            chat("google/gemini-3.1-pro-preview", "Google: Gemini 3.1 Pro Preview",
                 {C::tools, C::vision, C::structuredOutput}, 1048576),
            image("openai/gpt-image-2", "OpenAI: GPT Image 2",
                  sizes({"1024x1024", "1216x832", "832x1216", "1152x864", "864x1152", "1344x768", "768x1344",
                         "1536x640"}),
                  {.quality = true, .referenceImages = true}, 10),
        };
    }
    return {};
}

QList<ModelDescriptor> fallbackModels(ProviderID provider)
{
    QList<ModelDescriptor> models = curatedModels(provider);
    for (ModelDescriptor &model : models)
        model.provenance = CatalogProvenance::fallback;
    return models;
}

QList<ModelDescriptor> catalogDescriptors(ProviderID provider, const QStringList &modelNames)
{
    QHash<QString, ModelDescriptor> curatedByIdentifier;
    for (ModelDescriptor &entry : curatedModels(provider))
        curatedByIdentifier.insert(entry.id.modelIdentifier(), std::move(entry));

    QList<ModelDescriptor> result;
    QSet<QString> seen;
    for (const QString &name : modelNames) {
        if (seen.contains(name))
            continue;
        seen.insert(name);

        const auto curated = curatedByIdentifier.constFind(name);
        if (curated != curatedByIdentifier.cend()) {
            // Confirmed by the live list; the statuses keep their curated evidence.
            ModelDescriptor entry = *curated;
            entry.provenance = CatalogProvenance::live;
            result.append(std::move(entry));
            continue;
        }
        if (!isCatalogChatModel(name))
            continue;

        ModelDescriptor entry;
        entry.id = ModelID(provider, name);
        entry.displayName = displayNameForLiveModel(name);
        entry.capabilities = inferredCapabilities(provider, name);
        entry.provenance = CatalogProvenance::live;
        entry.capabilityStatuses =
            ModelDescriptor::derivedCapabilityStatuses(entry.capabilities, CapabilityEvidenceSource::liveMetadata);
        result.append(std::move(entry));
    }
    return result;
}

bool isCatalogChatModel(const QString &modelName)
{
    static constexpr std::array excluded{
        "embed",       "embedding",   "rerank",   "moderation", "whisper",     "tts",
        "transcribe",  "realtime",    "audio",    "dall-e",     "gpt-image",   "text-similarity",
        "text-search", "code-search", "ada-code", "babbage",    "davinci-002", "canary",
    };
    const QString lowered = modelName.toLower();
    for (const char *fragment : excluded) {
        if (lowered.contains(QLatin1StringView(fragment)))
            return false;
    }
    return true;
}

QSet<ModelCapability> inferredCapabilities(ProviderID provider, const QString &modelName)
{
    if (provider == ProviderID::openAICompatible)
        return {C::chat};

    const QString name = modelName.toLower();
    const auto startsWith = [&name](const char *prefix) { return name.startsWith(QLatin1StringView(prefix)); };
    const auto contains = [&name](const char *fragment) { return name.contains(QLatin1StringView(fragment)); };

    bool tools = false;
    bool vision = false;
    switch (provider) {
    case ProviderID::localKelvo:
    case ProviderID::ollamaCloud:
        tools = true;
        break;
    case ProviderID::openAI:
        tools = startsWith("gpt") && !contains("image") && !contains("realtime");
        vision = startsWith("gpt") && !contains("image");
        break;
    case ProviderID::anthropic:
        tools = vision = startsWith("claude");
        break;
    case ProviderID::cohere:
        tools = startsWith("command");
        vision = contains("vision") || startsWith("command-a");
        break;
    case ProviderID::xAI:
        tools = vision = startsWith("grok");
        break;
    default:
        break;
    }

    const QSet<ModelCapability> offered = descriptor(provider).capabilities;
    QSet<ModelCapability> capabilities{C::chat};
    if (tools && offered.contains(C::tools))
        capabilities.insert(C::tools);
    if (vision && offered.contains(C::vision))
        capabilities.insert(C::vision);
    return capabilities;
}

} // namespace tessary
