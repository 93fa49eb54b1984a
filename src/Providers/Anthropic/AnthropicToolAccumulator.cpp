/*
 * Collects the input of tool calls as it streams in and turns each into a finished call when its
 * block stops. A call lives in the hash from begin() to completeCall(), so an empty hash means
 * that every started call was finished. Fragments are joined as plain text and parsed only at the
 * end, since a single fragment need not be valid JSON.
 */
#include "AnthropicToolAccumulator.h"

#include "ProviderTransportError.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace tessary {

namespace {

// The UTF-8 length of UTF-16 text, a lone surrogate counting as the replacement character.
qsizetype anthropicUtf8Length(QStringView text)
{
    qsizetype bytes = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            // For example "aé€😀" counts 1 + 2 + 3 + 4 = 10 bytes from 5 UTF-16 units; the emoji's
            // second unit is skipped by the extra increment.
            bytes += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

} // namespace

ToolCallDelta AnthropicToolAccumulator::begin(std::int64_t index, const std::optional<QString> &id,
                                              const std::optional<QString> &name, QString initialJSON)
{
    ToolCallDelta delta{index, id, name, std::nullopt};
    if (!initialJSON.isEmpty())
        delta.arguments = initialJSON;
    // Counted before the text is moved into the entry. Fragments appended later are measured on
    // top of this length.
    const qsizetype bytes = anthropicUtf8Length(initialJSON);
    m_calls.insert(index, Partial{id.value_or(QString()), name.value_or(QString()), std::move(initialJSON), bytes});
    return delta;
}

ToolCallDelta AnthropicToolAccumulator::appendInputJSON(std::int64_t index, const std::optional<QString> &fragment)
{
    const auto call = m_calls.find(index);
    if (call == m_calls.end())
        throw ProviderTransportError::malformedFrame();
    if (fragment) {
        const qsizetype bytes = call->jsonBytes + anthropicUtf8Length(*fragment);
        // Checked before appending, so an oversized fragment is never stored. Exactly 262,144
        // bytes still pass.
        if (bytes > maximumInputBytes)
            throw ProviderTransportError::responseTooLarge();
        call->json += *fragment;
        call->jsonBytes = bytes;
    }
    return ToolCallDelta{index, std::nullopt, std::nullopt, fragment};
}

std::optional<ToolCall> AnthropicToolAccumulator::completeCall(std::int64_t index)
{
    const auto found = m_calls.find(index);
    if (found == m_calls.end())
        return std::nullopt;
    Partial call = std::move(*found);
    // Removed before the checks below, so a call that fails them does not stay open.
    m_calls.erase(found);

    // A tool without parameters may send no input at all, which counts as an empty object.
    QString arguments = call.json.isEmpty() ? QStringLiteral("{}") : std::move(call.json);
    if (call.name.isEmpty())
        throw ProviderTransportError::malformedFrame();
    QJsonParseError parseError;
    const QJsonDocument parsed = QJsonDocument::fromJson(arguments.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !parsed.isObject())
        throw ProviderTransportError::malformedFrame();
    // A missing id is replaced by one made from the block index, for example "tool-call-2" for
    // index 2, which differs between the blocks of one reply.
    const QString id = call.id.isEmpty() ? QStringLiteral("tool-call-") + QString::number(index) : call.id;
    return ToolCall{id, call.name, std::move(arguments), std::nullopt};
}

} // namespace tessary
