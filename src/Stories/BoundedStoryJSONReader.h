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
