#pragma once

#include <QString>

#include <optional>

namespace tessary {

class JsonPullReader;

// A delta's "content" as Mistral sends it: a string, null, or (from its reasoning models) a
// list of typed chunks, "thinking" chunks first and then "text" chunks. The text chunks are
// joined into the reply's text; thinking and any other kind of chunk add nothing. Throws
// json::JsonCodingError for anything else, or for a text chunk without a string "text".
std::optional<QString> readMistralDeltaContent(JsonPullReader &reader);

} // namespace tessary
