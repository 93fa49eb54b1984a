#include "OpenRouterArchitecture.h"

namespace tessary {

QSet<QString> readOpenRouterTextSet(JsonPullReader &r)
{
    QSet<QString> texts;
    r.beginArray();
    while (r.nextElement())
        texts.insert(r.readString());
    return texts;
}

void failMissingOpenRouterMember(JsonPullReader &r, const char *member)
{
    r.fail(json::JsonCodingError::Kind::keyNotFound,
           QStringLiteral("A catalogue entry has no \"%1\".").arg(QLatin1StringView(member)));
}

OpenRouterArchitecture OpenRouterArchitecture::read(JsonPullReader &r)
{
    OpenRouterArchitecture architecture;
    bool hasInput = false;
    bool hasOutput = false;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "input_modalities")) {
            architecture.inputModalities = readOpenRouterTextSet(r);
            hasInput = true;
        } else if (keyIs(key, "output_modalities")) {
            architecture.outputModalities = readOpenRouterTextSet(r);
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
