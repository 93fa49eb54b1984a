/*
 * Decodes one streamed payload into either an interaction event or a response, and prepares
 * function arguments as compact text. classifyPayload is the entry: it recognises the end marker,
 * then scans a single object or an array of responses. scanObject reads the top-level members and
 * calls the small readers above it, which share one forward-moving JsonPullReader and must consume
 * each value before asking for the next member. JSON errors are thrown inside the readers and
 * leave classifyPayload as malformedFrame.
 */
#include "GeminiStreamResponse.h"

#include "GeminiAdapter.h"
#include "JsonPullReader.h"
#include "ProviderTransportError.h"

namespace tessary {

namespace {

using Response = GeminiStreamResponse;

// Optional values are absent when missing or null.
bool takeNull(JsonPullReader &r)
{
    // When the next value is not null nothing is consumed, so the caller can go on to read the
    // value itself.
    if (!r.nextIsNull())
        return false;
    r.readNull();
    return true;
}

std::optional<std::int64_t> optionalInteger(JsonPullReader &r)
{
    if (takeNull(r))
        return std::nullopt;
    return r.readInteger();
}

std::optional<Response::FunctionCall> readFunctionCall(JsonPullReader &r)
{
    if (takeNull(r))
        return std::nullopt;
    Response::FunctionCall call;
    // Held apart from the call because members come in any order; whether a name was there is
    // known only after the object ends. A null name counts as missing.
    std::optional<QString> name;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "name")) {
            name = readOptionalString(r);
        } else if (keyIs(key, "id")) {
            call.id = readOptionalString(r);
        } else if (keyIs(key, "args")) {
            // The arguments stay as raw JSON bytes in an array of their own. That they are an
            // object is checked later, in functionArgumentsText.
            if (takeNull(r))
                call.args.reset();
            else
                call.args = r.readRawValue().toByteArray();
        } else {
            r.skipValue();
        }
    }
    if (!name)
        r.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("A function call has no \"name\"."));
    call.name = std::move(*name);
    return call;
}

// A part with none of the known members is not an error: it comes back empty, and the stream
// reader sends nothing for it.
Response::Part readPart(JsonPullReader &r)
{
    Response::Part part;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "text")) {
            part.text = readOptionalStreamedText(r);
        } else if (keyIs(key, "thought")) {
            if (takeNull(r))
                part.thought.reset();
            else
                part.thought = r.readBoolean();
        } else if (keyIs(key, "functionCall")) {
            part.functionCall = readFunctionCall(r);
        } else if (keyIs(key, "thoughtSignature")) {
            part.thoughtSignature = readOptionalString(r);
        } else {
            r.skipValue();
        }
    }
    return part;
}

void readContent(JsonPullReader &r, Response::Candidate &candidate)
{
    // Cleared before the null check, so a repeated "content" replaces the earlier one, and a later
    // null leaves no parts.
    candidate.parts.clear();
    if (takeNull(r))
        return;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (!keyIs(key, "parts")) {
            r.skipValue();
            continue;
        }
        // The same rule one level down: the last "parts" member counts, and parts are not gathered
        // across repeats.
        candidate.parts.clear();
        if (takeNull(r))
            continue;
        r.beginArray();
        while (r.nextElement())
            candidate.parts.append(readPart(r));
    }
}

Response::Candidate readCandidate(JsonPullReader &r)
{
    Response::Candidate candidate;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "content"))
            readContent(r, candidate);
        else if (keyIs(key, "finishReason"))
            candidate.finishReason = readOptionalString(r);
        else
            r.skipValue();
    }
    return candidate;
}

// Counts stay optional here, so a missing count can still be told from a count of 0.
// handleResponse fills in the zeros.
std::optional<Response::Usage> readUsage(JsonPullReader &r)
{
    if (takeNull(r))
        return std::nullopt;
    Response::Usage usage;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "promptTokenCount"))
            usage.promptTokenCount = optionalInteger(r);
        else if (keyIs(key, "candidatesTokenCount"))
            usage.candidatesTokenCount = optionalInteger(r);
        else if (keyIs(key, "totalTokenCount"))
            usage.totalTokenCount = optionalInteger(r);
        else
            r.skipValue();
    }
    return usage;
}

// A null pointer stands for "no error". An error object must have a text message, while its code,
// status and details may be absent.
std::shared_ptr<const Response::WireError> readError(JsonPullReader &r)
{
    if (takeNull(r))
        return nullptr;
    auto error = std::make_shared<Response::WireError>();
    std::optional<QString> message;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "code")) {
            error->code = optionalInteger(r);
        } else if (keyIs(key, "message")) {
            message = readOptionalString(r);
        } else if (keyIs(key, "status")) {
            error->status = readOptionalString(r);
        } else if (keyIs(key, "details")) {
            // Absent and empty differ: null leaves details unset, while [] sets an empty list. The
            // list is built locally and stored once the array has been read to its end.
            error->details.reset();
            if (takeNull(r))
                continue;
            QList<Response::Detail> details;
            r.beginArray();
            while (r.nextElement()) {
                Response::Detail detail;
                r.beginObject();
                QByteArrayView detailKey;
                while (r.nextMember(detailKey)) {
                    if (keyIs(detailKey, "@type"))
                        detail.type = readOptionalString(r);
                    else if (keyIs(detailKey, "retryDelay"))
                        detail.retryDelay = readOptionalString(r);
                    else
                        r.skipValue();
                }
                details.append(std::move(detail));
            }
            error->details = std::move(details);
        } else {
            r.skipValue();
        }
    }
    if (!message)
        r.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("An error has no \"message\"."));
    error->message = std::move(*message);
    return error;
}

// Feedback without a block reason is still returned as present, so callers must test blockReason
// as well.
std::optional<Response::PromptFeedback> readPromptFeedback(JsonPullReader &r)
{
    if (takeNull(r))
        return std::nullopt;
    Response::PromptFeedback feedback;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "blockReason"))
            feedback.blockReason = readOptionalString(r);
        else
            r.skipValue();
    }
    return feedback;
}

std::optional<GeminiInteractionEvent::Delta> readDelta(JsonPullReader &r)
{
    if (takeNull(r))
        return std::nullopt;
    GeminiInteractionEvent::Delta delta;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "type")) {
            delta.type = readOptionalString(r);
        } else if (keyIs(key, "text")) {
            delta.text = readOptionalStreamedText(r);
        } else if (keyIs(key, "content")) {
            // The reset makes a repeated "content" replace the earlier text. hasContent records
            // any object, even one without text; a value that is neither null nor an object
            // throws.
            delta.contentText.reset();
            delta.hasContent = !takeNull(r);
            if (!delta.hasContent)
                continue;
            r.beginObject();
            QByteArrayView contentKey;
            while (r.nextMember(contentKey)) {
                if (keyIs(contentKey, "text"))
                    delta.contentText = readOptionalStreamedText(r);
                else
                    r.skipValue();
            }
        } else {
            r.skipValue();
        }
    }
    return delta;
}

// What one pass over a payload object found. A pass decodes the members of the families it
// is asked for (strictly: a wrong type throws) and reads over everything else.
struct ObjectScan {
    // Set by the caller before the scan. The fields below are results.
    bool wantInteraction = false;
    bool wantResponse = false;

    // The three flags are filled in by every pass, even one that decodes no family, which lets
    // classifyPayload look at the keys alone.
    bool hasMembers = false;
    bool eventTypeIsText = false;
    bool hasResponseKey = false;
    GeminiInteractionEvent interaction;
    Response response;
};

void scanObject(JsonPullReader &r, ObjectScan &scan)
{
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        scan.hasMembers = true;
        if (keyIs(key, "candidates")) {
            // Noted before the value is read, so {"candidates":null} still counts as a response,
            // one with no candidates.
            scan.hasResponseKey = true;
            if (!scan.wantResponse) {
                r.skipValue();
                continue;
            }
            scan.response.candidates.clear();
            if (takeNull(r))
                continue;
            r.beginArray();
            while (r.nextElement())
                scan.response.candidates.append(readCandidate(r));
        } else if (keyIs(key, "event_type")) {
            // An event_type of another type is skipped and not treated as an error, so such a
            // payload can still count as a response. With repeated members the last one sets the
            // flag.
            scan.eventTypeIsText = r.peek() == JsonPullReader::Token::string;
            if (scan.wantInteraction && scan.eventTypeIsText)
                scan.interaction.eventType = r.readString();
            else
                r.skipValue();
        } else if (keyIs(key, "delta")) {
            if (scan.wantInteraction)
                scan.interaction.delta = readDelta(r);
            else
                r.skipValue();
        } else if (keyIs(key, "usageMetadata")) {
            // Usage does not set hasResponseKey, so a single object holding nothing but
            // usageMetadata is not recognised as a response.
            if (scan.wantResponse)
                scan.response.usageMetadata = readUsage(r);
            else
                r.skipValue();
        } else if (keyIs(key, "error")) {
            scan.hasResponseKey = true;
            if (scan.wantResponse)
                scan.response.error = readError(r);
            else
                r.skipValue();
        } else if (keyIs(key, "promptFeedback")) {
            scan.hasResponseKey = true;
            if (scan.wantResponse)
                scan.response.promptFeedback = readPromptFeedback(r);
            else
                r.skipValue();
        } else {
            r.skipValue();
        }
    }
}

std::optional<ObjectScan> tryScan(QByteArrayView payload, bool interaction, bool response)
{
    // Turns a decoding failure into nullopt so that the caller can try again with fewer families.
    // Each attempt builds a new reader and a new scan, so nothing is left over from a failed pass.
    try {
        ObjectScan scan;
        scan.wantInteraction = interaction;
        scan.wantResponse = response;
        JsonPullReader r(payload);
        scanObject(r, scan);
        // Text after the object fails the pass just like an error inside it.
        r.expectEnd();
        return scan;
    } catch (const json::JsonCodingError &) {
        return std::nullopt;
    }
}

bool isDoneMarker(QByteArrayView payload)
{
    // The exact form is compared first and needs no conversion.
    if (payload == QByteArrayView("[DONE]"))
        return true;
    // Only a short payload can be the marker within white space.
    if (payload.size() > 256 || !payload.contains(QByteArrayView("[DONE]")))
        return false;
    // Trimming accepts the marker with white space around it, while a payload that merely contains
    // it, such as {"a":"[DONE]"}, is not equal and goes on to be decoded.
    return QString::fromUtf8(payload).trimmed() == u"[DONE]";
}

// The decision for a payload object whose scan decoded the families asked for.
std::optional<GeminiStreamPayload> decided(ObjectScan &scan, bool interactionDecoded, bool responseDecoded)
{
    // An empty object belongs to neither family.
    if (!scan.hasMembers)
        return std::nullopt;
    // The interaction family comes first: a payload with a text event_type is an interaction event
    // even if it has "candidates" too.
    if (scan.eventTypeIsText && interactionDecoded)
        return GeminiStreamPayload(std::move(scan.interaction));
    if (scan.hasResponseKey && responseDecoded)
        return GeminiStreamPayload(std::move(scan.response));
    return std::nullopt;
}

} // namespace

// Returns an empty list for the end marker, exactly one item for an object and one item per
// element for an array. Anything else throws malformedFrame.
QList<GeminiStreamPayload> GeminiAdapter::classifyPayload(QByteArrayView payload)
{
    if (isDoneMarker(payload))
        return {};

    // Skips the four characters JSON allows as white space, so that the first real character tells
    // an object from an array.
    qsizetype first = 0;
    while (first < payload.size()
           && (payload[first] == ' ' || payload[first] == '\t' || payload[first] == '\n' || payload[first] == '\r'))
        ++first;
    if (first < payload.size() && payload[first] == '{') {
        // Nearly every payload decodes in one pass; only one that fails it is looked at
        // family by family, as the rules order them.
        if (std::optional<ObjectScan> scan = tryScan(payload, true, true)) {
            if (std::optional<GeminiStreamPayload> found = decided(*scan, true, true))
                return {std::move(*found)};
            // The object is valid JSON but matches neither family, so decoding it again family by
            // family could not help.
            throw ProviderTransportError::malformedFrame();
        }
        // With both families off, values are skipped and not decoded. A failure here means the
        // JSON itself is broken and not just a member of the wrong type.
        std::optional<ObjectScan> keys = tryScan(payload, false, false);
        if (!keys)
            throw ProviderTransportError::malformedFrame();
        if (keys->hasMembers && keys->eventTypeIsText) {
            // Decoding one family ignores faults in the other: {"event_type":"x","candidates":5}
            // fails the full pass because of the 5, but succeeds here, where candidates is
            // skipped.
            if (std::optional<ObjectScan> scan = tryScan(payload, true, false))
                return {GeminiStreamPayload(std::move(scan->interaction))};
        }
        // Also reached when an interaction failed to decode:
        // {"event_type":"x","delta":7,"candidates":[]} ends up as a response.
        if (keys->hasMembers && keys->hasResponseKey) {
            if (std::optional<ObjectScan> scan = tryScan(payload, false, true))
                return {GeminiStreamPayload(std::move(scan->response))};
        }
        throw ProviderTransportError::malformedFrame();
    }

    // Array elements are read as responses without looking at their keys, so even {} gives an
    // empty response, and [] gives an empty list. A payload that starts with neither brace nor
    // bracket fails at beginArray.
    QList<GeminiStreamPayload> responses;
    try {
        JsonPullReader r(payload);
        r.beginArray();
        while (r.nextElement()) {
            ObjectScan scan;
            scan.wantResponse = true;
            scanObject(r, scan);
            responses.append(GeminiStreamPayload(std::move(scan.response)));
        }
        r.expectEnd();
    } catch (const json::JsonCodingError &) {
        // One bad element discards the whole array, including the elements already decoded.
        throw ProviderTransportError::malformedFrame();
    }
    return responses;
}

QString GeminiAdapter::functionArgumentsText(const std::optional<QByteArray> &args)
{
    // Missing and null arguments look the same by now and both become an empty object, so a call
    // always carries an object as its arguments.
    if (!args)
        return QStringLiteral("{}");
    const QByteArray &raw = *args;
    qsizetype start = 0;
    while (start < raw.size() && (raw[start] == ' ' || raw[start] == '\t' || raw[start] == '\n' || raw[start] == '\r'))
        ++start;
    // Arguments must be an object: [1] or "x" is refused even though it is valid JSON.
    if (start >= raw.size() || raw[start] != '{')
        throw ProviderTransportError::malformedFrame();

    // The text was checked as JSON when the payload was read: leaving out the white space
    // between tokens is all that compacting takes.
    QByteArray compact;
    // Compacting can only shorten the text, so this reservation is enough for the whole loop.
    compact.reserve(raw.size() - start);
    // White space within strings has to stay, so the loop tracks whether it is inside one.
    // `escaped` covers the character after a backslash: { "a" : "x \" y" } becomes {"a":"x \" y"},
    // since the escaped quote does not end the string. In "\\" the second backslash clears the
    // flag, and the next quote closes the string.
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = start; i < raw.size(); ++i) {
        const char c = raw[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        } else if (c == '"') {
            inString = true;
        }
        compact.append(c);
    }
    // Measured after compacting and in UTF-8 bytes, so white space between tokens does not count
    // towards the limit.
    if (compact.size() > maximumFunctionArgumentBytes)
        throw ProviderTransportError::responseTooLarge();
    return QString::fromUtf8(compact);
}

} // namespace tessary
