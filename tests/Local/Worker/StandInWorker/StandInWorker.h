#pragma once

#include "OwnedMLXConfiguration.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace tessary::test {

// The stand-in worker program of the tests, with a folder of its own: writes its script,
// makes configurations that launch it, and reads back what it received.
class StandInWorker {
public:
    StandInWorker();

    static QJsonObject step(const char *name, QJsonObject arguments = {});
    static QJsonObject send(QJsonObject frame);
    static QJsonObject token(const QString &text) { return send({{QStringLiteral("token"), text}}); }
    static QJsonObject cleaned(QJsonObject extra = {});

    // Replaces the script; without one the program runs its default text job.
    void setSteps(const QJsonArray &steps);

    // Launches the program with the script, reporting here, `extra` laid over the rest of its
    // environment, and a lease that counts its releases.
    OwnedMLXConfiguration configuration(const QMap<QString, QString> &extra = {}) const;

    // What the program reported, in order; only events of `kind` when one is given.
    QList<QJsonObject> events(const QString &kind = {}) const;
    // The JSON of every type-1 frame it received (type-2 frames as {"size": n}).
    QList<QJsonObject> receivedFrames() const;
    bool launched() const { return !events(QStringLiteral("started")).isEmpty(); }
    QString gatePath() const;
    QString folder() const { return m_folder.path(); }

    int leaseReleases() const { return m_releases->load(); }

private:
    QTemporaryDir m_folder;
    std::shared_ptr<std::atomic<int>> m_releases = std::make_shared<std::atomic<int>>(0);
};

} // namespace tessary::test
