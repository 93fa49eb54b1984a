/*
 * Drives one streamed reply: each payload is decoded, then dispatched by its event type to
 * handlers that update state and push inference events into the sink. Tool calls and thinking
 * blocks are kept per content block index from their start event to their stop event, so that
 * interleaved blocks do not mix. Text needs no such entry and goes straight to the shared text
 * joiner. Token counts persist across events, since the start and the end of a message may each
 * report only some of them. Returning true ends the reply, and errors leave by exception.
 */
#include "AnthropicStreamReader.h"

#include "AnthropicStreamEvent.h"
#include "JsonCodingError.h"
#include "ProviderTransportError.h"

namespace tessary {

namespace {

constexpr ProviderID anthropicProvider = ProviderID::anthropic;

// Gives callers a single transport error for every kind of bad JSON. Only coding errors are
// translated; any other exception passes through as it is.
AnthropicStreamEvent decodeAnthropicEvent(QByteArrayView payload)
{
    try {
        return AnthropicStreamEvent::decode(payload);
    } catch (const json::JsonCodingError &) {
        throw ProviderTransportError::malformedFrame();
    }
}

// Keeps a running size per block. Once the limit is passed, the kept text is dropped and later
// pieces are ignored, but the flag stays set so that the stop handler knows the block is
// incomplete. This limits only the copy to be sent back; callers still show each piece to the
// user.
void appendThinking(QString &into, qsizetype &bytes, bool &tooLarge, const QString &piece)
{
    if (tooLarge)
        return;
    // A block past what a turn state can hold is never sent back, so it is not kept. UTF-16
    // units never outnumber UTF-8 bytes: this cuts only blocks that are surely too large.
    bytes += piece.size();
    // This is a cheap early cut. A block that passes here can still be refused by turnState(),
    // which measures the finished JSON with its keys and escapes.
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

bool AnthropicStreamReader::handlePayload(QByteArrayView payload, const EventSink &sink)
{
    AnthropicStreamEvent event = decodeAnthropicEvent(payload);

    using Type = AnthropicStreamEvent::Type;
    switch (event.type) {
    case Type::messageStart:
        // Counts absent from the event keep their earlier value. If the start reports 25 input and
        // 1 output tokens and a later message delta only 40 output tokens, the sink gets (25, 1)
        // and then (25, 40): totals replace each other and are not added up.
        if (event.messageUsage) {
            if (event.messageUsage->inputTokens)
                m_inputTokens = *event.messageUsage->inputTokens;
            if (event.messageUsage->outputTokens)
                m_outputTokens = *event.messageUsage->outputTokens;
            yieldUsage(sink);
        }
        return false;
    case Type::contentBlockStart:
        // The handlers dereference both without checking, so this test has to come first. It also
        // applies to blocks of unknown kind.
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
        // A tool call still open here never got its stop event, so its input may be cut short.
        // Failing is better than reporting the reply as completed with a call missing.
        if (!m_tools.isEmpty())
            throw ProviderTransportError::malformedFrame();
        // Finished before the completed event, so that anything the joiner still emits comes ahead
        // of it.
        m_text.finish(sink);
        sink(InferenceEvent::completed());
        return true;
    case Type::error:
        // The event had no error object or a null one, which leads to the generic message.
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
    using BlockType = AnthropicStreamEvent::BlockType;
    // Valid only because handlePayload() has checked that the block exists.
    const AnthropicStreamEvent::ContentBlock &block = *event.contentBlock;
    switch (block.type) {
    case BlockType::text:
        if (block.text && !block.text->isEmpty())
            m_text.token(*block.text, sink);
        return;
    case BlockType::thinking: {
        OpenThinking open;
        if (block.thinking && !block.thinking->isEmpty()) {
            // The block keeps the pieces as sent: its signature covers them.
            appendThinking(open.block.thinking, open.bytes, open.tooLarge, *block.thinking);
            m_text.thinking(*block.thinking, sink);
        }
        // The start event may carry all, part or none of the signature; signature deltas are
        // appended to this value. If it is still empty at the stop, the block cannot be replayed.
        open.block.signature = block.signature.value_or(QString());
        // Stored even when the block has no text yet, because deltas and the stop event find it by
        // index. An entry already under this index is replaced.
        m_thinking.insert(index, std::move(open));
        return;
    }
    case BlockType::redactedThinking: {
        OpenThinking open;
        open.block.kind = AnthropicThinkingBlock::Kind::redacted;
        // Redacted data arrives whole with the start event and nothing of it is shown. Missing
        // data is stored as empty, and the stop then yields the omitted state.
        open.block.data = block.data.value_or(QString());
        m_thinking.insert(index, std::move(open));
        return;
    }
    case BlockType::toolUse: {
        // The payload is parsed a second time only when the block has a non-null input. An empty
        // text makes the call start without arguments.
        const QString input = block.hasInput ? AnthropicStreamEvent::inputJSON(payload) : QString();
        sink(InferenceEvent::toolCallDelta(m_tools.begin(index, block.id, block.name, input)));
        return;
    }
    case BlockType::other:
        return;
    }
}

void AnthropicStreamReader::handleBlockDelta(std::int64_t index, AnthropicStreamEvent &event, const EventSink &sink)
{
    using DeltaType = AnthropicStreamEvent::DeltaType;
    AnthropicStreamEvent::Delta &delta = *event.delta;
    switch (delta.type) {
    case DeltaType::text:
        if (delta.text && !delta.text->isEmpty())
            m_text.token(std::move(*delta.text), sink);
        return;
    case DeltaType::thinking:
        if (delta.thinking && !delta.thinking->isEmpty()) {
            // The piece has to be copied into the open block before it is moved to the joiner
            // below. Without an open block under this index it is still shown, just not kept for
            // replay.
            if (const auto open = m_thinking.find(index); open != m_thinking.end())
                appendThinking(open->block.thinking, open->bytes, open->tooLarge, *delta.thinking);
            m_text.thinking(std::move(*delta.thinking), sink);
        }
        return;
    case DeltaType::inputJSON:
        // Throws when no tool call is open under this index, so input fragments cannot arrive
        // before their block.
        sink(InferenceEvent::toolCallDelta(m_tools.appendInputJSON(index, delta.partialJSON)));
        return;
    case DeltaType::signature:
        if (const auto open = m_thinking.find(index); open != m_thinking.end() && delta.signature)
            open->block.signature += *delta.signature;
        return;
    case DeltaType::missing:
    case DeltaType::other:
        return;
    }
}

void AnthropicStreamReader::handleBlockStop(std::int64_t index, const EventSink &sink)
{
    if (const auto open = m_thinking.find(index); open != m_thinking.end()) {
        // Moved out before the erase, which invalidates the iterator. The entry is gone before the
        // sink runs.
        const OpenThinking thinking = std::move(*open);
        m_thinking.erase(open);
        std::optional<ProviderTurnState> state;
        if (!thinking.tooLarge)
            state = thinking.block.turnState();
        // A thinking block always yields one state: its own when it can be replayed, otherwise the
        // marker that thinking was omitted. Dropping it silently would hide from the turn that a
        // block is missing.
        sink(InferenceEvent::providerTurnState(state ? std::move(*state) : AnthropicThinkingBlock::omittedTurnState()));
        return;
    }
    // Text blocks and ignored kinds also stop here. They have no entry in the accumulator, so
    // nothing is sent.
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
    // Without a message the type is not consulted either, so even an authentication error would
    // come out as the generic text.
    if (!message)
        return ProviderError::providerMessage(anthropicProvider,
                                              RedactedProviderMessage(QStringLiteral("Anthropic stream error")));
    const QStringList secrets = apiKey.isEmpty() ? QStringList{} : QStringList{apiKey};
    // Evaluated only for the kinds that carry the service's own words. The others report just
    // their category, and the message is dropped.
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
    // Unknown and missing types keep their message, so a new kind of error still tells the user
    // something.
    return ProviderError::providerMessage(anthropicProvider, redacted());
}

} // namespace tessary
