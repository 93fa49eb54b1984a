// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "BridgeServer.h"
#include "DetachedTask.h"
#include "ImageBytes.h"
#include "InferenceError.h"
#include "KelvoHTTPClient.h"
#include "KelvoImageBackend.h"
#include "KelvoImageError.h"
#include "KelvoImageStopPending.h"
#include "LocalImageAdmissionRecovery.h"
#include "ManualClock.h"
#include "StandInImageServer.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using EventKind = ImageGenerationEvent::Kind;

namespace {

// 1,048,576 is 1024 * 1024. A reply of exactly this many bytes is still within the cap, as the
// replyCaps rows show.
constexpr qint64 imageReplyCap = 1'048'576;

// Builds one scripted answer for the bridge's scenario mode. The HTTP status and the JSON body are
// members of the script, so an error status can be paired with any body.
QJsonObject imageReply(int status, const QJsonValue &json)
{
    return {{u"status"_s, status}, {u"json"_s, json}};
}

// Describes a reply by its length alone, so a body of a megabyte need not be written into the
// script. The cast to double is exact for sizes this small.
QJsonObject imageBytesReply(int status, qint64 bytes)
{
    return {{u"status"_s, status}, {u"bytes"_s, double(bytes)}};
}

// The error form of the bridge. The client's choice of error rests on the code, so the text is the
// same filler for each use.
QJsonObject imageErrorReply(int status, const QString &code)
{
    return imageReply(status, QJsonObject{{u"error"_s, u"scripted"_s}, {u"code"_s, code}});
}

// Builds one status answer, always with HTTP 200. The three fixed members are inserted last, so
// they win over members of the same name in extra.
QJsonObject imageStatus(int step, int total, bool done, QJsonObject extra = {})
{
    extra.insert(u"step"_s, step);
    extra.insert(u"total"_s, total);
    extra.insert(u"done"_s, done);
    return imageReply(200, extra);
}

// A small real PNG, 8 by 8 pixels, for scripted outputs. The same arguments must give the same
// bytes on each call, because a test compares the fetched image with a second call of this
// function.
QByteArray imagePNGBytes()
{
    return StandInImageServer::renderedImage(u"x"_s, 1, 8, 8);
}

// The real bridge in-process, in front of the stand-in image server or scripted.
struct ImageStack {
    // Members are destroyed in reverse order, so the order here matters: the stack lets go of the
    // backend before the clock it points to, and the bridge goes before the image server and the
    // output directory it was set up with.
    QTemporaryDir output;
    StandInImageServer imageServer;
    std::unique_ptr<BridgeServer> bridge;
    ManualClock clock;
    // Shared with the backend, so a test can place a hold here and then see whether a stop made
    // through the backend gave it back.
    std::shared_ptr<LocalImageAdmissionRecovery> recovery = std::make_shared<LocalImageAdmissionRecovery>();
    std::shared_ptr<KelvoImageBackend> backend;

    // With an image server the bridge relays real renders. Without one its image upstream is a
    // loopback port where no server is expected. A script, even an empty object, puts the bridge
    // in scenario mode, and the routes the script names answer from it.
    explicit ImageStack(bool withImageServer = true, std::optional<QJsonObject> script = std::nullopt)
    {
        // Steps take 5 ms, but each step after the first also waits until the progress has been
        // read. Without that wait a fast render could finish before the bridge saw a single
        // preview.
        imageServer.behaviour().stepMs = 5;
        imageServer.behaviour().stepAfterProgress = true;
        BridgeConfiguration configuration;
        // Port 0 lets the system choose a free port, so stacks never compete for one. The real
        // port is known only after listen(), which is why the client is configured further down.
        configuration.port = 0;
        configuration.outputRoot = output.path();
        configuration.upstream = QUrl(u"http://127.0.0.1:9"_s);
        if (withImageServer) {
            // A constructor cannot report a failure through QVERIFY, so a server that does not
            // start ends the whole run.
            if (!imageServer.listen())
                qFatal("the stand-in image server cannot listen");
            configuration.imageUpstream = imageServer.origin();
        } else {
            configuration.imageUpstream = QUrl(u"http://127.0.0.1:9"_s);
        }
        // The bridge is not given the ManualClock, so this interval passes in real time. It is
        // shorter than a step, which lets the bridge read the progress more than once per step.
        configuration.imageProgressInterval = 2ms;
        configuration.imageProgressFailures = 3;
        configuration.scenario = script;
        bridge = std::make_unique<BridgeServer>(configuration);
        if (!bridge->listen())
            qFatal("the bridge cannot listen");
        KelvoImageBackend::Configuration client;
        client.baseURL = baseURL();
        client.client = std::make_shared<KelvoHTTPClient>();
        // A bare pointer into this stack. The client's waits end only when a test advances this
        // clock, so a test that lets the client wait has to move it.
        client.clock = &clock;
        client.recovery = recovery;
        backend = KelvoImageBackend::make(client);
    }

    QUrl baseURL() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(bridge->port())); }

    // Gives one line per logged request, method and path with a space between, such as "POST
    // /api/image/cancel/aaaaaaaa". The lines keep the order of the bridge's log.
    QStringList requests() const
    {
        QStringList lines;
        for (const QJsonValue &entry : bridge->requestLog())
            lines.append(entry[u"method"_s].toString() + u' ' + entry[u"path"_s].toString());
        return lines;
    }
    // Matches whole lines, so the job id has to be part of the text where the path carries one.
    int count(const QString &line) const { return int(requests().count(line)); }
    // Counts by method alone, so the expected number does not depend on the path.
    int deletes() const
    {
        const QStringList lines = requests();
        return int(std::count_if(lines.begin(), lines.end(),
                                 [](const QString &line) { return line.startsWith(u"DELETE "_s); }));
    }
};

// The request most tests start from: 6 steps, seed 42, ephemeral and without a job id. Tests that
// need an id, more steps or a token set them on their copy.
ImageGenerationRequest imageRequest(const QString &model = u"dreamshaper-8"_s)
{
    ImageGenerationRequest r;
    r.model = model;
    r.prompt = u"a lighthouse at dusk"_s;
    r.steps = 6;
    r.size = u"512x512"_s;
    r.seed = 42;
    r.ephemeral = true;
    return r;
}

ModelDescriptor imageDescriptor(const QString &model = u"dreamshaper-8"_s)
{
    ModelDescriptor d;
    d.id = ModelID(ProviderID::localKelvo, model);
    d.displayName = model;
    return d;
}

// All that a stream gave. A stop arrives as a cancelled event with no error, while a failure sets
// error, so the tests look at both. The ended flag is set either way.
struct ImageOutcome {
    QList<ImageGenerationEvent> events;
    std::exception_ptr error;
    bool ended = false;

    QList<EventKind> kinds() const
    {
        QList<EventKind> list;
        for (const ImageGenerationEvent &event : events)
            list.append(event.kind());
        return list;
    }
    int count(EventKind kind) const { return int(kinds().count(kind)); }
    // Finds the error's type by rethrowing it. The result is empty both when there was no error
    // and when it has another type, so callers can try one type after another. It returns a copy
    // of the exception.
    template <class E>
    std::optional<E> errorAs() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const E &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
};

// The stream, outcome and callback are taken by value because the coroutine is started detached
// and must keep them alive itself. Reference parameters could dangle after the first suspension.
QCoro::Task<> collectImageEvents(AsyncStream<ImageGenerationEvent> stream, std::shared_ptr<ImageOutcome> outcome,
                                 std::function<void(const ImageGenerationEvent &)> onEvent)
{
    try {
        // An empty optional marks the normal end of the stream. A failure comes out of co_await as
        // an exception and is kept for the test.
        while (std::optional<ImageGenerationEvent> event = co_await stream.next()) {
            outcome->events.append(*event);
            // The callback runs after the event is stored and before the next one is asked for, so
            // a token cancelled here takes effect at a known place in the stream.
            if (onEvent)
                onEvent(*event);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // Set last, after a normal end and after an error alike, because the waiting loops read the
    // outcome as soon as they see it.
    outcome->ended = true;
}

// Runs the stream to its end, moving the clock whenever the client waits on it.
ImageOutcome driveImageStream(ImageStack &stack, AsyncStream<ImageGenerationEvent> stream,
                              std::function<void(const ImageGenerationEvent &)> onEvent = {})
{
    // Shared between this loop and the detached coroutine, so neither depends on the other's
    // lifetime.
    auto outcome = std::make_shared<ImageOutcome>();
    startDetached(collectImageEvents(std::move(stream), outcome, std::move(onEvent)));
    QElapsedTimer patience;
    patience.start();
    // The limit of 60 seconds is real time. The manual clock cannot serve here, since it moves
    // only when this loop moves it.
    while (!outcome->ended && patience.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The clock moves only while something sleeps on it, by 500 ms per pass. A longer wait
        // takes more than one pass, and time in which the client waits for the network costs it
        // nothing on this clock.
        if (stack.clock.sleeperCount() > 0)
            stack.clock.advance(500ms);
    }
    // The function returns a value, so it cannot use QVERIFY. Ending the run also keeps callers
    // from reading an outcome that is still being written.
    if (!outcome->ended)
        qFatal("the stream never ended");
    return *outcome;
}

// Runs the task to its end and gives its exception, or null if it succeeded. The result of a task
// that succeeds is dropped, so this serves tests that care only about the failure.
template <class T>
std::exception_ptr imageFailureOf(QCoro::Task<T> task)
{
    try {
        test::await(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// False for a null pointer and for an exception of another type. The check runs only on an E.
// Callers have to name E, because it cannot be deduced from a lambda passed as std::function.
template <class E>
bool isImageError(
    const std::exception_ptr &error, std::function<bool(const E &)> check = [](const E &) { return true; })
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E &e) {
        return check(e);
    } catch (...) {
    }
    return false;
}

// Both the type and the case must match, so an InferenceError about the same trouble does not
// pass.
bool isKelvo(const std::exception_ptr &error, KelvoImageError::Case errorCase)
{
    return isImageError<KelvoImageError>(error, [&](const KelvoImageError &e) { return e.errorCase() == errorCase; });
}

bool isInference(const std::exception_ptr &error, InferenceError::Case errorCase)
{
    return isImageError<InferenceError>(error, [&](const InferenceError &e) { return e.errorCase() == errorCase; });
}

} // namespace

class tst_KelvoImageBackend : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // End to end: the real bridge in front of the stand-in image server.
    void rendersWithPreviewsThenDeletes()
    {
        ImageStack stack;
        const ImageOutcome outcome =
            driveImageStream(stack, stack.backend->generate(imageRequest(), imageDescriptor(), {}));
        QVERIFY2(!outcome.error, "the render failed");
        // The start of the stream has a fixed order: queued first, then the seed, with previews
        // and progress after them.
        QCOMPARE(outcome.kinds().first(), EventKind::queued);
        QCOMPARE(outcome.events.at(1), ImageGenerationEvent::seed(42));
        QCOMPARE(outcome.kinds().last(), EventKind::completed);
        QVERIFY(outcome.count(EventKind::preview) >= 1);
        double last = 0;
        for (const ImageGenerationEvent &event : outcome.events) {
            if (event.kind() == EventKind::progress) {
                // Progress may repeat a value but never fall.
                QVERIFY(event.progressValue() >= last);
                last = event.progressValue();
            }
            // The preview must be served by the bridge. The image server listens on another port,
            // so a link passed straight through from it would fail here.
            if (event.kind() == EventKind::preview)
                QCOMPARE(event.previewImage().url->port(), stack.bridge->port());
        }
        const GeneratedImage image = outcome.events.last().images().first();
        QCOMPARE(image.mimeType, u"image/png"_s);
        // The bytes must equal a fresh rendering of the same prompt, seed and size, so the image
        // came through server, bridge and client unchanged.
        QCOMPARE(*image.data, StandInImageServer::renderedImage(imageRequest().prompt, 42, 512, 512));
        // Every step was shown by a preview the bridge took from the server: each step after the
        // first waits for a progress read.
        QVERIFY(stack.imageServer.log().progressAsks >= imageRequest().steps - 1);
        // toInteger() gives 0 for a missing member, so a seed lost on the way to the server fails
        // here as well.
        QCOMPARE(stack.imageServer.log().renderBodies.first()[u"seed"_s].toInteger(), 42);
        // The bridge's copy goes after the end, without holding it up.
        QTRY_COMPARE(stack.bridge->imageJobCount(), 0);
    }

    void modelsAndSwitches()
    {
        ImageStack stack;
        const QList<ModelDescriptor> models = test::await(stack.backend->imageModels());
        QCOMPARE(models.size(), 2);
        QCOMPARE(models.first().id.rawValue(), u"localKelvo:dreamshaper-8"_s);
        // The bridge's list gives no memory needs, so they stay unset, both for the model and by
        // size.
        QVERIFY(!models.first().memoryRequirementBytes);
        QVERIFY(!models.first().imageOptions->memoryRequirementsBySize);

        // Three renders with two models. The second render uses the model already loaded, so the
        // server's log must show two switches and not three.
        QVERIFY(!driveImageStream(stack, stack.backend->generate(imageRequest(), imageDescriptor(), {})).error);
        QVERIFY(!driveImageStream(stack, stack.backend->generate(imageRequest(), imageDescriptor(), {})).error);
        QVERIFY(!driveImageStream(
                     stack, stack.backend->generate(imageRequest(u"sd-turbo"_s), imageDescriptor(u"sd-turbo"_s), {}))
                     .error);
        QCOMPARE(stack.imageServer.log().switches, (QStringList{StandInImageServer::title(u"dreamshaper-8"_s),
                                                                StandInImageServer::title(u"sd-turbo"_s)}));

        // The model id and the display name differ in case on purpose: the error message must use
        // the display name.
        const std::exception_ptr missing =
            imageFailureOf(stack.backend->submit(imageRequest(u"nope"_s).withJobID(newImageJobID()), u"Nope"_s));
        QVERIFY(isImageError<KelvoImageError>(
            missing, [](const KelvoImageError &e) { return e.message() == u"Download Nope before generating."; }));
    }

    void stopIsConfirmed()
    {
        ImageStack stack;
        auto token = std::make_shared<ImageGenerationCancellation>();
        ImageGenerationRequest r = imageRequest();
        // With 50 steps the render is still far from its end when the first preview triggers the
        // stop.
        r.steps = 50;
        r.cancellation = token;
        const ImageOutcome outcome =
            driveImageStream(stack, stack.backend->generate(r, imageDescriptor(), {}), [&](const auto &event) {
                // Later previews may arrive before the stop is through and cancel the token again.
                // The counts below still allow one cancelled event and one interrupt.
                if (event.kind() == EventKind::preview)
                    token->cancel();
            });
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.kinds().last(), EventKind::cancelled);
        QCOMPARE(outcome.count(EventKind::cancelled), 1);
        QCOMPARE(stack.imageServer.log().interrupts, 1);
        // Checked at once and not with QTRY: by the time the cancelled event arrives, both the
        // server and the bridge must already be idle.
        QVERIFY(!stack.imageServer.isRendering());
        QVERIFY(!stack.bridge->isRenderingImage());
    }

    // Another program renders on the shared server: a job stopped while it waits behind that
    // render ends as cancelled, and the next job is taken at once (not refused with "Another
    // local image is still rendering"). The other render is never cut; the stopped job's own
    // render is interrupted once the server starts it.
    void aJobStoppedWhileItWaitsFreesTheBridge()
    {
        ImageStack stack;
        // With manual steps a render stands still until the test calls advance(), so the other
        // program's render holds the server for as long as the test needs.
        stack.imageServer.behaviour().manualSteps = true;
        stack.imageServer.behaviour().stepAfterProgress = false;
        // This request goes straight to the image server, past the bridge, as another program's
        // would. NoProxy keeps a system proxy from taking the loopback address.
        QNetworkAccessManager network;
        network.setProxy(QNetworkProxy::NoProxy);
        QNetworkRequest txt2img(stack.imageServer.origin().resolved(QUrl(u"/sdapi/v1/txt2img"_s)));
        txt2img.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // Declared after the network manager, so the reply is deleted before it.
        std::unique_ptr<QNetworkReply> other(
            network.post(txt2img, "{\"prompt\":\"someone else's castle\",\"steps\":6}"));
        // The other render must have started before the job is submitted. Otherwise the job could
        // be the one to run first and would not wait at all.
        QTRY_VERIFY(stack.imageServer.isRendering());

        auto token = std::make_shared<ImageGenerationCancellation>();
        ImageGenerationRequest r = imageRequest();
        r.cancellation = token;
        // driveImageStream would run until the stream ends, but here the test has to act in the
        // middle, so it starts the collector itself.
        auto outcome = std::make_shared<ImageOutcome>();
        startDetached(collectImageEvents(stack.backend->generate(r, imageDescriptor(), {}), outcome, {}));
        // Ready once one render waits behind the running one. The predicate also moves the clock,
        // since otherwise the client's waits would never end and the job might not get this far.
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (stack.clock.sleeperCount() > 0)
                    stack.clock.advance(500ms);
                return stack.imageServer.waitingCount() == 1;
            },
            30000));
        token->cancel();
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (stack.clock.sleeperCount() > 0)
                    stack.clock.advance(500ms);
                return outcome->ended;
            },
            30000));
        QVERIFY(!outcome->error);
        // The stream has ended while the other render still stands at its step, so the stop did
        // not wait for the server's queue. The bridge must be free at this point too.
        QCOMPARE(outcome->kinds().last(), EventKind::cancelled);
        QVERIFY(!stack.bridge->isRenderingImage());

        ImageGenerationRequest next = imageRequest();
        // A prompt of its own lets the server's log tell this job from the stopped one.
        next.prompt = u"a harbour"_s;
        auto second = std::make_shared<ImageOutcome>();
        startDetached(collectImageEvents(stack.backend->generate(next, imageDescriptor(), {}), second, {}));
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (stack.clock.sleeperCount() > 0)
                    stack.clock.advance(500ms);
                // Two are waiting: the stopped job, which the server still has in its queue, and
                // the new one. A refused job would end its stream early, and the second condition
                // notices that without waiting for the timeout.
                return stack.imageServer.waitingCount() == 2 || second->ended;
            },
            30000));
        QVERIFY2(!second->ended, "the next job was refused");
        // An interrupt at this moment would hit the other program's render, because that is the
        // one running.
        QCOMPARE(stack.imageServer.log().interrupts, 0);
        // Automatic stepping is switched back on before the six steps are given. Those finish the
        // other render, and the two behind it then run without further calls to advance().
        stack.imageServer.behaviour().manualSteps = false;
        stack.imageServer.advance(6);
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (stack.clock.sleeperCount() > 0)
                    stack.clock.advance(500ms);
                return second->ended;
            },
            30000));
        QVERIFY(!second->error);
        QCOMPARE(second->kinds().last(), EventKind::completed);
        QTRY_VERIFY(other->isFinished());
        QCOMPARE(other->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        // The stopped job did reach its turn and was interrupted there. The other two prompts
        // finished, in the order they were posted.
        QCOMPARE(stack.imageServer.log().interruptedPrompts, QStringList{imageRequest().prompt});
        QCOMPARE(stack.imageServer.log().finishedPrompts, (QStringList{u"someone else's castle"_s, u"a harbour"_s}));
    }

    // No token is set here. Destroying the stream is the only sign that the consumer has gone, and
    // it must stop the render just as a cancel does.
    void droppedConsumerStopsTheRender()
    {
        ImageStack stack;
        ImageGenerationRequest r = imageRequest();
        r.steps = 50;
        // Collects the work a dropped stream leaves behind, so the test can wait for it and see
        // its failure.
        auto cleanup = std::make_shared<LocalStreamCleanup>();
        // The optional lets the coroutine destroy the stream at a chosen moment, and the shared
        // pointer keeps its storage alive for the detached coroutine.
        auto stream = std::make_shared<std::optional<AsyncStream<ImageGenerationEvent>>>(
            stack.backend->generate(r, imageDescriptor(), GenerationContext{false, cleanup, {}}));
        auto outcome = std::make_shared<ImageOutcome>();
        // Read until the first preview, then drop the stream.
        startDetached([stream, outcome]() -> QCoro::Task<> {
            while (std::optional<ImageGenerationEvent> event = co_await (*stream)->next()) {
                outcome->events.append(*event);
                if (event->kind() == EventKind::preview)
                    break;
            }
            // Destroys the stream in the middle of the render. Leaving the loop would not be
            // enough, since the stream would still exist.
            stream->reset();
            outcome->ended = true;
        });
        // The loop goes on after the stream is gone, because the stop travels to the server
        // afterwards and needs both the event loop and the clock.
        while (!outcome->ended || stack.imageServer.log().interrupts == 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (stack.clock.sleeperCount() > 0)
                stack.clock.advance(500ms);
        }
        QCOMPARE(stack.imageServer.log().interrupts, 1);
        // runAll() finishes without a failure, which means the stop was confirmed. A refused stop
        // would come out here, as failureAfterTheTokenReadsAsCancelled shows.
        QVERIFY(!imageFailureOf(cleanup->runAll()));
        QVERIFY(!stack.bridge->isRenderingImage());
    }

    void serverGoingAwayIsAClearError()
    {
        ImageStack stack;
        // The request has 6 steps, so the server goes away after the render has begun and before
        // it can finish.
        stack.imageServer.behaviour().vanishAtStep = 3;
        const ImageOutcome outcome =
            driveImageStream(stack, stack.backend->generate(imageRequest(), imageDescriptor(), {}));
        const auto error = outcome.errorAs<InferenceError>();
        QVERIFY(error);
        QCOMPARE(error->errorCase(), InferenceError::Case::server);
        QVERIFY2(error->message().contains(u"image server stopped answering"_s), qPrintable(error->message()));
        // The bridge keeps serving: the honest state without a server.
        QCOMPARE(test::await(stack.backend->models()).size(), 0);
    }

    void serverFailureReachesTheUser()
    {
        ImageStack stack;
        // Unlike a server that vanishes, this one still answers, so the error can carry its own
        // words.
        stack.imageServer.behaviour().failAtStep = 2;
        const ImageOutcome outcome =
            driveImageStream(stack, stack.backend->generate(imageRequest(), imageDescriptor(), {}));
        const auto error = outcome.errorAs<InferenceError>();
        // What failed, as the server's reply says it, not only the exception's name.
        QVERIFY(error);
        QVERIFY2(error->message().contains(u"OutOfMemoryError: CUDA out of memory. Tried to allocate 2.00 GiB"_s),
                 qPrintable(error->message()));
    }

    void withoutAnImageServer()
    {
        ImageStack stack(false);
        // Listing without a server gives an empty list and no error. Only a render reports that
        // the server is missing.
        QCOMPARE(test::await(stack.backend->imageModels()).size(), 0);
        const ImageOutcome outcome =
            driveImageStream(stack, stack.backend->generate(imageRequest(), imageDescriptor(), {}));
        QVERIFY(isKelvo(outcome.error, KelvoImageError::Case::runtimeMissing));
        // The bridge's own sentence, which says where it looked.
        QCOMPARE(outcome.errorAs<KelvoImageError>()->message(),
                 u"No image server answers at http://127.0.0.1:9. Start one that offers the Stable Diffusion web "
                 "API, then try again."_s);
    }

    void outputsAreKeptAndRemoved()
    {
        ImageStack stack;
        ImageGenerationRequest r = imageRequest();
        // A render that is not ephemeral is written to disk. Its job id becomes the file name, so
        // a fixed id makes the path known beforehand.
        r.ephemeral = false;
        r.jobID = u"00112233aabbccdd"_s;
        const ImageJob job = test::await(stack.backend->submit(r, u"D"_s));
        ImageProgress progress;
        // QTRY_VERIFY evaluates its expression again on each try, so each try reads the status
        // anew and leaves the latest one in progress for the check below.
        QTRY_VERIFY((progress = test::await(stack.backend->status(job.id))).isDone);
        QCOMPARE(progress.outputPath, u"/out/images/00112233aabbccdd.png"_s);
        // The path the bridge reports begins with /out, which stands for the output directory of
        // this stack: /out/images/x.png is images/x.png on disk.
        const QString file = stack.output.path() + u"/images/00112233aabbccdd.png"_s;
        QVERIFY(QFile::exists(file));
        const GeneratedImage image =
            test::await(stack.backend->fetchOutputImage(*stack.backend->bridgeURL(progress.outputPath)));
        QCOMPARE(image.mimeType, u"image/png"_s);
        test::await(stack.backend->deleteJob(job.id));
        // Deleting the job removes its file and also the bridge's record of it, so a later status
        // read gets unknownJob.
        QVERIFY(!QFile::exists(file));
        QVERIFY(isKelvo(imageFailureOf(stack.backend->status(job.id)), KelvoImageError::Case::unknownJob));

        // An ephemeral render never touches the disk.
        QVERIFY(!driveImageStream(stack, stack.backend->generate(imageRequest(), imageDescriptor(), {})).error);
        QCOMPARE(QDir(stack.output.path() + u"/images"_s).entryList(QDir::Files).size(), 0);
    }

    // The stream's ends, in scenario mode. Job ids: the client's (c) and the bridge's (b).
    void streamEnds_data()
    {
        // A script entry that is an array answers one request after another with its items. A
        // single object answers each request, so one drop is enough for five lost reads.
        const QString client = u"0123456789abcdef0123456789abcdef"_s;
        const QString bridge = u"fedcba9876543210"_s;
        const QJsonObject accepted = imageReply(200, QJsonObject{{u"job"_s, client}, {u"total"_s, 4}, {u"seed"_s, 7}});
        // The bridge took the job under an id other than the one the client sent, so the two sides
        // disagree about its name.
        const QJsonObject acceptedElsewhere =
            imageReply(200, QJsonObject{{u"job"_s, bridge}, {u"total"_s, 4}, {u"seed"_s, 7}});
        const QJsonObject png{{u"status"_s, 200}, {u"base64"_s, QString::fromLatin1(imagePNGBytes().toBase64())}};
        const QJsonObject drop{{u"answer"_s, u"drop"_s}};
        // Each row gives the script, the ending in words, the ids the client asks to stop in
        // order, and the number of deletes. A job that ended with an output is deleted, while one
        // that failed is stopped instead.
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("stops");
        QTest::addColumn<int>("deletes");

        QTest::newRow("normal") << QJsonObject{{u"image"_s, accepted},
                                               {u"image_status"_s,
                                                QJsonArray{imageStatus(2, 4, false, {{u"phase"_s, u"generating"_s}}),
                                                           imageStatus(4, 4, true, {{u"url"_s, u"/out/x.png"_s}})}},
                                               {u"image_output"_s, png}}
                                << u"completed"_s << QStringList() << 1;
        // The status says done, yet with an error text the client still asks for a stop before it
        // reports the error.
        QTest::newRow("error text, stop confirmed")
            << QJsonObject{{u"image"_s, accepted},
                           {u"image_status"_s, imageStatus(1, 4, true, {{u"error"_s, u"out of memory"_s}})}}
            << u"server:out of memory"_s << QStringList{client} << 0;
        // When the stop is refused the job may still be running, so the stream ends with the
        // pending stop and not with the "boom" message.
        QTest::newRow("error text, stop refused")
            << QJsonObject{{u"image"_s, accepted},
                           {u"image_status"_s, imageStatus(1, 4, false, {{u"error"_s, u"boom"_s}})},
                           {u"image_cancel"_s, imageErrorReply(500, u"stop_failed"_s)}}
            << u"stop pending"_s << QStringList{client} << 0;
        // The bridge does not know the job, so there is nothing to stop and nothing to delete.
        QTest::newRow("unknown job") << QJsonObject{{u"image"_s, accepted},
                                                    {u"image_status"_s, imageErrorReply(404, u"unknown_job"_s)}}
                                     << u"unknown job"_s << QStringList() << 0;
        QTest::newRow("cancelled and done")
            << QJsonObject{{u"image"_s, accepted},
                           {u"image_status"_s, imageStatus(1, 4, true, {{u"phase"_s, u"cancelled"_s}})}}
            << u"cancelled"_s << QStringList() << 0;
        // The output link leads to another port, so it is not fetched. The render itself is done,
        // which is why the job is deleted and not stopped.
        QTest::newRow("output on another port")
            << QJsonObject{{u"image"_s, accepted},
                           {u"image_status"_s, imageStatus(4, 4, true, {{u"url"_s, u"http://127.0.0.1:1/x.png"_s}})}}
            << u"invalid"_s << QStringList() << 1;
        QTest::newRow("no output path") << QJsonObject{{u"image"_s, accepted},
                                                       {u"image_status"_s, imageStatus(4, 4, true)}}
                                        << u"invalid"_s << QStringList() << 1;
        // The job is deleted even though its image could not be fetched.
        QTest::newRow("output gone") << QJsonObject{{u"image"_s, accepted},
                                                    {u"image_status"_s,
                                                     imageStatus(4, 4, true, {{u"url"_s, u"/out/x.png"_s}})},
                                                    {u"image_output"_s, imageErrorReply(404, u"not_found"_s)}}
                                     << u"output unavailable"_s << QStringList() << 1;
        // Together with the next row this fixes the limit: four lost reads in a row are borne, and
        // the fifth ends the stream.
        QTest::newRow("four lost status reads, then done")
            << QJsonObject{{u"image"_s, accepted},
                           {u"image_status"_s,
                            QJsonArray{drop, drop, drop, drop, imageStatus(4, 4, true, {{u"url"_s, u"/out/x.png"_s}})}},
                           {u"image_output"_s, png}}
            << u"completed"_s << QStringList() << 1;
        // The client no longer knows what the job is doing, so it asks for a stop before it gives
        // up.
        QTest::newRow("five lost status reads") << QJsonObject{{u"image"_s, accepted}, {u"image_status"_s, drop}}
                                                << u"unavailable"_s << QStringList{client} << 0;
        // A busy answer means the bridge did not take the job, so no stop is sent for it.
        QTest::newRow("busy submit") << QJsonObject{{u"image"_s, imageErrorReply(409, u"busy"_s)}} << u"busy"_s
                                     << QStringList() << 0;
        // The reply lacks the total and the seed. The job may have started all the same, so a stop
        // is sent under the client's id.
        QTest::newRow("unreadable submit reply")
            << QJsonObject{{u"image"_s, imageReply(200, QJsonObject{{u"job"_s, client}})}} << u"invalid"_s
            << QStringList{client} << 0;
        // The job may be known by either id, so both are stopped, the client's first.
        QTest::newRow("bridge's own id, error text")
            << QJsonObject{{u"image"_s, acceptedElsewhere},
                           {u"image_status"_s, imageStatus(1, 4, false, {{u"error"_s, u"boom"_s}})}}
            << u"server:boom"_s << QStringList{client, bridge} << 0;
    }

    void streamEnds()
    {
        QFETCH(QJsonObject, script);
        QFETCH(QString, ending);
        QFETCH(QStringList, stops);
        QFETCH(int, deletes);
        // Rows that say nothing about the stop get one that is confirmed. The refused row brings
        // its own answer, which must not be overwritten.
        if (!script.contains(u"image_cancel"_s))
            script.insert(u"image_cancel"_s, imageReply(200, QJsonObject{{u"stopped"_s, true}}));
        ImageStack stack(false, script);
        ImageGenerationRequest r = imageRequest();
        // The same id as the client's in the data rows, so the stops column can be compared
        // literally.
        r.jobID = u"0123456789abcdef0123456789abcdef"_s;
        const ImageOutcome outcome = driveImageStream(stack, stack.backend->generate(r, imageDescriptor(), {}));
        // Reduces the outcome to the words used in the data rows. An exception of a type not tried
        // here leaves the text empty, which matches no row.
        QString got;
        if (!outcome.error)
            got = outcome.kinds().last() == EventKind::completed ? u"completed"_s : u"cancelled"_s;
        else if (const auto e = outcome.errorAs<InferenceError>())
            got = e->errorCase() == InferenceError::Case::server            ? u"server:"_s + e->message()
                  : e->errorCase() == InferenceError::Case::invalidResponse ? u"invalid"_s
                                                                            : u"unavailable"_s;
        else if (const auto e = outcome.errorAs<KelvoImageError>())
            got = e->errorCase() == KelvoImageError::Case::busy                ? u"busy"_s
                  : e->errorCase() == KelvoImageError::Case::unknownJob        ? u"unknown job"_s
                  : e->errorCase() == KelvoImageError::Case::outputUnavailable ? u"output unavailable"_s
                                                                               : u"kelvo"_s;
        else if (outcome.errorAs<KelvoImageStopPending>())
            got = u"stop pending"_s;
        QCOMPARE(got, ending);
        QStringList stopped;
        for (const QString &line : stack.requests()) {
            // The job id is the last part of the path: section with -1 takes "ab" from "POST
            // /api/image/cancel/ab".
            if (line.startsWith(u"POST /api/image/cancel/"_s))
                stopped.append(line.section(u'/', -1));
        }
        QCOMPARE(stopped, stops);
        // The stops are compared at once, but a delete is sent after the stream has ended, so its
        // count is given time to arrive.
        QTRY_COMPARE(stack.deletes(), deletes);
        // A stream has exactly one ending: completed, cancelled or an error, never two of them and
        // never none.
        QCOMPARE(outcome.count(EventKind::completed) + outcome.count(EventKind::cancelled) + (outcome.error ? 1 : 0),
                 1);
        if (ending == u"completed") {
            // The request asks for seed 42 and the script answers 7. The event must carry the
            // bridge's value, since that is the seed the image was made with.
            QCOMPARE(outcome.events.at(1), ImageGenerationEvent::seed(7));
            QVERIFY(outcome.events.last().images().first().data == imagePNGBytes());
        }
    }

    // Of three preview links the client may follow just the last: the first names another host,
    // the second a local file, and the third is a path on the bridge.
    void previewsOnlyFromTheBridge()
    {
        const QString client = u"0123456789abcdef0123456789abcdef"_s;
        const QJsonObject png{{u"status"_s, 200}, {u"base64"_s, QString::fromLatin1(imagePNGBytes().toBase64())}};
        ImageStack stack(
            false,
            QJsonObject{{u"image"_s, imageReply(200, QJsonObject{{u"job"_s, client}, {u"total"_s, 4}, {u"seed"_s, 7}})},
                        {u"image_status"_s,
                         QJsonArray{imageStatus(1, 4, false, {{u"preview"_s, u"http://203.0.113.9/p.png"_s}}),
                                    imageStatus(2, 4, false, {{u"preview"_s, u"file:///etc/passwd"_s}}),
                                    imageStatus(3, 4, false, {{u"preview"_s, u"/p.png?step=3"_s}}),
                                    imageStatus(4, 4, true, {{u"url"_s, u"/out/x.png"_s}})}},
                        {u"image_output"_s, png}});
        ImageGenerationRequest r = imageRequest();
        r.jobID = client;
        const ImageOutcome outcome = driveImageStream(stack, stack.backend->generate(r, imageDescriptor(), {}));
        QCOMPARE(outcome.count(EventKind::preview), 1);
        for (const ImageGenerationEvent &event : outcome.events) {
            if (event.kind() == EventKind::preview)
                QCOMPARE(event.previewImage().url->path(), u"/p.png"_s);
        }
    }

    void cancelledBeforeAnything()
    {
        // An empty script still switches scenario mode on, so a request sent by mistake would be
        // logged without a render behind it.
        ImageStack stack(false, QJsonObject());
        auto token = std::make_shared<ImageGenerationCancellation>();
        token->cancel();
        ImageGenerationRequest r = imageRequest();
        r.cancellation = token;
        const ImageOutcome outcome = driveImageStream(stack, stack.backend->generate(r, imageDescriptor(), {}));
        // Not even the queued event comes before the cancelled one, and the bridge sees no request
        // at all.
        QCOMPARE(outcome.kinds(), QList<EventKind>{EventKind::cancelled});
        QVERIFY(!outcome.error);
        QVERIFY(stack.requests().isEmpty());
    }

    void jobIDsAreMadeValid()
    {
        // A busy answer ends the stream straight after the submit, which is all this test needs.
        const QJsonObject script{{u"image"_s, imageErrorReply(409, u"busy"_s)}};
        ImageStack stack(false, script);
        ImageGenerationRequest r = imageRequest();
        // This id has 31 digits and capital letters. What the client sends must be a valid id of
        // 32 characters.
        r.jobID = u"0123456789ABCDEF0123456789ABCDE"_s;
        driveImageStream(stack, stack.backend->generate(r, imageDescriptor(), {}));
        // The submit is the first request in the log. Its body is logged as text, so it is parsed
        // again to read the id.
        const QString sent =
            QJsonDocument::fromJson(stack.bridge->requestLog().first()[u"body"_s].toString().toUtf8())[u"job"_s]
                .toString();
        QVERIFY(isValidImageJobID(sent));
        QCOMPARE(sent.size(), 32);
    }

    void failureAfterTheTokenReadsAsCancelled_data()
    {
        QTest::addColumn<QJsonObject>("cancelReply");
        QTest::addColumn<bool>("stopPending");
        // For an image job a 200 is enough to confirm the stop, even with an empty object as the
        // body.
        QTest::newRow("stop confirmed") << imageReply(200, QJsonObject()) << false;
        QTest::newRow("stop refused") << imageErrorReply(500, u"stop_failed"_s) << true;
    }

    void failureAfterTheTokenReadsAsCancelled()
    {
        QFETCH(QJsonObject, cancelReply);
        QFETCH(bool, stopPending);
        const QString client = u"0123456789abcdef0123456789abcdef"_s;
        // The status read in flight when the token fires answers with the bridge's message.
        ImageStack stack(
            false,
            QJsonObject{{u"image"_s, imageReply(200, QJsonObject{{u"job"_s, client}, {u"total"_s, 4}, {u"seed"_s, 7}})},
                        {u"image_status"_s, QJsonObject{{u"status"_s, 500},
                                                        {u"delay_ms"_s, 50},
                                                        {u"json"_s, QJsonObject{{u"error"_s, u"late failure"_s}}}}},
                        {u"image_cancel"_s, cancelReply}});
        // The token is cancelled on the seed event, which comes from the accepted submit. The
        // status answer takes 50 ms, so its failure arrives after the cancel.
        auto token = std::make_shared<ImageGenerationCancellation>();
        ImageGenerationRequest r = imageRequest();
        r.jobID = client;
        r.cancellation = token;
        auto cleanup = std::make_shared<LocalStreamCleanup>();
        const ImageOutcome outcome = driveImageStream(
            stack, stack.backend->generate(r, imageDescriptor(), GenerationContext{false, cleanup, {}}),
            [&](const ImageGenerationEvent &event) {
                if (event.kind() == EventKind::seed)
                    token->cancel();
            });
        // A confirmed stop hides the late failure behind a plain cancelled event. A refused stop
        // must not look like that, because the job may still be running.
        QCOMPARE(bool(outcome.errorAs<KelvoImageStopPending>()), stopPending);
        if (!stopPending)
            QCOMPARE(outcome.kinds().last(), EventKind::cancelled);
        // The cleanup reports the same pending stop as the stream, so a caller that has dropped
        // the stream can still learn of it.
        QCOMPARE(bool(imageFailureOf(cleanup->runAll())), stopPending);
    }

    // The bridge in scenario mode, for what the image server cannot be made to do.
    void replyCaps_data()
    {
        QTest::addColumn<QJsonObject>("scripted");
        QTest::addColumn<QString>("expected");
        // A reply of exactly the cap passes the size check and then fails as unreadable JSON. One
        // byte more is refused for its size, which shows on which side the limit lies.
        QTest::newRow("exactly the cap") << imageBytesReply(200, imageReplyCap) << u"unreadable"_s;
        QTest::newRow("one byte more") << imageBytesReply(200, imageReplyCap + 1) << u"too large"_s;
        // The size is judged for error replies too, so a 500 that is too long reads as too large
        // and not as unavailable.
        QTest::newRow("error of one byte more") << imageBytesReply(500, imageReplyCap + 1) << u"too large"_s;
        QTest::newRow("html error") << QJsonObject{{u"status"_s, 500}, {u"text"_s, u"<html>oops</html>"_s}}
                                    << u"unavailable"_s;
        QTest::newRow("no reply") << QJsonObject{{u"answer"_s, u"drop"_s}} << u"unavailable"_s;
    }

    void replyCaps()
    {
        QFETCH(QJsonObject, scripted);
        QFETCH(QString, expected);
        ImageStack stack(false, QJsonObject{{u"image_models"_s, scripted}});
        const std::exception_ptr error = imageFailureOf(stack.backend->models());
        // The two error types are tried in turn. A call that succeeds gives a null pointer and
        // reads as "other", which no row expects.
        const QString got = isKelvo(error, KelvoImageError::Case::responseTooLarge)      ? u"too large"_s
                            : isInference(error, InferenceError::Case::invalidResponse)  ? u"unreadable"_s
                            : isInference(error, InferenceError::Case::kelvoUnavailable) ? u"unavailable"_s
                                                                                         : u"other"_s;
        QCOMPARE(got, expected);
    }

    // The submit's reply is lost, so the client looks for the job by its id. Up to five status
    // reads are made, and the fifth may still find it.
    void submitRecoversALostReply_data()
    {
        QTest::addColumn<int>("unknownAnswers");
        QTest::addColumn<bool>("recovered");
        QTest::newRow("four unknown, then found") << 4 << true;
        QTest::newRow("five unknown") << 5 << false;
    }

    void submitRecoversALostReply()
    {
        QFETCH(int, unknownAnswers);
        QFETCH(bool, recovered);
        QJsonArray statuses;
        for (int index = 0; index < unknownAnswers; ++index)
            statuses.append(imageErrorReply(404, u"unknown_job"_s));
        // This entry follows the unknown answers. After four of them it is the fifth read and is
        // found. After five it would be the sixth, which is never asked for.
        statuses.append(imageStatus(0, 8, false, {{u"seed"_s, 9}}));
        ImageStack stack(
            false, QJsonObject{{u"image"_s, QJsonObject{{u"answer"_s, u"drop"_s}}}, {u"image_status"_s, statuses}});
        auto outcome = std::make_shared<std::optional<ImageJob>>();
        auto failure = std::make_shared<std::exception_ptr>();
        auto done = std::make_shared<bool>(false);
        const QString id = newImageJobID();
        // The lambda holds the stack by reference. The loop below does not end before the
        // coroutine has finished, so the stack outlives it.
        startDetached([&stack, id, outcome, failure, done]() -> QCoro::Task<> {
            try {
                *outcome = co_await stack.backend->submit(imageRequest().withJobID(id), u"D"_s);
            } catch (...) {
                *failure = std::current_exception();
            }
            *done = true;
        });
        // Counts the client's pauses: each time something sleeps, the clock jumps one second,
        // which ends that pause.
        int waits = 0;
        while (!*done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (stack.clock.sleeperCount() > 0) {
                ++waits;
                stack.clock.advance(1s);
            }
        }
        // Five reads have four pauses between them, with none before the first read or after the
        // last. That holds for both rows.
        QCOMPARE(waits, 4);
        QCOMPARE(stack.count(u"GET /api/image/status"_s), 5);
        if (recovered) {
            // The total of 8 and the seed of 9 come from the status reply, not from the request,
            // which asked for 6 steps and seed 42.
            QCOMPARE(*outcome, (ImageJob{id, 8, 9}));
        } else {
            QVERIFY(isInference(*failure, InferenceError::Case::kelvoUnavailable));
        }
    }

    void submitRecoveryEnds_data()
    {
        QTest::addColumn<bool>("withJobID");
        QTest::addColumn<QJsonObject>("statusReply");
        QTest::addColumn<int>("statusRequests");
        // Without a job id there is nothing to look up, so the lost reply is reported with no
        // status read.
        QTest::newRow("no job id") << false << imageStatus(0, 8, false, {{u"seed"_s, 1}}) << 0;
        // An answer other than unknown_job ends the search at the first read.
        QTest::newRow("busy") << true << imageErrorReply(409, u"busy"_s) << 1;
        // The job is found, but without its seed the result cannot be filled in, so the submit
        // still fails.
        QTest::newRow("found without a seed") << true << imageStatus(0, 8, false) << 1;
    }

    void submitRecoveryEnds()
    {
        QFETCH(bool, withJobID);
        QFETCH(QJsonObject, statusReply);
        QFETCH(int, statusRequests);
        ImageStack stack(
            false, QJsonObject{{u"image"_s, QJsonObject{{u"answer"_s, u"drop"_s}}}, {u"image_status"_s, statusReply}});
        ImageGenerationRequest r = imageRequest();
        if (withJobID)
            r.jobID = newImageJobID();
        // Nothing moves the clock here, so a search that paused between reads would not get past
        // this line. The sleeper count below confirms that no wait is left over.
        const std::exception_ptr error = imageFailureOf(stack.backend->submit(r, u"D"_s));
        QVERIFY(error);
        QCOMPARE(stack.count(u"GET /api/image/status"_s), statusRequests);
        QCOMPARE(stack.clock.sleeperCount(), 0);
    }

    void unconfirmedStops()
    {
        // The second of three stops is refused: all three are asked, the second is named.
        ImageStack stack(false, QJsonObject{{u"image_cancel"_s,
                                             QJsonArray{imageReply(200, QJsonObject()), imageReply(500, QJsonObject()),
                                                        imageReply(200, QJsonObject())}}});
        bool released = false;
        // A hold on the job whose stop is refused. The callback must not run, since the job may
        // still be using what the hold protects.
        stack.recovery->hold({u"bbbbbbbb"_s}, stack.baseURL(), [&released]() -> QCoro::Task<> {
            released = true;
            co_return;
        });
        const std::exception_ptr error =
            imageFailureOf(stopLocalImageJobs({u"aaaaaaaa"_s, u"bbbbbbbb"_s, u"cccccccc"_s}, stack.backend));
        QVERIFY(isImageError<KelvoImageStopPending>(error, [&](const KelvoImageStopPending &pending) {
            return pending.jobIDs() == QStringList{u"bbbbbbbb"_s} && pending.bridge() == stack.baseURL();
        }));
        // Adds up the three paths without regard to order. The refusal of one stop must not keep
        // the others from being sent.
        QCOMPARE(stack.count(u"POST /api/image/cancel/aaaaaaaa"_s) + stack.count(u"POST /api/image/cancel/bbbbbbbb"_s)
                     + stack.count(u"POST /api/image/cancel/cccccccc"_s),
                 3);
        QVERIFY(!released);
        QCOMPARE(stack.recovery->heldCount(), 1);
        // An empty list is a success and leaves nothing to wait for.
        QVERIFY(!imageFailureOf(stopLocalImageJobs({}, stack.backend)));
    }

    void aStopTheBridgeDoesNotKnowIsConfirmed()
    {
        // A bridge restarted since the render began answers unknown_job: nothing renders the
        // job, so its stop is confirmed and the lease it held is given back.
        ImageStack stack(false, QJsonObject{{u"image_cancel"_s, imageErrorReply(404, u"unknown_job"_s)}});
        bool released = false;
        // The callback notes its release in a local flag, which stays alive because the stop is
        // awaited within this test.
        stack.recovery->hold({u"bbbbbbbb"_s}, stack.baseURL(), [&released]() -> QCoro::Task<> {
            released = true;
            co_return;
        });
        QVERIFY(!imageFailureOf(stopLocalImageJobs({u"bbbbbbbb"_s}, stack.backend)));
        QCOMPARE(stack.count(u"POST /api/image/cancel/bbbbbbbb"_s), 1);
        // The hold is released by the time the stop returns, so a caller can start the next render
        // straight away.
        QVERIFY(released);
        QCOMPARE(stack.recovery->heldCount(), 0);
    }

    void outputFetches_data()
    {
        QTest::addColumn<QJsonObject>("scripted");
        // The case is stored as an int so that -1 can stand for "no error", a value outside the
        // cases named here.
        QTest::addColumn<int>("errorCase");
        // The code says unknown_job, but on a fetch of an output a 404 reads as outputUnavailable.
        // The same code on a status read gives unknownJob.
        QTest::newRow("404 with the bridge's error form")
            << imageErrorReply(404, u"unknown_job"_s) << int(KelvoImageError::Case::outputUnavailable);
        // The status is 200, so it is the content that gets refused: a page of HTML is not an
        // image.
        QTest::newRow("html") << QJsonObject{{u"status"_s, 200}, {u"text"_s, u"<html></html>"_s}}
                              << int(KelvoImageError::Case::unsupportedOutput);
        QTest::newRow("png") << QJsonObject{{u"status"_s, 200},
                                            {u"base64"_s, QString::fromLatin1(imagePNGBytes().toBase64())}}
                             << -1;
    }

    void outputFetches()
    {
        QFETCH(QJsonObject, scripted);
        QFETCH(int, errorCase);
        ImageStack stack(false, QJsonObject{{u"image_output"_s, scripted}});
        const QUrl url = *stack.backend->bridgeURL(u"/out/.ephemeral/image_0123abcd.png"_s);
        const std::exception_ptr error = imageFailureOf(stack.backend->fetchOutputImage(url));
        // The cast to a case is made only for rows that expect an error, never for -1.
        if (errorCase < 0)
            QVERIFY(!error);
        else
            QVERIFY(isKelvo(error, KelvoImageError::Case(errorCase)));
    }

    // Two questions are kept apart: whether a link resolves to a web address at all, and whether
    // that address is the bridge itself. %1 stands for the bridge's port, which is not known until
    // the test runs.
    void origins_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("resolves");
        QTest::addColumn<bool>("sameOrigin");
        QTest::newRow("rooted path") << u"/out/x.png"_s << true << true;
        QTest::newRow("another port") << u"http://127.0.0.1:1/out/x.png"_s << true << false;
        // localhost usually leads to the same machine, but origins are compared by the written
        // host, so this is not the bridge's origin.
        QTest::newRow("another name for the address") << u"http://localhost:%1/x.png"_s << true << false;
        QTest::newRow("file") << u"file:///etc/passwd"_s << false << false;
        QTest::newRow("ftp") << u"ftp://127.0.0.1/x"_s << false << false;
        // URL schemes ignore case and QUrl turns them into lower case, so this link must count as
        // the bridge's own.
        QTest::newRow("capital scheme") << u"HTTP://127.0.0.1:%1/x.png"_s << true << true;
    }

    void origins()
    {
        QFETCH(QString, path);
        QFETCH(bool, resolves);
        QFETCH(bool, sameOrigin);
        ImageStack stack(false, QJsonObject());
        // The port is filled in only where the marker stands, because QString::arg() prints a
        // warning when there is nothing to replace.
        const std::optional<QUrl> url =
            stack.backend->bridgeURL(path.contains(u"%1"_s) ? path.arg(stack.bridge->port()) : path);
        QCOMPARE(url.has_value(), resolves);
        // A link that does not resolve has no origin to compare, so the third column is not read
        // for those rows.
        if (url)
            QCOMPARE(stack.backend->isSameOrigin(*url), sameOrigin);
    }
};

// The tests need an event loop for the network but no windows, so the main function sets up a core
// application only.
QTEST_GUILESS_MAIN(tst_KelvoImageBackend)
#include "tst_KelvoImageBackend.moc"
