/*
 * Maps each provider to the label shown for it, through a switch that covers every declared
 * provider.
 */
#include "ProviderID.h"

namespace tessary {

// The label is not the raw value and cannot stand in for it: localMLX shows as "Managed MLX",
// while its raw value stays "localMLX".
QString displayName(ProviderID provider)
{
    switch (provider) {
    case ProviderID::localKelvo:
        return QStringLiteral("Local Kelvo");
    case ProviderID::localMLX:
        return QStringLiteral("Managed MLX");
    case ProviderID::appleIntelligence:
        return QStringLiteral("Apple Intelligence");
    case ProviderID::ollamaCloud:
        return QStringLiteral("Ollama Cloud");
    case ProviderID::openAI:
        return QStringLiteral("OpenAI");
    case ProviderID::anthropic:
        return QStringLiteral("Anthropic");
    case ProviderID::gemini:
        return QStringLiteral("Gemini");
    case ProviderID::cohere:
        return QStringLiteral("Cohere");
    case ProviderID::mistral:
        return QStringLiteral("Mistral");
    case ProviderID::perplexity:
        return QStringLiteral("Perplexity");
    case ProviderID::runware:
        return QStringLiteral("Runware");
    case ProviderID::huggingFace:
        return QStringLiteral("Hugging Face");
    case ProviderID::xAI:
        return QStringLiteral("xAI");
    case ProviderID::openRouter:
        return QStringLiteral("OpenRouter");
    case ProviderID::openAICompatible:
        return QStringLiteral("Custom OpenAI-compatible");
    }
    // Reached only by a value outside the declared providers, which gets a null string; a provider
    // added without a case would end here too.
    return {};
}

} // namespace tessary
