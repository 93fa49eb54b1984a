#include "jsonArrayElements.h"

#include <algorithm>
#include <cstring>

namespace tessary {

namespace {

// Whether an odd run of backslashes, none before `start`, comes before `quote`.
bool isEscaped(const char *start, const char *quote)
{
    const char *run = quote;
    while (run > start && run[-1] == '\\')
        --run;
    return (quote - run) % 2 != 0;
}

} // namespace

const char *jsonStringClosingQuote(const char *p, const char *end)
{
    const char *const start = p;
    while (p < end) {
        const auto *quote = static_cast<const char *>(std::memchr(p, '"', size_t(end - p)));
        if (!quote)
            return nullptr;
        if (!isEscaped(start, quote))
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

// `quote` closes a string that begins at or after `begin`: where the string opens, or null.
// Outside strings quotes come in pairs and no unescaped one is inside, so the opening quote
// is the nearest unescaped one before.
const char *jsonStringOpeningQuote(const char *begin, const char *quote)
{
    const char *p = quote;
    while (p > begin) {
        const auto *found = static_cast<const char *>(memrchr(begin, '"', size_t(p - begin)));
        if (!found)
            return nullptr;
        if (!isEscaped(begin, found))
            return found;
        p = found;
    }
    return nullptr;
}

// `last` is the last byte of an element: where it begins, or null.
const char *elementStart(const char *begin, const char *last)
{
    if (*last == '"')
        return jsonStringOpeningQuote(begin, last);
    if (*last != '}' && *last != ']') {
        const char *p = last;
        while (p > begin && p[-1] != ',' && p[-1] != '[' && !isJsonSpace(p[-1]))
            --p;
        return p;
    }
    qsizetype depth = 0;
    const char *p = last + 1;
    while (p > begin) {
        --p;
        if (*p == '"') {
            p = jsonStringOpeningQuote(begin, p);
            if (!p)
                return nullptr;
        } else if (*p == '}' || *p == ']') {
            ++depth;
        } else if ((*p == '{' || *p == '[') && --depth == 0) {
            return p;
        }
    }
    return nullptr;
}

} // namespace

std::optional<JsonArrayTail> jsonArrayTail(QByteArrayView text, qsizetype count)
{
    const char *begin = text.data();
    const char *p = begin + text.size();
    if (p - begin >= 3 && uchar(begin[0]) == 0xEF && uchar(begin[1]) == 0xBB && uchar(begin[2]) == 0xBF)
        begin += 3;
    while (begin < p && isJsonSpace(*begin))
        ++begin;
    const auto skipSpaceBack = [&p, begin] {
        while (p > begin && isJsonSpace(p[-1]))
            --p;
    };
    skipSpaceBack();
    if (p == begin || p[-1] != ']')
        return std::nullopt;
    --p;
    skipSpaceBack();
    JsonArrayTail tail;
    const auto done = [&tail](bool hasMore) {
        std::reverse(tail.elements.begin(), tail.elements.end());
        tail.hasMore = hasMore;
        return std::optional(std::move(tail));
    };
    // "[" must be the first byte; the walk never passes it.
    if (p - 1 == begin && *begin == '[')
        return done(false);
    while (p - 1 > begin) {
        const char *const end = p;
        const char *const start = elementStart(begin + 1, p - 1);
        if (!start || start == end || !canBeginValue(*start))
            return std::nullopt;
        tail.elements.append(QByteArrayView(start, end - start));
        p = start;
        skipSpaceBack();
        if (p - 1 == begin && *begin == '[')
            return done(false);
        if (p - 1 <= begin || p[-1] != ',')
            return std::nullopt;
        if (tail.elements.size() >= count)
            return done(true);
        --p;
        skipSpaceBack();
    }
    return std::nullopt;
}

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
