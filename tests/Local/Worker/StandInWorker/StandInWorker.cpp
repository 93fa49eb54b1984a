#include "StandInWorker.h"
#include "TestPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace tessary::test {

StandInWorker::StandInWorker()
{
    QDir(m_folder.path()).mkpath(QStringLiteral("model"));
    // The worker creates the lock file when it takes the lock, but not the folder around it.
    QDir(m_folder.path()).mkpath(QStringLiteral("Runtime Coordination"));
    QFile supervisor(m_folder.filePath(QStringLiteral("owned_mlx_supervisor.py")));
    if (supervisor.open(QIODevice::WriteOnly))
        supervisor.write("# read by the stand-in worker as its only argument\n");
}

QJsonObject StandInWorker::step(const char *name, QJsonObject arguments)
{
    // Inserted last, so the step's name replaces an argument that happens to be called "do".
    arguments.insert(QStringLiteral("do"), QLatin1String(name));
    return arguments;
}

QJsonObject StandInWorker::send(QJsonObject frame)
{
    return step("send", {{QStringLiteral("json"), frame}});
}

QJsonObject StandInWorker::cleaned(QJsonObject extra)
{
    extra.insert(QStringLiteral("cleaned"), true);
    return send(extra);
}

void StandInWorker::setSteps(const QJsonArray &steps)
{
    // The program reads its script once at the start, so a later change does not reach a running
    // worker.
    QFile script(m_folder.filePath(QStringLiteral("script.json")));
    if (script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        script.write(QJsonDocument(QJsonObject{{QStringLiteral("steps"), steps}}).toJson());
}

OwnedMLXConfiguration StandInWorker::configuration(const QMap<QString, QString> &extra) const
{
    OwnedMLXConfiguration configuration;
    configuration.python = QUrl::fromLocalFile(tessary::test::builtPath(TESSARY_STAND_IN_WORKER));
    configuration.supervisor = QUrl::fromLocalFile(m_folder.filePath(QStringLiteral("owned_mlx_supervisor.py")));
    configuration.model = QUrl::fromLocalFile(m_folder.filePath(QStringLiteral("model")));
    configuration.gate = QUrl::fromLocalFile(gatePath());
    configuration.environment = {
        {QStringLiteral("TESSARY_STAND_IN_WORKER_REPORT"), m_folder.filePath(QStringLiteral("report.jsonl"))}};
    if (QFile::exists(m_folder.filePath(QStringLiteral("script.json"))))
        configuration.environment.insert(QStringLiteral("TESSARY_STAND_IN_WORKER_SCRIPT"),
                                         m_folder.filePath(QStringLiteral("script.json")));
    // Laid on last, so a test can replace even the report and script paths.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        configuration.environment.insert(it.key(), it.value());
    // The lambda holds the counter itself and not this object, so a lease released after the
    // object is gone still has a valid counter.
    configuration.accessLease = std::make_shared<ManagedProcessAccessLease>([releases = m_releases] { ++*releases; });
    return configuration;
}

QList<QJsonObject> StandInWorker::events(const QString &kind) const
{
    QFile report(m_folder.filePath(QStringLiteral("report.jsonl")));
    QList<QJsonObject> events;
    // A report that does not exist yet reads as no events, which launched() takes as not started.
    if (!report.open(QIODevice::ReadOnly))
        return events;
    for (const QByteArray &line : report.readAll().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        // The piece after the last newline, or a line only partly written, parses to an empty
        // object and is left out. That allows reading while the worker is still running.
        if (!event.isEmpty() && (kind.isEmpty() || event.value(QStringLiteral("event")).toString() == kind))
            events.append(event);
    }
    return events;
}

QList<QJsonObject> StandInWorker::receivedFrames() const
{
    QList<QJsonObject> frames;
    for (const QJsonObject &event : events(QStringLiteral("frame"))) {
        if (event.value(QStringLiteral("type")).toInt() == 1)
            frames.append(event.value(QStringLiteral("json")).toObject());
        else
            frames.append({{QStringLiteral("size"), event.value(QStringLiteral("size"))}});
    }
    return frames;
}

QString StandInWorker::gatePath() const
{
    return m_folder.filePath(QStringLiteral("Runtime Coordination/generation.lock"));
}

} // namespace tessary::test
