/*
 * Decodes one stream payload into a ProviderChatChunk in a single forward pass. decode walks the
 * top-level object and hands each choice, delta, error and search result to its own helper, all of
 * them advancing the same pull reader. Every branch must therefore consume exactly one value
 * before the next member is asked for. Required members are tracked with flags and checked once
 * their object has ended, because members may come in any order.
 */
#include "ProviderChatChunk.h"

#include "JsonPullReader.h"

namespace tessary {

namespace {

using ChunkChoice = ProviderChatChunk::Choice;
using ChunkDelta = ChunkChoice::Delta;
using json::JsonCodingError;

// Reads the object of one delta. An empty object is valid and leaves both fields unset, as in a
// last chunk that only brings a finish reason.
ChunkDelta readChunkDelta(JsonPullReader &r, const DeltaContentReader &readContent)
{
    ChunkDelta delta;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "content")) {
            // A custom content reader replaces the default one entirely and must consume the value
            // itself.
            delta.content = readContent ? readContent(r) : readOptionalStreamedText(r);
        } else if (keyIs(key, "tool_calls")) {
            delta.toolCalls = readToolFragments(r);
        } else {
            r.skipValue();
        }
    }
    return delta;
}

ChunkChoice readChunkChoice(JsonPullReader &r, const DeltaContentReader &readContent)
{
    ChunkChoice choice;
    bool hasDelta = false;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "index")) {
            choice.index = readOptionalInteger(r);
        } else if (keyIs(key, "delta")) {
            // A null delta counts as missing, and the last occurrence decides: an object followed
            // by a repeated "delta" of null fails below.
            hasDelta = !r.nextIsNull();
            if (hasDelta)
                choice.delta = readChunkDelta(r, readContent);
            else
                r.readNull();
        } else if (keyIs(key, "finish_reason")) {
            choice.finishReason = readOptionalString(r);
        } else {
            r.skipValue();
        }
    }
    if (!hasDelta)
        r.fail(JsonCodingError::Kind::keyNotFound, QStringLiteral("A choice has no \"delta\"."));
    return choice;
}

// The code is whatever reads first of "code" as a string, "code" as an integer and "type"
// as a string; a value of any other kind is no code and never fails the chunk.
std::optional<QString> lenientCode(JsonPullReader &r)
{
    switch (r.peek()) {
    case JsonPullReader::Token::string:
        return r.readString();
    // The integer 429 becomes the text "429"; a number that is not an exact integer gives no code.
    case JsonPullReader::Token::number: {
        const auto number = r.readIntegerIfExact();
        return number ? std::optional(QString::number(*number)) : std::nullopt;
    }
    default:
        r.skipValue();
        return std::nullopt;
    }
}

// Reads a non-null "error" value in either of its two forms. "code" and "type" are kept apart
// until the object ends, so their order in the payload does not matter.
ProviderChatChunk::WireError readChunkError(JsonPullReader &r)
{
    // A bare string is the whole message and has no code.
    if (r.peek() == JsonPullReader::Token::string)
        return {r.readString(), std::nullopt};
    std::optional<QString> message;
    std::optional<QString> codeText;
    std::optional<QString> typeText;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "message")) {
            message = readOptionalString(r);
        } else if (keyIs(key, "code")) {
            codeText = lenientCode(r);
        } else if (keyIs(key, "type")) {
            // Anything but a string has to be skipped explicitly, since peeking consumes nothing.
            typeText = r.peek() == JsonPullReader::Token::string ? std::optional(r.readString()) : std::nullopt;
            if (!typeText)
                r.skipValue();
        } else {
            r.skipValue();
        }
    }
    // "code" wins over "type": code 429 with type "rate_limit" gives "429", while a null code
    // falls back to "rate_limit".
    return {message.value_or(QStringLiteral("Provider error")), codeText ? codeText : typeText};
}

ProviderChatChunk::SearchResultWire readSearchResult(JsonPullReader &r)
{
    ProviderChatChunk::SearchResultWire result;
    bool hasURL = false;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "title")) {
            result.title = readOptionalString(r);
        } else if (keyIs(key, "url")) {
            const auto url = readOptionalString(r);
            // A null "url" counts as missing, but an empty string is accepted.
            hasURL = url.has_value();
            result.url = url.value_or(QString());
        } else if (keyIs(key, "date")) {
            result.date = readOptionalString(r);
        } else {
            r.skipValue();
        }
    }
    if (!hasURL)
        r.fail(JsonCodingError::Kind::keyNotFound, QStringLiteral("A search result has no \"url\"."));
    return result;
}

} // namespace

ProviderChatChunk ProviderChatChunk::decode(QByteArrayView payload, const DeltaContentReader &readContent)
{
    ProviderChatChunk chunk;
    JsonPullReader r(payload);
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        // Looked up before the key is matched, since each known member treats null as absent but
        // still has to consume it.
        const bool isNull = r.nextIsNull();
        if (keyIs(key, "choices")) {
            // A repeated key replaces the earlier value, and a later null clears it. The other
            // members follow the same rule.
            chunk.choices.reset();
            if (isNull) {
                r.readNull();
                continue;
            }
            QList<ChunkChoice> choices;
            r.beginArray();
            while (r.nextElement())
                choices.append(readChunkChoice(r, readContent));
            chunk.choices = std::move(choices);
        } else if (keyIs(key, "usage")) {
            chunk.usage.reset();
            if (isNull)
                r.readNull();
            else
                chunk.usage = readUsage(r);
        } else if (keyIs(key, "error")) {
            chunk.error.reset();
            if (isNull)
                r.readNull();
            else
                chunk.error = readChunkError(r);
        } else if (keyIs(key, "citations")) {
            // Set before the null test, so that "citations": null can be told from a chunk that
            // never mentions citations.
            chunk.hasGroundingFields = true;
            chunk.citations.reset();
            if (isNull) {
                r.readNull();
                continue;
            }
            QList<QString> citations;
            r.beginArray();
            while (r.nextElement())
                citations.append(r.readString());
            chunk.citations = std::move(citations);
        } else if (keyIs(key, "search_results")) {
            chunk.hasGroundingFields = true;
            chunk.searchResults.reset();
            if (isNull) {
                r.readNull();
                continue;
            }
            QList<SearchResultWire> results;
            r.beginArray();
            while (r.nextElement())
                results.append(readSearchResult(r));
            chunk.searchResults = std::move(results);
        } else {
            r.skipValue();
        }
    }
    // Text after the closing brace makes the whole payload invalid.
    r.expectEnd();
    return chunk;
}

} // namespace tessary
