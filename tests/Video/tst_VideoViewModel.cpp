#include "BackgroundWorkPool.h"
#include "UnusedLoopbackPort.h"
#include "AwaitTask.h"
#include "CloudMediaScheduler.h"
#include "ManualClock.h"
#include "ProviderHTTPTransport.h"
#include "RunwareStandIn.h"
#include "RunwareVideoAdapter.h"
#include "VideoError.h"
#include "VideoLibraryStoring.h"
#include "VideoViewModel.h"

#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#include <limits>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString saveFailedText = u"Video work could not be saved. Export finished clips before quitting."_s;
const QString requestFailedText = u"The Runware request could not be completed. Check provider settings and Check "
                                  u"Result before submitting another clip."_s;
const QString retainedText = u"Task retained for recovery. Planned shots are kept."_s;
const QString endedText = u"Runware will not make this clip; there is no task to recover. Planned shots are kept."_s;
const QString notSentText = u"Runware has no task for this clip; it can be sent again. Planned shots are kept."_s;
const QString stoppedText =
    u"Stopped waiting. Runware may still finish and charge for this task. Planned shots are kept."_s;
const QString readyText = u"Video ready in Gallery."_s;

// The library in memory, written only through the same validation as the file store; saves
// from the `failFrom`-th on (counted from 1) fail as a full disk would.
class ScriptedStore final : public VideoLibraryStoring {
public:
    explicit ScriptedStore(QUrl origin)
        : m_origin(std::move(origin))
    {}

    VideoLibrary stored;
    int saves = 0;
    int failFrom = std::numeric_limits<int>::max();
    bool loadFails = false;
    // When set, a load waits for one release of it: a read of the disk that takes its time.
    std::shared_ptr<QSemaphore> loadGate;
    // Sees every library that was written, in order.
    std::function<void(const VideoLibrary &)> onSave;

    VideoLibrary load() override
    {
        if (loadGate)
            loadGate->acquire();
        if (loadFails)
            throw VideoError(VideoError::Case::damagedLibrary);
        return stored;
    }
    void save(const VideoLibrary &library) override
    {
        ++saves;
        if (saves >= failFrom)
            throw std::runtime_error("No space left on device");
        library.validate(m_origin);
        stored = library;
        if (onSave)
            onSave(library);
    }
    void removeAll() override { stored = VideoLibrary(); }

private:
    QUrl m_origin;
};

QCoro::Task<> ended(TaskHandle handle)
{
    co_await handle.waitFinished();
}

QString lower(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toLower();
}

// One workspace against the Runware stand-in, with its own scheduler and a manual clock for
// the waiting deadline. The pause between polls is whatever `pause` does (at once by default).
struct Workspace {
    RunwareStandIn runware;
    std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>(runware.origin());
    CloudMediaScheduler scheduler;
    ManualClock clock;
    std::function<QCoro::Task<>(CancellationToken)> pause = [](CancellationToken token) -> QCoro::Task<> {
        token.throwIfCancelled();
        co_return;
    };
    int pauses = 0;
    bool loadsInBackground = false;
    std::unique_ptr<VideoViewModel> model;

    // Where tasks go; the stand-in when absent.
    std::optional<QUrl> apiOrigin;

    std::shared_ptr<RunwareVideoAdapter> adapter()
    {
        ProviderHTTPTransport::Configuration tls;
        tls.sslConfiguration = LoopbackServer::clientConfiguration();
        ProviderCredentialSource key = []() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(QString::fromLatin1(RunwareStandIn::key));
        };
        return std::make_shared<RunwareVideoAdapter>(RunwareVideoAdapter::Configuration{
            std::make_shared<ProviderHTTPTransport>(tls), key, apiOrigin.value_or(runware.origin()), runware.origin()});
    }

    VideoViewModel &start()
    {
        VideoViewModel::Configuration configuration;
        configuration.service = adapter();
        configuration.store = store;
        configuration.cloudScheduler = &scheduler;
        configuration.deadlineClock = &clock;
        configuration.sleep = [this](CancellationToken token) {
            ++pauses;
            return pause(std::move(token));
        };
        configuration.videoOrigin = runware.origin();
        configuration.loadsInBackground = loadsInBackground;
        model = std::make_unique<VideoViewModel>(std::move(configuration));
        return *model;
    }

    // Until no run is going, following a plan from one shot to the next.
    void settle()
    {
        for (TaskHandle handle = model->generationHandle(); !handle.isFinished(); handle = model->generationHandle())
            await(ended(handle));
    }

    // A pause that moves the deadline clock on by `step`.
    void pauseAdvancing(AsyncClock::Duration step)
    {
        pause = [this, step](CancellationToken token) -> QCoro::Task<> {
            token.throwIfCancelled();
            clock.advance(step);
            co_return;
        };
    }
    // A pause that waits for the test to move the clock.
    void pauseOnClock()
    {
        pause = [this](CancellationToken token) { return clock.sleep(2s, std::move(token)); };
    }

    const PendingVideo *pending(const QUuid &id) const
    {
        for (const PendingVideo &task : model->library().pending) {
            if (task.id == id)
                return &task;
        }
        return nullptr;
    }
    QUuid onlyPendingID() const
    {
        if (model->library().pending.size() != 1)
            qFatal("expected one pending video");
        return model->library().pending.first().id;
    }
};

VideoShot plannedShot(const QString &name, QRgb colour)
{
    VideoShot shot = validShot(colour);
    shot.id = QUuid::createUuid();
    shot.name = name;
    return shot;
}

PendingVideo restored(std::optional<MediaJobState> state, std::optional<bool> abandoned = std::nullopt)
{
    PendingVideo task = samplePending();
    task.state = state;
    task.trackingAbandoned = abandoned;
    return task;
}

QByteArray paddedStartingImage(qsizetype total)
{
    const QByteArray png = pngImage(64, 48);
    return withPNGChunk(png, pngChunk("paDd", QByteArray(total - png.size() - 12, 'p')));
}

} // namespace

Q_DECLARE_METATYPE(std::optional<tessary::MediaJobState>)
Q_DECLARE_METATYPE(std::optional<bool>)

class tst_VideoViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startUpReservesOnlyUnresolvedTasks_data()
    {
        QTest::addColumn<std::optional<MediaJobState>>("state");
        QTest::addColumn<std::optional<bool>>("abandoned");
        QTest::addColumn<bool>("reserved");
        QTest::newRow("no state") << std::optional<MediaJobState>() << std::optional<bool>() << true;
        QTest::newRow("accepted") << std::optional(MediaJobState::accepted) << std::optional<bool>() << true;
        QTest::newRow("ambiguous") << std::optional(MediaJobState::ambiguous) << std::optional(false) << true;
        QTest::newRow("submitting") << std::optional(MediaJobState::submitting) << std::optional<bool>() << true;
        QTest::newRow("completed") << std::optional(MediaJobState::completed) << std::optional<bool>() << true;
        QTest::newRow("unsent") << std::optional(MediaJobState::unsent) << std::optional<bool>() << false;
        QTest::newRow("failed") << std::optional(MediaJobState::failed) << std::optional<bool>() << false;
        QTest::newRow("abandoned") << std::optional(MediaJobState::accepted) << std::optional(true) << false;
    }
    void startUpReservesOnlyUnresolvedTasks()
    {
        QFETCH(std::optional<MediaJobState>, state);
        QFETCH(std::optional<bool>, abandoned);
        QFETCH(bool, reserved);
        Workspace w;
        const PendingVideo task = restored(state, abandoned);
        w.store->stored.pending = {task};
        VideoViewModel &model = w.start();
        QCOMPARE(w.scheduler.jobs().contains(task.id), reserved);
        // Any pending video, a failed one too, can be checked.
        QCOMPARE(model.status(), u"An existing Runware task can be checked without generating another video."_s);
        QCOMPARE(model.error(), std::nullopt);
    }

    // Read in the background, the library shows as loading and empty; nothing changes or is
    // saved over it meanwhile, and once read its tasks take their places. Private mode set
    // aside the library read meanwhile; a clear drops it.
    void aLibraryReadInTheBackground_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing") << QString();
        QTest::newRow("private mode") << u"private"_s;
        QTest::newRow("cleared") << u"cleared"_s;
        QTest::newRow("unreadable") << u"unreadable"_s;
    }
    void aLibraryReadInTheBackground()
    {
        QFETCH(QString, meanwhile);
        Workspace w;
        const PendingVideo task = restored(MediaJobState::accepted);
        w.store->stored.pending = {task};
        w.store->stored.clips = {sampleClip()};
        w.store->stored.clips[0].shot.id = QUuid::createUuid();
        w.store->loadFails = meanwhile == u"unreadable";
        w.store->loadGate = std::make_shared<QSemaphore>();
        w.loadsInBackground = true;
        VideoViewModel &model = w.start();
        QSignalSpy loading(&model, &VideoViewModel::isLoadingLibraryChanged);
        QVERIFY(model.isLoadingLibrary());
        QVERIFY(model.library().clips.isEmpty());
        QVERIFY(!w.scheduler.jobs().contains(task.id));

        model.setDraft(validShot());
        model.addShot();
        QVERIFY(model.library().shots.isEmpty());
        QVERIFY(!model.deleteClips({w.store->stored.clips[0].id}));
        QCOMPARE(model.error(), u"The video library is still being read. Try again in a moment."_s);
        QCOMPARE(w.store->saves, 0);
        if (meanwhile == u"private")
            model.enterPrivateMode();
        if (meanwhile == u"cleared")
            model.clearLibrary();

        w.store->loadGate->release();
        if (meanwhile == u"cleared") {
            QVERIFY(!model.isLoadingLibrary());
            // The read that was under way changes nothing once it ends.
            QVERIFY(backgroundWorkPool()->waitForDone(10000));
            for (int turn = 0; turn < 3; ++turn)
                QCoreApplication::processEvents();
            QVERIFY(model.library().clips.isEmpty());
            QCOMPARE(model.error(), std::nullopt);
            return;
        }
        QVERIFY(loading.wait(10000));
        QVERIFY(!model.isLoadingLibrary());
        QVERIFY(w.scheduler.jobs().contains(task.id) == (meanwhile != u"unreadable"));
        if (meanwhile == u"unreadable") {
            QCOMPARE(model.error(), VideoError(VideoError::Case::damagedLibrary).message());
            return;
        }
        QCOMPARE(model.error(), std::nullopt);
        if (meanwhile == u"private") {
            QVERIFY(model.library().clips.isEmpty());
            model.leavePrivateMode();
        }
        QCOMPARE(model.library(), w.store->stored);
        QCOMPARE(w.store->saves, 0);
    }

    void unreadableLibraryIsNeverWrittenUntilCleared()
    {
        Workspace w;
        w.store->loadFails = true;
        VideoViewModel &model = w.start();
        const QString damaged = VideoError(VideoError::Case::damagedLibrary).message();
        QCOMPARE(model.error(), damaged);
        QCOMPARE(model.status(), u"Choose an image or use Make Video in its full-size view."_s);

        model.setDraft(validShot());
        model.addShot();
        QCOMPARE(model.library().shots.size(), 1);
        QCOMPARE(model.status(), u"Shot added to the plan. Nothing has been sent to Runware."_s);
        QCOMPARE(model.error(), damaged);
        model.renderShots();
        QCOMPARE(w.store->saves, 0);
        QCOMPARE(model.library().pending.size(), 0); // nothing is sent that could not be recorded
        QCOMPARE(w.runware.server.requestCount(), 0);

        model.clearLibrary();
        QCOMPARE(model.error(), std::nullopt);
        QCOMPARE(model.status(), u"Video library cleared. Runware tasks are unaffected."_s);
        model.setDraft(validShot());
        model.addShot();
        QCOMPARE(w.store->saves, 1);
    }

    // The pending entry is on disk, unsent, before the first request; the plan and the draft
    // stay as they were, and the clip arrives first in the list.
    void draftIsRecordedBeforeAnyRequest()
    {
        Workspace w;
        VideoViewModel &model = w.start();
        QList<std::pair<std::optional<MediaJobState>, int>> written;
        w.store->onSave = [&](const VideoLibrary &library) {
            written.append({library.pending.isEmpty() ? std::nullopt : library.pending.first().state,
                            w.runware.server.requestCount()});
        };
        const VideoShot draft = validShot();
        model.setDraft(draft);
        model.renderDraft();
        QVERIFY(model.hasActiveTask());
        QCOMPARE(model.status(), u"Sending shot to Runware…"_s);
        w.settle();

        QCOMPARE(written.size(), 5);
        QCOMPARE(written[0], std::pair(std::optional(MediaJobState::unsent), 0));
        QCOMPARE(written[1], std::pair(std::optional(MediaJobState::submitting), 0));
        QCOMPARE(written[2].first, std::optional(MediaJobState::accepted));
        QCOMPARE(model.library().pending.size(), 0);
        QCOMPARE(model.library().clips.size(), 1);
        QCOMPARE(model.library().clips.first().shot, draft);
        QCOMPARE(model.library().clips.first().data, fixtureClip());
        QCOMPARE(model.library().clips.first().cost, 0.0303);
        QCOMPARE(model.draft(), draft);
        QCOMPARE(model.status(), readyText);
        QVERIFY(!model.hasActiveTask());
        QVERIFY(w.scheduler.jobs().isEmpty());
        QVERIFY(w.scheduler.downloads().isEmpty());
        QCOMPARE(w.runware.totalSubmissions(), 1);
    }

    void shotThatCannotBeRecordedStartsNothing_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<int>("failFrom");
        QTest::addColumn<QString>("message");
        QTest::newRow("15 seconds") << 15.0 << std::numeric_limits<int>::max()
                                    << VideoError(VideoError::Case::invalidShot).message();
        QTest::newRow("save fails") << 5.0 << 1 << saveFailedText;
    }
    void shotThatCannotBeRecordedStartsNothing()
    {
        QFETCH(double, duration);
        QFETCH(int, failFrom);
        QFETCH(QString, message);
        Workspace w;
        VideoViewModel &model = w.start();
        w.store->failFrom = failFrom;
        VideoShot shot = validShot();
        shot.duration = duration;
        model.renderDraft(shot);
        QCOMPARE(model.error(), message);
        QCOMPARE(model.library(), VideoLibrary());
        QVERIFY(!model.hasActiveTask());
        QCOMPARE(w.runware.server.requestCount(), 0);
    }

    // Stopped while waiting for a cloud place: nothing was sent, the entry stays unsent and
    // holds no place, and Check Result sends it.
    void stopDuringAdmission()
    {
        Workspace w;
        VideoViewModel &model = w.start();
        const QUuid first = QUuid::createUuid(), second = QUuid::createUuid();
        w.scheduler.reserve(first, ProviderID::runware);
        w.scheduler.reserve(second, ProviderID::openAI);
        model.renderDraft(validShot());
        const QUuid id = w.onlyPendingID();
        QTRY_COMPARE(w.scheduler.waitingIdentifiers(), QList<QUuid>{id});
        const TaskHandle run = model.generationHandle();
        model.stopWaiting();
        await(ended(run));
        QCOMPARE(w.pending(id)->state, MediaJobState::unsent);
        QVERIFY(!w.scheduler.jobs().contains(id));
        QVERIFY(w.scheduler.waitingIdentifiers().isEmpty());
        QCOMPARE(model.status(), stoppedText);

        w.scheduler.release(first);
        w.scheduler.release(second);
        model.checkResult(id);
        QCOMPARE(model.status(), u"Sending shot to Runware…"_s);
        w.settle();
        QCOMPARE(model.status(), readyText);
        QCOMPARE(w.runware.submissions(lower(id)), 1);
    }

    // Stopped while the submission is out: Runware may have the task, so it is only ever
    // checked from then on.
    void stopDuringSend()
    {
        Workspace w;
        VideoViewModel &model = w.start();
        w.runware.script = [](const QString &, int poll) -> std::optional<LoopbackReply> {
            if (poll == 0)
                return LoopbackReply::stall();
            return std::nullopt;
        };
        model.renderDraft(validShot());
        const QUuid id = w.onlyPendingID();
        QVERIFY(w.runware.server.waitForRequests(1));
        const TaskHandle run = model.generationHandle();
        model.stopWaiting();
        await(ended(run));
        QCOMPARE(w.pending(id)->state, MediaJobState::submitting);
        QCOMPARE(w.store->stored.pending.first().state, MediaJobState::submitting);
        QVERIFY(w.scheduler.jobs().contains(id));
        QCOMPARE(model.status(), stoppedText);

        model.checkResult(id);
        QCOMPARE(model.status(), u"Checking the existing Runware task…"_s);
        w.settle();
        QCOMPARE(model.status(), readyText);
        QCOMPARE(w.runware.submissions(lower(id)), 1);
        QCOMPARE(w.runware.polls(lower(id)), 1);
        QVERIFY(w.scheduler.jobs().isEmpty());
    }

    void stopWhileWaiting()
    {
        Workspace w;
        w.pauseOnClock();
        VideoViewModel &model = w.start();
        model.renderDraft(validShot());
        const QUuid id = w.onlyPendingID();
        QTRY_COMPARE(w.clock.sleeperCount(), 1);
        QCOMPARE(model.status(), u"Runware is generating this clip…"_s);
        const TaskHandle run = model.generationHandle();
        model.stopWaiting();
        await(ended(run));
        QCOMPARE(w.pending(id)->state, MediaJobState::accepted);
        QVERIFY(w.scheduler.jobs().contains(id));
        QCOMPARE(model.status(), stoppedText);
        QCOMPARE(model.error(), std::nullopt);
        QCOMPARE(w.runware.totalPolls(), 0);
    }

    // Every answer of 300 polls is looked at; there is no 301st.
    void pollLimit_data()
    {
        QTest::addColumn<bool>("lastIsComplete");
        QTest::newRow("always processing") << false;
        QTest::newRow("complete at the 300th poll") << true;
    }
    void pollLimit()
    {
        QFETCH(bool, lastIsComplete);
        Workspace w;
        w.runware.script = [&](const QString &task, int poll) -> std::optional<LoopbackReply> {
            if (poll == 300 && lastIsComplete)
                return w.runware.finished(task);
            return RunwareStandIn::processing(task, poll % 101);
        };
        VideoViewModel &model = w.start();
        model.renderDraft(validShot());
        const QUuid id = w.onlyPendingID();
        w.settle();
        QCOMPARE(w.runware.polls(lower(id)), 300);
        QCOMPARE(w.pauses, 300);
        if (lastIsComplete) {
            QCOMPARE(model.status(), readyText);
            QCOMPARE(model.library().clips.size(), 1);
        } else {
            // Kept for Check Result, its place given back.
            QCOMPARE(model.error(), VideoError(VideoError::Case::pollingExpired).message());
            QCOMPARE(model.status(), retainedText);
            QCOMPARE(w.pending(id)->state, MediaJobState::accepted);
            QVERIFY(!w.scheduler.jobs().contains(id));
        }
    }

    // The deadline is 600 s on the deadline clock from the first request. A processing answer
    // at or past it ends the wait; a finished clip in hand is taken even past it.
    void deadline_data()
    {
        QTest::addColumn<int>("pauseSeconds");
        QTest::addColumn<int>("completeAtPoll");
        QTest::addColumn<int>("expectedPolls");
        QTest::addColumn<bool>("stored");
        QTest::newRow("3 s pauses") << 3 << 0 << 200 << false;
        QTest::newRow("700 s pause, still processing") << 700 << 0 << 1 << false;
        QTest::newRow("700 s pause, clip ready") << 700 << 1 << 1 << true;
    }
    void deadline()
    {
        QFETCH(int, pauseSeconds);
        QFETCH(int, completeAtPoll);
        QFETCH(int, expectedPolls);
        QFETCH(bool, stored);
        Workspace w;
        w.pauseAdvancing(std::chrono::seconds(pauseSeconds));
        w.runware.script = [&](const QString &task, int poll) -> std::optional<LoopbackReply> {
            if (poll > 0 && poll == completeAtPoll)
                return w.runware.finished(task);
            return RunwareStandIn::processing(task);
        };
        VideoViewModel &model = w.start();
        model.renderDraft(validShot());
        const QUuid id = w.onlyPendingID();
        w.settle();
        QCOMPARE(w.runware.polls(lower(id)), expectedPolls);
        QCOMPARE(model.library().clips.size(), stored ? 1 : 0);
        if (!stored) {
            QCOMPARE(model.error(), VideoError(VideoError::Case::pollingExpired).message());
            QCOMPARE(w.pending(id)->state, MediaJobState::accepted);
        }
        QVERIFY(!w.scheduler.jobs().contains(id));
    }

    void progressStatus()
    {
        Workspace w;
        w.pauseOnClock();
        w.runware.script = [&](const QString &task, int poll) -> std::optional<LoopbackReply> {
            if (poll == 0)
                return RunwareStandIn::processing(task, 0);
            if (poll == 1)
                return RunwareStandIn::processing(task, 40);
            return std::nullopt;
        };
        VideoViewModel &model = w.start();
        model.renderDraft(validShot());
        QTRY_COMPARE(w.clock.sleeperCount(), 1);
        QCOMPARE(model.status(), u"Runware is generating this clip · 0%"_s);
        w.clock.advance(2s);
        QTRY_COMPARE(model.status(), u"Runware is generating this clip · 40%"_s);
        QTRY_COMPARE(w.clock.sleeperCount(), 1);
        w.clock.advance(2s);
        w.settle();
        QCOMPARE(model.status(), readyText);
    }

    // How each ending leaves the entry, its cloud place and the messages. The saves of a send
    // are: 1 unsent, 2 submitting, 3 accepted (or a refusal's state), 4 the result URL, 5 the
    // clip, and the final save of a failure.
    void endings_data()
    {
        QTest::addColumn<int>("failingPoll"); // 0: the submission; -1: none
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("failFrom");
        QTest::addColumn<QString>("state"); // "" when the entry is gone
        QTest::addColumn<bool>("resultRecorded");
        QTest::addColumn<bool>("placeHeld");
        QTest::addColumn<QString>("error");
        // Only a task whose result may still come is kept for recovery.
        QTest::addColumn<QString>("status");
        const int never = std::numeric_limits<int>::max();
        const QString invalid = VideoError(VideoError::Case::invalidResponse).message();

        // Runware's own answer is what the user reads.
        const QString rateLimited = ProviderError::rateLimit(ProviderID::runware).message();
        QTest::newRow("rate limit of the send")
            << 0 << u"429"_s << never << u"unsent"_s << false << false << rateLimited << notSentText;
        QTest::newRow("key refused") << 0 << u"401"_s << never << u"failed"_s << false << false
                                     << ProviderError::authentication(ProviderID::runware).message() << endedText;
        QTest::newRow("a refused prompt") << 0 << u"400 moderation"_s << never << u"failed"_s << false << false
                                          << u"Runware blocked the request under its content policy: The prompt "
                                             "was flagged by content moderation."_s
                                          << endedText;
        QTest::newRow("a refused prompt, HTTP 200")
            << 0 << u"200 moderation"_s << never << u"failed"_s << false << false
            << u"Runware blocked the request under its content policy: The prompt was flagged by content "
               "moderation."_s
            << endedText;
        QTest::newRow("no credits left") << 0 << u"402"_s << never << u"failed"_s << false << false
                                         << ProviderError::quota(ProviderID::runware).message() << endedText;
        QTest::newRow("refusal not saved")
            << 0 << u"429"_s << 3 << u"ambiguous"_s << false << true << saveFailedText << retainedText;
        QTest::newRow("service unavailable")
            << 0 << u"503"_s << never << u"ambiguous"_s << false << true
            << ProviderError::unavailable(ProviderID::runware).message() << retainedText;
        QTest::newRow("connection dropped")
            << 0 << u"drop"_s << never << u"ambiguous"_s << false << true
            << u"Runware could not be reached: The server closed the connection before it answered."_s << retainedText;
        QTest::newRow("unexpected reply to the send")
            << 0 << u"queued"_s << never << u"ambiguous"_s << false << true << invalid << retainedText;
        QTest::newRow("unexpected reply to a poll")
            << 1 << u"queued"_s << never << u"accepted"_s << false << true << invalid << retainedText;
        QTest::newRow("poll refused") << 1 << u"429"_s << never << u"accepted"_s << false << true << rateLimited
                                      << retainedText;
        // Every way Runware says in a look-up reply that the task ended fails it with Runware's
        // reason and gives its place back; a refusal of the look-up alone leaves it to finish.
        const QString slotReleased =
            u" Its cloud slot has been released; another submission requires an explicit generation action."_s;
        QTest::newRow("task failed at Runware")
            << 1 << u"error"_s << never << u"failed"_s << false << false
            << u"Runware reports that this task failed."_s + slotReleased << endedText;
        QTest::newRow("task failed at Runware, with its reason")
            << 1 << u"error with reason"_s << never << u"failed"_s << false << false
            << u"Runware reports that this task failed: The frame could not be animated."_s + slotReleased << endedText;
        QTest::newRow("a prompt flagged in the look-up reply, HTTP 400")
            << 1 << u"400 moderation"_s << never << u"failed"_s << false << false
            << u"Runware reports that this task failed: The prompt was flagged by content moderation."_s + slotReleased
            << endedText;
        QTest::newRow("a prompt flagged in the look-up reply, HTTP 200")
            << 1 << u"200 moderation"_s << never << u"failed"_s << false << false
            << u"Runware reports that this task failed: The prompt was flagged by content moderation."_s + slotReleased
            << endedText;
        QTest::newRow("no credits left for an accepted task")
            << 1 << u"402"_s << never << u"failed"_s << false << false
            << u"Runware reports that this task failed: Insufficient credits to run this task. Add funds to your "
               "account."_s
                   + slotReleased
            << endedText;
        QTest::newRow("an accepted task Runware no longer knows")
            << 1 << u"unknown"_s << never << u"failed"_s << false << false
            << u"Runware has no record of this task. Nothing is sent again for it."_s << endedText;
        QTest::newRow("look-up with a refused key")
            << 1 << u"401"_s << never << u"accepted"_s << false << true
            << ProviderError::authentication(ProviderID::runware).message() << retainedText;
        QTest::newRow("look-up while the service fails")
            << 1 << u"500"_s << never << u"accepted"_s << false << true
            << ProviderError::unavailable(ProviderID::runware).message() << retainedText;
        QTest::newRow("submitting not saved")
            << -1 << QString() << 2 << u"unsent"_s << false << false << saveFailedText << notSentText;
        QTest::newRow("accepted not saved")
            << -1 << QString() << 3 << u"accepted"_s << false << true << saveFailedText << retainedText;
        QTest::newRow("result URL not saved")
            << -1 << QString() << 4 << u"accepted"_s << true << true << saveFailedText << retainedText;
        QTest::newRow("clip not saved") << -1 << QString() << 5 << u"accepted"_s << true << true << saveFailedText
                                        << retainedText;
        QTest::newRow("clip stored") << -1 << QString() << never << QString() << false << false << QString()
                                     << readyText;
    }
    void endings()
    {
        QFETCH(int, failingPoll);
        QFETCH(QString, answer);
        QFETCH(int, failFrom);
        QFETCH(QString, state);
        QFETCH(bool, resultRecorded);
        QFETCH(bool, placeHeld);
        QFETCH(QString, error);
        QFETCH(QString, status);
        Workspace w;
        w.runware.script = [&](const QString &task, int poll) -> std::optional<LoopbackReply> {
            if (poll != failingPoll)
                return std::nullopt;
            if (answer == u"drop"_s)
                return LoopbackReply::drop();
            if (answer == u"queued"_s)
                return LoopbackReply::json(200, RunwareStandIn::item(task, {{u"status"_s, u"queued"_s}}));
            if (answer == u"error"_s)
                return RunwareStandIn::failedTask(task);
            if (answer == u"error with reason"_s)
                return RunwareStandIn::failedTask(task, u"inferenceError"_s, u"The frame could not be animated."_s);
            if (answer == u"unknown"_s)
                return RunwareStandIn::unknownTask(task);
            const QString type = poll == 0 ? u"videoInference"_s : u"getResponse"_s;
            if (answer == u"400 moderation"_s)
                return RunwareStandIn::moderation(400, task, poll == 0 ? QString() : type);
            if (answer == u"200 moderation"_s)
                return RunwareStandIn::moderation(200, task, type);
            if (answer == u"402"_s)
                return RunwareStandIn::insufficientCredits(task);
            return RunwareStandIn::refusal(answer.toInt(), task);
        };
        VideoViewModel &model = w.start();
        model.setDraft(validShot());
        model.addShot();
        model.addShot();
        w.store->saves = 0;
        w.store->failFrom = failFrom;
        model.renderShots();
        const QUuid id = w.onlyPendingID();
        w.settle();

        QVERIFY(!model.hasActiveTask());
        const PendingVideo *entry = w.pending(id);
        if (state.isEmpty()) {
            QVERIFY(!entry);
            QCOMPARE(model.library().clips.last().id, id);
            QCOMPARE(model.status(), readyText);
            QCOMPARE(model.error(), std::nullopt);
            QVERIFY(w.scheduler.jobs().isEmpty());
            return;
        }
        QVERIFY(entry);
        QCOMPARE(rawValue(*entry->state), state);
        QCOMPARE(entry->resultURL.has_value(), resultRecorded);
        QCOMPARE(w.scheduler.jobs().contains(id), placeHeld);
        QVERIFY(w.scheduler.downloads().isEmpty());
        QCOMPARE(model.status(), status);
        QCOMPARE(model.error(), error);
        QVERIFY(model.library().clips.isEmpty());
        QCOMPARE(model.library().shots.size(), 1); // the rest of the plan is kept, not sent
        QCOMPARE(w.runware.totalSubmissions(), failFrom == 2 ? 0 : 1);
    }

    // A cancellation that no stop made (the pause itself gave up) ends a current run with the
    // stop's status; the task keeps its place and no error is shown.
    void cancellationOfACurrentRun()
    {
        Workspace w;
        w.pause = [](CancellationToken) -> QCoro::Task<> {
            throw CancelledError();
            co_return;
        };
        VideoViewModel &model = w.start();
        model.renderDraft(validShot());
        const QUuid id = w.onlyPendingID();
        w.settle();
        QVERIFY(!model.hasActiveTask());
        QCOMPARE(w.pending(id)->state, MediaJobState::accepted);
        QVERIFY(w.scheduler.jobs().contains(id));
        QCOMPARE(model.status(), stoppedText);
        QCOMPARE(model.error(), std::nullopt);
        QCOMPARE(w.store->stored, model.library());
    }

    // Stopped during the download: the download place is given back, the bytes are dropped,
    // the recorded address stays for Check Result and the task keeps its place.
    void stopDuringDownload()
    {
        Workspace w;
        w.runware.stallDownloads = true;
        VideoViewModel &model = w.start();
        model.renderDraft(validShot());
        const QUuid id = w.onlyPendingID();
        QTRY_COMPARE(w.scheduler.downloads().size(), 1);
        QTRY_VERIFY(w.runware.server.requests().last().method == "GET");
        const TaskHandle run = model.generationHandle();
        model.stopWaiting();
        await(ended(run));
        QVERIFY(w.scheduler.downloads().isEmpty());
        QVERIFY(w.scheduler.jobs().contains(id));
        QCOMPARE(w.pending(id)->resultURL, w.runware.clipURL(lower(id)));
        QCOMPARE(w.pending(id)->cost, 0.0303);
        QVERIFY(model.library().clips.isEmpty());
        QCOMPARE(model.status(), stoppedText);

        w.runware.stallDownloads = false;
        const int polls = w.runware.totalPolls();
        model.checkResult(id);
        w.settle();
        QCOMPARE(model.library().clips.first().id, id);
        QCOMPARE(w.runware.totalPolls(), polls);
    }

    // A restart after the result URL was recorded fetches the clip with no request to the
    // task endpoint at all.
    void restartAfterRecordedURLDownloadsWithoutPolling()
    {
        Workspace w;
        w.store->failFrom = 5; // the clip is never stored: the app "stops" there
        w.start().renderDraft(validShot());
        const QUuid id = w.onlyPendingID();
        w.settle();
        QVERIFY(w.store->stored.pending.first().resultURL);
        const int tasksBefore = w.runware.server.requestCount() - w.runware.downloads();

        w.model.reset();
        w.store->failFrom = std::numeric_limits<int>::max();
        CloudMediaScheduler fresh;
        VideoViewModel::Configuration configuration;
        configuration.service = w.adapter();
        configuration.store = w.store;
        configuration.cloudScheduler = &fresh;
        configuration.deadlineClock = &w.clock;
        configuration.sleep = w.pause;
        configuration.videoOrigin = w.runware.origin();
        w.model = std::make_unique<VideoViewModel>(std::move(configuration));
        QVERIFY(fresh.jobs().contains(id));
        QStringList statuses;
        connect(w.model.get(), &VideoViewModel::statusChanged, this, [&] { statuses.append(w.model->status()); });
        w.model->checkResult(id);
        w.settle();
        QCOMPARE(statuses, (QStringList{u"Checking the existing Runware task…"_s, u"Receiving the finished video…"_s,
                                        readyText}));
        QCOMPARE(w.runware.server.requestCount() - w.runware.downloads(), tasksBefore);
        QCOMPARE(w.runware.downloads(), 2);
        QCOMPARE(w.model->library().clips.first().id, id);
        QVERIFY(fresh.jobs().isEmpty());
    }

    // The app is killed after each save of a send, just before it could make the next one
    // (every later save fails, so nothing after that point reaches the disk), and started
    // again on what was saved; Runware receives the task once whatever the point.
    void crashAtEverySavePoint_data()
    {
        QTest::addColumn<int>("savesMade");
        for (int saves = 1; saves <= 5; ++saves)
            QTest::addRow("after save %d", saves) << saves;
    }
    void crashAtEverySavePoint()
    {
        QFETCH(int, savesMade);
        Workspace w;
        w.store->failFrom = savesMade + 1;
        w.start().renderDraft(validShot());
        const QUuid id = w.onlyPendingID();
        w.settle();
        const VideoLibrary onDisk = w.store->stored;

        w.model.reset();
        CloudMediaScheduler fresh;
        w.store->failFrom = std::numeric_limits<int>::max();
        VideoViewModel::Configuration configuration;
        configuration.service = w.adapter();
        configuration.store = w.store;
        configuration.cloudScheduler = &fresh;
        configuration.deadlineClock = &w.clock;
        configuration.sleep = w.pause;
        configuration.videoOrigin = w.runware.origin();
        w.model = std::make_unique<VideoViewModel>(std::move(configuration));
        QCOMPARE(w.model->library(), onDisk);
        if (!onDisk.pending.isEmpty()) {
            w.model->checkResult(id);
            w.settle();
        }
        QCOMPARE(w.model->library().clips.size(), 1);
        QCOMPARE(w.model->library().clips.first().id, id);
        QCOMPARE(w.runware.submissions(lower(id)), 1);
        QVERIFY(fresh.jobs().isEmpty());
    }

    // A plan is sent one shot at a time, each after the previous clip was stored; ids that
    // name no planned shot are skipped or handed on.
    void planIsSentShotByShot_data()
    {
        QTest::addColumn<QList<int>>("order"); // -1 for an id in no planned shot; empty: the whole plan
        QTest::addColumn<QList<int>>("clips"); // newest first
        QTest::addColumn<QList<int>>("left");
        QTest::newRow("whole plan") << QList<int>{} << QList<int>{2, 1, 0} << QList<int>{};
        QTest::newRow("x, a, b") << QList<int>{-1, 0, 1} << QList<int>{1, 0} << QList<int>{2};
        QTest::newRow("a, x, c") << QList<int>{0, -1, 2} << QList<int>{2, 0} << QList<int>{1};
    }
    void planIsSentShotByShot()
    {
        QFETCH(QList<int>, order);
        QFETCH(QList<int>, clips);
        QFETCH(QList<int>, left);
        Workspace w;
        VideoLibrary plan;
        for (int i = 0; i < 3; ++i)
            plan.shots.append(plannedShot(u"Shot %1"_s.arg(i + 1), 0xff000000 | QRgb(0x101010 * (i + 1))));
        w.store->stored = plan;
        VideoViewModel &model = w.start();
        QList<qsizetype> plannedWhileSending;
        w.store->onSave = [&](const VideoLibrary &library) {
            if (!library.pending.isEmpty() && library.pending.first().state == MediaJobState::accepted)
                plannedWhileSending.append(library.shots.size());
        };
        if (order.isEmpty()) {
            model.renderShots();
        } else {
            QList<QUuid> ids;
            for (int index : order)
                ids.append(index < 0 ? QUuid::createUuid() : plan.shots[index].id);
            model.renderShots(ids);
        }
        w.settle();
        QCOMPARE(model.library().clips.size(), clips.size());
        for (qsizetype i = 0; i < clips.size(); ++i)
            QCOMPARE(model.library().clips[i].shot, plan.shots[clips[i]]);
        QCOMPARE(model.library().shots.size(), left.size());
        for (qsizetype i = 0; i < left.size(); ++i)
            QCOMPARE(model.library().shots[i].id, plan.shots[left[i]].id);
        QCOMPARE(plannedWhileSending.first(), 2); // the others wait in the plan
        QCOMPARE(w.runware.totalSubmissions(), clips.size());
    }

    void renderingIsRefusedWhileATaskIsActive()
    {
        Workspace w;
        w.pauseOnClock();
        VideoViewModel &model = w.start();
        model.setDraft(validShot());
        model.addShot();
        model.renderDraft();
        QTRY_COMPARE(w.clock.sleeperCount(), 1);
        const VideoLibrary during = model.library();
        model.renderShots();
        model.renderDraft();
        model.checkResult(during.pending.first().id);
        model.forgetTask(during.pending.first().id);
        QCOMPARE(model.library(), during);
        model.renderShots(QList<QUuid>{});
        QCOMPARE(w.runware.totalSubmissions(), 1);
    }

    void trackedTasks()
    {
        Workspace w;
        PendingVideo abandoned = restored(MediaJobState::accepted, true);
        abandoned.resultURL = std::nullopt;
        const PendingVideo failed = restored(MediaJobState::failed);
        const PendingVideo held = restored(MediaJobState::ambiguous);
        w.store->stored.pending = {abandoned, failed, held};
        VideoViewModel &model = w.start();
        QVERIFY(!w.scheduler.jobs().contains(abandoned.id));
        QVERIFY(w.scheduler.jobs().contains(held.id));

        model.checkResult(failed.id);
        QCOMPARE(w.store->saves, 0);
        QVERIFY(!model.hasActiveTask());

        // Forgetting keeps the entry, marks it and frees its place for queued work.
        model.forgetTask(held.id);
        QCOMPARE(w.pending(held.id)->trackingAbandoned, true);
        QTRY_VERIFY(!w.scheduler.jobs().contains(held.id));

        w.store->failFrom = w.store->saves + 1;
        model.forgetTask(abandoned.id);
        QCOMPARE(model.library().pending[0], abandoned);
        model.checkResult(abandoned.id);
        QCOMPARE(model.library().pending[0], abandoned); // put back when the save fails
        QVERIFY(!model.hasActiveTask());
        QCOMPARE(model.error(), saveFailedText);

        // Taken up again, it is only checked, never sent: Runware no longer knows a task it had
        // acknowledged, so nothing more can come of it and nothing is sent again.
        w.store->failFrom = std::numeric_limits<int>::max();
        model.checkResult(abandoned.id);
        QCOMPARE(w.pending(abandoned.id)->trackingAbandoned, false);
        QCOMPARE(model.status(), u"Checking the existing Runware task…"_s);
        w.settle();
        QCOMPARE(w.runware.totalSubmissions(), 0);
        QCOMPARE(w.pending(abandoned.id)->state, MediaJobState::failed);
        QVERIFY(!w.scheduler.jobs().contains(abandoned.id));
        QCOMPARE(model.error(), u"Runware has no record of this task. Nothing is sent again for it."_s);
    }

    // A task saved as submitting (or ambiguous) that Runware answers it does not know never
    // reached it: Check Result sends it under the same id, once, and the clip arrives.
    void aTaskRunwareNeverReceivedIsSentUnderItsID_data()
    {
        QTest::addColumn<MediaJobState>("state");
        QTest::newRow("submitting") << MediaJobState::submitting;
        QTest::newRow("ambiguous") << MediaJobState::ambiguous;
    }
    void aTaskRunwareNeverReceivedIsSentUnderItsID()
    {
        QFETCH(MediaJobState, state);
        Workspace w;
        PendingVideo pending = restored(state);
        pending.resultURL = std::nullopt;
        w.store->stored.pending = {pending};
        VideoViewModel &model = w.start();
        QVERIFY(w.scheduler.jobs().contains(pending.id));
        model.checkResult(pending.id);
        w.settle();
        const QString task = pending.id.toString(QUuid::WithoutBraces);
        QCOMPARE(w.runware.lookUps(task), 2);
        QCOMPARE(w.runware.submissions(task), 1);
        QCOMPARE(w.runware.totalSubmissions(), 1);
        QVERIFY(!w.pending(pending.id));
        QCOMPARE(model.library().clips.first().id, pending.id);
        QCOMPARE(model.error(), std::nullopt);
        QVERIFY(w.scheduler.jobs().isEmpty());
    }

    // Nothing listens where Runware should be: the request never left, so the task is unsent
    // again with the reason, and its place is free.
    void aSendThatNeverLeftIsUnsentAgain()
    {
        Workspace w;
        const RefusingLoopbackPort refusing;
        w.apiOrigin = refusing.httpsOrigin();
        VideoViewModel &model = w.start();
        model.setDraft(validShot());
        model.addShot();
        model.renderShots();
        const QUuid id = w.onlyPendingID();
        w.settle();
        QCOMPARE(w.pending(id)->state, MediaJobState::unsent);
        QCOMPARE(model.error(),
                 u"Runware could not be reached: The server refused the connection; it may not be running."_s);
        QVERIFY(w.scheduler.jobs().isEmpty());
        QCOMPARE(w.runware.totalSubmissions(), 0);
    }

    void deleteClips()
    {
        Workspace w;
        const VideoClip a = sampleClip(0xff010203), b = sampleClip(0xff040506);
        w.store->stored.clips = {a, b};
        VideoViewModel &model = w.start();
        QVERIFY(model.deleteClips({QUuid::createUuid()}));
        QCOMPARE(w.store->saves, 0);
        w.store->failFrom = 1;
        QVERIFY(!model.deleteClips({a.id}));
        QCOMPARE(model.library().clips, (QList<VideoClip>{a, b}));
        QCOMPARE(model.error(), saveFailedText);
        w.store->failFrom = std::numeric_limits<int>::max();
        QVERIFY(model.deleteClips({a.id}));
        QCOMPARE(model.library().clips, QList<VideoClip>{b});
        QCOMPARE(w.store->stored.clips, QList<VideoClip>{b});
    }

    void privateMode()
    {
        Workspace w;
        const PendingVideo saved = restored(MediaJobState::accepted);
        w.store->stored.pending = {saved};
        VideoViewModel &model = w.start();
        model.setDraft(validShot());
        const VideoLibrary before = model.library();
        QCOMPARE(model.privateModeDiscardDescription(), std::nullopt);

        model.enterPrivateMode();
        QVERIFY(model.isPrivate());
        QCOMPARE(model.status(),
                 u"Private video work stays in memory. Runware still receives submitted images and motion text."_s);
        QCOMPARE(model.library(), VideoLibrary());
        QCOMPARE(model.draft(), std::nullopt);
        QCOMPARE(model.privateModeDiscardDescription(), std::nullopt);
        model.setDraft(validShot(0xff102030));
        QCOMPARE(model.privateModeDiscardDescription(), u"1 video items"_s);
        model.enterPrivateMode(); // the saved work is not replaced by the private one
        model.addShot();
        model.renderDraft();
        w.settle();
        QCOMPARE(model.library().clips.size(), 1);
        QCOMPARE(model.privateModeDiscardDescription(), u"3 video items"_s);
        QCOMPARE(w.store->saves, 0);

        model.leavePrivateMode();
        QCOMPARE(model.status(), u"Saved video work restored."_s);
        QCOMPARE(model.library(), before);
        QVERIFY(model.draft());
        QVERIFY(model.endedPrivateTaskIDs().isEmpty());
        QCOMPARE(w.store->saves, 0);
        model.leavePrivateMode();
        QCOMPARE(model.status(), u"Saved video work restored."_s);
    }

    // Private mode entered while a saved task is awaited: the wait stops, the private library
    // is never touched, and after leaving the task is back and can be checked.
    void privateModeDuringAWait()
    {
        Workspace w;
        w.pauseOnClock();
        VideoViewModel &model = w.start();
        model.renderDraft(validShot());
        const QUuid id = w.onlyPendingID();
        QTRY_COMPARE(w.clock.sleeperCount(), 1);
        const TaskHandle run = model.generationHandle();
        model.enterPrivateMode();
        await(ended(run));
        QCOMPARE(model.library(), VideoLibrary());
        QVERIFY(w.scheduler.jobs().contains(id));

        // A private task that Runware accepted ends with the session and keeps its place.
        model.renderDraft(validShot(0xff445566));
        const QUuid privateID = w.onlyPendingID();
        QTRY_VERIFY(w.pending(privateID)->state == MediaJobState::accepted);
        model.leavePrivateMode();
        QCOMPARE(model.endedPrivateTaskIDs(), QSet<QUuid>{privateID});
        QCOMPARE(w.pending(id)->state, MediaJobState::accepted);
        QVERIFY(w.scheduler.jobs().contains(privateID));

        await(model.releaseCloudSlots({privateID, QUuid::createUuid()}));
        QVERIFY(!w.scheduler.jobs().contains(privateID));
        QVERIFY(w.scheduler.jobs().contains(id));

        model.checkResult(id);
        w.clock.advance(2s);
        w.settle();
        QCOMPARE(model.library().clips.first().id, id);
    }

    void clearLibraryWhilePrivate()
    {
        Workspace w;
        const PendingVideo saved = restored(MediaJobState::accepted);
        const PendingVideo unsent = restored(MediaJobState::unsent);
        w.store->stored.pending = {saved, unsent};
        VideoViewModel &model = w.start();
        model.enterPrivateMode();
        model.clearLibrary();
        QCOMPARE(model.endedPrivateTaskIDs(), QSet<QUuid>{saved.id});
        QVERIFY(w.scheduler.jobs().contains(saved.id)); // released only when the user says so
        model.leavePrivateMode();
        QCOMPARE(model.library(), VideoLibrary());
        QCOMPARE(model.draft(), std::nullopt);
        QCOMPARE(model.status(), QString()); // nothing was there to restore
        QCOMPARE(w.store->saves, 0);
    }

    void shotPlan()
    {
        Workspace w;
        VideoViewModel &model = w.start();
        model.setDraft(validShot());
        VideoShot draft = *model.draft();
        draft.name = u"Untitled shot"_s;
        model.setDraft(draft);
        model.addShot();
        model.addShot();
        model.addShot();
        QCOMPARE(model.library().shots.size(), 3);
        QCOMPARE(model.library().shots[2].name, u"Shot 3"_s);
        QVERIFY(model.library().shots[0].id != model.library().shots[1].id);
        QVERIFY(model.library().shots[0].id != draft.id);
        QCOMPARE(model.draft(), draft);
        draft.name = u"Shot 1"_s;
        model.setDraft(draft);
        model.addShot();
        QCOMPARE(model.library().shots[3].name, u"Shot 1"_s);

        const QUuid first = model.library().shots[0].id;
        const int saves = w.store->saves;
        model.moveShots(first, -1);
        model.moveShots(first, 4);
        model.moveShots(QUuid::createUuid(), 1);
        QCOMPARE(w.store->saves, saves);
        model.moveShots(first, 0);
        QCOMPARE(w.store->saves, saves + 1);
        model.moveShots(first, 3);
        QCOMPARE(model.library().shots[3].id, first);
        QCOMPARE(model.library().shots[0].name, u"Shot 1"_s);
        QVERIFY(model.removeShot(first));
        QCOMPARE(model.library().shots.size(), 3);

        VideoShot tooLong = draft;
        tooLong.duration = 12.5;
        model.setDraft(tooLong);
        model.addShot();
        QCOMPARE(model.library().shots.size(), 3);
        QCOMPARE(model.error(), VideoError(VideoError::Case::invalidShot).message());
    }

    void startingImageLimits_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("4096 wide") << monochromePNG(4096, 2) << true;
        QTest::newRow("4097 wide") << monochromePNG(4097, 2) << false;
        QTest::newRow("4097 high") << monochromePNG(2, 4097) << false;
        QTest::newRow("8 MiB") << paddedStartingImage(8'388'608) << true;
        QTest::newRow("8 MiB and a byte") << paddedStartingImage(8'388'609) << false;
        QTest::newRow("JPEG") << jpegImage(40, 30) << true;
        QTest::newRow("WebP") << webpImage(40, 30) << true;
        QTest::newRow("GIF") << QByteArray("GIF89a\x01\x00\x01\x00", 10) << false;
    }
    void startingImageLimits()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, accepted);
        Workspace w;
        VideoViewModel &model = w.start();
        GeneratedImage image;
        image.data = bytes;
        QList<bool> preparing;
        connect(&model, &VideoViewModel::isPreparingImageChanged, this,
                [&] { preparing.append(model.isPreparingImage()); });
        model.prepareStartingImage(image);
        QTRY_COMPARE(preparing, (QList<bool>{true, false}));
        if (accepted) {
            QVERIFY(model.draft());
            QCOMPARE(model.draft()->name, u"Untitled shot"_s);
            QCOMPARE(model.draft()->prompt, VideoShot::defaultMotionPrompt());
            QVERIFY(model.draft()->usesMotionPrompt);
            QCOMPARE(model.draft()->duration, 5.0);
            QCOMPARE(model.draft()->resolution, VideoResolution::low);
            QVERIFY(!model.draft()->cameraFixed);
            QVERIFY(!model.draft()->image.contains("paDd"));
            QCOMPARE(model.status(), u"Draft ready. Make Video sends this image and motion text to Runware."_s);
            QCOMPARE(model.error(), std::nullopt);
        } else {
            QCOMPARE(model.draft(), std::nullopt);
            QCOMPARE(model.error(), u"The starting image could not be prepared. Choose a PNG, JPEG, or WebP up to 8 "
                                    u"MB and 4096 pixels per side."_s);
        }
    }

    // A second preparation wins: the first, still downloading, neither sets the draft nor
    // reports its failure.
    void secondPreparationWins()
    {
        Workspace w;
        VideoViewModel::Configuration configuration;
        configuration.service = w.adapter();
        configuration.store = w.store;
        configuration.cloudScheduler = &w.scheduler;
        configuration.videoOrigin = w.runware.origin();
        qint64 askedLimit = 0;
        configuration.downloadImage = [&](QUrl, qint64 maximumBytes, CancellationToken) -> QCoro::Task<QByteArray> {
            askedLimit = maximumBytes;
            return [](ManualClock *clock) -> QCoro::Task<QByteArray> {
                co_await clock->sleep(10s, {});
                co_return QByteArray("not an image");
            }(&w.clock);
        };
        VideoViewModel model(std::move(configuration));
        GeneratedImage remote;
        remote.url = QUrl(u"https://images.test.invalid/a.png"_s);
        model.prepareStartingImage(remote);
        QTRY_COMPARE(w.clock.sleeperCount(), 1);
        QCOMPARE(askedLimit, 8'388'608);
        GeneratedImage local;
        local.data = pngImage(32, 32);
        model.prepareStartingImage(local);
        QTRY_VERIFY(!model.isPreparingImage());
        const std::optional<VideoShot> draft = model.draft();
        QVERIFY(draft);
        w.clock.advance(10s);
        QTRY_COMPARE(w.clock.sleeperCount(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(model.draft(), draft);
        QCOMPARE(model.error(), std::nullopt);
    }
};

QTEST_MAIN(tst_VideoViewModel)
#include "tst_VideoViewModel.moc"
