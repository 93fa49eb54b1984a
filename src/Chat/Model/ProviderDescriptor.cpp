/*
 * Builds the built-in description of each provider from a switch over its id, and hashes, writes
 * and reads such descriptions. Reading takes the fields as stored and does not compare them with
 * the built-in table, so a stored descriptor may differ from what descriptor() returns for the
 * same id.
 */
#include "ProviderDescriptor.h"

namespace tessary {

size_t qHash(const ProviderDescriptor &d, size_t seed) noexcept
{
    // QSet hashes independently of its order.
    return qHashMulti(seed, d.id, d.displayName, d.capabilities, d.requiresCredential);
}

ProviderDescriptor descriptor(ProviderID provider)
{
    using C = ModelCapability;
    QSet<ModelCapability> capabilities;
    // Holds unless a case clears it, so a new cloud provider needs no line for it.
    bool requiresCredential = true;
    // There is no default label: a provider without a case would leave the switch with no
    // capabilities and a credential required.
    switch (provider) {
    case ProviderID::localKelvo:
        capabilities = {C::chat, C::tools, C::images, C::vision};
        requiresCredential = false;
        break;
    // The custom server shares the case of two on-device providers although isOnDevice() is false
    // for it: it starts with chat alone and needs no key.
    case ProviderID::localMLX:
    case ProviderID::appleIntelligence:
    case ProviderID::openAICompatible:
        capabilities = {C::chat};
        requiresCredential = false;
        break;
    case ProviderID::ollamaCloud:
    case ProviderID::anthropic:
    case ProviderID::cohere:
        capabilities = {C::chat, C::tools, C::vision};
        break;
    case ProviderID::openAI:
    case ProviderID::gemini:
    case ProviderID::huggingFace:
    case ProviderID::xAI:
    case ProviderID::openRouter:
        capabilities = {C::chat, C::tools, C::images, C::vision};
        break;
    case ProviderID::mistral:
        capabilities = {C::chat, C::tools};
        break;
    case ProviderID::perplexity:
        capabilities = {C::chat};
        break;
    case ProviderID::runware:
        capabilities = {C::images};
        break;
    }
    return {provider, displayName(provider), capabilities, requiresCredential};
}

} // namespace tessary

namespace tessary::json {

void JsonCoding<ProviderDescriptor>::write(JsonWriter &w, const ProviderDescriptor &v)
{
    w.beginObject();
    writeField(w, "id", v.id);
    writeField(w, "displayName", v.displayName);
    writeField(w, "capabilities", v.capabilities);
    writeField(w, "requiresCredential", v.requiresCredential);
    w.endObject();
}

ProviderDescriptor JsonCoding<ProviderDescriptor>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    ProviderDescriptor v;
    v.id = o.required<ProviderID>(QLatin1StringView("id"));
    v.displayName = o.required<QString>(QLatin1StringView("displayName"));
    v.capabilities = o.required<QSet<ModelCapability>>(QLatin1StringView("capabilities"));
    v.requiresCredential = o.required<bool>(QLatin1StringView("requiresCredential"));
    return v;
}

} // namespace tessary::json
