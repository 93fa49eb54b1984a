/*
 * Names the request formats and pairs each with a fixed text, so that a value can be turned into
 * text and back. The hash lets a format serve as a key in Qt's hashed containers.
 */
#pragma once

#include "RawValueEnum.h"

#include <QHash>

namespace tessary {

// The request format through which a model is reached. The curated catalogue leaves it
// `unknown`; adapters that know their wire set it.
enum class ProviderEndpointFamily {
    localKelvo,
    chatCompletions,
    responses,
    messages,
    generateContent,
    cohereChat,
    mistralChat,
    sonar,
    huggingFaceInference,
    nativeImageTask,
    runwareImages,
    unknown,
};

// The texts are spelled out apart from the enumerators, so renaming an enumerator does not change
// its text. A new enumerator needs a pair of its own here; the array does not grow by itself.
template <>
struct RawValueEnum<ProviderEndpointFamily> {
    static constexpr std::array values{
        std::pair{ProviderEndpointFamily::localKelvo, "localKelvo"},
        std::pair{ProviderEndpointFamily::chatCompletions, "chatCompletions"},
        std::pair{ProviderEndpointFamily::responses, "responses"},
        std::pair{ProviderEndpointFamily::messages, "messages"},
        std::pair{ProviderEndpointFamily::generateContent, "generateContent"},
        std::pair{ProviderEndpointFamily::cohereChat, "cohereChat"},
        std::pair{ProviderEndpointFamily::mistralChat, "mistralChat"},
        std::pair{ProviderEndpointFamily::sonar, "sonar"},
        std::pair{ProviderEndpointFamily::huggingFaceInference, "huggingFaceInference"},
        std::pair{ProviderEndpointFamily::nativeImageTask, "nativeImageTask"},
        std::pair{ProviderEndpointFamily::runwareImages, "runwareImages"},
        std::pair{ProviderEndpointFamily::unknown, "unknown"},
    };
};

inline size_t qHash(ProviderEndpointFamily family, size_t seed = 0) noexcept
{
    // Hashes the position in the declaration, so reordering the enumerators changes hashes but not
    // the texts.
    return ::qHash(int(family), seed);
}

} // namespace tessary
