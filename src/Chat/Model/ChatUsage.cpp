/*
 * Adds token counts without wrapping and converts usage to and from JSON. The two-argument
 * constructor derives the total through the saturating sum, and reading falls back to it when no
 * total was given.
 */
#include "ChatUsage.h"

#include <limits>

namespace tessary {

std::int64_t saturatingTokenSum(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    // The builtin reports overflow instead of running into undefined signed arithmetic: the int64
    // maximum plus 1 returns the maximum.
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // Overflow only happens when both have the same sign.
    return a > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

ChatUsage::ChatUsage(std::int64_t prompt, std::int64_t completion)
    : promptTokens(prompt)
    , completionTokens(completion)
    , totalTokens(saturatingTokenSum(prompt, completion))
{}

} // namespace tessary

namespace tessary::json {

void JsonCoding<ChatUsage>::write(JsonWriter &w, const ChatUsage &v)
{
    w.beginObject();
    writeField(w, "promptTokens", v.promptTokens);
    writeField(w, "completionTokens", v.completionTokens);
    writeField(w, "totalTokens", v.totalTokens);
    w.endObject();
}

ChatUsage JsonCoding<ChatUsage>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    const auto prompt = object.value<std::int64_t>(QLatin1StringView("promptTokens"), 0);
    const auto completion = object.value<std::int64_t>(QLatin1StringView("completionTokens"), 0);
    const auto total = object.optional<std::int64_t>(QLatin1StringView("totalTokens"));
    // A given total is kept even if it differs from the sum: 10, 5 and 20 stay as they are, while
    // 10 and 5 alone give 15.
    if (total)
        return ChatUsage(prompt, completion, *total);
    return ChatUsage(prompt, completion);
}

} // namespace tessary::json
