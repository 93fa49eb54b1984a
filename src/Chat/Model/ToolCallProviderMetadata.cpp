/*
 * Checks a provider's tool call metadata and converts it to and from JSON, the reader applying the
 * check to the value it has just built.
 */
#include "ToolCallProviderMetadata.h"

namespace tessary {

bool ToolCallProviderMetadata::isValid() const
{
    if (providerID != ProviderID::gemini)
        return false;
    // The limit counts UTF-8 bytes, not the UTF-16 units of QString::size(): 30000 characters of
    // three bytes each make 90000 bytes and are over it.
    const qsizetype bytes = thoughtSignature.toUtf8().size();
    return bytes >= 1 && bytes <= maximumSignatureBytes;
}

} // namespace tessary

namespace tessary::json {

void JsonCoding<ToolCallProviderMetadata>::write(JsonWriter &w, const ToolCallProviderMetadata &v)
{
    w.beginObject();
    writeField(w, "providerID", v.providerID);
    writeField(w, "thoughtSignature", v.thoughtSignature);
    w.endObject();
}

ToolCallProviderMetadata JsonCoding<ToolCallProviderMetadata>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    ToolCallProviderMetadata metadata{
        .providerID = object.required<ProviderID>(QLatin1StringView("providerID")),
        .thoughtSignature = object.required<QString>(QLatin1StringView("thoughtSignature")),
    };
    // The error is reported at "thoughtSignature" even when the provider is what made the value
    // invalid.
    if (!metadata.isValid())
        object.child(QLatin1StringView("thoughtSignature"))
            .fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Invalid provider tool metadata"));
    return metadata;
}

} // namespace tessary::json
