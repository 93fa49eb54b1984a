#pragma once

#include "JSONValue.h"

#include <QByteArrayView>

#include <optional>

namespace tessary {

// The one reader of story JSON that comes from outside or leaves the app: a story file chosen
// for import, an HTML edition's payload, a story's own text before it is exported or stored.
// It enforces what the story formats allow and a generic JSON reader does not: at most
// 128 MiB, at most 64 levels of nesting, no key twice in one object (keys compare after
// escapes are decoded, by canonical equivalence), none of "__proto__", "prototype" and
// "constructor" in any letter case, no raw control characters in strings and nothing but
// white space after the value. One forward pass over the bytes with an explicit stack, so a
// hostile file can drive it neither into deep recursion nor into quadratic work.
//
// Refusals of those rules are StoryTransferError::invalid with their sentence and come before
// any other fault of the text; a malformed literal or number, a bad escape or invalid UTF-8 in
// a string is a json::JsonCodingError (dataCorrupted). Integer literals keep 64 bits.

// The largest story text read, in bytes.
inline constexpr qsizetype maximumStoryJSONBytes = 134'217'728;
// The deepest value: the top level is depth 0, what a container at depth d holds is d + 1.
inline constexpr int maximumStoryJSONDepth = 64;

// The story object of a story text. Synchronous and stateless: any thread may call it.
JSONValue::Object parseStoryJSONObject(QByteArrayView data);

// The whole document, whatever its top-level value is (an object or an array; a lone
// scalar is refused as malformed), without the size check.
JSONValue parseBoundedJSONDocument(QByteArrayView data);

// A string value as a scan meets it: checked, but not decoded, so that a long one is judged by its
// size before it costs twice that as text.
class BoundedJSONString {
public:
    BoundedJSONString(QByteArrayView body, bool escaped, qint64 utf8Length)
        : m_body(body)
        , m_escaped(escaped)
        , m_utf8Length(utf8Length)
    {}

    QByteArrayView body() const { return m_body; } // between the quotes, escapes as written
    bool isEscaped() const { return m_escaped; }
    qint64 utf8Length() const { return m_utf8Length; } // of the decoded text
    QString decoded() const;
    // Whether the decoded text starts with `prefix` (ASCII), decoding no more than that.
    bool startsWith(QLatin1StringView prefix) const;
    // The first `units` UTF-16 units of the decoded text, or all of it when it is shorter.
    QString decodedPrefix(qsizetype units) const;

private:
    QByteArrayView m_body;
    bool m_escaped;
    qint64 m_utf8Length;
};

// What a scan of story JSON reports, in reading order: a container as it starts and as it ends,
// each member's key before its value (decoded), each string checked and each literal or number
// as written.
class BoundedJSONScanner {
public:
    virtual ~BoundedJSONScanner() = default;
    virtual void containerStarted(bool isObject) = 0;
    virtual void containerEnded() = 0;
    virtual void keyRead(const QString &key) = 0;
    virtual void stringRead(const BoundedJSONString &text) = 0;
    virtual void scalarRead(QByteArrayView text) = 0;
};

// The value of a literal or number as a scan reports it; null for a text that is neither (which
// the scan refuses at its end).
JSONValue boundedJSONScalar(QByteArrayView text);

// Reads `data` as parseStoryJSONObject does, with the same refusals in the same order, telling
// `scanner` what it reads and keeping none of it: a story text can be judged before a large
// one is built. A scanner may refuse the text by throwing.
void scanStoryJSONObject(QByteArrayView data, BoundedJSONScanner &scanner);

struct BoundedJSONCursor {
    QByteArrayView bytes;
    qsizetype position = 0; // the next byte to read; only grows
    // The first scalar whose text is no JSON literal or number. The rules above are checked
    // to the end of the input before it is reported, so their sentences win.
    std::optional<qsizetype> malformedScalarAt;
};

// One value at `depth`, leaving the cursor just behind it.
JSONValue parseBoundedJSONValue(int depth, BoundedJSONCursor &cursor);
// One string literal starting at the cursor, decoded.
QString parseBoundedJSONString(BoundedJSONCursor &cursor);
void skipJSONWhitespace(BoundedJSONCursor &cursor);

} // namespace tessary
