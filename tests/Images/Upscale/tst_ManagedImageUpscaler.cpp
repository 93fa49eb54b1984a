/*
 * Runs ManagedImageUpscaler against a scripted worker process and checks how each run ends: its
 * outcome, the progress it reported, the frames the worker received and who still holds the
 * admission gate. A test scripts the worker with setSteps before it starts a run, waits for
 * run->done, then turns the stored exception into a short text with outcomeOf. The fixture and the
 * upscaler share one admission object, so heldBy reads the same gate that the run takes. Upscalers
 * built by the fixture's factory run on a manual clock, which lets a test reach a deadline without
 * waiting for it.
 */
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "ImageFixtures.h"
#include "InferenceError.h"
#include "LocalTextStopPending.h"
#include "ManagedImageUpscaler.h"
#include "ManualClock.h"
#include "OwnedMLXWorkerKind.h"
#include "StandInWorker.h"
#include "UpscaleTestSupport.h"

#include <QJsonArray>
#include <QTest>

#include <csignal>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Step = StandInWorker;

// Turns the end of a run into one string, so that tests compare text instead of catching types. A
// null pointer means that no exception was stored and reads as "image". An exception of a type not
// listed here leaves this function again, so it can't pass for a known outcome.
QString outcomeOf(const std::exception_ptr &error)
{
    if (!error)
        return u"image"_s;
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return u"cancelled"_s;
    } catch (const LocalTextStopPending &pending) {
        return pending.holdsAdmission() ? u"pending, holding admission"_s : u"pending"_s;
    } catch (const LocalAdmissionRefusal &refusal) {
        return u"refused: "_s + refusal.message();
    } catch (const InferenceError &failure) {
        // Only the invalidResponse case gets a fixed text. Other inference errors keep their own
        // message, so that tests can compare it with the message functions of the production code.
        return failure.errorCase() == InferenceError::Case::invalidResponse ? u"invalid response"_s : failure.message();
    }
}

// The steps of a worker that takes the job and the image and holds the generation lock.
QJsonArray taking(const QJsonArray &rest)
{
    // The two reads take the job frame and then the image, which is why tests find the job at
    // receivedFrames().at(0) and the image at(1). The lock comes after both, and the steps in rest
    // run while it is held.
    QJsonArray steps{Step::step("read"), Step::step("read"), Step::step("lock")};
    for (const QJsonValue step : rest)
        steps.append(step);
    return steps;
}

// Takes any JSON value, not just a number, so that a row can also send progress as text or out of
// range.
QJsonObject progress(QJsonValue value)
{
    return Step::send({{u"progress"_s, value}});
}

// The default is the name that aQuarterTurnIsSentTurned expects back in the finished image.
QJsonObject namesUpscaler(const QString &name = u"R-ESRGAN General 4xV3"_s)
{
    return Step::send({{u"upscaler"_s, name}});
}

// The size is what the worker sends, whatever the job asked for, so a row can send a wrong one.
// The format can likewise be set to something other than PNG.
QJsonObject image(int width, int height, const char *format = "PNG")
{
    return Step::step("sendImage", {{u"width"_s, width}, {u"height"_s, height}, {u"format"_s, QLatin1String(format)}});
}

} // namespace

class tst_ManagedImageUpscaler : public QObject {
    Q_OBJECT

    std::shared_ptr<TessaryAdmission> admission;
    // Replaced by init() for each test. The configuration coroutine reads this pointer when it is
    // called, not when the upscaler is built.
    std::unique_ptr<StandInWorker> worker;
    // When set, the configuration coroutine throws this instead of returning, which ends a run
    // after admission but before a worker starts.
    std::exception_ptr configurationFailure;
    // Counts the times a run asked for its worker configuration. Zero shows that the run was
    // refused earlier than that.
    int configurationCalls = 0;
    // Handed to the upscalers by address. init() doesn't reset it, so time advanced in one test
    // stays advanced for those that follow.
    ManualClock clock;

    // Builds a new upscaler on each call, but all of them share this fixture's admission, clock
    // and worker. Checks on the gate therefore hold whichever instance ran.
    std::shared_ptr<ManagedImageUpscaler> upscaler()
    {
        ManagedImageUpscaler::Configuration configuration;
        configuration.admission = admission;
        configuration.resources = &roomyMachine;
        configuration.clock = &clock;
        configuration.configuration = [this]() -> QCoro::Task<OwnedMLXConfiguration> {
            // Counted before the failure is thrown, so a failed call is counted too.
            ++configurationCalls;
            if (configurationFailure)
                std::rethrow_exception(configurationFailure);
            co_return worker->configuration();
        };
        return std::make_shared<ManagedImageUpscaler>(configuration);
    }

    // Starts a run and waits for its end, for tests that needn't act while it is going. If the
    // wait times out, the failure is recorded but the unfinished run is still returned.
    std::shared_ptr<UpscaleRun> finished(const QByteArray &source, int scale)
    {
        auto run = startUpscale(upscaler(), source, scale);
        // The QTRY macros leave the enclosing function with a plain return, which doesn't compile
        // in a function that returns a value. The lambda gives the macro a void function to leave.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(run->done, patience); }();
        return run;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so every row starts with a
    // free gate and a worker that hasn't been launched.
    void init()
    {
        admission = std::make_shared<TessaryAdmission>();
        worker = std::make_unique<StandInWorker>();
        configurationFailure = nullptr;
        configurationCalls = 0;
    }

    void sizeRules_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("scale");
        QTest::addColumn<bool>("accepted");
        // 2048 x 512 is 1,048,576 pixels, the largest area accepted. The 1025 x 1024 row has
        // 1,049,600, which is 1,024 too many although both sides are within the limit.
        QTest::newRow("2048 x 512 at 4x, exactly a megapixel") << 2048 << 512 << 4 << true;
        QTest::newRow("1 x 1 at 2x") << 1 << 1 << 2 << true;
        QTest::newRow("1024 x 1024 at 2x") << 1024 << 1024 << 2 << true;
        QTest::newRow("1025 x 1024, over a megapixel") << 1025 << 1024 << 4 << false;
        // Only 2049 pixels in all, so nothing but the side length can refuse this row.
        QTest::newRow("2049 x 1, over 2048 a side") << 2049 << 1 << 2 << false;
        QTest::newRow("scale 3") << 64 << 64 << 3 << false;
        QTest::newRow("scale 1") << 64 << 64 << 1 << false;
    }
    void sizeRules()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, scale);
        QFETCH(bool, accepted);
        const QByteArray source = monochromePNG(quint32(width), quint32(height));
        if (accepted) {
            // Accepted rows ask only for the pixel size and start no run, so no worker has to be
            // scripted for them.
            QCOMPARE(upscaler()->imagePixelSize(source, scale, true), QSize(width, height));
            return;
        }
        // Refused before the gate or a worker is touched.
        const auto run = finished(source, scale);
        QCOMPARE(outcomeOf(run->error), ManagedImageUpscaler::sizeMessage());
        QCOMPARE(configurationCalls, 0);
        QVERIFY(!worker->launched());
        QCOMPARE(heldBy(*admission), std::nullopt);
    }

    void unreadableSources_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("not an image at all");
        // The length is given because the data holds zero bytes. Without it QByteArray would stop
        // at the first one.
        QTest::newRow("GIF") << QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
        QTest::newRow("animated WebP") << animatedWebP(8, 8);
        // A PNG has an 8-byte signature, then 4 bytes of length and 4 of chunk type, then the
        // width. Twenty bytes therefore end just after the width, and the height is missing.
        QTest::newRow("PNG cut in its header") << pngImage(8, 8).left(20);
    }
    void unreadableSources()
    {
        QFETCH(QByteArray, source);
        const auto run = finished(source, 2);
        QCOMPARE(outcomeOf(run->error), u"invalid response"_s);
        QVERIFY(!worker->launched());
        QCOMPARE(heldBy(*admission), std::nullopt);
    }

    void aQuarterTurnIsSentTurned()
    {
        // Stored 500 x 1000 and turned by its orientation: 1000 x 500 as shown.
        const QByteArray source = withOrientation(jpegImage(500, 1000), 6);
        QCOMPARE(upscaler()->imagePixelSize(source, 2, false), QSize(1000, 500));
        // The reply is twice the size as shown, 2000 x 1000. Twice the stored size would be 1000 x
        // 2000.
        worker->setSteps(taking({namesUpscaler(), image(2000, 1000), Step::cleaned()}));
        const auto run = finished(source, 2);
        QCOMPARE(outcomeOf(run->error), u"image"_s);
        QCOMPARE(QImage::fromData(run->image->png).size(), QSize(2000, 1000));
        QCOMPARE(run->image->upscaler, u"R-ESRGAN General 4xV3"_s);
        const QJsonObject job = worker->receivedFrames().at(0);
        QCOMPARE(job.value(u"operation"_s).toString(), u"upscale"_s);
        QCOMPARE(job.value(u"width"_s).toInt(), 1000);
        QCOMPARE(job.value(u"height"_s).toInt(), 500);
        QCOMPARE(job.value(u"scale"_s).toInt(), 2);
        // The bytes go to the worker as stored.
        QCOMPARE(worker->receivedFrames().at(1).value(u"size"_s).toInt(), source.size());
        QCOMPARE(heldBy(*admission), std::nullopt);
    }

    // Each row gives the steps that follow taking(), the expected text from outcomeOf and the
    // progress values that must have reached the caller. workerOutput() sends an 8 x 8 source at
    // 2x, so 16 x 16 is the right size for the reply.
    void workerOutput_data()
    {
        QTest::addColumn<QJsonArray>("output");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QList<double>>("reported");
        QTest::newRow("progress 0.25") << QJsonArray{progress(0.25), namesUpscaler(), image(16, 16)} << u"image"_s
                                       << QList<double>{0.25};
        // Both ends of the range are accepted, and each value is passed on in order.
        QTest::newRow("progress 0 and 1") << QJsonArray{progress(0), progress(1), namesUpscaler(), image(16, 16)}
                                          << u"image"_s << QList<double>{0, 1};
        // A refused value must not reach the caller either, so the expected list is empty,
        // although a valid name and image follow it.
        QTest::newRow("progress 1.5") << QJsonArray{progress(1.5), namesUpscaler(), image(16, 16)}
                                      << u"invalid response"_s << QList<double>{};
        QTest::newRow("progress below 0") << QJsonArray{progress(-0.1)} << u"invalid response"_s << QList<double>{};
        QTest::newRow("progress as text") << QJsonArray{progress(u"0.5"_s)} << u"invalid response"_s << QList<double>{};
        QTest::newRow("progress with a second member") << QJsonArray{Step::send({{u"progress"_s, 0.5}, {u"eta"_s, 3}})}
                                                       << u"invalid response"_s << QList<double>{};
        QTest::newRow("unknown frame") << QJsonArray{Step::send({{u"token"_s, u"x"_s}})} << u"invalid response"_s
                                       << QList<double>{};
        QTest::newRow("frame that is no JSON")
            << QJsonArray{Step::step("sendText", {{u"text"_s, u"{"_s}})} << u"invalid response"_s << QList<double>{};
        QTest::newRow("two image frames")
            << QJsonArray{namesUpscaler(), image(16, 16), image(16, 16)} << u"invalid response"_s << QList<double>{};
        QTest::newRow("JPEG image frame")
            << QJsonArray{namesUpscaler(), image(16, 16, "JPEG")} << u"invalid response"_s << QList<double>{};
        QTest::newRow("one pixel short") << QJsonArray{namesUpscaler(), image(15, 16)} << u"invalid response"_s
                                         << QList<double>{};
        QTest::newRow("no image") << QJsonArray{namesUpscaler()} << u"invalid response"_s << QList<double>{};
        QTest::newRow("no upscaler named") << QJsonArray{image(16, 16)} << u"invalid response"_s << QList<double>{};
        QTest::newRow("upscaler named twice")
            << QJsonArray{namesUpscaler(), namesUpscaler(), image(16, 16)} << u"invalid response"_s << QList<double>{};
        // The name sent is a single space, so a name that is merely blank is refused as well.
        QTest::newRow("upscaler named with an empty name")
            << QJsonArray{namesUpscaler(u" "_s), image(16, 16)} << u"invalid response"_s << QList<double>{};
        // Here the closing frame itself carries the error code, and the caller must see the set-up
        // message in its place.
        QTest::newRow("worker error") << QJsonArray{Step::cleaned({{u"error"_s, u"upscaler_unavailable"_s}})}
                                      << OwnedMLXWorkerKinds::upscaleSetUpMessage() << QList<double>{};
    }
    void workerOutput()
    {
        QFETCH(QJsonArray, output);
        QFETCH(QString, outcome);
        QFETCH(QList<double>, reported);
        QJsonArray steps = taking(output);
        // A worker refused mid-output is sent its cancel frame and confirms.
        steps.append(Step::step("readAvailable"));
        // In the accepted rows this same frame is the normal end of the job.
        steps.append(Step::cleaned());
        worker->setSteps(steps);
        const auto run = finished(pngImage(8, 8), 2);
        QCOMPARE(outcomeOf(run->error), outcome);
        QCOMPARE(run->progress, reported);
        // Whatever went wrong, the worker confirmed its end and the gate is free again.
        QCOMPARE(heldBy(*admission), std::nullopt);
    }

    // Cancels twice while the worker is busy. After the first cancel frame the script reads
    // whatever else has arrived, so a second one would be recorded as a fourth frame.
    void aCancelSendsOneCancelFrame()
    {
        worker->setSteps(taking({progress(0.1), Step::step("readUntilCancel"), Step::step("readAvailable"),
                                 progress(0.9), Step::cleaned({{u"cancelled"_s, true}})}));
        const auto run = startUpscale(upscaler(), pngImage(8, 8), 2);
        // Waiting for the first progress makes sure that the worker has the job, the image and the
        // lock before the cancel is sent.
        QTRY_COMPARE_WITH_TIMEOUT(run->progress, QList<double>{0.1}, patience);
        QCOMPARE(heldBy(*admission), ManagedImageUpscaler::admissionLabel);
        run->cancellation.cancel();
        run->cancellation.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(run->done, patience);
        QCOMPARE(outcomeOf(run->error), u"cancelled"_s);
        QCOMPARE(run->progress, QList<double>{0.1}); // nothing after the stop
        const QList<QJsonObject> frames = worker->receivedFrames();
        // The job, the image and one cancel.
        QCOMPARE(frames.size(), 3);
        QVERIFY(frames.at(2).contains(u"cancel"_s));
        QCOMPARE(heldBy(*admission), std::nullopt);
    }

    // Follows a stop that can't be confirmed: the run ends as pending, the gate stays held under
    // the label with its cleanup suffix, and a retry frees it only once the lock is gone.
    void anUnconfirmedStopHoldsTheGateUntilRetried()
    {
        // The worker goes without confirming while a process it left keeps the lock.
        worker->setSteps(taking({Step::step("holdLockInChild"), progress(0.1), Step::step("readUntilCancel"),
                                 Step::step("exit", {{u"status"_s, 0}})}));
        const auto run = startUpscale(upscaler(), pngImage(8, 8), 2);
        QTRY_COMPARE_WITH_TIMEOUT(run->progress.size(), 1, patience);
        run->cancellation.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(run->done, patience);
        QCOMPARE(outcomeOf(run->error), u"pending, holding admission"_s);
        QCOMPARE(heldBy(*admission), ManagedImageUpscaler::admissionLabel + TessaryAdmission::awaitingCleanupSuffix);

        // Copies the exception out of its handler, because its retry() is called several times
        // below.
        LocalTextStopPending pending = [&] {
            try {
                std::rethrow_exception(run->error);
            } catch (const LocalTextStopPending &stop) {
                return stop;
            }
        }();
        // The child still holds the lock, so this retry has to fail in the same way and leave the
        // gate held.
        QVERIFY_THROWS_EXCEPTION(LocalTextStopPending, await(pending.retry()()));
        QVERIFY(heldBy(*admission).has_value());

        const qint64 holder = worker->events(u"holder"_s).at(0).value(u"pid"_s).toInteger();
        ::kill(pid_t(holder), SIGKILL);
        // The kill takes effect a little later, so early retries may still find the lock held. The
        // lambda is evaluated again until a retry returns without throwing.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                try {
                    await(pending.retry()());
                    return true;
                } catch (const LocalTextStopPending &) {
                    return false;
                }
            }(),
            patience);
        QCOMPARE(heldBy(*admission), std::nullopt);
    }

    void aBusyGateRefusesAtOnce()
    {
        const QUuid chat = admission->admitWithoutMemoryCheck(u"chat with qwen3"_s);
        const auto run = finished(pngImage(8, 8), 2);
        QCOMPARE(outcomeOf(run->error),
                 u"refused: Local generation is busy with chat with qwen3. Wait for it to finish or cancel it before "
                 "starting another local task."_s);
        // outcomeOf keeps only the message, so the refusal is caught again to check its flags. A
        // busy gate is not one that the user may override.
        try {
            std::rethrow_exception(run->error);
        } catch (const LocalAdmissionRefusal &refusal) {
            QVERIFY(refusal.isBusy());
            QVERIFY(!refusal.canLoadAnyway());
        }
        // The gate is asked before the configuration is made, so a refused run never gets as far
        // as the coroutine.
        QCOMPARE(configurationCalls, 0);
        QVERIFY(!worker->launched());
        admission->release(chat);
    }

    // Covers two ends between admission and launch: the configuration throws, or the caller
    // cancels while it is being made. With no worker to confirm anything, the gate must be free at
    // once.
    void aWorkerThatNeverStartedGivesTheGateBack()
    {
        configurationFailure =
            std::make_exception_ptr(InferenceError::server(OwnedMLXWorkerKinds::upscaleSetUpMessage()));
        const auto failed = finished(pngImage(8, 8), 2);
        QCOMPARE(outcomeOf(failed->error), OwnedMLXWorkerKinds::upscaleSetUpMessage());
        QCOMPARE(heldBy(*admission), std::nullopt);

        // Cancelled while the configuration is made: admitted, nothing launched.
        configurationFailure = nullptr;
        // Built by hand and not with upscaler(), because this coroutine has to reach the run in
        // order to cancel it. The run is created first so that the lambda can capture it.
        ManagedImageUpscaler::Configuration configuration;
        configuration.admission = admission;
        configuration.resources = &roomyMachine;
        auto run = std::make_shared<UpscaleRun>();
        configuration.configuration = [run, this]() -> QCoro::Task<OwnedMLXConfiguration> {
            run->cancellation.cancel();
            co_return worker->configuration();
        };
        startDetached(runUpscale(std::make_shared<ManagedImageUpscaler>(configuration), pngImage(8, 8), 2, run));
        QTRY_VERIFY_WITH_TIMEOUT(run->done, patience);
        QCOMPARE(outcomeOf(run->error), u"cancelled"_s);
        QVERIFY(!worker->launched());
        QCOMPARE(heldBy(*admission), std::nullopt);
    }

    void aWorkerPastItsDeadlineTimesOut()
    {
        // Stopped by the deadline, not by the caller: a failure, never a quiet stop.
        worker->setSteps(
            taking({progress(0.1), Step::step("readUntilCancel"), Step::cleaned({{u"cancelled"_s, true}})}));
        const auto run = startUpscale(upscaler(), pngImage(8, 8), 2);
        QTRY_COMPARE_WITH_TIMEOUT(run->progress.size(), 1, patience);
        // The worker answers the stop with a frame that says cancelled, yet the run must report a
        // timeout. What the worker says about the stop doesn't decide the outcome.
        clock.advance(std::chrono::seconds(180));
        QTRY_VERIFY_WITH_TIMEOUT(run->done, patience);
        QCOMPARE(outcomeOf(run->error), OwnedMLXOperation::workerErrorMessage(u"timeout"_s));
        QCOMPARE(heldBy(*admission), std::nullopt);
    }

    // The worker goes without a closing frame, as in anUnconfirmedStopHoldsTheGateUntilRetried,
    // but here no child keeps the lock. The run is therefore a plain failure and the gate is free.
    void aWorkerThatDiesIsAFailure()
    {
        worker->setSteps(taking({progress(0.1), Step::step("crash")}));
        const auto run = finished(pngImage(8, 8), 2);
        QCOMPARE(outcomeOf(run->error), ManagedImageUpscaler::workerEndedMessage());
        QCOMPARE(heldBy(*admission), std::nullopt);
    }

    void memoryEstimate()
    {
        // The estimate is a fixed 778,584,064 plus an amount for each source pixel: 128 at 2x and
        // 320 at 4x. For 2048 x 512 at 4x that makes 335,544,320 + 778,584,064 = 1,114,128,384.
        QCOMPARE(ManagedImageUpscaler::memoryEstimate(QSize(1, 1), 2), 128ULL + 778'584'064ULL);
        QCOMPARE(ManagedImageUpscaler::memoryEstimate(QSize(2048, 512), 4), 1'048'576ULL * 320 + 778'584'064ULL);
    }
};

// The test class is declared in this source file, so the moc output has to be included after it
// for the Q_OBJECT code to be built.
QTEST_MAIN(tst_ManagedImageUpscaler)
#include "tst_ManagedImageUpscaler.moc"
