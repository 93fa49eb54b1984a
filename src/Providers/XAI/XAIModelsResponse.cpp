/*
 * Decodes a model list in one forward pass over the body. decode() walks the outer object,
 * readXAIModel() takes each array element and readXAIModalities() its string lists; each must
 * consume its whole value, or the next read would start in the wrong place. Required keys are
 * noted in flags and checked once their object has ended.
 */
#include "XAIModelsResponse.h"

#include "ChatCompletionWire.h"
#include "JsonPullReader.h"

namespace tessary {

namespace {

using json::JsonCodingError;

QSet<QString> readXAIModalities(JsonPullReader &r)
{
    QSet<QString> modalities;
    // nextIsNull() only looks ahead, so the null still has to be read.
    if (r.nextIsNull()) {
        r.readNull();
        return modalities;
    }
    r.beginArray();
    while (r.nextElement())
        modalities.insert(r.readString());
    return modalities;
}

XAIModelsResponse::Model readXAIModel(JsonPullReader &r)
{
    XAIModelsResponse::Model model;
    bool hasID = false;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "id")) {
            const std::optional<QString> id = readOptionalString(r);
            // With a repeated "id" the last one decides: a string followed by null counts as
            // missing.
            hasID = id.has_value();
            model.id = id.value_or(QString());
        } else if (keyIs(key, "context_length")) {
            model.contextLength = readOptionalInteger(r);
        } else if (keyIs(key, "input_modalities")) {
            model.inputModalities = readXAIModalities(r);
        } else if (keyIs(key, "output_modalities")) {
            model.outputModalities = readXAIModalities(r);
        } else {
            r.skipValue();
        }
    }
    if (!hasID)
        r.fail(JsonCodingError::Kind::keyNotFound, QStringLiteral("A model has no \"id\"."));
    return model;
}

} // namespace

XAIModelsResponse XAIModelsResponse::decode(QByteArrayView body)
{
    XAIModelsResponse response;
    bool hasModels = false;
    JsonPullReader r(body);
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (!keyIs(key, "models")) {
            r.skipValue();
            continue;
        }
        // A repeated "models" replaces the earlier list, and a final null makes it missing. An
        // empty array counts as present.
        response.models.clear();
        hasModels = !r.nextIsNull();
        if (!hasModels) {
            r.readNull();
            continue;
        }
        r.beginArray();
        while (r.nextElement())
            response.models.append(readXAIModel(r));
    }
    r.expectEnd();
    if (!hasModels)
        r.fail(JsonCodingError::Kind::keyNotFound, QStringLiteral("The model list has no \"models\"."));
    return response;
}

} // namespace tessary
