#include "BridgeModelRelease.h"

#include "BridgeModelCatalog.h"
#include "BridgeScenario.h"
#include "HTTPExchange.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

namespace tessary {

struct BridgeModelRelease::ReleaseRun {
    QPointer<HTTPExchange> exchange;
    QStringList candidates;
    QStringList refused;
    qsizetype next = 0;
    QDeadlineTimer deadline;
};

namespace {

void answerRelease(const std::shared_ptr<BridgeModelRelease::ReleaseRun> &run, const QStringList &stillResident)
{
    if (!run->exchange)
        return;
    QStringList released;
    QStringList busy = run->refused;
    for (const QString &name : run->candidates) {
        if (run->refused.contains(name))
            continue;
        if (stillResident.contains(name))
            busy.append(name);
        else
            released.append(name);
    }
    released.sort();
    busy.sort();
    run->exchange->respondJSON(200, QJsonObject{{QStringLiteral("released"), QJsonArray::fromStringList(released)},
                                                {QStringLiteral("busy"), QJsonArray::fromStringList(busy)}});
}

} // namespace

BridgeModelRelease::BridgeModelRelease(const BridgeConfiguration &configuration, BridgeModelCatalog &catalog,
                                       std::function<QStringList()> modelsInUse, QObject *parent)
    : QObject(parent)
    , m_configuration(configuration)
    , m_catalog(catalog)
    , m_modelsInUse(std::move(modelsInUse))
{}

void BridgeModelRelease::release(HTTPExchange *exchange, const std::optional<QJsonObject> &scripted)
{
    if (scripted) {
        BridgeScenario::answer(exchange, *scripted);
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(exchange->body());
    const QJsonValue keep = document.object().value(QStringLiteral("keep"));
    if (!document.isObject() || !(keep.isString() || keep.isNull() || keep.isUndefined())) {
        exchange->respondError(400, QStringLiteral("The release request is not valid."), QStringLiteral("bad_request"));
        return;
    }
    if (m_configuration.upstreamKind != BridgeConfiguration::UpstreamKind::ollama) {
        exchange->respondJSON(
            200, QJsonObject{{QStringLiteral("released"), QJsonArray()}, {QStringLiteral("busy"), QJsonArray()}});
        return;
    }
    const QString kept = keep.isString() ? BridgeModelCatalog::canonicalName(keep.toString()) : QString();
    QStringList inUse;
    for (const QString &model : m_modelsInUse())
        inUse.append(BridgeModelCatalog::canonicalName(model));

    auto run = std::make_shared<ReleaseRun>();
    run->exchange = exchange;
    QPointer<BridgeModelRelease> self(this);
    m_catalog.residentModels([self, run, kept, inUse](std::optional<QStringList> resident) {
        if (!self || !run->exchange)
            return;
        if (!resident) {
            run->exchange->respondError(503, QStringLiteral("Ollama is not answering."),
                                        QStringLiteral("upstream_unavailable"));
            return;
        }
        for (const QString &name : *resident) {
            const QString canonical = BridgeModelCatalog::canonicalName(name);
            if (canonical == kept)
                continue;
            // A model the bridge is generating with is in use, not idle.
            if (inUse.contains(canonical))
                run->refused.append(name);
            run->candidates.append(name);
        }
        unloadNext(self, run);
    });
}

void BridgeModelRelease::unloadNext(QPointer<BridgeModelRelease> self, std::shared_ptr<ReleaseRun> run)
{
    if (!self || !run->exchange)
        return;
    while (run->next < run->candidates.size() && run->refused.contains(run->candidates[run->next]))
        ++run->next;
    if (run->next >= run->candidates.size()) {
        // Every unload was asked for: watch the list until they show.
        run->deadline = QDeadlineTimer(self->m_configuration.releaseSettle);
        watch(self, run);
        return;
    }
    const QString name = run->candidates[run->next++];
    self->m_catalog.unload(name, [self, run, name](bool acknowledged) {
        if (!acknowledged)
            run->refused.append(name);
        unloadNext(self, run);
    });
}

void BridgeModelRelease::watch(QPointer<BridgeModelRelease> self, std::shared_ptr<ReleaseRun> run)
{
    if (!self || !run->exchange)
        return;
    self->m_catalog.residentModels([self, run](std::optional<QStringList> now) {
        if (!self || !run->exchange)
            return;
        const QStringList still = now.value_or(QStringList());
        bool waiting = false;
        for (const QString &name : run->candidates) {
            if (!run->refused.contains(name) && still.contains(name))
                waiting = true;
        }
        if (!now || !waiting || run->deadline.hasExpired()) {
            answerRelease(run, now ? still : run->candidates);
            return;
        }
        QTimer::singleShot(self->m_configuration.releaseInterval, self, [self, run] { watch(self, run); });
    });
}

} // namespace tessary
