/*
 * Pulls the model identifiers out of the list body in a single pass, skipping other members
 * without building a document tree; both levels report a missing required key once their object
 * has been read.
 */
#include "AnthropicModelsResponse.h"

#include "JsonPullReader.h"

namespace tessary {

namespace {

using Kind = json::JsonCodingError::Kind;

QString readModelID(JsonPullReader &r)
{
    std::optional<QString> id;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "id"))
            id = r.readString();
        else
            r.skipValue();
    }
    if (!id)
        r.fail(Kind::keyNotFound, QStringLiteral("A model has no \"id\"."));
    return *id;
}

} // namespace

QStringList AnthropicModelsResponse::modelIDs(QByteArrayView body)
{
    // Optional so that an empty list, `{"data":[]}`, gives an empty result while `{}` fails.
    std::optional<QStringList> ids;
    JsonPullReader r(body);
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (!keyIs(key, "data")) {
            r.skipValue();
            continue;
        }
        QStringList listed;
        r.beginArray();
        while (r.nextElement())
            listed.append(readModelID(r));
        // Should "data" be repeated, the last one replaces the earlier.
        ids = std::move(listed);
    }
    r.expectEnd();
    if (!ids)
        r.fail(Kind::keyNotFound, QStringLiteral("The model list has no \"data\"."));
    return *ids;
}

} // namespace tessary
