/*
 * Runs image generation batches end to end, from the workspace model through the real Runware
 * adapter over TLS to servers on the loopback, and checks what is left in the queue, the gallery,
 * the scheduler and the messages. Each test that needs a workspace builds its own CloudBench,
 * scripts the service's answers, calls make(), starts a batch and waits on idle() before it looks
 * at results. Time is simulated: a timer moves the runner's clock, while the writer's clock moves
 * only when a test advances it. Smaller tests call the reply parser, the writer stop and the
 * owner-checked hooks directly.
 */
#include "UnusedLoopbackPort.h"
#include "ImageQueueTestSupport.h"

#include "CuratedModelCatalog.h"
#include "ImageCloudBatchRun.h"
#include "ImageGalleryStorageError.h"
#include "ImageRejectionRewrite.h"
#include "InferenceBackend.h"
#include "ManualClock.h"
#include "MediaQueueFileStore.h"
#include "ProviderHTTPTransport.h"
#include "RunwareImageAdapter.h"
#include "RunwareServiceStandIn.h"
#include "StandInNetwork.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Starts with a space because it is appended to a reason such as rateLimitText. Where no reason
// precedes it, the expected text is this string trimmed.
const QString pausedText = u" Unsent work is paused; use Resume Queue when ready."_s;
const QString rateLimitText = u"Runware is rate limiting requests. Try again shortly."_s + pausedText;
// Expected for three different ends: a submission stopped in flight, an answer that could not be
// read, and results the gallery refused to file.
const QString stopText =
    u"Stopped waiting. This task may still finish and charge. Check Result never submits it again."_s;
const ModelID writerID(u"openAI:gpt-writer"_s);

// Served for every image request and also used as the expected gallery data, so a byte-for-byte
// comparison shows that the image passed through unchanged.
QByteArray bluePNG()
{
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    // The buffer writes straight into bytes, so the array must be declared first and outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A writer chat model: each call answers the next scripted reply as one token; a null reply
// never ends, and its stream is kept open until the writer is stopped.
class ScriptedWriter final : public ToolSupportingInferenceBackend {
public:
    // Read by call number: the first call takes entry 0, the second entry 1. A call past the end
    // of the list gets a null string and so behaves like a scripted silent reply.
    QStringList replies;
    // One entry per call, holding the messages of that call. Its size is also the index of the
    // next reply.
    QList<QList<ChatMessage>> received;
    // Holding the continuation keeps a silent stream from ending by itself, and lets a test ask
    // later whether the consumer terminated it.
    QList<AsyncStream<InferenceEvent>::Continuation> open;
    // Registers a stop that the runtime does not confirm, as a local writer whose render
    // could not be stopped.
    bool stopUnconfirmed = false;

    QCoro::Task<QList<LocalModel>> listModels() override { co_return QList<LocalModel>{}; }
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString, QList<ToolDefinition>,
                                                std::optional<ToolChoice>, GenerationContext context) override
    {
        // The failing stop is registered before any reply is produced, so it applies even when the
        // writer answers properly. Without a cleanup in the context there is nowhere to register
        // it, and the flag has no effect.
        if (stopUnconfirmed && context.cleanup)
            context.cleanup->add([]() -> QCoro::Task<> {
                // The exception carries a retry that succeeds at once, so a later stop() can clear
                // it.
                throw LocalTextStopPending([]() -> QCoro::Task<> { co_return; }, false);
                // Never reached, but its presence makes the lambda a coroutine. Without it the
                // exception would leave the plain call instead of being delivered through the
                // awaited task.
                co_return;
            });
        auto [stream, out] = AsyncStream<InferenceEvent>::make();
        // Must come before the append below, which raises the size used as the index. After one
        // earlier call the size is 1, so this reads the second reply.
        const QString reply = replies.value(received.size());
        received.append(messages);
        // Null and empty differ here: an empty but non-null reply would still be sent as a token
        // and finish the stream.
        if (reply.isNull()) {
            open.append(out);
        } else {
            out.yield(InferenceEvent::token(reply));
            out.finish();
        }
        // Names from a structured binding are not moved implicitly on return, so the move is
        // written out.
        return std::move(stream);
    }
};

// Builds a compact body of the form {"errors":[{"code":…,"message":…,"taskUUID":…}]}. It holds no
// HTTP status; the callers here send it with 200, so the adapter has to find the refusal in the
// body.
QString refusal(const QString &code, const QString &message, const QString &task)
{
    return QString::fromUtf8(
        QJsonDocument(
            QJsonObject{{u"errors"_s,
                         QJsonArray{QJsonObject{{u"code"_s, code}, {u"message"_s, message}, {u"taskUUID"_s, task}}}}})
            .toJson(QJsonDocument::Compact));
}

// The image workspace over the real Runware adapter and the TLS stand-in; result images are
// fetched from a second TLS host through the guarded loader. The runner's clock moves two
// seconds whenever something sleeps on it.
struct CloudBench {
    RunwareServiceStandIn runware;
    // Separate from the API service, so fetching a result means resolving and dialing another
    // host.
    LoopbackServer images{LoopbackServer::Tls::research};
    std::shared_ptr<MappedHostResolver> resolver = std::make_shared<MappedHostResolver>();
    LoopbackDialer dialer;
    // Declared before driver and harness, which are therefore destroyed first: the timer callback
    // uses this clock and the run environment keeps a plain pointer to it.
    ManualClock clock;
    // Kept apart from clock so that the driver cannot run down the writer's time limit while a
    // test waits. Only explicit advance() calls move it.
    ManualClock writerClock;
    QTimer driver;
    std::shared_ptr<ScriptedWriter> writer = std::make_shared<ScriptedWriter>();
    ModelDescriptor flux = curatedModels(ProviderID::runware).first();
    // Holds the model, scheduler, settings and stores across repeated make() calls. This is what
    // lets a test replace the model and keep the rest, as a restart does.
    WorkspaceHarness harness;
    // Where the adapter sends its tasks; the stand-in when absent.
    std::optional<QUrl> apiOrigin;

    CloudBench()
    {
        // The name, the address and the local port form one chain: arxiv.test resolves to
        // arxivAddress, and the dialer takes that address to the images server. The result URLs
        // set below must use the same host name, or the loader could not reach the images.
        resolver->answer(u"arxiv.test"_s, {arxivAddress});
        dialer.route(arxivAddress, images.port());
        images.setResponder([](const ReceivedRequest &) {
            return LoopbackReply(200).header("Content-Type", "image/png").body(bluePNG());
        });
        runware.imageURLBase = u"https://arxiv.test/img/"_s;
        // Advancing only while something sleeps keeps time still between waits, so the simulated
        // time that passes depends on the sleeps and not on how long the test takes.
        QObject::connect(&driver, &QTimer::timeout, [this] {
            if (clock.sleeperCount() > 0)
                clock.advance(std::chrono::seconds(2));
        });
        // Fires about every millisecond of real time, but only while the event loop runs. A wait
        // of ten simulated seconds thus takes about five ticks.
        driver.start(1);
    }

    // Builds the adapter, router and run environment afresh and returns a model preset to two
    // 1024x1024 images at 4 steps. Anything the set-up reads, such as apiOrigin or the gallery
    // store, must be assigned before the call. A later call replaces the model, so references from
    // earlier calls are no longer valid.
    ImageGenerationViewModel &make(std::shared_ptr<MediaQueueStoring> queue = nullptr)
    {
        // Registered on the first call only; a second make() goes on with the same registry.
        if (!harness.registry)
            harness.useProviders(
                {{ProviderID::runware, {flux}}, {ProviderID::openAI, {textModel(writerID.rawValue())}}});
        // With no argument the store already in the configuration stays in place.
        if (queue)
            harness.configuration.queueStore = std::move(queue);
        RunwareImageAdapter::Configuration runwareConfiguration;
        ProviderHTTPTransport::Configuration tls;
        // Client settings that go with the local TLS server; the adapter's transport is otherwise
        // the ordinary one.
        tls.sslConfiguration = LoopbackServer::clientConfiguration();
        runwareConfiguration.transport = std::make_shared<ProviderHTTPTransport>(tls);
        // Supplied as a task because the adapter asks for its key asynchronously. The value is the
        // one the local service defines.
        runwareConfiguration.credential = []() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(QString::fromLatin1(RunwareServiceStandIn::key));
        };
        runwareConfiguration.apiOrigin = apiOrigin.value_or(runware.origin());
        auto adapter = std::make_shared<RunwareImageAdapter>(std::move(runwareConfiguration));
        harness.configuration.providerRouter = std::make_shared<ProviderRouter>(
            harness.registry, ProviderRouter::ChatBackends{{ProviderID::openAI, writer}},
            ProviderRouter::ImageBackends{{ProviderID::runware, adapter}}, [] { return SystemResourceSnapshot{}; },
            std::make_shared<TessaryAdmission>(), nullptr, std::make_shared<PassThroughWrapping>());
        ImageCloudRunEnvironment environment;
        environment.clock = &clock;
        environment.writerClock = &writerClock;
        // The loader is built on demand from copies of the resolver pointer and the dialer. The
        // dialer is copied as it is now, so a route added to the bench afterwards would not reach
        // this loader; the constructor has already set the one needed.
        environment.makeLoader = [resolver = resolver, dialer = dialer] {
            GuardedImageLoader::Configuration configuration;
            configuration.resolver = resolver;
            configuration.transport = dialer.transport();
            return GuardedImageLoader(configuration);
        };
        harness.configuration.runs.cloud = imageCloudBatchRun(environment);
        // The old model is dropped before its successor is made, so the two do not work on the
        // same queue store together.
        harness.model.reset();
        ImageGenerationViewModel &model = harness.make();
        model.setProviderModels({flux});
        model.setSelectedProviderModelID(flux.id);
        model.setSelectedModelID(flux.id.modelIdentifier());
        model.setPrompt(u"A lighthouse at dusk"_s);
        model.setSize(u"1024x1024"_s);
        model.setSteps(4);
        model.setImageCount(2);
        return model;
    }

    // Call after make(), because it works on the current model. It turns recovery on, offers the
    // writer model and selects it; the writer itself was already put in the router by make().
    void useWriter()
    {
        harness.settings->setImageRejectionRecoveryEnabled(true);
        harness.model->setPromptWriterModels({textModel(writerID.rawValue())});
        harness.model->setSelectedPromptWriterID(writerID);
    }
};

// The gallery in memory, refusing to save while `full` is set.
class FullGalleryStore final : public ImageGalleryStoring {
public:
    QList<ImageGalleryEntry> entries;
    // Starts refusing, so the first attempt to file fails; a test clears it to let a later attempt
    // through.
    bool full = true;

    QList<ImageGalleryEntry> load() override { return entries; }
    void save(const QList<ImageGalleryEntry> &newEntries) override
    {
        // Throwing before the assignment leaves the earlier entries untouched when a save is
        // refused.
        if (full)
            throw ImageGalleryStorageError(ImageGalleryStorageError::Case::historyTooLarge);
        entries = newEntries;
    }
    void removeAll() override { entries.clear(); }
};

// True when no cloud task is listed, which the tests take as the end of a run. It is also true
// before a run starts, so it means something only after generate() or a check has been called.
bool idle(const ImageGenerationViewModel &model)
{
    return model.cloudMediaTasks().isEmpty();
}

// What a run that did not end had reached, for the failure message.
QByteArray runState(const ImageGenerationViewModel &model, const RunwareServiceStandIn &runware)
{
    QString state = u"submissions "_s + QString::number(runware.totalSubmissions()) + u", polls "_s
                    + QString::number(runware.totalPolls()) + u", error "_s + model.mediaQueueError().value_or(u"-"_s);
    // Adds the state, the index of the next request and the encoded requests of each job, which
    // shows how far a batch got before the wait ran out.
    for (const MediaImageJob &job : model.queueJobs())
        state += u", job "_s + rawValue(job.state) + u" next "_s + QString::number(job.nextRequest) + u" "_s
                 + QString::fromUtf8(json::encode(job.requests));
    return state.toUtf8();
}

} // namespace

// Slots whose names end in _data supply rows to the slot of the same name without the suffix.
// Benches are local to a test, so no queue, clock or service count carries over from one test or
// row to the next.
class tst_ImageCloudBatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // From Generate to the gallery over TLS: one imageInference for two images, polled under
    // the same UUID, both images fetched and filed, the job gone from the queue.
    void batchOfTwoReachesTheGallery()
    {
        CloudBench bench;
        ImageGenerationViewModel &model = bench.make();
        model.generate();
        // The task is already listed when generate() returns. This has to hold for the waits on
        // idle(), which could otherwise succeed before the run began.
        QCOMPARE(model.cloudMediaTasks().size(), 1);
        QTRY_VERIFY2_WITH_TIMEOUT(idle(model), runState(model, bench.runware).constData(), 10000);
        QVERIFY2(!model.mediaQueueError(), qPrintable(model.mediaQueueError().value_or(QString())));
        // One request per image, each sent once.
        QCOMPARE(bench.runware.totalSubmissions(), 2);
        QCOMPARE(model.generatedImages().size(), 2);
        QCOMPARE(model.generatedImages().first().data, bluePNG());
        // Awaited on its own, since an empty task list does not by itself say that the job record
        // has been removed.
        QTRY_VERIFY(model.queueJobs().isEmpty());
        QCOMPARE(model.generationStage(), ImageGenerationStage::completed);
        QVERIFY(!model.isGenerating());
        QCOMPARE(model.accessibilityFeedback()->announcement(), u"Image generation complete. 2 images are ready."_s);
        QVERIFY(model.trackedCloudJobs().isEmpty());
    }

    // How a run's end follows from what the provider said.
    void endStates_data()
    {
        // A scenario key that selects a branch in the script of endStates(). A key without a
        // branch of its own, such as invalidModel, is sent as the error code in a refusal with
        // HTTP 200.
        QTest::addColumn<QString>("submission");
        QTest::addColumn<MediaJobState>("state");
        QTest::addColumn<QString>("text");
        // True when the batch returns to the waiting list with the queue paused. Such a job was
        // never accepted, so it is not tracked; in all other rows it is tracked.
        QTest::addColumn<bool>("rowBack");
        QTest::newRow("rate limited: unsent, back at the head, paused")
            << u"ConcurrentRequestLimit"_s << MediaJobState::unsent << rateLimitText << true;
        QTest::newRow("refused: failed, tracked")
            << u"invalidModel"_s << MediaJobState::failed << u"Runware: Not yours."_s << false;
        QTest::newRow("a refused key: failed, tracked")
            << u"invalidApiKey"_s << MediaJobState::failed << u"Runware could not authenticate. Check its API key."_s
            << false;
        // The submission itself is accepted here; the failure is reported only by a later poll.
        QTest::newRow("the task failed at the provider")
            << u"status error"_s << MediaJobState::failed
            << u"Runware reports that this task failed. Its cloud slot has been released; another submission "
               "requires an explicit generation action."_s
            << false;
        // Runware's refusals with the statuses it uses: its own message or the error's sentence,
        // never the raw reply, and the job failed (or unsent, for a rate limit), its place free.
        QTest::newRow("HTTP 400, a moderated prompt")
            << u"http 400 moderation"_s << MediaJobState::failed
            << u"Runware blocked the request under its content policy: The prompt was flagged by content "
               "moderation."_s
            << false;
        QTest::newRow("HTTP 400, a parameter")
            << u"http 400 parameter"_s << MediaJobState::failed
            << u"Runware rejected the request: Invalid value for 'steps' parameter."_s << false;
        QTest::newRow("HTTP 402, no credits")
            << u"http 402"_s << MediaJobState::failed << u"Runware reports that this account has no available quota."_s
            << false;
        QTest::newRow("HTTP 429, rate limited") << u"http 429"_s << MediaJobState::unsent << rateLimitText << true;
        QTest::newRow("HTTP 401, a refused key") << u"http 401"_s << MediaJobState::failed
                                                 << u"Runware could not authenticate. Check its API key."_s << false;
        // Like the row above with a status error, but the poll answers with an error object, whose
        // message becomes part of the expected text.
        QTest::newRow("a looked-up task failed with its reason")
            << u"poll errors"_s << MediaJobState::failed
            << u"Runware reports that this task failed: The provider timed out. Its cloud slot has been released; "
               "another submission requires an explicit generation action."_s
            << false;
        // Refused before anything is sent, without suspending: the batch still ends.
        QTest::newRow("a size the model does not offer")
            << u"size"_s << MediaJobState::failed << u"Runware rejected the request."_s << false;
        QTest::newRow("an unreadable answer: ambiguous, tracked")
            << u"garbage"_s << MediaJobState::ambiguous << stopText << false;
    }
    void endStates()
    {
        QFETCH(QString, submission);
        QFETCH(MediaJobState, state);
        QFETCH(QString, text);
        QFETCH(bool, rowBack);
        CloudBench bench;
        // Here poll is 0 for the submission itself and above 0 for a lookup. Returning nullopt
        // leaves the answer to the service's normal behaviour.
        bench.runware.script = [&](const QString &task, int poll) -> std::optional<LoopbackReply> {
            // Well-formed JSON, but with a task id that is not the one sent and no image, so the
            // adapter cannot tell what became of the task.
            if (submission == u"garbage")
                return LoopbackReply::json(200, "{\"data\":[{\"taskUUID\":\"x\"}]}");
            if (submission == u"status error")
                return poll == 0 ? std::nullopt
                                 : std::optional(
                                     LoopbackReply::json(200, RunwareServiceStandIn::imageEntries(
                                                                  task, {QJsonObject{{u"status"_s, u"error"_s}}})));
            if (submission == u"http 400 moderation")
                return poll == 0 ? std::optional(RunwareServiceStandIn::moderation(400, task, u"imageInference"_s))
                                 : std::nullopt;
            if (submission == u"http 400 parameter")
                return RunwareServiceStandIn::error(400, u"invalidSteps"_s, u"Invalid value for 'steps' parameter."_s,
                                                    task, u"imageInference"_s, u"steps"_s);
            // Must follow the two longer "http 400" keys. The number is read from position 5, so
            // "http 402" gives 402, while "http 400 moderation" would leave "400 moderation",
            // which toInt() turns into 0.
            if (submission.startsWith(u"http "_s))
                return RunwareServiceStandIn::refusal(submission.mid(5).toInt(), task);
            if (submission == u"poll errors")
                return poll == 0 ? std::nullopt
                                 : std::optional(RunwareServiceStandIn::error(200, u"timeoutProvider"_s,
                                                                              u"The provider timed out"_s, task));
            return LoopbackReply::json(200, refusal(submission, u"Not yours."_s, task).toUtf8());
        };
        ImageGenerationViewModel &model = bench.make();
        // Applied after make(), which has just set 1024x1024.
        if (submission == u"size")
            model.setSize(u"768x768"_s);
        model.generate();
        QTRY_VERIFY2_WITH_TIMEOUT(idle(model), runState(model, bench.runware).constData(), 20000);
        QCOMPARE(model.queueJobs().size(), 1);
        const MediaImageJob job = model.queueJobs().first();
        QCOMPARE(job.state, state);
        // Only the invalidModel row has this prefix. Its text is checked for the provider's words
        // alone, while the other rows must match in full.
        if (text.startsWith(u"Runware: "_s))
            QVERIFY2(model.mediaQueueError()->contains(u"Not yours."_s), qPrintable(*model.mediaQueueError()));
        else
            QCOMPARE(model.mediaQueueError(), text);
        QCOMPARE(model.queuedImages().size(), rowBack ? 1 : 0);
        QCOMPARE(model.restoredQueuePaused(), rowBack);
        QCOMPARE(model.trackedCloudJobs().size(), rowBack ? 0 : 1);
        // The stored queue must agree with the one in memory, since the store is what a restart
        // reads.
        QCOMPARE(bench.harness.queue->load().first().state, state);
        QVERIFY(!model.isGenerating());
        // A task that may run at the provider keeps its place; every other end gives it up.
        QCOMPARE(bench.harness.scheduler.jobs().contains(job.taskIDs.first()), state == MediaJobState::ambiguous);
    }

    // Stop Waiting while the submission is on its way: the job is ambiguous, its place held.
    // Check Result on a new workspace over the same queue file (a restart) looks the same
    // task up and files its images: the service saw one imageInference only.
    void anAmbiguousJobIsOnlyLookedUpAfterARestart()
    {
        // Declared before the bench so that the folder is still there while the bench and its file
        // store are being destroyed.
        QTemporaryDir folder;
        const QString path = folder.filePath(u"image-queue.json"_s);
        CloudBench bench;
        bool stallSubmission = true;
        bench.runware.script = [&](const QString &, int poll) -> std::optional<LoopbackReply> {
            // The request is counted but gets no answer, so the client cannot know whether the
            // task was taken on.
            if (poll == 0 && stallSubmission)
                return LoopbackReply::stall();
            return std::nullopt;
        };
        ImageGenerationViewModel &first = bench.make(std::make_shared<MediaQueueFileStore>(path));
        first.setImageCount(1);
        first.generate();
        // The stop has to come after the service has counted the request. A batch cancelled before
        // anything is sent ends as unsent instead, as cancelWhileWaitingForAPlace() shows.
        QTRY_COMPARE_WITH_TIMEOUT(bench.runware.totalSubmissions(), 1, 30000);
        const QUuid jobID = first.queueJobs().first().id;
        QCOMPARE(first.runningCloudJobs().size(), 1);
        first.stopCloudTask(jobID);
        QTRY_VERIFY2_WITH_TIMEOUT(idle(first), runState(first, bench.runware).constData(), 20000);
        QCOMPARE(first.queueJobs().first().state, MediaJobState::ambiguous);
        QCOMPARE(first.mediaQueueError(), stopText);
        QCOMPARE(first.accessibilityFeedback()->announcement(), u"Image generation cancelled."_s);
        // Copied before the second workspace is made. The same id must serve for the place held
        // and for the later lookup.
        const QUuid taskID = first.queueJobs().first().taskIDs.first();
        QVERIFY(bench.harness.scheduler.jobs().contains(taskID));

        stallSubmission = false;
        // The scheduler belongs to the harness and outlives the model, whereas a real restart
        // would begin with no places held. Releasing this one by hand makes the check for it
        // further down prove that the new workspace took it again.
        bench.harness.scheduler.release(taskID);
        // From here on first refers to a destroyed model and must not be used. The second model
        // knows the job only through the file at path.
        ImageGenerationViewModel &second = bench.make(std::make_shared<MediaQueueFileStore>(path));
        QCOMPARE(second.trackedCloudJobs().size(), 1);
        QCOMPARE(second.trackedCloudJobs().first().state, MediaJobState::ambiguous);
        QTRY_VERIFY(bench.harness.scheduler.jobs().contains(taskID));
        second.checkJobResult(jobID);
        QTRY_VERIFY2_WITH_TIMEOUT(idle(second), runState(second, bench.runware).constData(), 20000);
        QVERIFY2(!second.mediaQueueError(), qPrintable(second.mediaQueueError().value_or(QString())));
        QCOMPARE(second.generatedImages().size(), 1);
        QVERIFY(second.queueJobs().isEmpty());
        // Still one: the lookup went out as a poll under the old id, which the next check
        // confirms.
        QCOMPARE(bench.runware.totalSubmissions(), 1);
        QVERIFY(bench.runware.polls(taskID.toString(QUuid::WithoutBraces)) >= 1);
        QVERIFY(!bench.harness.scheduler.jobs().contains(taskID));
    }

    // A batch waiting for a cloud place and cancelled goes back to the head of the paused
    // waiting list; nothing was sent.
    void cancelWhileWaitingForAPlace()
    {
        CloudBench bench;
        ImageGenerationViewModel &model = bench.make();
        // Two places taken under unrelated ids are enough to make the batch wait for one.
        bench.harness.scheduler.reserve(QUuid::createUuid(), ProviderID::runware);
        bench.harness.scheduler.reserve(QUuid::createUuid(), ProviderID::runware);
        model.generate();
        // Cancelling only once the batch is listed as waiting makes sure that this path is tested
        // and not a cancel before the wait.
        QTRY_COMPARE(bench.harness.scheduler.waitingIdentifiers().size(), 1);
        model.cancelCurrentBatch();
        QTRY_VERIFY2_WITH_TIMEOUT(idle(model), runState(model, bench.runware).constData(), 20000);
        QCOMPARE(model.queueJobs().first().state, MediaJobState::unsent);
        QCOMPARE(model.queuedImages().size(), 1);
        // The waiting row and the job record share one id, so they describe the same batch and not
        // a copy of it.
        QCOMPARE(model.queuedImages().first().id, model.queueJobs().first().id);
        QVERIFY(model.restoredQueuePaused());
        // No reason precedes the notice, so it appears without its leading space.
        QCOMPARE(model.mediaQueueError(), pausedText.trimmed());
        QCOMPARE(bench.runware.totalSubmissions(), 0);
        QVERIFY(bench.harness.scheduler.waitingIdentifiers().isEmpty());
    }

    // A content-policy refusal goes to the writer at most twice per request; each revision
    // is sent under a new task id, and the third refusal ends the job as failed. Runware sends
    // the refusal with HTTP 200 or with 400: both read the same.
    void refusedPromptsAreRewrittenAtMostTwice_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("HTTP 200") << 200;
        QTest::newRow("HTTP 400") << 400;
    }
    void refusedPromptsAreRewrittenAtMostTwice()
    {
        QFETCH(int, status);
        CloudBench bench;
        bench.runware.script = [&](const QString &task, int poll) -> std::optional<LoopbackReply> {
            // Only submissions are refused; a lookup would get the service's normal answer.
            if (poll != 0)
                return std::nullopt;
            return RunwareServiceStandIn::error(status, u"contentModeration"_s, u"Blocked by the safety filter."_s,
                                                task, u"imageInference"_s, u"positivePrompt"_s);
        };
        // The second reply has whitespace around the object and an extra key. Both are tolerated,
        // unlike the prose and code fences in writerRepliesAreReadStrictly().
        bench.writer->replies = {u"{\"prompt\":\"A lighthouse at dusk, calm sea\"}"_s,
                                 u" {\"prompt\":\"A quiet lighthouse\",\"note\":1}\n"_s};
        ImageGenerationViewModel &model = bench.make();
        bench.useWriter();
        model.setImageCount(1);
        model.generate();
        QTRY_VERIFY2_WITH_TIMEOUT(idle(model), runState(model, bench.runware).constData(), 20000);
        // Two rewrites allow three submissions: the original prompt and one for each revision. The
        // third refusal does not reach the writer, or this count would be 3.
        QCOMPARE(bench.writer->received.size(), 2);
        QCOMPARE(bench.runware.totalSubmissions(), 3);
        QCOMPARE(bench.runware.lastTask().value(u"positivePrompt"_s).toString(), u"A quiet lighthouse"_s);
        // The messages of the second rewrite. The last one carries the prompt that was just
        // refused, which is the first revision and not the user's original text.
        const QList<ChatMessage> request = bench.writer->received.last();
        QCOMPARE(request.last().content, u"A lighthouse at dusk, calm sea"_s);
        QVERIFY(request.first().content.endsWith(
            u"This is revision 2 of at most 2; make a substantive compliant change."_s));
        // The provider's wording is kept out of the instructions to the writer, although the user
        // sees it in the error below.
        QVERIFY(!request.first().content.contains(u"safety filter"_s));
        QCOMPARE(model.queueJobs().first().state, MediaJobState::failed);
        // One counter per request in the job; this job has a single request that used both
        // rewrites.
        QCOMPARE(model.queueJobs().first().rejectionRewriteCounts, (QList<std::int64_t>{2}));
        QVERIFY(model.mediaQueueError()->contains(u"Blocked by the safety filter."_s));
    }

    // A writer that does not answer within 45 seconds ends the rewrite; nothing more is sent.
    void aSilentWriterTimesOut()
    {
        CloudBench bench;
        bench.runware.script = [&](const QString &task, int poll) -> std::optional<LoopbackReply> {
            if (poll != 0)
                return std::nullopt;
            return LoopbackReply::json(200, refusal(u"nsfw"_s, u"No."_s, task).toUtf8());
        };
        // A null string, not an empty one: it makes the writer open its stream and send nothing.
        bench.writer->replies = {QString()};
        ImageGenerationViewModel &model = bench.make();
        bench.useWriter();
        model.setImageCount(1);
        model.generate();
        QTRY_COMPARE_WITH_TIMEOUT(bench.writer->received.size(), 1, 30000);
        // The timeout must already be sleeping on the clock before time moves. An advance made
        // earlier would not count towards its 45 seconds.
        QTRY_COMPARE(bench.writerClock.sleeperCount(), 1);
        bench.writerClock.advance(std::chrono::seconds(44));
        // Lets a timer that fired too early take effect, so that the check after it would notice.
        // At 44 seconds the run must still be going; one more second reaches the limit of 45.
        QCoreApplication::processEvents();
        QVERIFY(!idle(model));
        bench.writerClock.advance(std::chrono::seconds(1));
        QTRY_VERIFY2_WITH_TIMEOUT(idle(model), runState(model, bench.runware).constData(), 20000);
        QCOMPARE(model.mediaQueueError(),
                 u"Rewriting the rejected image prompt timed out. No further image request was sent."_s);
        QCOMPARE(bench.runware.totalSubmissions(), 1);
        // The timeout must also end the writer's stream and not merely stop listening to it.
        QVERIFY(bench.writer->open.first().isTerminated());
    }

    // A writer whose stop was not confirmed ends the rewrite; its stop is kept for a retry.
    void anUnconfirmedWriterStopIsKept()
    {
        CloudBench bench;
        bench.runware.script = [&](const QString &task, int poll) -> std::optional<LoopbackReply> {
            if (poll != 0)
                return std::nullopt;
            return LoopbackReply::json(200, refusal(u"nsfw"_s, u"No."_s, task).toUtf8());
        };
        // A usable reply, so the missing confirmation of the stop is what ends the rewrite here.
        bench.writer->replies = {u"{\"prompt\":\"A calm sea\"}"_s};
        bench.writer->stopUnconfirmed = true;
        ImageGenerationViewModel &model = bench.make();
        bench.useWriter();
        model.setImageCount(1);
        model.generate();
        QTRY_VERIFY2_WITH_TIMEOUT(idle(model), runState(model, bench.runware).constData(), 20000);
        QCOMPARE(model.imageRecoveryStop().pending().size(), 1);
        // The revised prompt was available but was not sent.
        QCOMPARE(bench.runware.totalSubmissions(), 1);
        // This retry runs the task held by the exception, which completes at once, so the entry is
        // removed.
        await(model.imageRecoveryStop().stop());
        QVERIFY(model.imageRecoveryStop().pending().isEmpty());
    }

    // Runware cannot be reached at all (nothing listens at its address): the request never
    // left, so the job is unsent again with the reason, its place free, and paused.
    void aRequestThatNeverLeftIsUnsentAgain()
    {
        CloudBench bench;
        const RefusingLoopbackPort refusing;
        // Must be set before make(), which copies the origin into the adapter's configuration.
        bench.apiOrigin = refusing.httpsOrigin();
        ImageGenerationViewModel &model = bench.make();
        model.generate();
        QTRY_VERIFY2_WITH_TIMEOUT(idle(model), runState(model, bench.runware).constData(), 20000);
        QCOMPARE(model.queueJobs().size(), 1);
        QCOMPARE(model.queueJobs().first().state, MediaJobState::unsent);
        QCOMPARE(model.mediaQueueError(),
                 u"Runware could not be reached: The server refused the connection; it may not be running."_s
                     + pausedText);
        QVERIFY(model.restoredQueuePaused());
        // Nothing runs at the provider, so no place may stay reserved, unlike after a stopped
        // submission.
        QVERIFY(bench.harness.scheduler.jobs().isEmpty());
    }

    // The images arrived but the gallery could not file them: the job stays completed with its
    // results pending, tracked, with its place held; Check Result files them later without
    // sending anything again.
    void resultsTheGalleryCouldNotFileStayPending()
    {
        CloudBench bench;
        auto gallery = std::make_shared<FullGalleryStore>();
        // Assigned before make() builds the model. The test keeps its own pointer so that it can
        // lift the refusal later.
        bench.harness.configuration.galleryStore = gallery;
        ImageGenerationViewModel &model = bench.make();
        model.setImageCount(1);
        model.generate();
        QTRY_VERIFY2_WITH_TIMEOUT(idle(model), runState(model, bench.runware).constData(), 20000);
        QCOMPARE(model.queueJobs().size(), 1);
        // A copy, because the id and task ids are still needed after the job has left the queue.
        const MediaImageJob job = model.queueJobs().first();
        QCOMPARE(job.state, MediaJobState::completed);
        QCOMPARE(job.results.size(), 1);
        // The images are in the stored queue as well, so they do not depend on this model staying
        // alive.
        QCOMPARE(bench.harness.queue->load().first().results.size(), 1);
        QCOMPARE(model.mediaQueueError(), stopText);
        QCOMPARE(model.trackedCloudJobs().size(), 1);
        QVERIFY(model.generatedImages().isEmpty());
        QVERIFY(bench.harness.scheduler.jobs().contains(job.taskIDs.first()));

        gallery->full = false;
        model.checkJobResult(job.id);
        // Waits for both conditions, since the end of the task alone would not show that the job
        // was filed and removed.
        QTRY_VERIFY2_WITH_TIMEOUT(idle(model) && model.queueJobs().isEmpty(),
                                  runState(model, bench.runware).constData(), 20000);
        QCOMPARE(model.generatedImages().size(), 1);
        QVERIFY(settleHistory(model));
        QCOMPARE(gallery->entries.size(), 1);
        QCOMPARE(bench.runware.totalSubmissions(), 1);
        QVERIFY(model.trackedCloudJobs().isEmpty());
        QVERIFY(!bench.harness.scheduler.jobs().contains(job.taskIDs.first()));
    }

    // Check Result on a failed job says so instead of calling the queue damaged, and Abandon
    // removes the record, which holds no place.
    void failedJobsAreShownAndRemovable()
    {
        CloudBench bench;
        // Refuses every request, whether submission or lookup, so nothing in this test can succeed
        // at the provider.
        bench.runware.script = [&](const QString &task, int) -> std::optional<LoopbackReply> {
            return LoopbackReply::json(200, refusal(u"invalid"_s, u"No."_s, task).toUtf8());
        };
        ImageGenerationViewModel &model = bench.make();
        model.generate();
        QTRY_VERIFY2_WITH_TIMEOUT(idle(model), runState(model, bench.runware).constData(), 20000);
        const QUuid jobID = model.queueJobs().first().id;
        QCOMPARE(model.queueJobs().first().state, MediaJobState::failed);
        model.checkJobResult(jobID);
        // Checked without waiting: for a failed job the call sets a message and starts no cloud
        // task.
        QVERIFY(idle(model));
        QCOMPARE(
            model.mediaQueueError(),
            u"The provider did not make this job's images, and nothing more will be sent for it. Abandon removes it."_s);
        // The batch asked for two images, which means two requests, but the first refusal ended
        // the job and the second was not sent. The check added nothing either.
        QCOMPARE(bench.runware.totalSubmissions(), 1);
        model.abandonCloudTracking(jobID);
        QTRY_VERIFY(model.queueJobs().isEmpty());
        QVERIFY(bench.harness.queue->load().isEmpty());
    }

    // The writer's reply is one JSON object and nothing else.
    void writerRepliesAreReadStrictly_data()
    {
        QTest::addColumn<QString>("reply");
        // A null string means that the reply must be rejected; otherwise it is the trimmed prompt
        // expected back.
        QTest::addColumn<QString>("revised");
        QTest::newRow("plain") << u"{\"prompt\":\"  A calm sea \"}"_s << u"A calm sea"_s;
        QTest::newRow("other keys ignored") << u"{\"note\":[1],\"prompt\":\"A calm sea\"}"_s << u"A calm sea"_s;
        QTest::newRow("code fence") << u"```json\n{\"prompt\":\"A calm sea\"}\n```"_s << QString();
        QTest::newRow("prose before") << u"Sure: {\"prompt\":\"A calm sea\"}"_s << QString();
        QTest::newRow("null") << u"{\"prompt\":null}"_s << QString();
        QTest::newRow("missing") << u"{}"_s << QString();
        QTest::newRow("not a text") << u"{\"prompt\":5}"_s << QString();
        // The escape decodes to a line break inside the string, so nothing is left after trimming.
        QTest::newRow("blank") << u"{\"prompt\":\" \\n\"}"_s << QString();
        // The refused prompt passed to the parser is " A storm". Trimmed, both sides read "A
        // storm", so the reply counts as no change.
        QTest::newRow("unchanged once trimmed") << u"{\"prompt\":\"A storm \"}"_s << QString();
        // Together with the next row this fixes the limit: 4000 characters are accepted and 4001
        // are rejected, not cut short.
        QTest::newRow("4000 characters") << u"{\"prompt\":\""_s + QString(4000, u'x') + u"\"}"_s << QString(4000, u'x');
        QTest::newRow("4001 characters") << u"{\"prompt\":\""_s + QString(4001, u'x') + u"\"}"_s << QString();
        QTest::newRow("an array") << u"[{\"prompt\":\"A calm sea\"}]"_s << QString();
    }
    void writerRepliesAreReadStrictly()
    {
        QFETCH(QString, reply);
        QFETCH(QString, revised);
        const std::optional<QString> parsed = ImageRejectionRecovery::parseReply(reply, u" A storm"_s);
        QCOMPARE(parsed.value_or(QString()), revised);
        // Needed besides the comparison above, because a null QString compares equal to an empty
        // one. It tells a rejected reply from an accepted empty prompt.
        QCOMPARE(parsed.has_value(), !revised.isNull());
    }

    // An unconfirmed stop of a local writer is kept and can be retried; a retry that fails
    // keeps it.
    void unconfirmedWriterStopsCanBeRetried()
    {
        ImageRejectionWriterStop stop;
        int attempts = 0;
        stop.add(LocalTextStopPending(
            [&]() -> QCoro::Task<> {
                // The first attempt fails and the second succeeds, so the two calls below cover
                // both outcomes.
                if (++attempts == 1)
                    throw CancelledError();
                co_return;
            },
            false));
        QCOMPARE(stop.pending().size(), 1);
        // The failed retry does not throw to the caller. It shows only in the entry that is still
        // pending, and isRetrying() is false again so that another attempt can start.
        await(stop.stop());
        QCOMPARE(stop.pending().size(), 1);
        QVERIFY(!stop.isRetrying());
        await(stop.stop());
        QVERIFY(stop.pending().isEmpty());
        QCOMPARE(attempts, 2);
    }

    // A local render interrupted by a restart cannot be looked up: Check Result says so, and
    // Abandon (which the interface asks the user to confirm) removes its record at once. A
    // cloud job of the same state is only marked.
    void interruptedLocalJobsAreRemovedOnAbandon()
    {
        CloudBench bench;
        ImageGenerationViewModel &model = bench.make();
        // Captured without a model descriptor, which makes this the local job; the other one is
        // captured with flux and counts as a cloud job.
        MediaImageJob local = MediaImageJob::capture({}, std::nullopt, u"Local"_s, {ImageGenerationRequest{}});
        local.state = MediaJobState::ambiguous;
        MediaImageJob cloud =
            MediaImageJob::capture({}, bench.flux, bench.flux.displayName, {ImageGenerationRequest{}});
        cloud.state = MediaJobState::ambiguous;
        // Both jobs are put straight into the queue in the ambiguous state, so no request has to
        // be sent to get there.
        model.setQueueJobs({local, cloud});
        model.checkJobResult(local.id);
        QCOMPARE(model.mediaQueueError(),
                 u"An interrupted local job cannot be recovered as a paid cloud task. Restore the bridge and confirm "
                 "that its owned render stopped before removing this record."_s);
        model.abandonCloudTracking(local.id);
        model.abandonCloudTracking(cloud.id);
        // The same call had two effects: the local record is gone, and the cloud record remains
        // with trackingAbandoned set.
        QCOMPARE(model.queueJobs().size(), 1);
        QCOMPARE(model.queueJobs().first().id, cloud.id);
        QCOMPARE(model.queueJobs().first().trackingAbandoned, true);
        QCOMPARE(bench.harness.queue->load().size(), 1);
        QCOMPARE(bench.runware.totalSubmissions(), 0);
    }

    // Hooks of a run from before a change of owner (private mode, erased data) change nothing.
    void lateHooksOfAnotherOwnerChangeNothing()
    {
        CloudBench bench;
        ImageGenerationViewModel &model = bench.make();
        MediaImageJob job = MediaImageJob::capture({}, bench.flux, bench.flux.displayName, {ImageGenerationRequest{}});
        model.setQueueJobs({job});
        // A fresh id that cannot be the model's current owner revision, so it stands for a run
        // started under an earlier owner.
        const QUuid stale = QUuid::createUuid();
        MediaImageJob progressed = job;
        progressed.state = MediaJobState::accepted;
        // The hooks for progress and results throw to stop the late run, while the one that
        // reports its end returns quietly. None of the three may touch the queue, the gallery or
        // the error.
        QVERIFY_THROWS_EXCEPTION(CancelledError, model.storeJobProgress(progressed, stale));
        QVERIFY_THROWS_EXCEPTION(CancelledError, model.receiveCloudResults({pngImage(bluePNG())}, {}, stale));
        model.endCloudBatchOnError(job.id, stale, std::make_exception_ptr(CancelledError()));
        QCOMPARE(model.queueJobs(), QList<MediaImageJob>{job});
        QVERIFY(model.generatedImages().isEmpty());
        QVERIFY(!model.mediaQueueError());
        // The same progress under the current revision is stored, which shows that only the
        // revision caused the refusals above.
        model.storeJobProgress(progressed, model.mediaOwnerRevision());
        QCOMPARE(bench.harness.queue->load().first().state, MediaJobState::accepted);
    }

    // Before a saved gallery state is set, a noted id is ignored; afterwards it is kept. The set
    // holds a repeated id once.
    void privateImagesAreNotedOnlyInPrivateMode()
    {
        CloudBench bench;
        ImageGenerationViewModel &model = bench.make();
        const QUuid id = QUuid::createUuid();
        model.notePrivateImage(id);
        QVERIFY(model.savedPrivateImageIDs().isEmpty());
        model.setSavedGalleryState(SavedImageGalleryState{});
        // Created after the state change so that only the two notes are counted. The repeated id
        // is still announced, which makes two notifications for one entry.
        FieldSpy spy(model);
        model.notePrivateImage(id);
        model.notePrivateImage(id);
        QCOMPARE(model.savedPrivateImageIDs(), QSet<QUuid>{id});
        QCOMPARE(spy.count(ImageWorkspaceField::savedPrivateImageIDs), 2);
    }

    // Gives the queue one job for each listed state, with completed twice, and checks which are
    // tracked. Unsent, cancelled and completed jobs without results left to file drop out, leaving
    // five of eight in queue order.
    void trackedJobsAndSlotRelease()
    {
        CloudBench bench;
        ImageGenerationViewModel &model = bench.make();
        QList<MediaImageJob> jobs;
        const QList<MediaJobState> states{MediaJobState::unsent,    MediaJobState::submitting,
                                          MediaJobState::accepted,  MediaJobState::ambiguous,
                                          MediaJobState::failed,    MediaJobState::completed,
                                          MediaJobState::completed, MediaJobState::cancelledBeforeSubmission};
        for (qsizetype n = 0; n < states.size(); ++n) {
            MediaImageJob job =
                MediaImageJob::capture({}, bench.flux, bench.flux.displayName, {ImageGenerationRequest{}});
            job.state = states[n];
            // Index 6 is the second completed job. Its pending image is what keeps it tracked,
            // while the one at index 5 has nothing left to collect.
            if (n == 6)
                job.results = {MediaImageResult{job.resultIDs[0][0], std::nullopt, bluePNG(), u"image/png"_s}};
            jobs.append(job);
        }
        model.setQueueJobs(jobs);
        QList<MediaJobState> tracked;
        for (const MediaImageJob &job : model.trackedCloudJobs())
            tracked.append(job.state);
        QCOMPARE(tracked,
                 (QList<MediaJobState>{MediaJobState::submitting, MediaJobState::accepted, MediaJobState::ambiguous,
                                       MediaJobState::failed, MediaJobState::completed}));

        // These ids belong to no job in the queue, so the release works from the ids alone.
        const QUuid a = QUuid::createUuid();
        const QUuid b = QUuid::createUuid();
        bench.harness.scheduler.reserve(a, ProviderID::runware);
        bench.harness.scheduler.reserve(b, ProviderID::runware);
        await(model.releaseCloudSlots({a, b}));
        QVERIFY(bench.harness.scheduler.jobs().isEmpty());
    }
};

// Supplies main(). The class with Q_OBJECT is defined in this source file, so the moc output has
// to be included after it.
QTEST_MAIN(tst_ImageCloudBatch)
#include "tst_ImageCloudBatch.moc"
