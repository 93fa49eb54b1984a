// The bridge job run against the real bridge in scenario mode, in-process: every reply the
// bridge could give, scripted.

#include "ImageLocalRunTestSupport.h"

#include "BridgeServer.h"
#include "StandInImageServer.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The id the scripted bridge answers with, not the one the app submits. A stop that names this id
// shows that the run took it from the reply.
const QString bridgeJobID = u"fedcba9876543210"_s;
const QString unreadableText = u"Kelvo returned a response the app could not read."_s;
const QString offlineText =
    u"Kelvo is offline. Use Set Up Local Runtime, or Start Kelvo from the sidebar or the Tessary menu."_s;

QJsonObject reply(int status, const QJsonValue &json)
{
    return {{u"status"_s, status}, {u"json"_s, json}};
}

// The code is what tells refusals apart; the error text is the same for all of them.
QJsonObject errorReply(int status, const QString &code)
{
    return reply(status, QJsonObject{{u"error"_s, u"scripted"_s}, {u"code"_s, code}});
}

// The three fixed fields are inserted last, so they win over equal names in `extra`. For example,
// status(2, 4, false, {phase}) gives a 200 reply with the phase and step 2 of 4.
QJsonObject status(int step, int total, bool done, QJsonObject extra = {})
{
    extra.insert(u"step"_s, step);
    extra.insert(u"total"_s, total);
    extra.insert(u"done"_s, done);
    return reply(200, extra);
}

QJsonObject accepted(qint64 seed = 7)
{
    return reply(200, QJsonObject{{u"job"_s, bridgeJobID}, {u"total"_s, 4}, {u"seed"_s, seed}});
}

// Called both for the scripted reply and for the expected value, with the same arguments, so the
// two can be compared byte for byte.
QByteArray outputPNG()
{
    return StandInImageServer::renderedImage(u"a lighthouse"_s, 7, 8, 8);
}

QJsonObject pngReply()
{
    // JSON cannot carry raw bytes, so the image travels as base64, which is plain ASCII and loses
    // nothing as Latin-1.
    return {{u"status"_s, 200}, {u"base64"_s, QString::fromLatin1(outputPNG().toBase64())}};
}

// A script with the stop and the delete confirmed unless it says otherwise.
QJsonObject script(QJsonObject endpoints)
{
    // Defaults fill only the endpoints a script leaves out, so a row with its own `image_cancel`,
    // such as the 502 stop_failed one, keeps it.
    if (!endpoints.contains(u"image_cancel"_s))
        endpoints.insert(u"image_cancel"_s, reply(200, QJsonObject{{u"stopped"_s, true}}));
    if (!endpoints.contains(u"image_delete"_s))
        endpoints.insert(u"image_delete"_s, reply(200, QJsonObject{}));
    if (!endpoints.contains(u"image_output"_s))
        endpoints.insert(u"image_output"_s, pngReply());
    return endpoints;
}

QString feedbackName(const std::optional<ImageGenerationAccessibilityFeedback> &feedback)
{
    // A missing feedback gets a word of its own, so a row can expect that nothing was announced.
    // The empty string at the end matches no row.
    if (!feedback)
        return u"none"_s;
    switch (feedback->kind) {
    case ImageGenerationAccessibilityFeedback::Kind::completed:
        return u"completed"_s;
    case ImageGenerationAccessibilityFeedback::Kind::failed:
        return u"failed"_s;
    case ImageGenerationAccessibilityFeedback::Kind::cancelled:
        return u"cancelled"_s;
    }
    return {};
}

// The workspace over the bridge's job service, without providers: a bridge model renders as a
// bridge job.
struct BridgeJobBench {
    // Declared first and so removed last, after the bridge that has it as its output root. The
    // clock and the scheduler likewise stand above the model that points to them.
    QTemporaryDir output;
    std::unique_ptr<BridgeServer> bridge;
    ManualClock clock;
    CloudMediaScheduler scheduler;
    std::shared_ptr<VolatileMediaQueueStore> queue = std::make_shared<VolatileMediaQueueStore>();
    std::shared_ptr<VolatileImageGalleryStore> gallery = std::make_shared<VolatileImageGalleryStore>();
    std::unique_ptr<ImageGenerationViewModel> model;

    explicit BridgeJobBench(const QJsonObject &endpoints, int recoveryAttempts = 5)
    {
        BridgeConfiguration configuration;
        // Port 0 lets the system pick a free port, so baseURL is of use only after listen has
        // succeeded.
        configuration.port = 0;
        configuration.outputRoot = output.path();
        configuration.upstream = QUrl(u"http://127.0.0.1:9"_s);
        configuration.imageUpstream = QUrl(u"http://127.0.0.1:9"_s);
        configuration.scenario = script(endpoints);
        bridge = std::make_unique<BridgeServer>(configuration);
        // QVERIFY would only leave the constructor and let the test go on with a bridge that does
        // not listen, so this ends the process.
        if (!bridge->listen())
            qFatal("the bridge cannot listen");
        KelvoImageBackend::Configuration client;
        client.baseURL = baseURL();
        client.client = std::make_shared<KelvoHTTPClient>();
        // The client and the workspace share one manual clock: moving it passes the client's
        // pauses and the queue hold's alike.
        client.clock = &clock;
        client.recoveryAttempts = recoveryAttempts;
        ImageGenerationViewModel::Configuration workspace;
        workspace.service = KelvoImageBackend::make(client);
        workspace.baseURL = baseURL();
        workspace.cloudScheduler = &scheduler;
        workspace.queueStore = queue;
        workspace.galleryStore = gallery;
        workspace.clock = &clock;
        // The runs have to be in the configuration before the model is built from it.
        addLocalImageRuns(workspace.runs);
        model = std::make_unique<ImageGenerationViewModel>(workspace);
        ImageModel listed = readyBridgeModel(u"dreamshaper-8"_s);
        // Label and id differ on purpose here, so a test can tell which of them a message shows.
        listed.label = u"DreamShaper 8"_s;
        model->setModels({listed});
        model->setSelectedModelID(listed.id);
        model->setPrompt(u"A lighthouse at dusk"_s);
    }
    ~BridgeJobBench()
    {
        // A run still polling ends with its workspace; the exchanges it has open end with it.
        model->clearQueueHold();
        // The handle is taken while the model still exists; it is needed after the reset to see
        // whether the run has ended.
        const std::optional<TaskHandle> run = model->generationTask();
        if (run)
            run->cancel();
        model.reset();
        QDeadlineTimer deadline(30s);
        // Waiting turns the event loop, which the cancelled run needs to finish. The deadline is
        // in real time, so a run that never ends delays the teardown by 30 seconds at most.
        while (run && !run->isFinished() && !deadline.hasExpired())
            QTest::qWait(2);
        drainEvents();
    }

    QUrl baseURL() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(bridge->port())); }

    QStringList requests() const
    {
        QStringList lines;
        // The query is cut off, so "/a?b=1" is listed as "/a" and lines can be compared without
        // it.
        for (const QJsonValue &entry : bridge->requestLog())
            lines.append(entry[u"method"_s].toString() + u' ' + entry[u"path"_s].toString().section(u'?', 0, 0));
        return lines;
    }
    // Matches by prefix, so "DELETE " counts deletes of any path. "POST /api/image" would count
    // stops as well as submits, which is why submittedJobIDs compares the whole path instead.
    int count(const QString &prefix) const
    {
        const QStringList lines = requests();
        return int(
            std::count_if(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(prefix); }));
    }
    QStringList submittedJobIDs() const
    {
        QStringList ids;
        for (const QJsonValue &entry : bridge->requestLog()) {
            // The id comes from the body the app sent, not from the reply, so a refused submit is
            // listed too.
            if (entry[u"method"_s].toString() == u"POST" && entry[u"path"_s].toString() == u"/api/image")
                ids.append(QJsonDocument::fromJson(entry[u"body"_s].toString().toUtf8())[u"job"_s].toString());
        }
        return ids;
    }

    // Lets the loopback exchanges run, moving the manual clock past every poll and retry pause.
    template <class Done>
    bool runUntil(Done done)
    {
        // The condition is tested first, so one that already holds costs no wait and leaves the
        // clock alone. The limit is real time, independent of the manual clock.
        QDeadlineTimer deadline(30s);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            // The clock moves only while something sleeps on it, a second per turn. A slow
            // exchange therefore does not use up manual time, and a pause of three seconds takes
            // three turns.
            if (clock.sleeperCount() > 0)
                clock.advance(1s);
            QTest::qWait(2);
        }
        return true;
    }
    bool runToEnd()
    {
        // A run can come to rest without ending: after an unconfirmed stop the model still counts
        // as generating, and a held queue waits for its retry. Without those two cases the wait
        // would last until the deadline, or run past the hold.
        return runUntil([this] { return !model->isGenerating() || model->isStoppingBatch() || model->queueHold(); });
    }
};

} // namespace

// Each case scripts the bridge's replies by endpoint, gives them to a bench of its own, starts a
// batch and moves the clock until the state it looks for is reached. It then checks both sides:
// what the workspace shows and which requests the bridge logged.
class tst_ImageBridgeJobRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void outcomes_data()
    {
        // An endpoint holds one reply, or an array that is answered in turn. `stops` and `deletes`
        // are the exact numbers of cancel and delete requests the bridge should log.
        QTest::addColumn<QJsonObject>("endpoints");
        QTest::addColumn<int>("recoveryAttempts");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("feedback");
        QTest::addColumn<int>("images");
        QTest::addColumn<int>("stops");
        QTest::addColumn<int>("deletes");
        const QJsonObject generating = status(2, 4, false, {{u"phase"_s, u"generating"_s}});

        // A finished job needs no stop, only the delete, and the image has to be fetched before
        // that.
        QTest::newRow("done: the image is fetched and the bridge's copy deleted")
            << QJsonObject{{u"image"_s, accepted()},
                           {u"image_status"_s,
                            QJsonArray{generating, status(4, 4, true, {{u"url"_s, u"/out/x.png"_s}})}}}
            << 5 << QString() << u"completed"_s << 1 << 0 << 1;
        // The cancelling phase alone does not end a run: the next reply is done with an output,
        // and the batch still completes.
        QTest::newRow("cancelling keeps polling")
            << QJsonObject{{u"image"_s, accepted()},
                           {u"image_status"_s, QJsonArray{status(2, 4, false, {{u"phase"_s, u"cancelling"_s}}),
                                                          status(4, 4, true, {{u"url"_s, u"/out/x.png"_s}})}}}
            << 5 << QString() << u"completed"_s << 1 << 0 << 1;
        // Done without a url gives nothing to fetch. The job was accepted, so it is still stopped
        // once and deleted once.
        QTest::newRow("done without an output is a failure")
            << QJsonObject{{u"image"_s, accepted()}, {u"image_status"_s, status(4, 4, true)}} << 5 << unreadableText
            << u"failed"_s << 0 << 1 << 1;
        // Host and scheme match the bridge here and only the port differs, so comparing hosts
        // alone would let this address through.
        QTest::newRow("an output on another origin is refused")
            << QJsonObject{{u"image"_s, accepted()},
                           {u"image_status"_s, status(4, 4, true, {{u"url"_s, u"http://127.0.0.1:1/x.png"_s}})}}
            << 5 << unreadableText << u"failed"_s << 0 << 1 << 1;
        // An absolute address replaces the base when it is resolved, so it stays a file address
        // and does not become a path on the bridge.
        QTest::newRow("a file output is refused")
            << QJsonObject{{u"image"_s, accepted()},
                           {u"image_status"_s, status(4, 4, true, {{u"url"_s, u"file:///etc/passwd"_s}})}}
            << 5 << unreadableText << u"failed"_s << 0 << 1 << 1;
        // The address is accepted and the fetch succeeds, but the bytes are no image. This has a
        // message of its own, apart from the one for an unreadable reply.
        QTest::newRow("an output that is no image")
            << QJsonObject{{u"image"_s, accepted()},
                           {u"image_status"_s, status(4, 4, true, {{u"url"_s, u"/out/x.png"_s}})},
                           {u"image_output"_s, QJsonObject{{u"status"_s, 200}, {u"text"_s, u"<html>"_s}}}}
            << 5 << u"The local image bridge returned an image the app cannot read."_s << u"failed"_s << 0 << 1 << 1;
        // The error ends the run although `done` is false, and the bridge's text is shown as it
        // came.
        QTest::newRow("an error text fails after the stop")
            << QJsonObject{{u"image"_s, accepted()},
                           {u"image_status"_s,
                            QJsonArray{generating, status(2, 4, false, {{u"error"_s, u"out of memory"_s}})}}}
            << 5 << u"out of memory"_s << u"failed"_s << 0 << 1 << 1;
        // The error outranks both `done` and the url, so no image is shown even though one could
        // be fetched.
        QTest::newRow("an error text on a done reply is no image")
            << QJsonObject{{u"image"_s, accepted()},
                           {u"image_status"_s,
                            status(4, 4, true, {{u"url"_s, u"/out/x.png"_s}, {u"error"_s, u"boom"_s}})}}
            << 5 << u"boom"_s << u"failed"_s << 0 << 1 << 1;
        // With the stop refused, the renderer may still be at work: the warning replaces "boom",
        // no end is announced and no delete is sent.
        QTest::newRow("an unconfirmed stop wins over the error")
            << QJsonObject{{u"image"_s, accepted()},
                           {u"image_status"_s, status(2, 4, false, {{u"error"_s, u"boom"_s}})},
                           {u"image_cancel"_s, errorReply(502, u"stop_failed"_s)}}
            << 5 << unconfirmedStopText << u"none"_s << 0 << 1 << 0;
        // The text "cancelled" is read as an outcome, not as a message: nothing is shown as an
        // error, and the bridge, which ended the job itself, gets neither a stop nor a delete.
        QTest::newRow("the bridge cancelled it")
            << QJsonObject{{u"image"_s, accepted()},
                           {u"image_status"_s,
                            QJsonArray{generating, status(2, 4, false, {{u"error"_s, u"cancelled"_s}})}}}
            << 5 << QString() << u"cancelled"_s << 0 << 0 << 0;
        // With no other batch waiting, a refusal fails at once and the queue is not held;
        // heldBatchRetriesUnderANewJobID has the other case. No job was accepted, so there is none
        // to stop or delete.
        QTest::newRow("a busy bridge, nothing waiting") << QJsonObject{{u"image"_s, errorReply(409, u"busy"_s)}} << 5
                                                        << busyRefusalText << u"failed"_s << 0 << 0 << 0;
        QTest::newRow("missing weights are named by the label")
            << QJsonObject{{u"image"_s, errorReply(404, u"model_not_downloaded"_s)}} << 5
            << u"Download DreamShaper 8 before generating."_s << u"failed"_s << 0 << 0 << 0;
        // The job was accepted, so it is stopped and deleted even though its status was never
        // read.
        QTest::newRow("no recovery attempts: no status read")
            << QJsonObject{{u"image"_s, accepted()}} << 0 << offlineText << u"failed"_s << 0 << 1 << 1;
        // No reply to the submit arrives, so the run cannot know whether the job started. It still
        // asks for a stop, and the refusal decides what is shown.
        QTest::newRow("a lost submit whose stop is refused")
            << QJsonObject{{u"image"_s, QJsonObject{{u"answer"_s, u"drop"_s}}},
                           {u"image_status"_s, QJsonObject{{u"answer"_s, u"drop"_s}}},
                           {u"image_cancel"_s, errorReply(502, u"stop_failed"_s)}}
            << 5 << unconfirmedStopText << u"none"_s << 0 << 1 << 0;
    }
    void outcomes()
    {
        QFETCH(QJsonObject, endpoints);
        QFETCH(int, recoveryAttempts);
        QFETCH(QString, message);
        QFETCH(QString, feedback);
        QFETCH(int, images);
        QFETCH(int, stops);
        QFETCH(int, deletes);
        BridgeJobBench bench(endpoints, recoveryAttempts);
        ImageGenerationViewModel &model = *bench.model;
        model.generate();
        QVERIFY(bench.runToEnd());
        // The end of the run does not mean that the delete has reached the bridge's log, so it is
        // awaited here. The exact comparison below still catches one too many.
        QVERIFY(bench.runUntil([&] { return bench.count(u"DELETE "_s) >= deletes; }));
        drainEvents();
        // No message and an empty one compare as equal, so rows without an error use an empty
        // string.
        QCOMPARE(model.errorMessage().value_or(QString()), message);
        QCOMPARE(feedbackName(model.accessibilityFeedback()), feedback);
        QCOMPARE(model.generatedImages().size(), images);
        QCOMPARE(bench.count(u"POST /api/image/cancel/"_s), stops);
        QCOMPARE(bench.count(u"DELETE "_s), deletes);
        // No row leaves a hold behind, the busy one included, since none has a second batch.
        QCOMPARE(model.queueHold(), std::nullopt);
        if (recoveryAttempts == 0)
            QCOMPARE(bench.count(u"GET /api/image/status"_s), 0);
        if (images > 0) {
            // The bytes themselves, never a link to the bridge's copy.
            QCOMPARE(model.generatedImages().first().data, outputPNG());
            QCOMPARE(model.generatedImages().first().url, std::nullopt);
            // The save has to be over before the store is read directly on the next line.
            QVERIFY(settleHistory(model));
            QCOMPARE(bench.gallery->load().size(), 1);
        }
        if (message == unconfirmedStopText) {
            // The batch is not over while its stop is unconfirmed: the model keeps generating,
            // with the stage at cancelling.
            QVERIFY(model.isGenerating());
            QCOMPARE(model.generationStage(), ImageGenerationStage::cancelling);
        } else {
            QVERIFY(!model.isGenerating());
            // The job leaves the queue once the gallery has its results on file.
            QTRY_VERIFY(model.queueJobs().isEmpty());
        }
    }

    void previewsComeFromTheBridgeOnly_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("shown");
        // Only a path without a host of its own resolves to the bridge; the other two rows bring a
        // full address.
        QTest::newRow("the bridge's own path") << u"/out/preview.png"_s << true;
        QTest::newRow("another host") << u"http://192.0.2.1/preview.png"_s << false;
        QTest::newRow("a file") << u"file:///tmp/preview.png"_s << false;
    }
    void previewsComeFromTheBridgeOnly()
    {
        QFETCH(QString, path);
        QFETCH(bool, shown);
        // The status is never done, so the run is still polling when the checks are made and ends
        // with the bench.
        BridgeJobBench bench(
            {{u"image"_s, accepted()}, {u"image_status"_s, status(1, 4, false, {{u"preview"_s, path}})}});
        ImageGenerationViewModel &model = *bench.model;
        model.generate();
        // Progress proves that a status reply was applied. Without this wait, a preview that was
        // refused would look the same as one that had not come yet.
        QVERIFY(bench.runUntil([&] { return model.progress().has_value(); }));
        QCOMPARE(model.previewURL().has_value(), shown);
        if (shown)
            QCOMPARE(*model.previewURL(), bench.baseURL().resolved(QUrl(path)));
        // A refused preview is left out without failing the run.
        QCOMPARE(model.generationStage(), ImageGenerationStage::generating);
    }

    void theBridgesSeedReachesFormAndRecipe_data()
    {
        QTest::addColumn<QString>("formSeed");
        QTest::addColumn<QString>("shownSeed");
        QTest::addColumn<qint64>("recipeSeed");
        // The bridge answers with seed 7 in both rows. An empty form takes it over, while a form
        // with 42 keeps 42, and the recipe records the same number as the form.
        QTest::newRow("no seed: the bridge's") << QString() << u"7"_s << qint64(7);
        QTest::newRow("a seed of the form's own") << u"42"_s << u"42"_s << qint64(42);
    }
    void theBridgesSeedReachesFormAndRecipe()
    {
        QFETCH(QString, formSeed);
        QFETCH(QString, shownSeed);
        QFETCH(qint64, recipeSeed);
        BridgeJobBench bench(
            {{u"image"_s, accepted(7)}, {u"image_status"_s, status(4, 4, true, {{u"url"_s, u"/out/x.png"_s}})}});
        ImageGenerationViewModel &model = *bench.model;
        model.setSeed(formSeed);
        model.generate();
        QVERIFY(bench.runToEnd());
        QCOMPARE(model.seed(), shownSeed);
        // Leaves the test if there is no image, so the first() below never meets an empty list.
        QCOMPARE(model.generatedImages().size(), 1);
        QCOMPARE(model.recipeForImage(model.generatedImages().first().id)->seed, recipeSeed);
    }

    void acceptedForAnEndedGenerationIsStoppedOnce()
    {
        BridgeJobBench bench({{u"image"_s, accepted()}});
        ImageGenerationViewModel &model = *bench.model;
        model.generate();
        // Another generation took over while the submit was on its way.
        const QUuid other = QUuid::createUuid();
        // Set before the test first turns the event loop, so the accepting reply is handled when
        // its generation is no longer the active one.
        model.setActiveGenerationID(other);
        // Made after the switch, so the counts below hold only what the old run announces.
        FieldSpy spy(model);
        QVERIFY(bench.runUntil([&] { return bench.count(u"POST /api/image/cancel/"_s) == 1; }));
        drainEvents();
        // Comparing the whole list checks two things: a single stop was sent, and it names the id
        // from the bridge's reply. The drain before it gives a second stop time to show up.
        QCOMPARE(bench.requests().filter(u"/api/image/cancel/"_s),
                 QStringList{u"POST /api/image/cancel/"_s + bridgeJobID});
        QCOMPARE(bench.count(u"GET /api/image/status"_s), 0);
        // Job id, stage and seed now belong to the other generation, so the late reply may not
        // write them.
        QCOMPARE(spy.count(ImageWorkspaceField::activeJobID), 0);
        QCOMPARE(spy.count(ImageWorkspaceField::generationStage), 0);
        QCOMPARE(spy.count(ImageWorkspaceField::seed), 0);
        QCOMPARE(model.activeGenerationID(), other);
    }

    void aReplyForAnEndedGenerationIsDropped()
    {
        BridgeJobBench bench({{u"image"_s, accepted()},
                              {u"image_status"_s, QJsonArray{status(1, 4, false, {{u"phase"_s, u"generating"_s}}),
                                                             status(4, 4, true, {{u"url"_s, u"/out/x.png"_s}})}}});
        ImageGenerationViewModel &model = *bench.model;
        model.generate();
        // Waits until the first status reply is shown, so the switch falls between two polls of a
        // job that is already running.
        QVERIFY(bench.runUntil([&] { return model.progress().has_value(); }));
        const QUuid other = QUuid::createUuid();
        model.setActiveGenerationID(other);
        FieldSpy spy(model);
        // The log shows that the second status was asked for, not that its reply was handled, so
        // the test waits on and drains before it checks.
        QVERIFY(bench.runUntil([&] { return bench.count(u"GET /api/image/status"_s) >= 2; }));
        QVERIFY(bench.runUntil([&] { return bench.clock.sleeperCount() == 0; }));
        drainEvents();
        QCOMPARE(spy.count(ImageWorkspaceField::progress), 0);
        QCOMPARE(spy.count(ImageWorkspaceField::generatedImages), 0);
        // Unlike a job accepted too late, this one gets no stop: its last reply already says it is
        // done.
        QCOMPARE(bench.count(u"POST /api/image/cancel/"_s), 0);
        QCOMPARE(model.activeGenerationID(), other);
    }

    void heldBatchRetriesUnderANewJobID()
    {
        // The first submit gets the busy reply and the second is accepted. The last entry of the
        // array goes on answering, so the third submit is accepted too.
        BridgeJobBench bench({{u"image"_s, QJsonArray{errorReply(409, u"busy"_s), accepted()}},
                              {u"image_status"_s, status(4, 4, true, {{u"url"_s, u"/out/x.png"_s}})}});
        ImageGenerationViewModel &model = *bench.model;
        model.generate();
        model.generate(); // waits
        // With a batch waiting behind it, the refused one is not failed: the queue is held for a
        // later retry.
        QVERIFY(bench.runUntil([&] { return model.queueHold().has_value(); }));
        QCOMPARE(model.queueHold()->reason, ImageQueueHold::Reason::busy);
        // The refused batch is back in the queue together with the one that waited, so both count.
        QCOMPARE(model.queuedImages().size(), 2);
        QCOMPARE(model.queuedImages().first().modelLabel, u"DreamShaper 8"_s);
        // Moving the clock also passes the hold's pause, so the retry comes without a call from
        // the test.
        QVERIFY(bench.runUntil([&] { return model.generatedImages().size() == 2; }));
        const QStringList submitted = bench.submittedJobIDs();
        // Three submits for two images: the refused one, its retry and the second batch. As a set
        // they still number three, so the retry did not reuse the refused id.
        QCOMPARE(submitted.size(), 3);
        QCOMPARE(QSet<QString>(submitted.begin(), submitted.end()).size(), 3);
        QVERIFY(bench.runUntil([&] { return !model.isGenerating(); }));
        QCOMPARE(model.queueHold(), std::nullopt);
        // The count of attempts starts again from zero once a retry has gone through, so a later
        // hold does not inherit it.
        QCOMPARE(model.queueHoldAttempts(), 0);
    }
};

// The test class is declared in this source file, so its moc output has to be included below it.
QTEST_MAIN(tst_ImageBridgeJobRun)
#include "tst_ImageBridgeJobRun.moc"
