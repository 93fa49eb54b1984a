/*
 * Turns a flat model list, the browser's filters and the state of the provider searches into
 * per-provider sections, and words what a found model's row says. build() filters the models,
 * decides which search targets get a row, then deals both out to the providers in the caller's
 * order. emptyListMessage() reads those finished sections, and presentation() works on one of
 * their result rows. Results depend on the arguments and the user's locale; nothing is kept
 * between calls, so a caller builds again after a change.
 */
#include "ModelBrowserSection.h"

#include <QLocale>

namespace tessary {

namespace {

bool containsInUserLocale(const QString &text, const QString &query)
{
    // Case-insensitive under the user's locale: both sides folded the locale's way.
    const QLocale locale;
    return locale.toLower(text).contains(locale.toLower(query));
}

// Expects a query that is already trimmed, because only an empty string counts as no filter.
bool matchesQuery(const ModelDescriptor &model, const QString &query)
{
    if (query.isEmpty())
        return true;
    const QString &raw = model.id.rawValue();
    // Only the first colon splits the identifier, so a model part with a colon of its own stays
    // whole: "a:b:c" is searched as "b:c". Without a colon the whole identifier is searched.
    const qsizetype colon = raw.indexOf(QLatin1Char(':'));
    const QString modelPart = colon < 0 ? raw : raw.mid(colon + 1);
    return containsInUserLocale(model.displayName, query) || containsInUserLocale(modelPart, query)
           || containsInUserLocale(displayName(model.id.providerID()), query);
}

bool matchesRoute(const ModelDescriptor &model, ModelBrowserRoute route)
{
    switch (route) {
    case ModelBrowserRoute::all:
        return true;
    case ModelBrowserRoute::local:
        return isLocalModel(model);
    case ModelBrowserRoute::cloud:
        return !isLocalModel(model);
    }
    // Reached only by a route that no case names; it then filters nothing.
    return true;
}

bool matchesCapabilities(const ModelDescriptor &model, const QSet<ModelCapability> &required)
{
    // An empty set passes every model. Any status other than supported, not just an explicit
    // refusal, rejects the model.
    for (ModelCapability capability : required) {
        if (model.capabilityStatus(capability).support != CapabilitySupport::supported)
            return false;
    }
    return true;
}

} // namespace

QList<ModelDescriptor> ModelBrowserSection::filteredModels(const QList<ModelDescriptor> &models, const QString &query,
                                                           ModelBrowserRoute route,
                                                           const QSet<ModelCapability> &requiredCapabilities)
{
    // Without this a query of spaces would look for those spaces instead of matching everything.
    const QString trimmed = query.trimmed();
    QList<ModelDescriptor> result;
    for (const ModelDescriptor &model : models) {
        if (matchesQuery(model, trimmed) && matchesRoute(model, route)
            && matchesCapabilities(model, requiredCapabilities))
            result.append(model);
    }
    return result;
}

QList<ModelBrowserSection> ModelBrowserSection::build(const QList<ModelDescriptor> &models, const QString &query,
                                                      ModelBrowserRoute route,
                                                      const QSet<ModelCapability> &requiredCapabilities,
                                                      const QList<ModelSearchTarget> &targets,
                                                      const std::map<ModelSearchTargetID, ModelSearchPhase> &phases,
                                                      const QList<ProviderID> &providerOrder)
{
    const QString trimmed = query.trimmed();
    const QList<ModelDescriptor> filtered = filteredModels(models, trimmed, route, requiredCapabilities);
    // Taken from all models, not the filtered ones: a found model the user already has must be
    // recognised even while the filters hide it from the list.
    QSet<QString> listed;
    for (const ModelDescriptor &model : models)
        listed.insert(model.id.rawValue());

    // Requiring nothing or {images} keeps the search rows; {images, tools} or {tools} drops them
    // all.
    const bool capabilitiesAllowSearch =
        requiredCapabilities.isEmpty()
        || (requiredCapabilities.size() == 1 && requiredCapabilities.contains(ModelCapability::images));
    QList<ModelBrowserSearchRow> rows;
    for (const ModelSearchTarget &target : targets) {
        const auto found = phases.find(target.id);
        // A target without an entry in the map is treated as having a default phase, so callers
        // may pass an empty map.
        const ModelSearchPhase phase = found == phases.end() ? ModelSearchPhase{} : found->second;
        const bool isLocalTarget = target.id == ModelSearchTargetID::huggingFaceLocal;
        // The Hugging Face local target is the one search that belongs to the local route; the
        // others show under cloud, and all pass under the unfiltered route.
        if ((route == ModelBrowserRoute::local && !isLocalTarget)
            || (route == ModelBrowserRoute::cloud && isLocalTarget))
            continue;
        if (!capabilitiesAllowSearch)
            continue;
        if (target.unavailableReason && !target.explainsUnavailability)
            continue;
        // A blank query hides only an idle target. One that has searched keeps its row, so its
        // results stay after the field is cleared.
        if (trimmed.isEmpty() && phase.kind == ModelSearchPhase::Kind::idle)
            continue;
        // actionQuery starts empty and stays so for an unavailable target, whose row is then there
        // only to explain itself.
        ModelBrowserSearchRow row{target, std::nullopt, phase, {}};
        if (!target.unavailableReason && !trimmed.isEmpty())
            row.actionQuery = trimmed;
        // In any other phase the row's result list stays empty.
        if (phase.kind == ModelSearchPhase::Kind::results) {
            for (const ModelSearchResult &result : phase.results) {
                const ModelID listing = result.listingID();
                row.results.append(
                    {result, listed.contains(listing.rawValue()) ? std::optional<ModelID>(listing) : std::nullopt});
            }
        }
        rows.append(row);
    }

    QList<ModelBrowserSection> sections;
    // This order decides what is shown: models and searches of a provider missing from it are
    // dropped, and a provider named twice would get two sections.
    for (ProviderID provider : providerOrder) {
        ModelBrowserSection section{provider, {}, {}};
        for (const ModelDescriptor &model : filtered) {
            if (model.id.providerID() == provider)
                section.models.append(model);
        }
        for (const ModelBrowserSearchRow &row : std::as_const(rows)) {
            // The qualification is needed because the section's own providerID field hides the
            // free function here.
            if (tessary::providerID(row.target.id) == provider)
                section.searches.append(row);
        }
        if (!section.models.isEmpty() || !section.searches.isEmpty())
            sections.append(section);
    }
    return sections;
}

std::optional<QString> ModelBrowserSection::emptyListMessage(const QList<ModelBrowserSection> &sections)
{
    bool searchCanLookFurther = false;
    for (const ModelBrowserSection &section : sections) {
        if (!section.models.isEmpty())
            return std::nullopt;
        for (const ModelBrowserSearchRow &row : section.searches) {
            // A row that only explains why its target is unavailable does not count, since it
            // gives the user nothing further to try.
            if (row.actionQuery || row.phase.kind == ModelSearchPhase::Kind::searching || !row.results.isEmpty())
                searchCanLookFurther = true;
        }
    }
    if (searchCanLookFurther)
        return QStringLiteral("No models in your list match. A provider search above can look further.");
    return QStringLiteral("No models in your list match.");
}

ModelSearchResultPresentation ModelBrowserSearchResultRow::presentation(const QString &serviceName,
                                                                        const std::optional<QString> &failure) const
{
    using namespace Qt::StringLiterals;
    const bool isHub = result.target() == ModelSearchTargetID::huggingFaceLocal;
    ModelSearchResultPresentation presentation;
    // Being listed is tested first, so a model the user already has is not blocked, whatever
    // blockingReason() would say.
    if (listedModelID) {
        presentation.badge = u"In your models"_s;
        presentation.note = isHub ? std::nullopt : result.note();
    } else {
        presentation.badge = isHub ? u"Download"_s : u"Search result"_s;
        if (const std::optional<QString> reason = result.blockingReason()) {
            presentation.isBlocked = true;
            presentation.note = reason;
        } else {
            presentation.note = result.note();
        }
    }
    presentation.accessibilityLabel = result.displayName() + u", "_s + serviceName + u" search result"_s;

    QStringList parts;
    // The failure comes first so that a screen reader speaks it before the badge, note and
    // details.
    if (failure)
        parts.append(u"Couldn’t "_s + (listedModelID ? u"select"_s : u"add"_s) + u" it: "_s + *failure);
    parts.append(presentation.badge);
    if (presentation.note)
        parts.append(*presentation.note);
    const QStringList facts = result.details();
    if (!facts.isEmpty())
        parts.append(facts.join(u", "_s));
    // The parts are joined with ". ", so a part's own final full stop would be doubled: "Search
    // result" and "Needs a key." become "Search result. Needs a key".
    for (QString &part : parts) {
        if (part.endsWith(u'.'))
            part.chop(1);
    }
    presentation.accessibilityValue = parts.join(u". "_s);

    // Dereferencing the note is valid because isBlocked is set only together with a reason.
    if (presentation.isBlocked)
        presentation.accessibilityHint = *presentation.note;
    else if (listedModelID)
        presentation.accessibilityHint = u"Selects it without changing your default model"_s;
    else if (isHub)
        presentation.accessibilityHint = u"Asks before downloading it to this computer"_s;
    else
        presentation.accessibilityHint = u"Adds it to your models and selects it without changing your default model"_s;
    return presentation;
}

} // namespace tessary
