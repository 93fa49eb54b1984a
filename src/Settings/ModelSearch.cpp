/*
 * Derives the identifiers and user-visible texts of a search result from the one variant it holds.
 * The index of the held alternative gives the target, and the target with the catalogue's own
 * identifier gives the result's id and its id in the model list. Names, notes and details ask the
 * variant directly and end by taking the Hub model without a check. Nothing is cached or changed,
 * so the methods can be called in any order.
 */
#include "ModelSearch.h"

#include "HuggingFaceHubSearchClient.h"
#include "RunwareDiscoveredModelStore.h"
#include "huggingFaceRepositoryDisplayName.h"

#include <QLocale>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// Digits and separators follow the default locale: 1234 becomes "1,234 likes" in US English. Only
// exactly 1 takes the singular, so 0 gives "0 likes".
QString counted(std::int64_t count, const QString &singular, const QString &plural)
{
    return QLocale().toString(qlonglong(count)) + u' ' + (count == 1 ? singular : plural);
}

QString licenseText(const std::optional<QString> &license)
{
    return u"License: "_s + license.value_or(u"see model card"_s);
}

} // namespace

QString rawValue(ModelSearchTargetID target)
{
    switch (target) {
    case ModelSearchTargetID::runware:
        return u"runware"_s;
    case ModelSearchTargetID::huggingFaceInference:
        return u"huggingFaceInference"_s;
    case ModelSearchTargetID::huggingFaceLocal:
        return u"huggingFaceLocal"_s;
    }
    return {};
}

ProviderID providerID(ModelSearchTargetID target)
{
    switch (target) {
    case ModelSearchTargetID::runware:
        return ProviderID::runware;
    case ModelSearchTargetID::huggingFaceInference:
        return ProviderID::huggingFace;
    case ModelSearchTargetID::huggingFaceLocal:
        return ProviderID::localKelvo;
    }
    return ProviderID::localKelvo;
}

QString huggingFaceWebHost()
{
    return huggingFaceHubOrigin().host();
}

ModelSearchTargetID ModelSearchResult::target() const
{
    // The cast works because the enum lists its targets in the order of the variant's
    // alternatives: a held InferenceImageSearchModel has index 1, which is huggingFaceInference.
    // Reordering either list alone would mislabel results without a compile error.
    return ModelSearchTargetID(payload.index());
}

QString ModelSearchResult::identifier() const
{
    if (const auto *runware = std::get_if<RunwareSearchModel>(&payload))
        return runware->air;
    if (const auto *inference = std::get_if<InferenceImageSearchModel>(&payload))
        return inference->repositoryID;
    // With the other two alternatives ruled out this must be a Hub model; a fourth alternative
    // would make std::get throw std::bad_variant_access here.
    return std::get<HuggingFaceHubImageModel>(payload).repositoryID;
}

QString ModelSearchResult::id() const
{
    // The prefix keeps a repository found by both Hugging Face searches apart:
    // "huggingFaceInference:a/b" and "huggingFaceLocal:a/b" are two ids.
    return rawValue(target()) + u':' + identifier();
}

QString ModelSearchResult::displayName() const
{
    if (const auto *runware = std::get_if<RunwareSearchModel>(&payload))
        return runware->displayName();
    if (const auto *inference = std::get_if<InferenceImageSearchModel>(&payload))
        return huggingFaceRepositoryDisplayName(inference->repositoryID);
    return std::get<HuggingFaceHubImageModel>(payload).displayName();
}

std::optional<QString> ModelSearchResult::blockingReason() const
{
    if (const auto *runware = std::get_if<RunwareSearchModel>(&payload)) {
        // The identifier is lowered first, so its case does not matter; the constant has to be
        // lower case to match at all.
        if (runware->air.toLower() == RunwareDiscoveredModelStore::hiddenPreviewModel)
            return u"Runware currently lists this model as a preview, not a runnable endpoint."_s;
        return std::nullopt;
    }
    if (const auto *hub = std::get_if<HuggingFaceHubImageModel>(&payload); hub && hub->isGated)
        return u"Accept this model’s access terms on Hugging Face before downloading it."_s;
    // A gated inference model also ends here: it stays adoptable, and note() tells the user about
    // the access terms.
    return std::nullopt;
}

ModelID ModelSearchResult::listingID() const
{
    // The prefixes differ from those of id(): Hub repository "a/b" is listed as
    // "localKelvo:hf:a/b", while its id is "huggingFaceLocal:a/b".
    switch (target()) {
    case ModelSearchTargetID::runware:
        return ModelID(u"runware:"_s + identifier());
    case ModelSearchTargetID::huggingFaceInference:
        return ModelID(u"huggingFace:"_s + identifier());
    case ModelSearchTargetID::huggingFaceLocal:
        return ModelID(u"localKelvo:hf:"_s + identifier());
    }
    return ModelID(identifier());
}

std::optional<QString> ModelSearchResult::note() const
{
    if (std::holds_alternative<RunwareSearchModel>(payload))
        return blockingReason();
    if (const auto *inference = std::get_if<InferenceImageSearchModel>(&payload)) {
        if (inference->isGated)
            return u"Gated: accept its access terms on "_s + huggingFaceWebHost() + u" before generating."_s;
        return u"Runs on Hugging Face with your API key."_s;
    }
    if (std::get<HuggingFaceHubImageModel>(payload).isGated)
        return u"Gated: accept its access terms on "_s + huggingFaceWebHost() + u" before downloading."_s;
    return u"From the Hugging Face Hub. Needs a download to this computer before use."_s;
}

QStringList ModelSearchResult::details() const
{
    QStringList facts;
    if (const auto *runware = std::get_if<RunwareSearchModel>(&payload)) {
        // Missing facts become empty strings and are dropped, so the joined line shows no stray
        // separators; the list may end up empty.
        for (const QString &fact : {runware->architecture.value_or(QString()), runware->defaultSizeLabel(),
                                    runware->category.value_or(QString())})
            if (!fact.isEmpty())
                facts.append(fact);
        return facts;
    }
    if (const auto *inference = std::get_if<InferenceImageSearchModel>(&payload)) {
        return {counted(inference->likes, u"like"_s, u"likes"_s),
                counted(inference->downloads, u"download"_s, u"downloads"_s), licenseText(inference->license)};
    }
    const auto &hub = std::get<HuggingFaceHubImageModel>(payload);
    return {tessary::rawValue(hub.baseModel), counted(hub.likes, u"like"_s, u"likes"_s),
            counted(hub.downloads, u"download"_s, u"downloads"_s), licenseText(hub.license)};
}

} // namespace tessary
