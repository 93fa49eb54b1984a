#pragma once

#include "BridgeConfiguration.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <optional>

namespace tessary {

class BridgeModelCatalog;
class HTTPExchange;

// The bridge's chat: each request becomes a job under the client's job identifier, relayed to
// the model server's streamed chat completions and back as server-sent events, line by line as
// they arrive. A job ends when the reply ends, when the client goes, or when its stop is asked
// for; a stop is answered only once the job's connection to the model server is closed, which
// is what makes the server let go of the work. A model that does not fit in free memory is
// refused before anything is sent, unless the client asks to load it anyway.
class BridgeChatRelay : public QObject {
    Q_OBJECT

public:
    // Reply bytes waiting for the client beyond which the model server is held back.
    static constexpr qint64 highWaterBytes = 1'048'576;
    // The longest line the model server may send.
    static constexpr qsizetype maximumLineBytes = 4'194'304;
    // How many stops of jobs never seen are remembered, so a job that arrives after its own
    // stop is refused.
    static constexpr qsizetype rememberedStops = 1'024;

    BridgeChatRelay(const BridgeConfiguration &configuration, BridgeModelCatalog &catalog, QObject *parent = nullptr);
    ~BridgeChatRelay() override;

    // POST api/chat. `scripted`: the scenario's reply, which replaces the model server.
    void chat(HTTPExchange *exchange, const std::optional<QJsonObject> &scripted);
    // POST api/chat/cancel/<job>.
    void cancel(HTTPExchange *exchange, const QString &job, const std::optional<QJsonObject> &scripted);

    // The models the running jobs use.
    QStringList modelsInUse() const;
    int runningJobCount() const { return int(m_jobs.size()); }
    // Ends every job, closing its connections.
    void stopAll();

    static bool isJobIdentifier(const QString &text);
    // The reason of an error the model server reports inside its reply, at most 500
    // characters ({"error": {"message": …}} or {"error": "…"}); absent for any other line.
    static std::optional<QString> inStreamError(QByteArrayView line);

private:
    class Job;

    void startRelay(Job *job, QJsonObject request);
    void checkMemoryThenRelay(Job *job, QJsonObject request);
    void finishJob(Job *job);

    const BridgeConfiguration &m_configuration;
    BridgeModelCatalog &m_catalog;
    QHash<QString, Job *> m_jobs;
    QStringList m_stoppedBeforeSeen;
};

} // namespace tessary
