#include "ModelBrowserSearchController.h"

#include "DetachedTask.h"
#include "ProviderError.h"
#include "RedactedProviderMessage.h"

namespace tessary {

using namespace Qt::StringLiterals;

ModelBrowserSearchController::ModelBrowserSearchController(std::shared_ptr<ModelBrowserSearchSource> source,
                                                           AnnounceAction announce, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_announce(std::move(announce))
{}

ModelBrowserSearchController::~ModelBrowserSearchController()
{
    // The running searches end with the browser; their results find no controller.
    for (const auto &entry : m_tasks)
        entry.second.cancel();
}

ModelSearchPhase ModelBrowserSearchController::phase(ModelSearchTargetID target) const
{
    const auto found = m_phases.find(target);
    return found == m_phases.end() ? ModelSearchPhase{} : found->second;
}

void ModelBrowserSearchController::clearPendingConfirmation()
{
    if (!m_pendingConfirmation)
        return;
    m_pendingConfirmation.reset();
    Q_EMIT changed();
}

QList<ModelSearchTargetID> ModelBrowserSearchController::runningTargets() const
{
    QList<ModelSearchTargetID> targets;
    for (const auto &entry : m_tasks)
        targets.append(entry.first);
    return targets;
}

int ModelBrowserSearchController::nextGeneration(ModelSearchTargetID target)
{
    return ++m_generations[target];
}

void ModelBrowserSearchController::search(ModelSearchTargetID target, const QString &query)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return;
    if (const auto running = m_tasks.find(target); running != m_tasks.end())
        running->second.cancel();
    const int generation = nextGeneration(target);
    setPhase(ModelSearchPhase::searching(trimmed), target);
    CancellationSource cancellation;
    m_tasks.insert_or_assign(target, cancellation);
    Q_EMIT changed();
    startDetached(runSearch(this, m_source, target, trimmed, generation, cancellation));
}

QCoro::Task<> ModelBrowserSearchController::runSearch(QPointer<ModelBrowserSearchController> self,
                                                      std::shared_ptr<ModelBrowserSearchSource> source,
                                                      ModelSearchTargetID target, QString query, int generation,
                                                      CancellationSource cancellation)
{
    ModelSearchPhase next;
    try {
        QList<ModelSearchResult> results = co_await source->search(target, query, cancellation.token());
        if (cancellation.isCancelled())
            next = ModelSearchPhase::cancelled(query);
        else if (results.isEmpty())
            next = ModelSearchPhase::empty(query);
        else
            next = ModelSearchPhase::found(query, std::move(results));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (cancellation.isCancelled() || isCancellation(error))
            next = ModelSearchPhase::cancelled(query);
        else
            next = ModelSearchPhase::failed(query, failureMessage(error));
    }
    // A newer search or a cancellation owns the phase now, or the browser is gone.
    if (!self || self->m_generations[target] != generation)
        co_return;
    self->m_tasks.erase(target);
    self->setPhase(next, target);
    Q_EMIT self->changed();
}

void ModelBrowserSearchController::cancel(ModelSearchTargetID target)
{
    const ModelSearchPhase current = phase(target);
    if (current.kind != ModelSearchPhase::Kind::searching)
        return;
    nextGeneration(target);
    if (const auto running = m_tasks.find(target); running != m_tasks.end()) {
        running->second.cancel();
        m_tasks.erase(running);
    }
    setPhase(ModelSearchPhase::cancelled(current.query), target);
    Q_EMIT changed();
}

void ModelBrowserSearchController::cancelAll()
{
    for (ModelSearchTargetID target : runningTargets())
        cancel(target);
}

void ModelBrowserSearchController::setPhase(const ModelSearchPhase &phase, ModelSearchTargetID target)
{
    m_phases.insert_or_assign(target, phase);
    const QList<ModelSearchTarget> targets = m_source->searchTargets();
    const auto offered =
        std::find_if(targets.begin(), targets.end(), [target](const ModelSearchTarget &t) { return t.id == target; });
    if (offered == targets.end())
        return;
    std::optional<QString> text = announcement(phase, *offered);
    if (!text)
        return;
    if (phase.kind == ModelSearchPhase::Kind::failed)
        text = u"Search failed. "_s + *text;
    if (m_announce)
        m_announce(*text);
}

std::optional<QString> ModelBrowserSearchController::announcement(const ModelSearchPhase &phase,
                                                                  const ModelSearchTarget &target)
{
    const QString quoted = u"“"_s + phase.query + u"”"_s;
    switch (phase.kind) {
    case ModelSearchPhase::Kind::searching:
        return u"Searching "_s + target.serviceName + u" for "_s + quoted + u"…"_s;
    case ModelSearchPhase::Kind::results: {
        const qsizetype count = phase.results.size();
        return QString::number(count) + (count == 1 ? u" result from "_s : u" results from "_s) + target.serviceName
               + u" for "_s + quoted + u". Choose one to add it to your models."_s;
    }
    case ModelSearchPhase::Kind::empty: {
        QString text = u"No "_s + target.serviceName + u" models match "_s + quoted + u"."_s;
        if (target.emptyResultsNote)
            text += u' ' + *target.emptyResultsNote;
        return text;
    }
    case ModelSearchPhase::Kind::failed:
        return phase.message;
    case ModelSearchPhase::Kind::cancelled:
        return u"Search for "_s + quoted + u" cancelled."_s;
    case ModelSearchPhase::Kind::idle:
        break;
    }
    return std::nullopt;
}

bool ModelBrowserSearchController::isCancellation(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return true;
    } catch (const ProviderError &providerError) {
        return providerError.errorCase() == ProviderError::Case::cancellation;
    } catch (...) {
    }
    return false;
}

QString ModelBrowserSearchController::failureMessage(const std::exception_ptr &error)
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const TessaryError &described) {
        text = described.message();
    } catch (...) {
    }
    if (text.trimmed().isEmpty())
        text = u"The search could not be completed."_s;
    return RedactedProviderMessage(text).description();
}

QCoro::Task<std::optional<ModelSearchAdoptionOutcome>> ModelBrowserSearchController::adopt(ModelSearchResult result)
{
    if (m_adoptingResultID || result.blockingReason())
        co_return std::nullopt;
    m_adoptionFailures.remove(result.id());
    if (std::optional<ModelSearchConfirmation> confirmation = m_source->confirmation(result)) {
        m_pendingConfirmation = PendingConfirmation{result, *confirmation};
        Q_EMIT changed();
        co_return std::nullopt;
    }
    ModelSearchAdoptionOutcome outcome = co_await performRun(std::move(result), std::nullopt);
    co_return outcome;
}

QCoro::Task<std::optional<ModelSearchAdoptionOutcome>>
ModelBrowserSearchController::confirmPendingAdoption(ModelSearchResult result)
{
    if (m_pendingConfirmation && m_pendingConfirmation->result.id() == result.id()) {
        m_pendingConfirmation.reset();
        Q_EMIT changed();
    }
    if (m_adoptingResultID || result.blockingReason())
        co_return std::nullopt;
    ModelSearchAdoptionOutcome outcome = co_await performRun(std::move(result), std::nullopt);
    co_return outcome;
}

QCoro::Task<std::optional<ModelSearchAdoptionOutcome>>
ModelBrowserSearchController::selectListed(ModelSearchResult result, ModelID model)
{
    if (m_adoptingResultID)
        co_return std::nullopt;
    m_adoptionFailures.remove(result.id());
    ModelSearchAdoptionOutcome outcome = co_await performRun(std::move(result), std::move(model));
    co_return outcome;
}

QCoro::Task<ModelSearchAdoptionOutcome> ModelBrowserSearchController::performRun(ModelSearchResult result,
                                                                                 std::optional<ModelID> listed)
{
    const QString id = result.id();
    m_adoptingResultID = id;
    Q_EMIT changed();
    // The source outlives this run even when the browser closes meanwhile.
    const std::shared_ptr<ModelBrowserSearchSource> source = m_source;
    QPointer<ModelBrowserSearchController> self(this);
    ModelSearchAdoptionOutcome outcome;
    if (listed) {
        outcome = co_await source->selectListed(*listed);
    } else {
        outcome = co_await source->adopt(result);
    }
    if (!self)
        co_return outcome;
    switch (outcome.kind) {
    case ModelSearchAdoptionOutcome::Kind::selected:
        break;
    case ModelSearchAdoptionOutcome::Kind::downloading:
        if (m_announce)
            m_announce(outcome.message);
        break;
    case ModelSearchAdoptionOutcome::Kind::failed:
        m_adoptionFailures.insert(id, outcome.message);
        if (m_announce)
            m_announce(u"Couldn’t "_s + (listed ? u"select "_s : u"add "_s) + result.displayName() + u". "_s
                       + outcome.message);
        break;
    }
    m_adoptingResultID.reset();
    Q_EMIT changed();
    co_return outcome;
}

} // namespace tessary
