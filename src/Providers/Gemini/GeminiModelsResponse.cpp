/*
 * Decodes one page of the model list in a single forward pass over the JSON. decode walks the page
 * object and calls readGeneratingModel for each entry, which returns a name or nullopt for a model
 * to leave out. Members may come in any order, so required ones are checked after their object has
 * been read.
 */
#include "GeminiModelsResponse.h"

#include "JsonPullReader.h"

namespace tessary {

namespace {

using Kind = json::JsonCodingError::Kind;

std::optional<QString> pageOptionalString(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        r.readNull();
        return std::nullopt;
    }
    return r.readString();
}

// The model's name when it lists "generateContent" among its methods.
std::optional<QString> readGeneratingModel(JsonPullReader &r)
{
    std::optional<QString> name;
    bool generates = false;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "name")) {
            name = pageOptionalString(r);
        } else if (keyIs(key, "supportedGenerationMethods")) {
            // Reset for each occurrence, so a repeated member replaces the earlier list instead of
            // adding to it.
            generates = false;
            if (r.nextIsNull()) {
                r.readNull();
                continue;
            }
            r.beginArray();
            while (r.nextElement()) {
                if (r.readUtf8String() == QByteArrayView("generateContent"))
                    generates = true;
            }
        } else {
            r.skipValue();
        }
    }
    // Checked before the methods are looked at: a model without a name fails the page even if it
    // would have been left out.
    if (!name)
        r.fail(Kind::keyNotFound, QStringLiteral("A model has no \"name\"."));
    if (!generates)
        return std::nullopt;
    // The prefix is 7 characters long: "models/abc" becomes "abc", and a name without it is kept
    // whole.
    if (name->startsWith(u"models/"))
        name->remove(0, 7);
    return name;
}

} // namespace

GeminiModelsResponse GeminiModelsResponse::decode(QByteArrayView body)
{
    GeminiModelsResponse page;
    bool listed = false;
    JsonPullReader r(body);
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "models")) {
            page.generatingModelNames.clear();
            r.beginArray();
            while (r.nextElement()) {
                if (std::optional<QString> name = readGeneratingModel(r))
                    page.generatingModelNames.append(std::move(*name));
            }
            listed = true;
        } else if (keyIs(key, "nextPageToken")) {
            page.nextPageToken = pageOptionalString(r);
        } else {
            r.skipValue();
        }
    }
    // Anything but the end of the input after the object is an error, even when the page itself
    // was complete.
    r.expectEnd();
    if (!listed)
        r.fail(Kind::keyNotFound, QStringLiteral("The model page has no \"models\"."));
    return page;
}

} // namespace tessary
