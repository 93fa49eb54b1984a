/*
 * Reads the names out of the model list reply, in order, without empty or repeated ones. decode
 * finds the "models" array, and its entries are read one at a time so that each limit is tested as
 * the list grows.
 */
#include "OllamaModelsResponse.h"

#include "JsonPullReader.h"
#include "ProviderTransportError.h"

#include <QSet>

namespace tessary {

namespace {

QString readOllamaListedName(JsonPullReader &r)
{
    // Stays empty only when the key is missing; an empty name is accepted here and skipped by the
    // caller.
    std::optional<QString> name;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "name"))
            name = r.readString(); // null is no text
        else
            r.skipValue();
    }
    if (!name)
        r.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("A listed model has no \"name\"."));
    return *name;
}

QStringList readOllamaModelList(JsonPullReader &r)
{
    QStringList names;
    QSet<QString> seen; // in composed form
    qsizetype entries = 0;
    qsizetype totalBytes = 0;
    r.beginArray();
    while (r.nextElement()) {
        // Tested before the entry is read: exactly maximumEntries are accepted and one more fails
        // the list. Empty and repeated names count here and towards the byte total.
        if (entries == OllamaModelsResponse::maximumEntries)
            throw ProviderTransportError::malformedFrame();
        ++entries;
        const QString name = readOllamaListedName(r);
        const qsizetype bytes = name.toUtf8().size();
        if (bytes > OllamaModelsResponse::maximumNameBytes)
            throw ProviderTransportError::malformedFrame();
        totalBytes += bytes;
        if (totalBytes > OllamaModelsResponse::maximumTotalNameBytes)
            throw ProviderTransportError::malformedFrame();
        if (name.isEmpty())
            continue;
        // An "é" written as one code point or as "e" plus an accent compares equal in this form.
        // The list keeps the first spelling as received, since later requests send it back.
        const QString composed = name.normalized(QString::NormalizationForm_C);
        if (seen.contains(composed))
            continue;
        // Follows the duplicate test, so a repeated name cannot exceed this limit.
        if (names.size() == OllamaModelsResponse::maximumNames)
            throw ProviderTransportError::malformedFrame();
        seen.insert(composed);
        names.append(name);
    }
    return names;
}

} // namespace

OllamaModelsResponse OllamaModelsResponse::decode(QByteArrayView body)
{
    std::optional<QStringList> names;
    JsonPullReader r(body);
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "models"))
            names = readOllamaModelList(r);
        else
            r.skipValue();
    }
    r.expectEnd();
    // An empty "models" array is a valid list of no models; only a missing key fails.
    if (!names)
        r.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("The model list has no \"models\"."));
    return OllamaModelsResponse{std::move(*names)};
}

} // namespace tessary
