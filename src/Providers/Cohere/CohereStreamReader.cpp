/*
 * Turns the payloads of one reply, in order, into inference events for a sink. Each payload is
 * decoded, checked for the members its type requires, and then dispatched: text and tool plans go
 * through m_text, tool call fragments gather in m_toolCalls, and links gather in the citation
 * members. The message-end event drains what is held and closes the reply. This state builds up
 * over the whole reply, so an instance serves one reply only. A payload of the wrong shape ends it
 * with malformedFrame.
 */
#include "CohereStreamReader.h"

#include "CohereAdapter.h"
#include "JsonCoding.h"
#include "JsonCodingError.h"
#include "JsonNode.h"
#include "ProviderTransportError.h"

namespace tessary {

namespace {

using Event = CohereStreamEvent;

// The pointer leads into `event` and is valid only while that event lives; null means the delta or
// its message is absent.
const Event::Message *messageOf(const Event &event)
{
    return event.delta && event.delta->message ? &*event.delta->message : nullptr;
}

// The message of an event whose shape requires one; throws malformedFrame without it.
const Event::Message &requiredMessage(const Event &event)
{
    const Event::Message *message = messageOf(event);
    if (!message)
        throw ProviderTransportError::malformedFrame();
    return *message;
}

// Refuses the array form as well as an absent member: both throw malformedFrame.
template <class T>
const T &requiredObject(const std::optional<CohereObjectOrArray<T>> &member)
{
    if (!member || !member->isObject())
        throw ProviderTransportError::malformedFrame();
    return *member->object;
}

template <class T>
bool isSingleObject(const std::optional<CohereObjectOrArray<T>> &member)
{
    return member && member->isObject();
}

// Sources were kept as raw text by the decoder, so their parsing errors surface only here; they
// are mapped to the same malformedFrame as a bad payload.
JSONValue sourceValue(const QByteArray &text)
{
    try {
        return json::JsonNode(json::parseJson(text, true)).as<JSONValue>();
    } catch (const json::JsonCodingError &) {
        throw ProviderTransportError::malformedFrame();
    }
}

} // namespace

CohereStreamReader::CohereStreamReader(QString apiKey)
    : m_apiKey(std::move(apiKey))
{}

// Returns true only for message-end, once `completed` has been sent; false asks for the next
// payload. The try covers decoding alone, so errors from the handlers below pass through
// unchanged.
bool CohereStreamReader::handlePayload(QByteArrayView payload, const EventSink &sink)
{
    Event event;
    try {
        event = Event::decode(payload);
    } catch (const json::JsonCodingError &) {
        throw ProviderTransportError::malformedFrame();
    }

    switch (event.type) {
    case Event::Type::messageStart:
        if (const Event::Message *message = messageOf(event)) {
            // An opening message may carry these members as arrays or not at all; the
            // single-object form belongs to later events and is refused here.
            if (isSingleObject(message->content) || isSingleObject(message->toolCalls))
                throw ProviderTransportError::malformedFrame();
        }
        break;
    case Event::Type::contentStart:
        // Called only for its check; the returned content, including its text, is not sent on.
        requiredObject(requiredMessage(event).content);
        break;
    case Event::Type::contentDelta: {
        const Event::Content &content = requiredObject(requiredMessage(event).content);
        if (content.text && !content.text->isEmpty())
            m_text.token(*content.text, sink);
        break;
    }
    case Event::Type::toolPlanDelta:
        // Unlike a content delta, a plan event without a message or plan text is passed over
        // silently.
        if (const Event::Message *message = messageOf(event); message && message->toolPlan)
            m_text.thinking(*message->toolPlan, sink);
        break;
    case Event::Type::toolCallStart:
    case Event::Type::toolCallDelta:
        handleToolCall(event, sink);
        break;
    case Event::Type::citationStart:
        handleCitation(requiredObject(requiredMessage(event).citations), sink);
        break;
    case Event::Type::messageEnd:
        complete(event, sink);
        return true;
    case Event::Type::error:
        throw CohereAdapter::mapWireError(event.code, event.message, m_apiKey);
    case Event::Type::contentEnd:
    case Event::Type::toolCallEnd:
    case Event::Type::citationEnd:
    case Event::Type::other:
        break;
    }
    return false;
}

void CohereStreamReader::handleToolCall(const Event &event, const EventSink &sink)
{
    if (!event.index)
        throw ProviderTransportError::malformedFrame();
    const Event::Message &message = requiredMessage(event);
    // The object form of "tool_calls" wins; otherwise "tool_call" must be an object, or the frame
    // is malformed. The reference points into `event`, which outlives this call.
    const Event::Tool &fragment =
        isSingleObject(message.toolCalls) ? *message.toolCalls->object : requiredObject(message.toolCall);
    const std::optional<QString> name = fragment.function ? fragment.function->name : std::nullopt;
    const std::optional<QString> arguments = fragment.function ? fragment.function->arguments : std::nullopt;
    // Each fragment is used twice: stored under its index for complete() to assemble, and sent on
    // at once so the consumer can follow the call as it grows.
    m_toolCalls.append(*event.index, fragment.id, name, arguments);
    sink(InferenceEvent::toolCallDelta(ToolCallDelta{*event.index, fragment.id, name, arguments}));
}

void CohereStreamReader::handleCitation(const Event::Citation &citation, const EventSink &sink)
{
    // Grounding keeps the first 32 links as they came, so later ones need not be read at all,
    // and the reply's memory stays bounded however many sources it cites.
    if (citation.sources) {
        for (const QByteArray &text : *citation.sources) {
            // Counts links accepted over the whole reply, not per event. Sources without a URL and
            // repeated ones use up no place.
            if (m_citationURLs.size() >= GroundingMetadata::maximumEntries)
                break;
            const JSONValue source = sourceValue(text);
            const std::optional<QString> url = CohereAdapter::firstStringValue(QStringLiteral("url"), source);
            if (!url || m_takenURLs.contains(*url))
                continue;
            std::optional<QString> title = CohereAdapter::firstStringValue(QStringLiteral("title"), source);
            if (!title)
                title = CohereAdapter::firstStringValue(QStringLiteral("name"), source);
            // These three grow together, so a link's first appearance decides its title; later
            // sources with the same URL are ignored.
            m_takenURLs.insert(*url);
            m_citationURLs.append(*url);
            m_searchResults.append(GroundingMetadata::SearchResult{std::move(title), *url, std::nullopt});
        }
    }
    // Built from everything gathered so far, not just this event: link A and then link B send [A]
    // and then [A, B]. A citation that adds nothing sends the earlier links again.
    GroundingMetadata grounding(m_citationURLs, m_searchResults);
    if (!grounding.citations().isEmpty() || !grounding.searchResults().isEmpty())
        sink(InferenceEvent::grounding(std::move(grounding)));
}

void CohereStreamReader::complete(const Event &event, const EventSink &sink)
{
    // Checked before anything is sent, so a failed reply throws without releasing held text,
    // finished calls or `completed`. A missing reason counts as a normal end.
    if (event.delta && event.delta->finishReason)
        CohereAdapter::checkFinishReason(*event.delta->finishReason, m_apiKey);
    // Text held for the other half of a surrogate pair goes out before the reply ends.
    m_text.finish(sink);

    const QList<ToolCall> calls = m_toolCalls.finish();
    for (const ToolCall &call : calls)
        sink(InferenceEvent::toolCallCompleted(call));

    // Usage inside the delta wins over the event's own. It is sent after the finished calls and
    // before `completed`, which must stay last because it ends the reply.
    const std::optional<Event::Usage> &usage = event.delta && event.delta->usage ? event.delta->usage : event.usage;
    if (usage)
        sink(InferenceEvent::usage(usage->chatUsage()));
    sink(InferenceEvent::completed());
}

} // namespace tessary
