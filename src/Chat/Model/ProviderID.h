#pragma once

#include "RawValueEnum.h"

#include <QHash>
#include <QString>

namespace tessary {

// The model providers. Declared order carries meaning: the first three are on-device,
// everything from ollamaCloud on is a cloud provider.
enum class ProviderID {
    localKelvo,
    localMLX,
    appleIntelligence,
    ollamaCloud,
    openAI,
    anthropic,
    gemini,
    cohere,
    mistral,
    perplexity,
    runware,
    huggingFace,
    xAI,
    openRouter,
    openAICompatible,
};

template <>
struct RawValueEnum<ProviderID> {
    static constexpr std::array values{
        std::pair{ProviderID::localKelvo, "localKelvo"},
        std::pair{ProviderID::localMLX, "localMLX"},
        std::pair{ProviderID::appleIntelligence, "appleIntelligence"},
        std::pair{ProviderID::ollamaCloud, "ollamaCloud"},
        std::pair{ProviderID::openAI, "openAI"},
        std::pair{ProviderID::anthropic, "anthropic"},
        std::pair{ProviderID::gemini, "gemini"},
        std::pair{ProviderID::cohere, "cohere"},
        std::pair{ProviderID::mistral, "mistral"},
        std::pair{ProviderID::perplexity, "perplexity"},
        std::pair{ProviderID::runware, "runware"},
        std::pair{ProviderID::huggingFace, "huggingFace"},
        std::pair{ProviderID::xAI, "xAI"},
        std::pair{ProviderID::openRouter, "openRouter"},
        std::pair{ProviderID::openAICompatible, "openAICompatible"},
    };
};

// The name shown to the user, e.g. "Custom OpenAI-compatible".
QString displayName(ProviderID provider);

// On-device providers come before ollamaCloud in the declared order.
constexpr bool isOnDevice(ProviderID provider)
{
    return provider < ProviderID::ollamaCloud;
}

// Apple's on-device model and Managed MLX (built for Apple silicon) exist on macOS only;
// elsewhere they are never enabled and say "Not available on this platform".
constexpr bool runsOnThisPlatform(ProviderID provider)
{
#ifdef Q_OS_MACOS
    Q_UNUSED(provider);
    return true;
#else
    return provider != ProviderID::appleIntelligence && provider != ProviderID::localMLX;
#endif
}

inline size_t qHash(ProviderID provider, size_t seed = 0) noexcept
{
    return ::qHash(int(provider), seed);
}

} // namespace tessary
