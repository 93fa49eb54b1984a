#include "OpenAIModelsResponse.h"

#include "JsonPullReader.h"

namespace tessary {

namespace {

OpenAIModelsResponse::Model readModel(JsonPullReader &r)
{
    std::optional<QString> id;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (!keyIs(key, "id")) {
            r.skipValue();
        } else if (r.nextIsNull()) {
            r.readNull();
            id.reset();
        } else {
            id = r.readString();
        }
    }
    if (!id)
        r.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("A model has no \"id\"."));
    return {*id};
}

} // namespace

OpenAIModelsResponse OpenAIModelsResponse::decode(QByteArrayView body)
{
    OpenAIModelsResponse response;
    bool hasData = false;
    JsonPullReader r(body);
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (!keyIs(key, "data")) {
            r.skipValue();
            continue;
        }
        response.data.clear();
        hasData = !r.nextIsNull();
        if (!hasData) {
            r.readNull();
            continue;
        }
        r.beginArray();
        while (r.nextElement())
            response.data.append(readModel(r));
    }
    r.expectEnd();
    if (!hasData)
        r.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("The model list has no \"data\"."));
    return response;
}

} // namespace tessary
