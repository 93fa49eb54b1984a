#pragma once

#include "JsonCoding.h"

#include <cstdint>

namespace tessary {

// Token counts of one reply. No field is checked: providers report what they report.
struct ChatUsage {
    std::int64_t promptTokens = 0;
    std::int64_t completionTokens = 0;
    std::int64_t totalTokens = 0;

    ChatUsage() = default;
    // Total as the sum of the two; a sum past the 64-bit range saturates at its bound.
    ChatUsage(std::int64_t prompt, std::int64_t completion);
    ChatUsage(std::int64_t prompt, std::int64_t completion, std::int64_t total)
        : promptTokens(prompt)
        , completionTokens(completion)
        , totalTokens(total)
    {}

    friend bool operator==(const ChatUsage &, const ChatUsage &) = default;
};

// a + b, clamped to the int64 range instead of wrapping.
std::int64_t saturatingTokenSum(std::int64_t a, std::int64_t b);

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<ChatUsage> {
    static void write(JsonWriter &w, const ChatUsage &v);
    static ChatUsage read(const JsonNode &n);
};
} // namespace tessary::json
