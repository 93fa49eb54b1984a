/*
 * Reads the replies of the local services into plain values and compares storage folders. The
 * readers take untrusted JSON and answer with an empty value where something does not fit, so a
 * caller has no parse error to handle. readBridgeReply goes over the body twice, first as a tree
 * for the flag and the folders, then as raw text for the API version.
 */
#include "StackHealth.h"

#include "JsonPullReader.h"
#include "LocalFileURL.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace tessary {

namespace StackHealthReading {

namespace {

constexpr qsizetype maximumPathBytes = 4096;

// None for broken JSON and also for valid JSON with another top level, such as an array.
std::optional<QJsonObject> topLevelObject(QByteArrayView body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

std::optional<QUrl> folderURL(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    // The limit counts UTF-8 bytes before the tilde is expanded: 2048 letters of two bytes each
    // just pass, 2049 do not.
    if (text.isEmpty() || text.contains(QChar(u'\0')) || text.toUtf8().size() > maximumPathBytes)
        return std::nullopt;
    const QString path = expandingTilde(text);
    // Tested after expansion, so "~/models" can pass while "models" gives none.
    if (!path.startsWith(u'/'))
        return std::nullopt;
    return standardizedFileURL(path);
}

std::optional<std::int64_t> apiVersion(QByteArrayView rawValue)
{
    // Written as an integer: an optional minus and digits, no fraction, no exponent.
    static const QRegularExpression integer(QStringLiteral("^-?(0|[1-9][0-9]*)$"));
    const QString text = QString::fromLatin1(rawValue.data(), rawValue.size());
    if (!integer.match(text).hasMatch())
        return std::nullopt;
    bool fits = false;
    // The pattern sets no bound on length, so 9223372036854775808 matches but does not fit. A
    // minus matches too: "-1" is dropped here, while "-0" gives 0.
    const qlonglong version = text.toLongLong(&fits);
    if (!fits || version < 0)
        return std::nullopt;
    return version;
}

QStringList ollamaModelNames(QByteArrayView body)
{
    const auto object = topLevelObject(body);
    if (!object)
        return {};
    const QJsonValue models = object->value(QLatin1StringView("models"));
    if (!models.isArray())
        return {};
    const QJsonArray entries = models.toArray();
    QStringList names;
    for (const QJsonValue &entry : entries) {
        // One element that is no object voids the whole list, but an object without a string name
        // is only skipped: [{"name":"a"},{}] gives "a", [{"name":"a"},3] gives nothing.
        if (!entry.isObject())
            return {};
        const QJsonValue name = entry.toObject().value(QLatin1StringView("name"));
        if (name.isString())
            names.append(name.toString());
    }
    return names;
}

void readBridgeReply(QByteArrayView body, StackHealth &health)
{
    const auto object = topLevelObject(body);
    if (!object)
        return;
    // Only the JSON value true counts, not 1 or "true". A missing or differently typed "image"
    // reads as an empty object and so gives false.
    health.image = object->value(QLatin1StringView("image")).toObject().value(QLatin1StringView("available")) == true;
    const QJsonValue storage = object->value(QLatin1StringView("image_storage"));
    if (storage.isObject()) {
        const QJsonObject folders = storage.toObject();
        health.bridgeImageModelRoot = folderURL(folders.value(QLatin1StringView("root")));
        health.bridgeImageHubCache = folderURL(folders.value(QLatin1StringView("hub_cache")));
    }
    // The number's kind is in its text only: the tree reads "14.0" as the integer 14.
    try {
        JsonPullReader reader(body);
        reader.beginObject();
        QByteArrayView key;
        // Reads on to the end of the object, so with a repeated "api" the last one counts.
        while (reader.nextMember(key)) {
            if (key == "api")
                health.bridgeAPIVersion = apiVersion(reader.readRawValue());
            else
                reader.skipValue();
        }
    } catch (const json::JsonCodingError &) {
        // An error later in the body also drops a version already read; the flag and folders set
        // above stay.
        health.bridgeAPIVersion = std::nullopt;
    }
}

} // namespace StackHealthReading

bool isSameStorageFolder(const QUrl &first, const QUrl &second)
{
    const QString firstPath = standardizedPath(expandingTilde(first.toLocalFile()));
    const QString secondPath = standardizedPath(expandingTilde(second.toLocalFile()));
    if (firstPath == secondPath)
        return true;
    const QFileInfo firstInfo(firstPath);
    // Needed before the comparison below: canonicalFilePath is empty for a missing path, so two
    // different missing folders would otherwise count as the same.
    const QFileInfo secondInfo(secondPath);
    if (!firstInfo.exists() || !secondInfo.exists())
        return false;
    return firstInfo.canonicalFilePath() == secondInfo.canonicalFilePath();
}

} // namespace tessary
