/*
 * Pulls the one list it needs out of the reply in a single pass, whatever the order of the keys.
 */
#include "OllamaShowResponse.h"

#include "JsonPullReader.h"

#include <optional>

namespace tessary {

OllamaShowResponse OllamaShowResponse::decode(QByteArrayView body)
{
    std::optional<QStringList> capabilities;
    JsonPullReader r(body);
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (!keyIs(key, "capabilities")) {
            r.skipValue();
            continue;
        }
        QStringList texts;
        r.beginArray();
        while (r.nextElement())
            texts.append(r.readString());
        capabilities = std::move(texts);
    }
    r.expectEnd();
    // An empty list passes and yields no capabilities; only an absent key fails here, and a
    // repeated key has kept its last list.
    if (!capabilities)
        r.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("The model details have no \"capabilities\"."));
    return OllamaShowResponse{std::move(*capabilities)};
}

} // namespace tessary
