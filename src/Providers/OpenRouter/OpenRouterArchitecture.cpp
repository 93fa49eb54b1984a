/*
 * Reads the parts that OpenRouter catalogue entries have in common. Every text goes through a pool
 * passed along by the caller, so entries read with the same pool share their repeated strings.
 */
#include "OpenRouterArchitecture.h"

namespace tessary {

QString OpenRouterTextPool::read(JsonPullReader &r)
{
    const QByteArrayView utf8 = r.readUtf8String();
    // A key over the reader's bytes, copied only when the text is new.
    const auto found = m_texts.constFind(QByteArray::fromRawData(utf8.data(), utf8.size()));
    // A second "image" returns the stored QString, which shares its data instead of decoding the
    // bytes again.
    if (found != m_texts.cend())
        return *found;
    const QString text = QString::fromUtf8(utf8);
    // The stored key must own its bytes: the lookup key only borrows the reader's, which need not
    // outlive this call.
    m_texts.insert(utf8.toByteArray(), text);
    return text;
}

QStringList readOpenRouterTexts(JsonPullReader &r, OpenRouterTextPool &pool)
{
    QStringList texts;
    r.beginArray();
    while (r.nextElement())
        texts.append(pool.read(r));
    return texts;
}

void failMissingOpenRouterMember(JsonPullReader &r, const char *member)
{
    r.fail(json::JsonCodingError::Kind::keyNotFound,
           QStringLiteral("A catalogue entry has no \"%1\".").arg(QLatin1StringView(member)));
}

OpenRouterArchitecture OpenRouterArchitecture::read(JsonPullReader &r, OpenRouterTextPool &pool)
{
    OpenRouterArchitecture architecture;
    // Flags rather than emptiness tests, because an empty array is a valid value for a required
    // list.
    bool hasInput = false;
    bool hasOutput = false;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "input_modalities")) {
            architecture.inputModalities = readOpenRouterTexts(r, pool);
            hasInput = true;
        } else if (keyIs(key, "output_modalities")) {
            architecture.outputModalities = readOpenRouterTexts(r, pool);
            hasOutput = true;
        } else {
            r.skipValue();
        }
    }
    if (!hasInput)
        failMissingOpenRouterMember(r, "input_modalities");
    if (!hasOutput)
        failMissingOpenRouterMember(r, "output_modalities");
    return architecture;
}

} // namespace tessary
