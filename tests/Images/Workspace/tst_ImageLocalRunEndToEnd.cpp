// A local batch from the workspace to the image server and back: the router, local admission,
// the bridge client, the real bridge (in-process) and the stand-in image server.

#include "ImageLocalRunTestSupport.h"

#include "AdmittedLocalBackends.h"
#include "BridgeServer.h"
#include "LocalImageAdmissionRecovery.h"
#include "StandInImageServer.h"

#include <QJsonArray>
#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The full id names the model in its descriptor and in the provider selection. The workspace's own
// selection takes just the modelIdentifier() part.
const QString modelID = u"localKelvo:dreamshaper-8"_s;

// Members are destroyed in reverse order, so the harness goes first, then the client, the bridge,
// the image server and last the output directory. A new member belongs after whatever it uses.
struct LocalStack {
    QTemporaryDir output;
    StandInImageServer imageServer;
    std::unique_ptr<BridgeServer> bridge;
    std::shared_ptr<LocalImageAdmissionRecovery> recovery = std::make_shared<LocalImageAdmissionRecovery>();
    std::shared_ptr<KelvoImageBackend> client;
    WorkspaceHarness harness;

    // The order follows the addresses: the image server listens before the bridge is told its
    // origin, and the bridge listens before the client is told its port. The harness configuration
    // must be complete before make() builds the model from it.
    LocalStack()
    {
        imageServer.behaviour().stepMs = 5;
        if (!imageServer.listen())
            qFatal("the stand-in image server cannot listen");
        BridgeConfiguration configuration;
        // Port 0 lets the system pick a free port, which is read back below for the client's base
        // URL. Parallel runs therefore do not collide.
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
        // The client and the admission wrapper in the router share this one object, so both work
        // with the same recovery state.
        bridgeClient.recovery = recovery;
        client = KelvoImageBackend::make(bridgeClient);

        ImageModelOptions options = readyLocalOptions();
        options.supportedSizes = {u"512x512"_s};
        options.defaultSize = u"512x512"_s;
        const ModelDescriptor local = imageModel(modelID, options);
        harness.useProviders({{ProviderID::localKelvo, {local}}});
        harness.configuration.service = client;
        harness.configuration.baseURL = bridgeClient.baseURL;
        harness.configuration.providerRouter = std::make_shared<ProviderRouter>(
            harness.registry, ProviderRouter::ChatBackends{},
            ProviderRouter::ImageBackends{{ProviderID::localKelvo, client}},
            [] {
                // A fixed reading of 8 GiB in use out of 64 GiB, under normal pressure, so that
                // admission does not depend on the machine running the test.
                SystemResourceSnapshot reading;
                reading.pressure = SystemResourceSnapshot::Pressure::normal;
                // The cast comes before the shift because 64 shifted left by 30 does not fit in an
                // int.
                reading.totalMemoryBytes = quint64(64) << 30;
                reading.activeMemoryBytes = quint64(8) << 30;
                return reading;
            },
            std::make_shared<TessaryAdmission>(), nullptr, std::make_shared<AdmittedLocalBackends>(recovery));
        addLocalImageRuns(harness.configuration.runs);
        ImageGenerationViewModel &model = harness.make();
        model.setProviderModels({local});
        model.setSelectedProviderModelID(ModelID(modelID));
        model.setSelectedModelID(ModelID(modelID).modelIdentifier());
        model.setPrompt(u"A lighthouse at dusk"_s);
        model.setSteps(4);
        model.setSize(u"512x512"_s);
    }
    ~LocalStack()
    {
        // The model goes while the servers and the client still exist, and the events it leaves
        // behind are drained before the members they may refer to are destroyed.
        harness.model.reset();
        drainEvents();
    }
};

} // namespace

// These tests run over real sockets and real timers, so they wait for a state with a limit of 30
// seconds instead of advancing a clock.
class tst_ImageLocalRunEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Three renders are expected in total: the first of the batch, the second, which is
    // interrupted, and the one from the waiting batch. The third image of the stopped batch is
    // never rendered.
    void stopInTheMiddleOfABatchThenRetryStop()
    {
        LocalStack stack;
        ImageGenerationViewModel &model = *stack.harness.model;
        model.setImageCount(3);
        model.generate();
        // The running batch took its count of three when it was queued, so this changes just the
        // next one.
        model.setImageCount(1);
        model.generate(); // waits behind the batch of three
        QCOMPARE(model.queuedImages().size(), 1);

        // Once the first image is filed, the server slows down and refuses stops: the second
        // render is still under way when the user stops it, and the first stop fails.
        bool slowed = false;
        // The change is made in the signal handler, at the moment the first image is filed.
        // Polling from the test could notice too late, when the second render had already finished
        // at full speed.
        connect(&model, &ImageGenerationViewModel::fieldChanged, &model, [&](ImageWorkspaceField field) {
            // Acts once, on the first image. Later gallery changes must not slow the server again
            // after the test has set it back.
            if (field != ImageWorkspaceField::generatedImages || slowed || model.generatedImages().isEmpty())
                return;
            slowed = true;
            // An hour for a step, far beyond the time limits here, so the second render cannot
            // finish by itself.
            stack.imageServer.behaviour().stepMs = 3'600'000;
            stack.imageServer.behaviour().refuseInterrupt = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(model.batchProgress() == (ImageBatchProgress{2, 3}) && stack.imageServer.isRendering()
                                     && model.generationStage() == ImageGenerationStage::generating,
                                 30'000);
        QCOMPARE(model.generatedImages().size(), 1);

        model.cancelCurrentBatch();
        // Both conditions are needed: the batch is still stopping, but the attempt to stop it has
        // ended. That is the state after a refusal, in which the user can try again.
        QTRY_VERIFY_WITH_TIMEOUT(model.isStoppingBatch() && !model.cancellationTask(), 30'000);
        QCOMPARE(model.errorMessage(), unconfirmedStopText);
        QVERIFY(model.isGenerating());
        QCOMPARE(model.generationStage(), ImageGenerationStage::cancelling);
        QCOMPARE(model.queuedImages().size(), 1); // kept, not started
        QVERIFY(stack.imageServer.isRendering());
        QVERIFY(stack.imageServer.log().interrupts >= 1);

        // Retry Stop Current Batch: the server stops with the image as far as it got.
        stack.imageServer.behaviour().refuseInterrupt = false;
        // The fast step is also what lets the waiting batch finish in time.
        stack.imageServer.behaviour().stepMs = 5;
        model.cancelCurrentBatch();
        QTRY_VERIFY_WITH_TIMEOUT(!model.isStoppingBatch(), 30'000);
        QCOMPARE(model.errorMessage(), std::nullopt);
        // The waiting batch may already be rendering when this is checked. That is fine as long as
        // it is the third render and not the second still going on.
        QVERIFY(!stack.imageServer.isRendering() || stack.imageServer.log().renders == 3);

        // The waiting batch renders next, through the same admission gate.
        QTRY_VERIFY_WITH_TIMEOUT(!model.isGenerating() && model.generatedImages().size() == 2, 30'000);
        QCOMPARE(stack.imageServer.log().renders, 3);
        QCOMPARE(model.accessibilityFeedback()->kind, ImageGenerationAccessibilityFeedback::Kind::completed);
        QVERIFY(model.queueJobs().isEmpty());
        QVERIFY(model.queuedImages().isEmpty());

        // Only finished renders reach the gallery: the first and the waiting batch's, never
        // the interrupted second.
        const auto render = [&](int index, double done) {
            const QJsonObject body = stack.imageServer.log().renderBodies.at(index);
            return StandInImageServer::renderedImage(body[u"prompt"_s].toString(), qint64(body[u"seed"_s].toDouble()),
                                                     512, 512, done);
        };
        QList<QByteArray> kept;
        for (const GeneratedImage &image : model.generatedImages())
            kept.append(image.data.value_or(QByteArray()));
        QVERIFY(kept.contains(render(0, 1.0)));
        QVERIFY(kept.contains(render(2, 1.0)));
        // The second render was stopped within its first hour-long step, so its image is the one
        // at fraction 0.
        QVERIFY(!kept.contains(render(1, 0.0)));
        // The history is written in the background and has to settle before the gallery is loaded
        // from storage.
        QVERIFY(settleHistory(model));
        QCOMPARE(stack.harness.gallery->load().size(), 2);
    }

    // Each image of a local batch is its own render with its own seed, and the gallery keeps the
    // seed the image server rendered it with: drawn for each image, or the given one counted up.
    void eachImageOfABatchKeepsItsSeed_data()
    {
        QTest::addColumn<QString>("seed");
        QTest::newRow("drawn") << QString();
        QTest::newRow("given") << u"41"_s;
    }
    // Compares the seeds in the gallery's recipes with those in the request bodies the server
    // logged. Sets are used because the order of the images does not matter.
    void eachImageOfABatchKeepsItsSeed()
    {
        QFETCH(QString, seed);
        LocalStack stack;
        ImageGenerationViewModel &model = *stack.harness.model;
        stack.imageServer.behaviour().stepMs = 5;
        model.setSeed(seed);
        model.setImageCount(2);
        model.generate();
        QTRY_VERIFY_WITH_TIMEOUT(!model.isGenerating() && model.generatedImages().size() == 2, 30'000);
        QCOMPARE(stack.imageServer.log().renders, 2);
        QSet<qint64> rendered;
        // JSON numbers are read as doubles, which hold whole numbers exactly up to 2^53.
        for (const QJsonObject &body : stack.imageServer.log().renderBodies)
            rendered.insert(qint64(body[u"seed"_s].toDouble()));
        QSet<qint64> kept;
        for (const GeneratedImage &image : model.generatedImages()) {
            const std::optional<GeneratedImageRecipe> recipe = model.recipeForImage(image.id);
            QVERIFY(recipe && recipe->seed);
            kept.insert(*recipe->seed);
        }
        // A set drops duplicates, so two entries prove that the two images had different seeds.
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept, rendered);
        if (!seed.isEmpty())
            QCOMPARE(kept, (QSet<qint64>{41, 42}));
    }
};

QTEST_MAIN(tst_ImageLocalRunEndToEnd)
#include "tst_ImageLocalRunEndToEnd.moc"
