#include "readMistralDeltaContent.h"

#include "JsonPullReader.h"

namespace tessary {

namespace {

using Token = JsonPullReader::Token;
using json::JsonCodingError;

// One chunk of the list; its text when it is a text chunk. Text may hold half of a surrogate
// pair, as any streamed text delta may; the stream reader joins or replaces it.
std::optional<QString> readMistralContentChunk(JsonPullReader &r)
{
    std::optional<QString> type;
    std::optional<QString> text;
    bool textIsNoString = false;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "type")) {
            type = r.readString();
        } else if (keyIs(key, "text")) {
            // Judged once the type is known: only a text chunk needs it.
            if (r.peek() == Token::string) {
                text = r.readStreamedText();
            } else {
                textIsNoString = !r.nextIsNull();
                r.skipValue();
            }
        } else {
            r.skipValue();
        }
    }
    if (!type)
        r.fail(JsonCodingError::Kind::keyNotFound, QStringLiteral("A content chunk has no \"type\"."));
    if (*type != u"text")
        return std::nullopt;
    if (textIsNoString)
        r.typeMismatch("a string");
    if (!text)
        r.fail(JsonCodingError::Kind::keyNotFound, QStringLiteral("A text chunk has no \"text\"."));
    return text;
}

} // namespace

std::optional<QString> readMistralDeltaContent(JsonPullReader &r)
{
    switch (r.peek()) {
    case Token::null:
        r.readNull();
        return std::nullopt;
    case Token::string:
        return r.readStreamedText();
    case Token::array:
        break;
    default:
        r.typeMismatch("a string or a list of content chunks");
    }
    QString text;
    r.beginArray();
    while (r.nextElement()) {
        if (const std::optional<QString> chunkText = readMistralContentChunk(r))
            text += *chunkText;
    }
    return text;
}

} // namespace tessary
