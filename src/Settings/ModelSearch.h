#pragma once

#include <QCoro/QCoroTask>

#include "Cancellation.h"
#include "HuggingFaceHubImageModel.h"
#include "HuggingFaceInferenceImageModel.h"
#include "ModelID.h"
#include "ProviderID.h"
#include "RunwareSearchModel.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace tessary {

// The catalogues the model browser can search beyond the user's own models.
enum class ModelSearchTargetID { runware, huggingFaceInference, huggingFaceLocal };

QString rawValue(ModelSearchTargetID target);
// The provider whose section shows the target: Hub models run on the local bridge.
ProviderID providerID(ModelSearchTargetID target);

// One offered search with the texts every sentence about it uses.
struct ModelSearchTarget {
    ModelSearchTargetID id = ModelSearchTargetID::runware;
    QString serviceName;
    // What a search sends, and where.
    QString destination;
    // Why the search cannot run now; none when it can.
    std::optional<QString> unavailableReason;
    // An unavailable target is still shown, with its reason, instead of being hidden.
    bool explainsUnavailability = false;
    std::optional<QString> emptyResultsNote;

    friend bool operator==(const ModelSearchTarget &, const ModelSearchTarget &) = default;
};

// A text-to-image model that Hugging Face serves on its own HF Inference servers, as its
// search reports it and as an adopted one is stored.
using InferenceImageSearchModel = HuggingFaceInferenceImageModel;

// One model a catalogue search found.
struct ModelSearchResult {
    std::variant<RunwareSearchModel, InferenceImageSearchModel, HuggingFaceHubImageModel> payload;

    ModelSearchTargetID target() const;
    // The AIR id or the repository id.
    QString identifier() const;
    // The target's raw value, ":" and the identifier; phases, failures and the busy marker
    // name a result by it.
    QString id() const;
    QString displayName() const;
    // Why the result may not be adopted: Runware's preview model, a gated Hub repository.
    std::optional<QString> blockingReason() const;
    // The identifier the result has in the user's model list once adopted.
    ModelID listingID() const;
    // One explanatory sentence, and the facts in display order.
    std::optional<QString> note() const;
    QStringList details() const;

    friend bool operator==(const ModelSearchResult &, const ModelSearchResult &) = default;
};

// The state of one target's search.
struct ModelSearchPhase {
    enum class Kind { searching, results, empty, failed, cancelled, idle };
    Kind kind = Kind::idle;
    QString query;
    QList<ModelSearchResult> results; // never empty for `results`
    QString message;                  // `failed` only

    static ModelSearchPhase searching(QString query) { return {Kind::searching, std::move(query), {}, {}}; }
    static ModelSearchPhase found(QString query, QList<ModelSearchResult> results)
    {
        return {Kind::results, std::move(query), std::move(results), {}};
    }
    static ModelSearchPhase empty(QString query) { return {Kind::empty, std::move(query), {}, {}}; }
    static ModelSearchPhase failed(QString query, QString message)
    {
        return {Kind::failed, std::move(query), {}, std::move(message)};
    }
    static ModelSearchPhase cancelled(QString query) { return {Kind::cancelled, std::move(query), {}, {}}; }

    friend bool operator==(const ModelSearchPhase &, const ModelSearchPhase &) = default;
};

// The question asked before an adoption.
struct ModelSearchConfirmation {
    QString title;
    QString message;
    QString confirmTitle;

    friend bool operator==(const ModelSearchConfirmation &, const ModelSearchConfirmation &) = default;
};

// What an adoption or a selection achieved.
struct ModelSearchAdoptionOutcome {
    enum class Kind { selected, downloading, failed };
    Kind kind = Kind::failed;
    std::optional<ModelID> modelID; // `selected` only
    QString message;                // `downloading` and `failed`

    static ModelSearchAdoptionOutcome selected(ModelID id) { return {Kind::selected, std::move(id), {}}; }
    static ModelSearchAdoptionOutcome downloading(QString message)
    {
        return {Kind::downloading, std::nullopt, std::move(message)};
    }
    static ModelSearchAdoptionOutcome failed(QString message)
    {
        return {Kind::failed, std::nullopt, std::move(message)};
    }

    bool closesBrowser() const { return kind != Kind::failed; }

    friend bool operator==(const ModelSearchAdoptionOutcome &, const ModelSearchAdoptionOutcome &) = default;
};

// A source of catalogue searches for the model browser. Bound to the main thread.
class ModelBrowserSearchSource {
public:
    virtual ~ModelBrowserSearchSource() = default;
    // The searches on offer now, in display order; asked often, so it must be cheap.
    virtual QList<ModelSearchTarget> searchTargets() = 0;
    // One catalogue search for a trimmed, non-empty query.
    virtual QCoro::Task<QList<ModelSearchResult>> search(ModelSearchTargetID target, QString query,
                                                         CancellationToken cancellation) = 0;
    // The question to ask before adopting the result; none adopts at once.
    virtual std::optional<ModelSearchConfirmation> confirmation(const ModelSearchResult &result) = 0;
    // Puts the result into the user's models and selects it, or starts its download. Never throws.
    virtual QCoro::Task<ModelSearchAdoptionOutcome> adopt(ModelSearchResult result) = 0;
    // Selects a model the user already has.
    virtual QCoro::Task<ModelSearchAdoptionOutcome> selectListed(ModelID model) = 0;
};

// The host name of the Hugging Face website that the search texts name.
QString huggingFaceWebHost();

} // namespace tessary
