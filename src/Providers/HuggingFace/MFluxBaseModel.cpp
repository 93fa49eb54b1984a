/*
 * Finds a model family by substring search: the repository id and its tags become one string, and
 * the first table row with a text found in it decides. Row order is therefore part of the result:
 * "org/Z-Image-Turbo" also contains "z-image", and gives zImageTurbo only because that row comes
 * sooner.
 */
#include "MFluxBaseModel.h"

#include <initializer_list>

namespace tessary {

namespace {

struct MFluxFamilyTexts {
    MFluxBaseModel family;
    std::initializer_list<const char *> texts;
};

// In the order they are tried: "flux2-klein-9b-kv" before "flux2-klein-9b", a turbo before
// its base, and so on.
const MFluxFamilyTexts mfluxDetectionOrder[] = {
    {MFluxBaseModel::flux2KleinBase9B, {"flux.2-klein-base-9b", "flux2-klein-base-9b"}},
    {MFluxBaseModel::flux2KleinBase4B, {"flux.2-klein-base-4b", "flux2-klein-base-4b"}},
    {MFluxBaseModel::flux2Klein9BKV, {"flux.2-klein-9b-kv", "flux2-klein-9b-kv"}},
    {MFluxBaseModel::flux2Klein9B, {"flux.2-klein-9b", "flux2-klein-9b"}},
    {MFluxBaseModel::flux2Klein4B, {"flux.2-klein-4b", "flux2-klein-4b"}},
    {MFluxBaseModel::zImageTurbo, {"z-image-turbo"}},
    {MFluxBaseModel::zImage, {"z-image"}},
    {MFluxBaseModel::ernieImageTurbo, {"ernie-image-turbo"}},
    {MFluxBaseModel::ernieImage, {"ernie-image"}},
    {MFluxBaseModel::kreaDev, {"flux.1-krea-dev", "krea-dev"}},
    {MFluxBaseModel::schnell, {"flux.1-schnell", "flux1-schnell"}},
    {MFluxBaseModel::dev, {"flux.1-dev", "flux1-dev"}},
    {MFluxBaseModel::qwen, {"qwen-image", "qwen"}},
    {MFluxBaseModel::ideogram4, {"ideogram4", "ideogram-4"}},
};

} // namespace

std::optional<MFluxBaseModel> detectMFluxBaseModel(const QString &repositoryID, const QStringList &tags)
{
    QStringList words{repositoryID};
    words.append(tags);
    // The table's texts are lower case, so the searched string must be too. Joining with a space
    // keeps the end of one tag and the start of the next from forming a match, as no text holds a
    // space.
    const QString joined = words.join(QLatin1Char(' ')).toLower();
    // Tested before the table, so "fibo" in a tag wins even when the id matches a row.
    if (joined.contains(QLatin1StringView("fibo")))
        return std::nullopt;
    for (const MFluxFamilyTexts &entry : mfluxDetectionOrder) {
        for (const char *text : entry.texts) {
            if (joined.contains(QLatin1StringView(text)))
                return entry.family;
        }
    }
    return std::nullopt;
}

} // namespace tessary
