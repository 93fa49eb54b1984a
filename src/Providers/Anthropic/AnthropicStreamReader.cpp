#include "AnthropicStreamReader.h"

#include "AnthropicStreamEvent.h"
#include "JsonCodingError.h"
#include "ProviderTransportError.h"

namespace tessary {

namespace {

constexpr ProviderID anthropicProvider = ProviderID::anthropic;

void appendThinking(QString &into, qsizetype &bytes, bool &tooLarge, const QString &piece)
{
    if (tooLarge)
        return;
    // A block past what a turn state can hold is never sent back, so it is not kept. UTF-16
    // units never outnumber UTF-8 bytes: this cuts only blocks that are surely too large.
    bytes += piece.size();
    if (bytes > ProviderTurnState::maximumOpaqueValueBytes) {
        tooLarge = true;
        into.clear();
        return;
    }
    into += piece;
}

} // namespace

AnthropicStreamReader::AnthropicStreamReader(QString apiKey)
    : m_apiKey(std::move(apiKey))
{}

bool AnthropicStreamReader::append(QByteArrayView chunk, const EventSink &sink, const CancellationToken &cancellation)
{
    if (m_done)
        return true;
    const QList<QByteArray> payloads = m_decoder.append(chunk);
    for (const QByteArray &payload : payloads) {
        cancellation.throwIfCancelled();
        if (handlePayload(payload, sink)) {
            m_done = true;
            return true;
        }
    }
    return false;
}

void AnthropicStreamReader::endOfBody(const EventSink &)
{
    throw ProviderTransportError::malformedFrame();
}

bool AnthropicStreamReader::handlePayload(QByteArrayView payload, const EventSink &sink)
{
    AnthropicStreamEvent event;
    try {
        event = AnthropicStreamEvent::decode(payload);
    } catch (const json::JsonCodingError &) {
        throw ProviderTransportError::malformedFrame();
    }

    using Type = AnthropicStreamEvent::Type;
    switch (event.type) {
    case Type::messageStart:
        if (event.messageUsage) {
            if (event.messageUsage->inputTokens)
                m_inputTokens = *event.messageUsage->inputTokens;
            if (event.messageUsage->outputTokens)
                m_outputTokens = *event.messageUsage->outputTokens;
            yieldUsage(sink);
        }
        return false;
    case Type::contentBlockStart:
        if (!event.index || !event.contentBlock)
            throw ProviderTransportError::malformedFrame();
        handleBlockStart(*event.index, event, payload, sink);
        return false;
    case Type::contentBlockDelta:
        if (!event.index || !event.delta)
            throw ProviderTransportError::malformedFrame();
        handleBlockDelta(*event.index, event, sink);
        return false;
    case Type::contentBlockStop:
        if (!event.index)
            throw ProviderTransportError::malformedFrame();
        handleBlockStop(*event.index, sink);
        return false;
    case Type::messageDelta:
        if (event.usage) {
            if (event.usage->inputTokens)
                m_inputTokens = *event.usage->inputTokens;
            if (event.usage->outputTokens)
                m_outputTokens = *event.usage->outputTokens;
            yieldUsage(sink);
        }
        return false;
    case Type::messageStop:
        if (!m_tools.isEmpty())
            throw ProviderTransportError::malformedFrame();
        sink(InferenceEvent::completed());
        return true;
    case Type::error:
        if (!event.error)
            throw mapWireError(std::nullopt, std::nullopt, m_apiKey);
        throw mapWireError(event.error->type, event.error->message, m_apiKey);
    case Type::other:
        return false;
    }
    return false;
}

void AnthropicStreamReader::handleBlockStart(std::int64_t index, const AnthropicStreamEvent &event,
                                             QByteArrayView payload, const EventSink &sink)
{
    const AnthropicStreamEvent::ContentBlock &block = *event.contentBlock;
    if (block.type == u"text") {
        if (block.text && !block.text->isEmpty())
            sink(InferenceEvent::token(*block.text));
    } else if (block.type == u"thinking") {
        OpenThinking open;
        if (block.thinking && !block.thinking->isEmpty()) {
            sink(InferenceEvent::thinkingDelta(*block.thinking));
            appendThinking(open.block.thinking, open.bytes, open.tooLarge, *block.thinking);
        }
        open.block.signature = block.signature.value_or(QString());
        m_thinking.insert(index, std::move(open));
    } else if (block.type == u"redacted_thinking") {
        OpenThinking open;
        open.block.kind = AnthropicThinkingBlock::Kind::redacted;
        open.block.data = block.data.value_or(QString());
        m_thinking.insert(index, std::move(open));
    } else if (block.type == u"tool_use") {
        const QString input = block.hasInput ? AnthropicStreamEvent::inputJSON(payload) : QString();
        sink(InferenceEvent::toolCallDelta(m_tools.begin(index, block.id, block.name, input)));
    }
}

void AnthropicStreamReader::handleBlockDelta(std::int64_t index, const AnthropicStreamEvent &event,
                                             const EventSink &sink)
{
    const AnthropicStreamEvent::Delta &delta = *event.delta;
    if (!delta.type)
        return;
    const QString &type = *delta.type;
    if (type == u"text_delta") {
        if (delta.text && !delta.text->isEmpty())
            sink(InferenceEvent::token(*delta.text));
    } else if (type == u"thinking_delta") {
        if (delta.thinking && !delta.thinking->isEmpty()) {
            if (const auto open = m_thinking.find(index); open != m_thinking.end())
                appendThinking(open->block.thinking, open->bytes, open->tooLarge, *delta.thinking);
            sink(InferenceEvent::thinkingDelta(*delta.thinking));
        }
    } else if (type == u"input_json_delta") {
        sink(InferenceEvent::toolCallDelta(m_tools.appendInputJSON(index, delta.partialJSON)));
    } else if (type == u"signature_delta") {
        if (const auto open = m_thinking.find(index); open != m_thinking.end() && delta.signature)
            open->block.signature += *delta.signature;
    }
}

void AnthropicStreamReader::handleBlockStop(std::int64_t index, const EventSink &sink)
{
    if (const auto open = m_thinking.find(index); open != m_thinking.end()) {
        const OpenThinking thinking = std::move(*open);
        m_thinking.erase(open);
        std::optional<ProviderTurnState> state;
        if (!thinking.tooLarge)
            state = thinking.block.turnState();
        sink(InferenceEvent::providerTurnState(state ? std::move(*state) : AnthropicThinkingBlock::omittedTurnState()));
        return;
    }
    if (std::optional<ToolCall> call = m_tools.completeCall(index))
        sink(InferenceEvent::toolCallCompleted(std::move(*call)));
}

void AnthropicStreamReader::yieldUsage(const EventSink &sink) const
{
    // Reported counts are kept as they are; only their sum is kept from overflowing.
    sink(InferenceEvent::usage(ChatUsage(m_inputTokens, m_outputTokens)));
}

ProviderError AnthropicStreamReader::mapWireError(const std::optional<QString> &type,
                                                  const std::optional<QString> &message, const QString &apiKey)
{
    if (!message)
        return ProviderError::providerMessage(anthropicProvider,
                                              RedactedProviderMessage(QStringLiteral("Anthropic stream error")));
    const QStringList secrets = apiKey.isEmpty() ? QStringList{} : QStringList{apiKey};
    const auto redacted = [&] { return RedactedProviderMessage(*message, secrets); };
    const QString kind = type.value_or(QString());
    if (kind == u"authentication_error")
        return ProviderError::authentication(anthropicProvider);
    if (kind == u"permission_error")
        return ProviderError::permission(anthropicProvider);
    if (kind == u"billing_error")
        return ProviderError::quota(anthropicProvider);
    if (kind == u"rate_limit_error")
        return ProviderError::rateLimit(anthropicProvider);
    if (kind == u"api_error" || kind == u"overloaded_error")
        return ProviderError::unavailable(anthropicProvider);
    if (kind == u"invalid_request_error" || kind == u"not_found_error" || kind == u"request_too_large")
        return ProviderError::invalidRequest(anthropicProvider, redacted());
    return ProviderError::providerMessage(anthropicProvider, redacted());
}

} // namespace tessary
