/*
 * Merges tool-call pieces in a map keyed by index: append() runs for each piece, finish() once the
 * reply has all of them. Validation waits until finish(), since a piece such as {"ci is not valid
 * JSON by itself.
 */
#include "IndexedToolCallAccumulator.h"

#include "JsonPullReader.h"
#include "ProviderTransportError.h"

namespace tessary {

void IndexedToolCallAccumulator::append(std::int64_t index, const std::optional<QString> &id,
                                        const std::optional<QString> &name, const std::optional<QString> &arguments)
{
    Partial &partial = m_calls[index];
    if (id)
        partial.id += *id;
    if (name)
        partial.name += *name;
    if (arguments)
        partial.arguments += *arguments;
}

QList<ToolCall> IndexedToolCallAccumulator::finish()
{
    QList<ToolCall> finished;
    finished.reserve(m_calls.size());
    for (auto it = m_calls.cbegin(); it != m_calls.cend(); ++it)
        finished.append(completedCall(it.key(), it.value()));
    // Cleared only after every call is completed, so a throw from completedCall() leaves the table
    // untouched.
    m_calls.clear();
    return finished;
}

namespace {

bool isJsonObjectText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    try {
        JsonPullReader reader(utf8);
        // Rules out valid JSON of another kind, such as [1] or 5; skipValue() then walks the
        // object and expectEnd() refuses text after it.
        if (reader.peek() != JsonPullReader::Token::object)
            return false;
        reader.skipValue();
        reader.expectEnd();
        return true;
    } catch (const json::JsonCodingError &) {
        return false;
    }
}

} // namespace

ToolCall IndexedToolCallAccumulator::completedCall(std::int64_t index, const Partial &partial)
{
    if (partial.name.isEmpty())
        throw ProviderTransportError::malformedFrame();
    const QString arguments = partial.arguments.isEmpty() ? QStringLiteral("{}") : partial.arguments;
    if (!isJsonObjectText(arguments))
        throw ProviderTransportError::malformedFrame();
    ToolCall call;
    // The index keeps made-up ids distinct from each other: index 2 gives "tool-call-2".
    call.id = partial.id.isEmpty() ? QStringLiteral("tool-call-%1").arg(index) : partial.id;
    call.name = partial.name;
    call.arguments = arguments;
    return call;
}

} // namespace tessary
