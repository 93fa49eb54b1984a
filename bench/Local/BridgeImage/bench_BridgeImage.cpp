// The bridge's image relay against the stand-in image server, each a process of its own.
//  - statusPoll: a render held at one step while status is asked straight of the image server
//    (GET /sdapi/v1/progress) and through the bridge (GET api/image/status), alternately;
//    "addedMs" is the difference of the median round trips (within 5 ms).
//  - largeRender: one 4096 x 4096 render of incompressible pixels (a PNG of about 50 MB) kept in
//    the bridge's memory and fetched once; "copies" is the bridge's peak resident memory over
//    what it held before, in units of the image's size (within 2).
#include "ListeningProcess.h"
#include "PeakResidentMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>

using tessary::test::startListening;

namespace {

qint64 residentBytes(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

struct Exchange {
    int status = 0;
    QByteArray body;
};

Exchange exchange(QNetworkAccessManager &manager, const QByteArray &method, const QUrl &url,
                  const QByteArray &body = {})
{
    QNetworkRequest request(url);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Exchange result{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return result;
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

struct ImageStack {
    QTemporaryDir output;
    QProcess server;
    QProcess bridge;
    quint16 serverPort = 0;
    quint16 bridgePort = 0;
    QNetworkAccessManager manager;

    ImageStack()
    {
        serverPort = startListening(server, QStringLiteral(TESSARY_STAND_IN_IMAGE_SERVER_BINARY), {QStringLiteral("0")},
                                    QProcessEnvironment::systemEnvironment());
        if (!serverPort)
            return;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSARY_BRIDGE_IMAGE_UPSTREAM"),
                           QStringLiteral("http://127.0.0.1:%1").arg(serverPort));
        bridgePort = startListening(
            bridge, QStringLiteral(TESSARY_BRIDGE_BINARY),
            {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--output-root"), output.path()},
            environment);
    }
    ~ImageStack()
    {
        for (QProcess *process : {&bridge, &server}) {
            process->terminate();
            if (!process->waitForFinished(30'000))
                process->kill();
            process->waitForFinished(30'000);
        }
    }

    bool isUp() const { return serverPort && bridgePort; }
    QUrl serverURL(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort).arg(path));
    }
    QUrl bridgeURL(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(bridgePort).arg(path));
    }
    void behave(const QJsonObject &behaviour)
    {
        exchange(manager, "POST", serverURL(QStringLiteral("/_stand-in/behaviour")), json(behaviour));
    }
    // Submits an ephemeral render through the bridge; its job id, or empty.
    QString submit(const QString &size, int steps)
    {
        const Exchange submitted = exchange(manager, "POST", bridgeURL(QStringLiteral("/api/image")),
                                            json({{QStringLiteral("model"), QStringLiteral("dreamshaper-8")},
                                                  {QStringLiteral("prompt"), QStringLiteral("a lighthouse")},
                                                  {QStringLiteral("size"), size},
                                                  {QStringLiteral("steps"), steps},
                                                  {QStringLiteral("seed"), 7},
                                                  {QStringLiteral("ephemeral"), true}}));
        if (submitted.status != 200)
            return {};
        return QJsonDocument::fromJson(submitted.body).object().value(QStringLiteral("job")).toString();
    }
    QJsonObject status(const QString &job)
    {
        return QJsonDocument::fromJson(
                   exchange(manager, "GET", bridgeURL(QStringLiteral("/api/image/status?job=") + job)).body)
            .object();
    }
};

double medianMs(QList<qint64> nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    return nanoseconds.isEmpty() ? -1 : double(nanoseconds[nanoseconds.size() / 2]) / 1e6;
}

void statusPoll(benchmark::State &state)
{
    ImageStack stack;
    if (!stack.isUp()) {
        state.SkipWithError("the bridge or the image server did not start");
        return;
    }
    // Steps a minute apart: the render stays running while status is asked.
    stack.behave({{QStringLiteral("step_ms"), 60'000}, {QStringLiteral("previews"), true}});
    const QString job = stack.submit(QStringLiteral("512x512"), 4);
    if (job.isEmpty()) {
        state.SkipWithError("the render was refused");
        return;
    }
    const QUrl direct = stack.serverURL(QStringLiteral("/sdapi/v1/progress"));
    const QUrl bridged = stack.bridgeURL(QStringLiteral("/api/image/status?job=") + job);
    QList<qint64> straight;
    QList<qint64> through;
    for (auto _ : state) {
        for (int round = 0; round < 200; ++round) {
            QElapsedTimer timer;
            timer.start();
            exchange(stack.manager, "GET", direct);
            straight.append(timer.nsecsElapsed());
            timer.restart();
            exchange(stack.manager, "GET", bridged);
            through.append(timer.nsecsElapsed());
        }
    }
    exchange(stack.manager, "POST", stack.bridgeURL(QStringLiteral("/api/image/cancel/") + job));
    state.counters["directMs"] = medianMs(straight);
    state.counters["bridgeMs"] = medianMs(through);
    state.counters["addedMs"] = medianMs(through) - medianMs(straight);
}
BENCHMARK(statusPoll)->Iterations(1)->Unit(benchmark::kMillisecond);

void largeRender(benchmark::State &state)
{
    ImageStack stack;
    if (!stack.isUp()) {
        state.SkipWithError("the bridge or the image server did not start");
        return;
    }
    stack.behave(
        {{QStringLiteral("step_ms"), 1}, {QStringLiteral("previews"), false}, {QStringLiteral("noise"), true}});
    // The bridge's own footprint first: the model list and a small render.
    const QString warm = stack.submit(QStringLiteral("64x64"), 1);
    for (int tries = 0; tries < 600 && !stack.status(warm).value(QStringLiteral("done")).toBool(); ++tries)
        QThread::msleep(50);
    exchange(stack.manager, "DELETE", stack.bridgeURL(QStringLiteral("/api/image/") + warm));
    const qint64 before = residentBytes(stack.bridge.processId(), "VmRSS:");
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(stack.bridge.processId()));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    clear.close();

    qint64 imageBytes = 0;
    qint64 renderPeak = 0;
    for (auto _ : state) {
        const QString job = stack.submit(QStringLiteral("4096x4096"), 2);
        if (job.isEmpty()) {
            state.SkipWithError("the render was refused");
            return;
        }
        QJsonObject status;
        for (int tries = 0; tries < 2'400; ++tries) {
            status = stack.status(job);
            if (status.value(QStringLiteral("done")).toBool())
                break;
            QThread::msleep(50);
        }
        const QString output = status.value(QStringLiteral("url")).toString();
        if (output.isEmpty()) {
            state.SkipWithError("the render did not finish with an image");
            return;
        }
        renderPeak = residentBytes(stack.bridge.processId(), "VmHWM:");
        imageBytes = exchange(stack.manager, "GET", stack.bridgeURL(output.startsWith(u'/') ? output : u'/' + output))
                         .body.size();
        exchange(stack.manager, "DELETE", stack.bridgeURL(QStringLiteral("/api/image/") + job));
    }
    const qint64 peak = residentBytes(stack.bridge.processId(), "VmHWM:");
    state.counters["imageMB"] = double(imageBytes) / 1e6;
    state.counters["bridgeBeforeMB"] = double(before) / 1e6;
    state.counters["bridgePeakMB"] = double(peak) / 1e6;
    state.counters["renderPeakMB"] = double(renderPeak) / 1e6;
    state.counters["copies"] = imageBytes > 0 ? double(peak - before) / double(imageBytes) : -1;
}
BENCHMARK(largeRender)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
