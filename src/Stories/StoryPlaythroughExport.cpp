/*
 * Builds a single self-contained file from a story: the walk over its media references swaps each
 * one for an asset reference and fills the asset table on the way. The changed story and the table
 * are then wrapped in an envelope with format, version and provenance. Size limits are checked
 * once on the story alone and once on the finished bytes, and each failure leaves by exception.
 */
#include "StoryPlaythroughExport.h"

#include "BoundedStoryJSONReader.h"
#include "StoryFileImport.h"
#include "StoryMediaReferences.h"
#include "StoryTransferError.h"

namespace tessary {

using namespace Qt::StringLiterals;

QByteArray exportPlaythrough(const StoryDocument &document, const StoryPictureLoader &loader,
                             const QDateTime &exportedAt)
{
    const JSONValue::Object story = parseStoryJSONObject(document.encodedJSON());
    JSONValue::Object assets;
    std::int64_t total = 0;
    // Each call gets the same `assets` and `total`, so both are complete only when the walk
    // returns; the envelope must not be built earlier.
    const JSONValue::Object walked = mapMediaReferences(
        story, [&](const QString &reference) { return buildAssetTable(reference, loader, assets, total); });
    const JSONValue walkedValue(walked);
    // Measured after the walk and in compact form, so the limit applies to the story with its new
    // references, without the pictures in `assets`. A size equal to the limit passes.
    if (json::encode(walkedValue).size() > maximumStoryMetadataBytes)
        throw StoryTransferError::invalid(u"Story metadata exceeds the shared 4 MiB limit."_s);

    const JSONValue envelope(JSONValue::Object{
        {u"format"_s, JSONValue(u"narvex-playthrough"_s)},
        {u"version"_s, JSONValue(1)},
        {u"story"_s, walkedValue},
        {u"assets"_s, JSONValue(std::move(assets))},
        {u"provenance"_s, JSONValue(JSONValue::Object{
                              {u"sourceApp"_s, JSONValue(u"tessary"_s)},
                              {u"sourceStoryID"_s, JSONValue(document.id)},
                              {u"exportedAt"_s, JSONValue(exportedAt.toUTC().toString(Qt::ISODate))},
                          })},
    });
    // Base64 turns 3 bytes into 4 characters, hence 4/3, and 1 MiB is added for the rest: a total
    // of 3,000,000 gives 5,048,576. Multiplying before dividing keeps the fraction from being cut
    // to 1.
    QByteArray bytes = json::encode(envelope, json::prettySortedForm, total * 4 / 3 + 1024 * 1024);
    if (bytes.size() > maximumPlaythroughBytes)
        throw StoryTransferError::invalid(u"The portable story exceeds 128 MiB."_s);
    return bytes;
}

} // namespace tessary
