#pragma once

#include "JsonPullReader.h"

#include <QSet>
#include <QString>

namespace tessary {

// The "architecture" member that both OpenRouter catalogues give each model:
// {"input_modalities": [text], "output_modalities": [text]}, both required.
struct OpenRouterArchitecture {
    QSet<QString> inputModalities;
    QSet<QString> outputModalities;

    // Throws json::JsonCodingError when the value is not such an object.
    static OpenRouterArchitecture read(JsonPullReader &r);

    friend bool operator==(const OpenRouterArchitecture &, const OpenRouterArchitecture &) = default;
};

// Readers shared by the two OpenRouter catalogues. A required member may not be null.
// An array of texts, kept as a set.
QSet<QString> readOpenRouterTextSet(JsonPullReader &r);
// A required member that never came.
[[noreturn]] void failMissingOpenRouterMember(JsonPullReader &r, const char *member);

} // namespace tessary
