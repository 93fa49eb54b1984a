#include "OpenAIModelsResponse.h"

#include "ChatCompletionWire.h"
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
    response.data = readModelListData<decltype(response.data)::value_type>(body, readModel);
    return response;
}

} // namespace tessary
