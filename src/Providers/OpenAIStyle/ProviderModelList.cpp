/*
 * Decodes a model-list reply: decode leaves the outer structure to the shared list reader, which
 * gets readListedModel as the reader of a single entry.
 */
#include "ProviderModelList.h"

#include "ChatCompletionWire.h"
#include "JsonPullReader.h"

namespace tessary {

namespace {

ProviderModelList::Model readListedModel(JsonPullReader &r)
{
    ProviderModelList::Model model;
    bool hasID = false;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        const bool isNull = r.nextIsNull();
        if (isNull) {
            r.readNull();
            // A later null undoes an earlier value of the same key, so an "id" followed by "id":
            // null fails as missing.
            if (keyIs(key, "id"))
                hasID = false;
            else if (keyIs(key, "memory_requirement_bytes"))
                model.memoryRequirementBytes.reset();
        } else if (keyIs(key, "id")) {
            model.id = r.readString();
            hasID = true;
        } else if (keyIs(key, "memory_requirement_bytes")) {
            // Read as unsigned, in line with the field's type.
            model.memoryRequirementBytes = r.readUnsignedInteger();
        } else {
            r.skipValue();
        }
    }
    // One entry without an id fails the decoding of the whole list.
    if (!hasID)
        r.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("A model has no \"id\"."));
    return model;
}

} // namespace

ProviderModelList ProviderModelList::decode(QByteArrayView body)
{
    ProviderModelList list;
    list.data = readModelListData<decltype(list.data)::value_type>(body, readListedModel);
    return list;
}

} // namespace tessary
