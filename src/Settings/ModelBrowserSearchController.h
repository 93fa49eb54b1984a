#pragma once

#include <QCoro/QCoroTask>

#include "Cancellation.h"
#include "ModelSearch.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tessary {

// Runs one catalogue search per target for the model browser, drops results that a newer
// search or a cancellation superseded, adopts a chosen result (asking first when the source
// wants a confirmation) and announces every change of a search. Bound to the main thread;
// `changed` fires after every change of its observed state.
class ModelBrowserSearchController final : public QObject {
    Q_OBJECT

public:
    using AnnounceAction = std::function<void(const QString &)>;

    struct PendingConfirmation {
        ModelSearchResult result;
        ModelSearchConfirmation confirmation;
    };

    ModelBrowserSearchController(std::shared_ptr<ModelBrowserSearchSource> source, AnnounceAction announce,
                                 QObject *parent = nullptr);
    ~ModelBrowserSearchController() override;

    ModelBrowserSearchSource &source() const { return *m_source; }
    // The stored phase; `idle` for a target that never searched.
    ModelSearchPhase phase(ModelSearchTargetID target) const;
    const std::map<ModelSearchTargetID, ModelSearchPhase> &phases() const { return m_phases; }
    const std::optional<QString> &adoptingResultID() const { return m_adoptingResultID; }
    const QHash<QString, QString> &adoptionFailures() const { return m_adoptionFailures; }
    const std::optional<PendingConfirmation> &pendingConfirmation() const { return m_pendingConfirmation; }
    void clearPendingConfirmation();
    // The targets with a running search.
    QList<ModelSearchTargetID> runningTargets() const;

    // Starts a search for the trimmed query and returns at once; a blank query does nothing.
    void search(ModelSearchTargetID target, const QString &query);
    // Stops the target's running search; does nothing unless it is searching.
    void cancel(ModelSearchTargetID target);
    // Cancels every running search, as a closing browser does.
    void cancelAll();

    // None when nothing was started: another adoption runs, the result is blocked, or a
    // confirmation is now pending.
    QCoro::Task<std::optional<ModelSearchAdoptionOutcome>> adopt(ModelSearchResult result);
    QCoro::Task<std::optional<ModelSearchAdoptionOutcome>> confirmPendingAdoption(ModelSearchResult result);
    QCoro::Task<std::optional<ModelSearchAdoptionOutcome>> selectListed(ModelSearchResult result, ModelID model);

    // The sentence for a phase of a target; none for `idle`. For `failed` the message alone.
    static std::optional<QString> announcement(const ModelSearchPhase &phase, const ModelSearchTarget &target);
    static bool isCancellation(const std::exception_ptr &error);
    // The error's text (or a general sentence), redacted and cut to 512 bytes.
    static QString failureMessage(const std::exception_ptr &error);

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> runSearch(QPointer<ModelBrowserSearchController> self,
                                   std::shared_ptr<ModelBrowserSearchSource> source, ModelSearchTargetID target,
                                   QString query, int generation, CancellationSource cancellation);
    void setPhase(const ModelSearchPhase &phase, ModelSearchTargetID target);
    int nextGeneration(ModelSearchTargetID target);
    QCoro::Task<ModelSearchAdoptionOutcome> performRun(ModelSearchResult result, std::optional<ModelID> listed);

    std::shared_ptr<ModelBrowserSearchSource> m_source;
    AnnounceAction m_announce;
    std::map<ModelSearchTargetID, ModelSearchPhase> m_phases;
    std::optional<QString> m_adoptingResultID;
    QHash<QString, QString> m_adoptionFailures;
    std::optional<PendingConfirmation> m_pendingConfirmation;
    std::map<ModelSearchTargetID, CancellationSource> m_tasks;
    std::map<ModelSearchTargetID, int> m_generations;
};

} // namespace tessary
