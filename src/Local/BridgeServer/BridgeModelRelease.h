#pragma once

#include "BridgeConfiguration.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

class BridgeModelCatalog;
class HTTPExchange;

// POST api/ollama/release: unloads every model Ollama keeps in memory except the one the
// client is about to load and those the bridge's own running jobs use, then watches Ollama's
// list for a while. A model that is gone counts as released; one that stays (because another
// app uses or reloads it) or whose unload was refused counts as busy.
class BridgeModelRelease : public QObject {
    Q_OBJECT

public:
    BridgeModelRelease(const BridgeConfiguration &configuration, BridgeModelCatalog &catalog,
                       std::function<QStringList()> modelsInUse, QObject *parent = nullptr);

    void release(HTTPExchange *exchange, const std::optional<QJsonObject> &scripted);

    struct ReleaseRun;

private:
    static void unloadNext(QPointer<BridgeModelRelease> self, std::shared_ptr<ReleaseRun> run);
    static void watch(QPointer<BridgeModelRelease> self, std::shared_ptr<ReleaseRun> run);

    const BridgeConfiguration &m_configuration;
    BridgeModelCatalog &m_catalog;
    std::function<QStringList()> m_modelsInUse;
};

} // namespace tessary
