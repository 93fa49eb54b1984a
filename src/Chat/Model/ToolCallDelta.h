#pragma once

#include <QString>

#include <cstdint>

#include <optional>

namespace tessary {

// A fragment of a tool call while the provider is still streaming it. Fragments of one call
// share `index`; `arguments` pieces are appended in arrival order.
struct ToolCallDelta {
    std::int64_t index = 0; // as wide as providers send it
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> arguments;

    friend bool operator==(const ToolCallDelta &, const ToolCallDelta &) = default;
};

} // namespace tessary
