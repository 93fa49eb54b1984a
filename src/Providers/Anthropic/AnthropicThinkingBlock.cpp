/*
 * Converts thinking blocks to and from provider turn states. turnState() writes a block as the
 * JSON the service expects, and fromTurnState() reads that JSON back under matching rules, so that
 * a stored block can be replayed in a later request. A separate marker state stands for a block
 * that could not be kept.
 */
#include "AnthropicThinkingBlock.h"

#include "JsonWriter.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tessary {

std::optional<ProviderTurnState> AnthropicThinkingBlock::turnState() const
{
    json::JsonWriter w;
    w.beginObject();
    if (kind == Kind::thinking) {
        // The writer has already begun an object here, but it is local, so leaving early discards
        // it. Empty thinking text, in contrast, is allowed.
        if (signature.isEmpty())
            return std::nullopt;
        w.key("type");
        w.stringUtf8("thinking");
        w.key("thinking");
        w.string(thinking);
        w.key("signature");
        w.string(signature);
    } else {
        if (data.isEmpty())
            return std::nullopt;
        w.key("type");
        w.stringUtf8("redacted_thinking");
        w.key("data");
        w.string(data);
    }
    w.endObject();
    // Measured on the finished JSON, because keys, quotes and escapes count too: a text just under
    // the limit can end up above it.
    if (w.size() > ProviderTurnState::maximumOpaqueValueBytes)
        return std::nullopt;
    return ProviderTurnState::make(ProviderID::anthropic, turnStateKind(), QString::fromUtf8(w.data()));
}

ProviderTurnState AnthropicThinkingBlock::omittedTurnState()
{
    // The dereference assumes that make() accepts this short fixed value. Only the state's kind
    // carries meaning; isOmittedTurnState() does not look at the value.
    return *ProviderTurnState::make(ProviderID::anthropic, omittedStateKind(), QStringLiteral("true"));
}

bool AnthropicThinkingBlock::isOmittedTurnState(const ProviderTurnState &state)
{
    return state.providerID() == ProviderID::anthropic && state.kind() == omittedStateKind();
}

std::optional<AnthropicThinkingBlock> AnthropicThinkingBlock::fromTurnState(const ProviderTurnState &state)
{
    if (state.providerID() != ProviderID::anthropic || state.kind() != turnStateKind())
        return std::nullopt;
    // Text that is not valid JSON gives an empty object and so an empty type, which falls through
    // to the final empty result.
    const QJsonObject object = QJsonDocument::fromJson(state.opaqueValue().toUtf8()).object();
    const QString type = object.value(QLatin1StringView("type")).toString();
    const auto text = [&](const char *key) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1StringView(key));
        if (!value.isString() || value.toString().isEmpty())
            return std::nullopt;
        return value.toString();
    };
    AnthropicThinkingBlock block;
    if (type == u"thinking") {
        const std::optional<QString> signature = text("signature");
        // The signature must be non-empty, while the thinking text only has to be a string. A
        // signed block with "thinking":"" is therefore restored, matching what turnState() writes.
        if (!signature || !object.value(QLatin1StringView("thinking")).isString())
            return std::nullopt;
        block.thinking = object.value(QLatin1StringView("thinking")).toString();
        block.signature = *signature;
        return block;
    }
    if (type == u"redacted_thinking") {
        const std::optional<QString> data = text("data");
        if (!data)
            return std::nullopt;
        block.kind = Kind::redacted;
        block.data = *data;
        return block;
    }
    return std::nullopt;
}

} // namespace tessary
