// A local illustration stopped through the real bridge (in-process) and the stand-in image
// server: the stop reaches the render and is confirmed; one the server refuses leaves the
// renderer's message until Retry Stop Illustration is confirmed.

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "StoryIllustrationTestSupport.h"

#include "BridgeServer.h"
#include "KelvoHTTPClient.h"
#include "LocalImageAdmissionRecovery.h"
#include "StandInImageServer.h"

#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString illustrationBridgeStopText =
    u"The illustration's renderer has not confirmed that it stopped. Choose Retry Stop Illustration; if the bridge "
    "is unavailable, restore the same bridge in Local Settings before retrying."_s;

// Members are destroyed in reverse order: the harness goes first, then the client, the bridge, the
// image server the bridge calls, and the output folder last.
struct IllustrationBridgeStack {
    QTemporaryDir output;
    StandInImageServer imageServer;
    std::unique_ptr<BridgeServer> bridge;
    std::shared_ptr<KelvoImageBackend> client;
    IllustrationHarness bench;

    IllustrationBridgeStack()
    {
        // An hour per step, so a render cannot finish by itself within the test; only a stop can
        // end it in time.
        imageServer.behaviour().stepMs = 3'600'000; // renders until stopped
        if (!imageServer.listen())
            qFatal("the stand-in image server cannot listen");
        BridgeConfiguration configuration;
        // Port 0 lets the system pick a free port, so the client's base URL can be built only
        // after listen(), from bridge->port().
        configuration.port = 0;
        configuration.outputRoot = output.path();
        configuration.upstream = QUrl(u"http://127.0.0.1:9"_s);
        configuration.imageUpstream = imageServer.origin();
        configuration.imageProgressInterval = 2ms;
        bridge = std::make_unique<BridgeServer>(configuration);
        if (!bridge->listen())
            qFatal("the bridge cannot listen");
        KelvoImageBackend::Configuration bridgeClient;
        bridgeClient.baseURL = QUrl(u"http://127.0.0.1:%1"_s.arg(bridge->port()));
        bridgeClient.client = std::make_shared<KelvoHTTPClient>();
        bridgeClient.pollInterval = 5ms;
        bridgeClient.recoveryDelay = 5ms;
        bridgeClient.recovery = std::make_shared<LocalImageAdmissionRecovery>();
        client = KelvoImageBackend::make(bridgeClient);

        ModelDescriptor model = modelOf(u"localKelvo:dreamshaper-8"_s, ModelCapability::images, u"DreamShaper 8"_s);
        ImageModelOptions options;
        options.cacheState = LocalImageCacheState::ready;
        options.supportedSizes = {u"512x512"_s};
        options.defaultSize = u"512x512"_s;
        options.defaultSteps = 4;
        model.imageOptions = options;
        bench.localDescriptor = model;
        // The registry gets the same descriptor that make() later selects by id, so the two must
        // not drift apart.
        bench.h.useProviders({{ProviderID::localKelvo, {model}}});
        bench.h.configuration.illustrationQueueStore = bench.queue;
        bench.h.configuration.router = std::make_shared<ProviderRouter>(
            bench.h.registry, ProviderRouter::ChatBackends{},
            ProviderRouter::ImageBackends{{ProviderID::localKelvo, client}}, [] { return SystemResourceSnapshot{}; },
            std::make_shared<TessaryAdmission>(), nullptr, std::make_shared<NarratorAdmissionPassThrough>());
    }

    StoryCoordinator &make() { return bench.make({illustratedStory(u"s1"_s)}, bench.localDescriptor.id); }

    // A timeout is not reported here: the state is read again and returned, so the caller's
    // QVERIFY fails.
    bool rendering()
    {
        (void)QTest::qWaitFor([&] { return imageServer.isRendering(); }, 30000);
        return imageServer.isRendering();
    }
};

} // namespace

class tst_StoryIllustrationBridgeStop : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aStopIsConfirmedByTheBridge()
    {
        IllustrationBridgeStack stack;
        StoryCoordinator &c = stack.make();
        c.illustrateLatestScene();
        QVERIFY(stack.rendering());
        c.stopIllustration();
        QVERIFY(c.isGeneratingImage()); // until the bridge has confirmed
        // The confirmation arrives through the event loop, so this wait has to come before the
        // checks below.
        QVERIFY(stack.bench.idle());
        QVERIFY(!stack.imageServer.isRendering());
        QVERIFY(stack.imageServer.log().interrupts >= 1);
        QCOMPARE(c.errorMessage(), std::nullopt);
        QVERIFY(!stack.bench.probe().hasPendingStop());
        QCOMPARE(stack.bench.imageOf(sceneB), std::nullopt);
        QVERIFY(c.isIdle());
    }

    void anUnconfirmedStopIsRetried()
    {
        IllustrationBridgeStack stack;
        stack.imageServer.behaviour().refuseInterrupt = true;
        StoryCoordinator &c = stack.make();
        c.illustrateLatestScene();
        QVERIFY(stack.rendering());
        c.stopIllustration();
        QTRY_VERIFY_WITH_TIMEOUT(stack.bench.probe().hasPendingStop(), 30000);
        QCOMPARE(c.errorMessage(), illustrationBridgeStopText);
        // An unconfirmed stop keeps the coordinator busy: it still counts as generating and is not
        // idle.
        QVERIFY(c.isGeneratingImage());
        QVERIFY(!c.isIdle());
        QVERIFY(c.canRetryIllustrationStop());

        stack.imageServer.behaviour().refuseInterrupt = false;
        // The retry is the same call as the first stop. The refusal is lifted before it, or the
        // server would refuse again.
        c.stopIllustration();
        QVERIFY(stack.bench.idle());
        QCOMPARE(c.errorMessage(), std::nullopt);
        QVERIFY(!stack.bench.probe().hasPendingStop());
        QTRY_VERIFY_WITH_TIMEOUT(!stack.imageServer.isRendering(), 30000);
        QCOMPARE(stack.bench.imageOf(sceneB), std::nullopt);
        QVERIFY(c.isIdle());
    }
};

QTEST_MAIN(tst_StoryIllustrationBridgeStop)
#include "tst_StoryIllustrationBridgeStop.moc"
