/*
 * Turns the JSON of one model page into its names and the token for the next page, reading
 * straight from the bytes in a single pass.
 */
#include "CohereModelsResponse.h"

#include "ChatCompletionWire.h"

namespace tessary {

namespace {

using Kind = json::JsonCodingError::Kind;

QString readModelName(JsonPullReader &r)
{
    std::optional<QString> name;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        // A null name goes to skipValue() like an unknown key, so a model with only that fails the
        // check below, and the whole page with it.
        if (keyIs(key, "name") && !r.nextIsNull())
            name = r.readString();
        else
            r.skipValue();
    }
    if (!name)
        r.fail(Kind::keyNotFound, QStringLiteral("A model has no \"name\"."));
    return std::move(*name);
}

} // namespace

ModelListPage CohereModelsResponse::decode(QByteArrayView body)
{
    ModelListPage page;
    bool listed = false;
    JsonPullReader r(body);
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "models")) {
            // A repeated "models" key replaces the earlier list instead of adding to it.
            page.names.clear();
            r.beginArray();
            while (r.nextElement())
                page.names.append(readModelName(r));
            listed = true;
        } else if (keyIs(key, "next_page_token")) {
            page.nextPageToken = readOptionalString(r);
        } else {
            r.skipValue();
        }
    }
    r.expectEnd();
    if (!listed)
        r.fail(Kind::keyNotFound, QStringLiteral("The model page has no \"models\"."));
    return page;
}

} // namespace tessary
