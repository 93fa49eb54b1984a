#pragma once

#include "ImageFixtures.h"
#include "JsonCodingError.h"
#include "SingleQuotedJSON.h"
#include "StoryDocumentError.h"
#include "StoryMediaError.h"
#include "StoryMediaReferences.h"
#include "StoryTransferError.h"

#include <functional>

namespace tessary::test {

// How a call ended: "ok", or the kind of error and its sentence ("transfer: …", "media: …",
// "document: …", "json: …").
inline QString transferOutcome(const std::function<void()> &call)
{
    try {
        call();
        return QStringLiteral("ok");
    } catch (const StoryTransferError &error) {
        return QStringLiteral("transfer: ") + error.message();
    } catch (const StoryMediaError &error) {
        return QStringLiteral("media: ") + error.message();
    } catch (const StoryDocumentError &error) {
        return QStringLiteral("document: ") + error.message();
    } catch (const json::JsonCodingError &error) {
        return QStringLiteral("json: ") + error.message();
    }
}

inline QString assetKeyOf(const QByteArray &picture)
{
    return QStringLiteral("sha256:") + sha256HexDigest(picture);
}

// One entry of a playthrough's asset table.
inline JSONValue assetEntry(const QByteArray &picture, const QString &mime = QStringLiteral("image/png"))
{
    return JSONValue(JSONValue::Object{{QStringLiteral("mime"), JSONValue(mime)},
                                       {QStringLiteral("base64"), JSONValue(QString::fromLatin1(picture.toBase64()))}});
}

// A playthrough envelope around `story` (a JSON object text) with the asset table given.
inline QByteArray playthroughFile(const QByteArray &story, const JSONValue::Object &assets,
                                  const JSONValue &version = JSONValue(1))
{
    // Written member by member: sorting a table of large pictures in the writer moves them.
    QByteArray table = "{";
    for (auto it = assets.cbegin(); it != assets.cend(); ++it) {
        if (table.size() > 1)
            table += ',';
        table += json::encode(JSONValue(it.key())) + ':' + json::encode(it.value());
    }
    table += '}';
    return "{\"format\":\"narvex-playthrough\",\"version\":" + json::encode(version) + ",\"assets\":" + table
           + ",\"story\":" + story + "}";
}

// A valid story whose only scene shows `image`.
inline QByteArray storyWithSceneImage(const QString &image)
{
    QByteArray story =
        j("{'id':'story-1','title':'The Lighthouse','facts':{'protagonist':'You','goal':'Find the keeper'},"
          "'scenes':[{'narration':'Waves.','choices':[{'text':'Climb'}],'image':'IMAGE'}]}");
    story.replace("IMAGE", image.toUtf8());
    return story;
}

inline QByteArray htmlEditionPage(const QByteArray &story)
{
    return "<!doctype html>\n<html><head><script src=\"app.js\"></script></head><body>"
           "<script type=\"application/json\" id=\"narvex-edition\">{\"kind\":\"narvex-edition\",\"schemaVersion\":1,"
           "\"story\":"
           + story + "}</script><script>console.log('ready')</script></body></html>\n";
}

} // namespace tessary::test
