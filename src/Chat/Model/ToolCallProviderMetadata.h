#pragma once

#include "JsonCoding.h"
#include "ProviderID.h"

namespace tessary {

// Data a provider needs back with its own tool call in later requests (Gemini's thought
// signature). Only gemini with a signature of 1 to 65536 UTF-8 bytes is valid; the decoder
// refuses anything else, writing checks nothing.
struct ToolCallProviderMetadata {
    static constexpr qsizetype maximumSignatureBytes = 65536;

    ProviderID providerID = ProviderID::gemini;
    QString thoughtSignature;

    bool isValid() const;

    friend bool operator==(const ToolCallProviderMetadata &, const ToolCallProviderMetadata &) = default;
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<ToolCallProviderMetadata> {
    static void write(JsonWriter &w, const ToolCallProviderMetadata &v);
    static ToolCallProviderMetadata read(const JsonNode &n);
};
} // namespace tessary::json
