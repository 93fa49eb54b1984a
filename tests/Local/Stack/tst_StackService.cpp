#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "KelvoHTTPClient.h"
#include "LoopbackServer.h"
#include "StackService.h"
#include "UnusedLoopbackPort.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// A loopback address that refuses connections for the whole run.
QUrl silentURL()
{
    static const RefusingLoopbackPort refusing;
    return refusing.httpOrigin();
}

// A stack root with an image generator of the older layout.
bool installImageRuntime(const QString &stackRoot)
{
    const QString bin = stackRoot + u"/image/venv/bin"_s;
    QFile generator(bin + u"/mflux-generate-flux2"_s);
    return QDir().mkpath(bin) && generator.open(QIODevice::WriteOnly)
           && generator.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

StackService serviceFor(QUrl bridge, QUrl ollama, QUrl speech)
{
    return StackService(std::make_shared<KelvoHTTPClient>(), nullptr, {bridge, ollama, speech});
}

} // namespace

class tst_StackService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nothingRunningIsTheDefault()
    {
        const QUrl silent = silentURL();
        const StackHealth health = test::await(serviceFor(silent, silent, silent).checkHealth(QUrl()));
        QCOMPARE(health, StackHealth());
    }

    void probesAndFields()
    {
        QTemporaryDir stackRoot;
        QVERIFY(installImageRuntime(stackRoot.path()));
        LoopbackServer bridge;
        LoopbackServer ollama;
        bridge.on("GET", u"/api/health"_s,
                  LoopbackReply::json(200, R"({"api":14,"image":{"available":true},)"
                                           R"("image_storage":{"root":"/srv/img","hub_cache":"/srv/hub"}})"));
        ollama.on("GET", u"/api/tags"_s, LoopbackReply::json(200, R"({"models":[{"name":"b"},{"name":"a"}]})"));
        ollama.on("GET", u"/api/ps"_s, LoopbackReply::json(200, R"({"models":[{"name":"a"}]})"));

        const StackHealth health = test::await(serviceFor(bridge.origin(), ollama.origin(), silentURL())
                                                   .checkHealth(QUrl::fromLocalFile(stackRoot.path())));
        StackHealth expected;
        expected.kelvo = true;
        expected.ollama = true;
        expected.image = true;
        expected.installedModels = {u"b"_s, u"a"_s};
        expected.residentModels = {u"a"_s};
        expected.bridgeImageModelRoot = QUrl::fromLocalFile(u"/srv/img"_s);
        expected.bridgeImageHubCache = QUrl::fromLocalFile(u"/srv/hub"_s);
        expected.bridgeAPIVersion = 14;
        QCOMPARE(health, expected);
        QCOMPARE(bridge.lastRequest().method, "GET"_ba);
        QVERIFY(ollama.unexpectedRequests().isEmpty());
    }

    void bridgeReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("kelvo");
        QTest::addColumn<bool>("image");
        QTest::newRow("503") << 503 << R"({"api":14})"_ba << false << false;
        QTest::newRow("plain text") << 200 << "bridge up"_ba << true << false;
        QTest::newRow("204, no body") << 204 << QByteArray() << true << false;
        QTest::newRow("no image server") << 200 << R"({"image":{"available":false}})"_ba << true << false;
        QTest::newRow("image server") << 200 << R"({"image":{"available":true}})"_ba << true << true;
    }
    void bridgeReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QTemporaryDir stackRoot;
        QVERIFY(installImageRuntime(stackRoot.path()));
        LoopbackServer bridge;
        bridge.on("GET", u"/api/health"_s, body.isEmpty() ? LoopbackReply(status) : LoopbackReply::text(status, body));
        const QUrl silent = silentURL();
        const StackHealth health =
            test::await(serviceFor(bridge.origin(), silent, silent).checkHealth(QUrl::fromLocalFile(stackRoot.path())));
        QTEST(health.kelvo, "kelvo");
        QTEST(health.image, "image");
        QVERIFY(!health.bridgeAPIVersion && !health.bridgeImageHubCache && !health.bridgeImageModelRoot);
    }

    void servicesAreIndependent()
    {
        LoopbackServer ollama;
        ollama.on("GET", u"/api/tags"_s, LoopbackReply::text(200, "not json"));
        ollama.on("GET", u"/api/ps"_s, LoopbackReply(500));
        LoopbackServer speech;
        speech.on("GET", u"/v1/models"_s, LoopbackReply::json(200, R"({"data":[]})"));
        const StackHealth health =
            test::await(serviceFor(silentURL(), ollama.origin(), speech.origin()).checkHealth(QUrl()));
        QVERIFY(!health.kelvo && health.ollama && health.speech && !health.image);
        QVERIFY(health.installedModels.isEmpty() && health.residentModels.isEmpty());
    }

    // The probes run side by side: the other three are asked while the bridge's probe still
    // waits for its answer; that probe then ends with its time-out and counts as down.
    void aStalledPeerHoldsUpNoOtherProbe()
    {
        LoopbackServer bridge;
        bridge.on("GET", u"/api/health"_s, LoopbackReply::stall());
        LoopbackServer others;
        QList<bool> bridgeWaiting;
        others.setResponder([&](const ReceivedRequest &request) {
            bridgeWaiting.append(!bridge.clientClosed(0));
            return request.path() == u"/v1/models" ? LoopbackReply::json(200, R"({"data":[]})")
                                                   : LoopbackReply::json(200, R"({"models":[]})");
        });
        const StackHealth health =
            test::await(serviceFor(bridge.origin(), others.origin(), others.origin()).checkHealth(QUrl()));
        QVERIFY(!health.kelvo && health.ollama && health.speech);
        QCOMPARE(bridgeWaiting, QList<bool>({true, true, true}));
        QVERIFY(bridge.waitForClientClose(0));
    }
};

QTEST_GUILESS_MAIN(tst_StackService)
#include "tst_StackService.moc"
