#include "conversationOutline.h"

#include "jsonArrayElements.h"
#include "parallelIndexes.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>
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

std::optional<QList<StoredMember>> storedConversationMembers(QByteArrayView text)
{
    QList<StoredMember> members;
    const char *p = text.data();
    const char *const end = p + text.size();
    p = skipSpace(p, end);
    if (p == end || *p != '{')
        return std::nullopt;
    ++p;
    p = skipSpace(p, end);
    if (p != end && *p == '}')
        return skipSpace(p + 1, end) == end ? std::optional(members) : std::nullopt;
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
        members.append({name, QByteArrayView(p, valueEnd - p)});
        p = skipSpace(valueEnd, end);
        if (p == end)
            return std::nullopt;
        if (*p == '}')
            return skipSpace(p + 1, end) == end ? std::optional(members) : std::nullopt;
        if (*p != ',')
            return std::nullopt;
        ++p;
    }
}

namespace {

// From this size on a conversation's messages, and its research cards, are decoded apart.
constexpr qsizetype apartBytes = 1024 * 1024;

json::JsonNode parsed(QByteArrayView text)
{
    QJsonParseError parseError{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw json::JsonCodingError(json::JsonCodingError::Kind::dataCorrupted, QString(),
                                    QStringLiteral("The given data was not valid JSON."));
    return json::JsonNode(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
}

ChatConversation decodedWhole(QByteArrayView text)
{
    return json::JsonCoding<ChatConversation>::read(parsed(text));
}

// What fills a list's places until its elements are decoded into them.
template <class T>
T placeholder()
{
    return T{};
}

template <>
ChatMessage placeholder<ChatMessage>()
{
    return ChatMessage(ChatMessage::Role::user, QString(), QUuid(), Timestamp{});
}

// Every element read as T, on up to `threads` threads; the first failure found is thrown. Each
// is decoded into its place in the list: a long history is not held twice on its way in.
template <class T>
QList<T> decodedElements(const QList<QByteArrayView> &elements, int threads)
{
    QList<T> list(elements.size(), placeholder<T>());
    T *const places = list.data();
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureLock;
    forEachIndex(elements.size(), threads, [&](qsizetype i) {
        if (failed)
            return;
        try {
            places[i] = json::JsonCoding<T>::read(parsed(elements[i]));
        } catch (...) {
            const std::lock_guard lock(failureLock);
            if (!failed.exchange(true))
                failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
    return list;
}

// The member named `name` that counts (the last, as in the whole decoding), or -1.
qsizetype memberAt(const QList<StoredMember> &members, QByteArrayView name)
{
    qsizetype at = -1;
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (members[i].name == name)
            at = i;
    }
    return at;
}

// A conversation without its messages, and the text of its list of them; nothing when the
// text is not laid out so (the whole decoding then says why). A long list of research cards,
// which the window shows at once, is decoded on several threads.
struct Unbundled {
    ChatConversation rest;
    QByteArrayView messages;
};

std::optional<Unbundled> unbundled(const QList<StoredMember> &members)
{
    const qsizetype messagesAt = memberAt(members, "messages");
    if (messagesAt < 0)
        return std::nullopt;
    qsizetype artifactsAt = memberAt(members, "artifacts");
    std::optional<QList<QByteArrayView>> artifacts;
    if (artifactsAt >= 0 && members[artifactsAt].value.size() > bytesPerThread)
        artifacts = jsonArrayElements(members[artifactsAt].value);
    if (!artifacts)
        artifactsAt = -1;
    QByteArray shallow("{");
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i == messagesAt || i == artifactsAt)
            continue;
        shallow += '"';
        shallow += members[i].name;
        shallow += "\":";
        shallow += members[i].value;
        shallow += ',';
    }
    shallow += "\"messages\":[]}";
    Unbundled parts{decodedWhole(shallow), members[messagesAt].value};
    if (artifacts)
        parts.rest.artifacts =
            decodedElements<ResearchArtifact>(*artifacts, threadsFor(members[artifactsAt].value.size()));
    return parts;
}

// A long conversation: its messages decoded apart, on several threads, and the rest with no
// messages; nothing when the text is not laid out so.
std::optional<ChatConversation> decodedApart(QByteArrayView text)
{
    const std::optional<QList<StoredMember>> members = storedConversationMembers(text);
    if (!members)
        return std::nullopt;
    std::optional<Unbundled> parts = unbundled(*members);
    if (!parts)
        return std::nullopt;
    const std::optional<QList<QByteArrayView>> elements = jsonArrayElements(parts->messages);
    if (!elements)
        return std::nullopt;
    parts->rest.messages = decodedElements<ChatMessage>(*elements, threadsFor(text.size()));
    return std::move(parts->rest);
}

} // namespace

ChatConversation decodeStoredConversation(QByteArrayView text)
{
    if (text.size() >= apartBytes) {
        if (std::optional<ChatConversation> conversation = decodedApart(text))
            return std::move(*conversation);
    }
    return decodedWhole(text);
}

std::optional<ChatConversation> storedConversationTail(QByteArrayView text, const QList<StoredMember> &members,
                                                       qsizetype count)
{
    if (text.size() < apartBytes)
        return std::nullopt;
    std::optional<Unbundled> parts = unbundled(members);
    if (!parts)
        return std::nullopt;
    const std::optional<JsonArrayTail> tail = jsonArrayTail(parts->messages, count);
    if (!tail || !tail->hasMore)
        return std::nullopt;
    ChatConversation &conversation = parts->rest;
    conversation.messages.reserve(tail->elements.size());
    for (const QByteArrayView element : tail->elements)
        conversation.messages.append(json::JsonCoding<ChatMessage>::read(parsed(element)));
    return std::move(conversation);
}

std::optional<ChatConversation> conversationOutline(QByteArrayView text)
{
    const std::optional<QList<StoredMember>> members = storedConversationMembers(text);
    return members ? conversationOutline(*members) : std::nullopt;
}

std::optional<ChatConversation> conversationOutline(const QList<StoredMember> &members)
{
    static constexpr std::array<std::string_view, 5> listFields{"id", "title", "createdAt", "updatedAt",
                                                                "hasCustomTitle"};
    std::array<QByteArrayView, listFields.size()> values{};
    for (const StoredMember &member : members) {
        for (size_t i = 0; i < listFields.size(); ++i) {
            if (member.name == QByteArrayView(listFields[i].data(), qsizetype(listFields[i].size())))
                values[i] = member.value;
        }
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
        return decodedWhole(shallow);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace tessary
