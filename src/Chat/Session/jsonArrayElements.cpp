#include "jsonArrayElements.h"

#include <cstring>

namespace tessary {

const char *jsonStringClosingQuote(const char *p, const char *end)
{
    const char *const start = p;
    while (p < end) {
        const auto *quote = static_cast<const char *>(std::memchr(p, '"', size_t(end - p)));
        if (!quote)
            return nullptr;
        const char *run = quote;
        while (run > start && run[-1] == '\\')
            --run;
        if ((quote - run) % 2 == 0)
            return quote;
        p = quote + 1;
    }
    return nullptr;
}

namespace {

constexpr bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The bytes a JSON value can begin with. Checked because the parser of a lone element would
// skip a byte order mark before it, which inside an array is an error.
constexpr bool canBeginValue(char c)
{
    return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
}

} // namespace

std::optional<QList<QByteArrayView>> jsonArrayElements(QByteArrayView text)
{
    const char *p = text.data();
    const char *const end = p + text.size();
    if (end - p >= 3 && uchar(p[0]) == 0xEF && uchar(p[1]) == 0xBB && uchar(p[2]) == 0xBF)
        p += 3;
    while (p < end && isJsonSpace(*p))
        ++p;
    if (p == end || *p != '[')
        return std::nullopt;
    ++p;

    QList<QByteArrayView> elements;
    while (p < end && isJsonSpace(*p))
        ++p;
    if (p < end && *p == ']') {
        ++p;
    } else {
        for (;;) {
            while (p < end && isJsonSpace(*p))
                ++p;
            const char *const start = p;
            // Nesting inside this element; a "," or "]" at depth 0 ends it.
            qsizetype depth = 0;
            for (; p < end; ++p) {
                const char c = *p;
                if (c == '"') {
                    p = jsonStringClosingQuote(p + 1, end);
                    if (!p)
                        return std::nullopt;
                } else if (c == '[' || c == '{') {
                    ++depth;
                } else if (c == ']' || c == '}') {
                    if (depth == 0) {
                        if (c == '}')
                            return std::nullopt;
                        break;
                    }
                    --depth;
                } else if (c == ',' && depth == 0) {
                    break;
                }
            }
            if (p == end)
                return std::nullopt;
            const char *last = p;
            while (last > start && isJsonSpace(last[-1]))
                --last;
            if (last == start || !canBeginValue(*start))
                return std::nullopt;
            elements.append(QByteArrayView(start, last - start));
            if (*p++ == ']')
                break;
        }
    }
    while (p < end && isJsonSpace(*p))
        ++p;
    if (p != end)
        return std::nullopt;
    return elements;
}

} // namespace tessary
