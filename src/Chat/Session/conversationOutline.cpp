#include "conversationOutline.h"

#include "jsonArrayElements.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <array>
#include <string_view>

namespace tessary {

namespace {

constexpr bool isOutlineSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const char *skipSpace(const char *p, const char *end)
{
    while (p < end && isOutlineSpace(*p))
        ++p;
    return p;
}

// `p` is at a string's opening quote: where the string ends, or null when the text does first.
const char *afterString(const char *p, const char *end)
{
    const char *const quote = jsonStringClosingQuote(p + 1, end);
    return quote ? quote + 1 : nullptr;
}

// Where the value at `p` ends, found by its quotes and brackets alone; null when the text
// ends first. The value is not checked: the whole conversation's decoding does that.
const char *afterValue(const char *p, const char *end)
{
    if (p == end)
        return nullptr;
    if (*p == '"')
        return afterString(p, end);
    if (*p != '{' && *p != '[') {
        while (p < end && *p != ',' && *p != '}' && *p != ']' && !isOutlineSpace(*p))
            ++p;
        return p;
    }
    qsizetype depth = 0;
    for (; p < end; ++p) {
        if (*p == '"') {
            p = afterString(p, end);
            if (!p)
                return nullptr;
            --p;
        } else if (*p == '{' || *p == '[') {
            ++depth;
        } else if ((*p == '}' || *p == ']') && --depth == 0) {
            return p + 1;
        }
    }
    return nullptr;
}

} // namespace

ChatConversation decodeStoredConversation(QByteArrayView text)
{
    QJsonParseError parseError{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw json::JsonCodingError(json::JsonCodingError::Kind::dataCorrupted, QString(),
                                    QStringLiteral("The given data was not valid JSON."));
    const json::JsonNode node(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
    return json::JsonCoding<ChatConversation>::read(node);
}

std::optional<ChatConversation> conversationOutline(QByteArrayView text)
{
    static constexpr std::array<std::string_view, 5> listFields{"id", "title", "createdAt", "updatedAt",
                                                                "hasCustomTitle"};
    std::array<QByteArrayView, listFields.size()> values{};
    const char *p = text.data();
    const char *const end = p + text.size();
    p = skipSpace(p, end);
    if (p == end || *p != '{')
        return std::nullopt;
    ++p;
    for (;;) {
        p = skipSpace(p, end);
        if (p == end || *p != '"')
            return std::nullopt;
        const char *const nameEnd = afterString(p, end);
        if (!nameEnd)
            return std::nullopt;
        const QByteArrayView name(p + 1, nameEnd - p - 2);
        if (name.contains('\\'))
            return std::nullopt;
        p = skipSpace(nameEnd, end);
        if (p == end || *p != ':')
            return std::nullopt;
        p = skipSpace(p + 1, end);
        const char *const valueEnd = afterValue(p, end);
        if (!valueEnd || valueEnd == p)
            return std::nullopt;
        for (size_t i = 0; i < listFields.size(); ++i) {
            if (name == QByteArrayView(listFields[i].data(), qsizetype(listFields[i].size())))
                values[i] = QByteArrayView(p, valueEnd - p);
        }
        p = skipSpace(valueEnd, end);
        if (p == end)
            return std::nullopt;
        if (*p == '}')
            break;
        if (*p != ',')
            return std::nullopt;
        ++p;
    }
    QByteArray shallow("{\"messages\":[]");
    for (size_t i = 0; i < listFields.size(); ++i) {
        if (values[i].isEmpty())
            continue;
        shallow += ",\"";
        shallow += QByteArrayView(listFields[i].data(), qsizetype(listFields[i].size()));
        shallow += "\":";
        shallow += values[i];
    }
    shallow += '}';
    try {
        return decodeStoredConversation(shallow);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace tessary
