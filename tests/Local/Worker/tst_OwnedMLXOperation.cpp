/*
 * Drives OwnedMLXOperation, and the frame reader and encoder, against a scripted worker process. A
 * test gives StandInWorker its steps, runs one job through runJob, or through runInBackground when
 * it has to move a clock meanwhile, and then compares the outcome, the handled frames, the frames
 * the worker received and the lease releases. Two ideas run through the tests: trouble during a
 * job leads to a cancel frame and a wait for the worker's "cleaned" reply, and a worker that ends
 * without that reply leaves the run pending. A pending run keeps its lease until a later check
 * confirms the stop.
 */
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "InferenceError.h"
#include "LocalTextStopPending.h"
#include "ManagedProcessStartError.h"
#include "ManualClock.h"
#include "OwnedMLXFrames.h"
#include "OwnedMLXOperation.h"
#include "StandInWorker.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTest>
#include <QtEndian>

#include <csignal>
#include <stdexcept>

#include <sys/file.h>

using namespace tessary;
using namespace Qt::StringLiterals;
using tessary::test::StandInWorker;

namespace {

using Step = StandInWorker;

// How a run ended, in a form a table can name.
QString outcomeOf(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("success");
    try {
        // Rethrowing is the way to get at the type behind an exception_ptr. The first matching
        // handler wins, so std::exception has to stay last or it would swallow the specific types.
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return QStringLiteral("cancelled");
    } catch (const LocalTextStopPending &pending) {
        return pending.holdsAdmission() ? QStringLiteral("pending, holding admission") : QStringLiteral("pending");
    } catch (const InferenceError &e) {
        // This case is reduced to one word; other inference errors keep their message, so a table
        // can compare the text the user would see.
        if (e.errorCase() == InferenceError::Case::invalidResponse)
            return QStringLiteral("invalid");
        return e.message();
    } catch (const ManagedProcessStartError &) {
        return QStringLiteral("launch error");
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

// A null `error` means the run succeeded.
struct Run {
    std::shared_ptr<OwnedMLXOperation> operation;
    QList<std::pair<quint8, QByteArray>> handled;
    std::exception_ptr error;

    QString outcome() const { return outcomeOf(error); }
    QStringList tokens() const
    {
        // A payload without a token adds an empty string, so the list is as long as `handled` and
        // an unexpected frame shows up in a comparison.
        QStringList texts;
        for (const auto &[type, payload] : handled)
            texts.append(QJsonDocument::fromJson(payload).object().value(QStringLiteral("token")).toString());
        return texts;
    }
};

QJsonObject textJob()
{
    // Holds no job id, owner process or gate path. jobFrames finds those in the frame the worker
    // received, so the operation adds them.
    return {{QStringLiteral("operation"), QStringLiteral("text")},
            {QStringLiteral("model"), QStringLiteral("mlx-community/Qwen3-0.6B-4bit")}};
}

// Runs one job to its end; `onFrame` may act on (or throw for) each handled frame.
Run runJob(const StandInWorker &worker, std::optional<QByteArray> data = std::nullopt,
           std::function<void(OwnedMLXOperation &, const QByteArray &)> onFrame = {},
           std::shared_ptr<OwnedMLXOperation> operation = std::make_shared<OwnedMLXOperation>())
{
    Run run;
    run.operation = operation;
    // Shared with the callback, which keeps the list alive for as long as the operation holds on
    // to its handler.
    auto handled = std::make_shared<QList<std::pair<quint8, QByteArray>>>();
    try {
        // The key and the offline switch set to "0" are there to be changed:
        // launchEnvironmentAndArguments checks that the key is gone and the switch is "1".
        test::await(operation->run(worker.configuration({{QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-1")},
                                                         {QStringLiteral("HF_HUB_OFFLINE"), QStringLiteral("0")}}),
                                   textJob(), std::move(data),
                                   [handled, operation, onFrame](quint8 type, const QByteArray &payload) {
                                       // Recorded before `onFrame` runs, so a frame whose handler
                                       // throws still counts as handled.
                                       // handlerFailureStopsTheWorker relies on this order.
                                       handled->append({type, payload});
                                       if (onFrame)
                                           onFrame(*operation, payload);
                                   }));
    } catch (...) {
        run.error = std::current_exception();
    }
    run.handled = *handled;
    return run;
}

// A run the test does not wait for, while it moves a manual clock.
struct Background {
    // Set after `error`, so a test that sees true can read the final error.
    bool ended = false;
    std::exception_ptr error;
};

// The parameters are taken by value because the coroutine goes on after the calling expression has
// ended; references to temporaries would dangle at the first suspension.
QCoro::Task<> runInBackground(std::shared_ptr<OwnedMLXOperation> operation, OwnedMLXConfiguration configuration,
                              std::shared_ptr<Background> background)
{
    try {
        OwnedMLXOperation::FrameHandler ignore = [](quint8, const QByteArray &) {};
        co_await operation->run(std::move(configuration), textJob(), std::nullopt, std::move(ignore));
    } catch (...) {
        background->error = std::current_exception();
    }
    background->ended = true;
}

QJsonArray joined(std::initializer_list<QJsonArray> parts)
{
    QJsonArray steps;
    for (const QJsonArray &part : parts) {
        // Steps are appended one by one, since appending a whole array would nest it inside the
        // result.
        for (const QJsonValue step : part)
            steps.append(step);
    }
    return steps;
}

// Four bytes of big-endian length, then the type. The length counts the type byte as well as the
// payload, so header(1, 1) announces an empty payload. The buffer can start uninitialized because
// the five bytes are all written here.
QByteArray header(quint32 length, quint8 type)
{
    QByteArray bytes(5, Qt::Uninitialized);
    qToBigEndian(length, bytes.data());
    bytes[4] = char(type);
    return bytes;
}

// The frame a worker should receive on a cancel. It carries the operation's own id, so a cancel
// meant for another job does not compare equal.
QJsonObject cancelFrame(const OwnedMLXOperation &operation)
{
    return {{QStringLiteral("cancel"), operation.id()}};
}

} // namespace

class tst_OwnedMLXOperation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Payloads may reach 512 KiB for type 1 and 64 MiB for type 2. As the length includes the type
    // byte, the largest accepted lengths are one higher: 524,289 and 67,108,865.
    void frameHeaderLimits_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<qsizetype>("payloadWanted");
        QTest::newRow("length 0") << header(0, 1) << false << qsizetype(0);
        QTest::newRow("type 3") << header(10, 3) << false << qsizetype(0);
        QTest::newRow("type 0") << header(10, 0) << false << qsizetype(0);
        QTest::newRow("type 1, 524,290") << header(524'290, 1) << false << qsizetype(0);
        QTest::newRow("type 1, 524,289") << header(524'289, 1) << true << qsizetype(524'288);
        QTest::newRow("type 2, exactly 64 MiB") << header(67'108'865, 2) << true << qsizetype(67'108'864);
        QTest::newRow("type 2, one byte more") << header(67'108'866, 2) << false << qsizetype(0);
        QTest::newRow("type 1, empty payload") << header(1, 1) << true << qsizetype(0);
    }

    void frameHeaderLimits()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, accepted);
        QFETCH(qsizetype, payloadWanted);
        OwnedMLXFrameReader reader;
        QCOMPARE(reader.bytesWanted(), qsizetype(5));
        // A payload byte follows the header: a refused header must not take it.
        const QByteArray bytes = head + 'x';
        bool refused = false;
        try {
            // feed() returns how many bytes it took. With an empty payload the frame is complete
            // after the 5 header bytes and the 'x' is left to the caller; otherwise the 'x' is the
            // first payload byte, which makes 6.
            QCOMPARE(reader.feed(bytes), qsizetype(payloadWanted == 0 ? 5 : 6));
        } catch (const InferenceError &e) {
            refused = e.errorCase() == InferenceError::Case::invalidResponse;
        }
        QCOMPARE(refused, !accepted);
        if (accepted && payloadWanted == 0) {
            QCOMPARE(reader.takeFrame()->payload, QByteArray());
        } else if (accepted) {
            // The 'x' has already been taken: of 524,288 payload bytes, 524,287 are still wanted.
            QCOMPARE(reader.bytesWanted(), payloadWanted - 1);
        } else {
            // The refused header is consumed; the next byte starts a new one.
            QVERIFY(reader.isBetweenFrames());
            QCOMPARE(reader.bytesWanted(), qsizetype(5));
        }
    }

    void framesPerRunAndSplitInput()
    {
        OwnedMLXFrameReader reader;
        const QByteArray frame = OwnedMLXFrames::encodeFrame(1, R"({"token":"a"})");
        QByteArray stream;
        for (int i = 0; i < OwnedMLXFrames::framesPerRun; ++i)
            stream += frame;
        // Fed in pieces that cut headers and payloads anywhere.
        int frames = 0;
        for (qsizetype offset = 0; offset < stream.size();) {
            // The sizes repeat as 1, 2, 4: offset 0 gives 1, offset 1 gives 2, offset 3 gives 4,
            // and offset 7 starts over. A frame here is 18 bytes and a round is 7, so the cuts
            // fall at a different place in successive frames.
            const qsizetype piece = std::min<qsizetype>(1 + offset % 7, stream.size() - offset);
            qsizetype taken = 0;
            while (taken < piece) {
                // feed() may take less than it is offered, because it stops at the end of a frame.
                // The finished frame is taken out before the rest of the piece goes in.
                taken += reader.feed(QByteArrayView(stream).sliced(offset + taken, piece - taken));
                if (const auto complete = reader.takeFrame()) {
                    QCOMPARE(complete->payload, frame.mid(5));
                    ++frames;
                }
            }
            offset += piece;
        }
        // The literal pins the value of framesPerRun, which the loop above merely follows.
        QCOMPARE(frames, 4'096);
        // One frame past the limit is refused. After the reset the same frame is taken whole, so
        // the refusal leaves nothing behind that would spoil the next run.
        QVERIFY_THROWS_EXCEPTION(InferenceError, reader.feed(frame));
        reader.resetRunCounts();
        QCOMPARE(reader.feed(frame), frame.size());
    }

    void payloadBytesPerRun()
    {
        OwnedMLXFrameReader reader;
        // The run's total is the largest binary payload plus the largest type 1 payload:
        // 67,108,864 + 524,288 = 67,633,152 bytes.
        reader.feed(header(67'108'865, 2));
        reader.feed(QByteArray(67'108'864, 'b'));
        QCOMPARE(reader.takeFrame()->payload.size(), qsizetype(67'108'864));
        // 512 KiB more is the run's last byte; one more is refused, and the frame after it is
        // read as it stands.
        reader.feed(header(524'289, 1));
        reader.feed(QByteArray(524'288, ' '));
        QCOMPARE(reader.takeFrame()->payload.size(), qsizetype(524'288));
        // Announces one payload byte. The header itself still passes; the refusal comes with the
        // byte that would exceed the total.
        reader.feed(header(2, 1));
        QVERIFY_THROWS_EXCEPTION(InferenceError, reader.feed("x"));
        reader.resetRunCounts();
        const QByteArray next = OwnedMLXFrames::encodeFrame(1, "{}");
        QCOMPARE(reader.feed(next), next.size());
        QCOMPARE(reader.takeFrame()->payload, QByteArray("{}"));
    }

    void encodeFrame()
    {
        // Length 4 is the type byte plus three payload bytes, followed by type 2 and the letters
        // abc.
        QCOMPARE(OwnedMLXFrames::encodeFrame(2, "abc"), QByteArray::fromHex("0000000402616263"));
        QVERIFY_THROWS_EXCEPTION(InferenceError, OwnedMLXFrames::encodeFrame(3, "abc"));
        QVERIFY_THROWS_EXCEPTION(InferenceError, OwnedMLXFrames::encodeFrame(1, QByteArray(524'289, ' ')));
        // The largest type 1 payload plus the 5 header bytes: 524,288 + 5 = 524,293.
        QCOMPARE(OwnedMLXFrames::encodeFrame(1, QByteArray(524'288, ' ')).size(), qsizetype(524'293));
    }

    void jobFrames_data()
    {
        QTest::addColumn<bool>("withData");
        QTest::newRow("job only") << false;
        QTest::newRow("job and data") << true;
    }

    void jobFrames()
    {
        QFETCH(bool, withData);
        StandInWorker worker;
        // With data the job arrives as two frames, the job object first and the raw bytes second,
        // so the script reads twice before it answers.
        worker.setSteps(joined({{Step::step("read")},
                                withData ? QJsonArray{Step::step("read")} : QJsonArray(),
                                {Step::step("readAvailable"), Step::step("checkModel"), Step::token(u"hi"_s),
                                 Step::cleaned(), Step::step("exit")}}));
        const Run run = runJob(worker, withData ? std::optional(QByteArray(1000, 'd')) : std::nullopt);
        QCOMPARE(run.outcome(), u"success"_s);
        QCOMPARE(run.tokens(), QStringList{u"hi"_s});

        const QList<QJsonObject> frames = worker.receivedFrames();
        QCOMPARE(frames.size(), withData ? 2 : 1);
        const QJsonObject job = frames.first();
        QCOMPARE(job.value(u"operation"_s).toString(), u"text"_s);
        QCOMPARE(job.value(u"job_id"_s).toString(), run.operation->id());
        // The id has to be a valid UUID written in capitals; the next comparison fails on a
        // lowercase letter.
        QVERIFY(QUuid::fromString(run.operation->id()).isNull() == false);
        QCOMPARE(run.operation->id(), run.operation->id().toUpper());
        QCOMPARE(job.value(u"owner_pid"_s).toInteger(), QCoreApplication::applicationPid());
        QCOMPARE(job.value(u"gate_path"_s).toString(), worker.gatePath());
        QCOMPARE(worker.events(u"model"_s).first().value(u"exists"_s).toBool(), true);
        if (withData)
            QCOMPARE(frames[1].value(u"size"_s).toInt(), 1000);
        // The release may arrive after run() has returned, hence the polling. Asking again must
        // not release twice, and processing events gives a queued second release the chance to
        // show.
        QTRY_COMPARE(worker.leaseReleases(), 1);
        run.operation->releaseLeaseIfFinished();
        QCoreApplication::processEvents();
        QCOMPARE(worker.leaseReleases(), 1);
    }

    void launchEnvironmentAndArguments()
    {
        StandInWorker worker;
        worker.setSteps({Step::step("read"), Step::cleaned()});
        // Set in the test's own process to show that the worker does not inherit it. It is removed
        // right after the run, before a failed comparison can return from the test.
        QVERIFY(qputenv("TESSARY_INHERITED_API_KEY", "from-the-shell"));
        const Run run = runJob(worker);
        qunsetenv("TESSARY_INHERITED_API_KEY");
        QCOMPARE(run.outcome(), u"success"_s);
        const QJsonObject started = worker.events(u"started"_s).first();
        QCOMPARE(started.value(u"arguments"_s).toArray(), QJsonArray{worker.configuration().supervisor.toLocalFile()});
        const QJsonObject environment = started.value(u"environment"_s).toObject();
        for (const QString &name : environment.keys())
            QVERIFY2(!name.endsWith(u"_API_KEY"_s), qPrintable(name));
        for (const char *name :
             {"HF_HUB_OFFLINE", "TRANSFORMERS_OFFLINE", "HF_HUB_DISABLE_TELEMETRY", "PYTHONDONTWRITEBYTECODE"})
            QCOMPARE(environment.value(QLatin1String(name)).toString(), u"1"_s);
        // The configuration is the whole environment: nothing of the test's own is added.
        QVERIFY(!environment.contains(u"HOME"_s));

        // A program of ours runs without a script.
        StandInWorker program;
        program.setSteps({Step::step("read"), Step::cleaned()});
        OwnedMLXConfiguration configuration = program.configuration();
        // An empty supervisor means no script argument, so the program starts with an empty
        // argument list. This is the form upscaleWorker() produces.
        configuration.supervisor = QUrl();
        auto operation = std::make_shared<OwnedMLXOperation>();
        test::await(operation->run(configuration, {}, std::nullopt, [](quint8, const QByteArray &) {}));
        QCOMPARE(program.events(u"started"_s).first().value(u"arguments"_s).toArray(), QJsonArray());
    }

    void cancelBeforeLaunchLaunchesNothing()
    {
        StandInWorker worker;
        auto operation = std::make_shared<OwnedMLXOperation>();
        // The cancel comes before run(), so the operation has to remember it. The lease passed in
        // with the configuration is still released, although no process was started.
        operation->cancel();
        const Run run = runJob(worker, std::nullopt, {}, operation);
        QCOMPARE(run.outcome(), u"cancelled"_s);
        QVERIFY(!worker.launched());
        QTRY_COMPARE(worker.leaseReleases(), 1);
        operation->releaseLeaseIfFinished();
    }

    void cancelAfterLaunchPrecedesTheJob()
    {
        StandInWorker worker;
        worker.setSteps({Step::step("read"), Step::step("read"), Step::cleaned({{u"cancelled"_s, true}})});
        auto operation = std::make_shared<OwnedMLXOperation>();
        // The hook runs after the launch and before the job is written. It captures a raw pointer,
        // because a shared one stored inside the operation would keep the operation alive through
        // itself.
        operation->setAfterLaunchHookForTesting([target = operation.get()] { target->cancel(); });
        const Run run = runJob(worker, std::nullopt, {}, operation);
        QCOMPARE(run.outcome(), u"cancelled"_s);
        const QList<QJsonObject> frames = worker.receivedFrames();
        QCOMPARE(frames.size(), 2);
        // The cancel goes out first and the job still follows, so the worker has two frames to
        // read and can match the id.
        QCOMPARE(frames[0], cancelFrame(*operation));
        QCOMPARE(frames[1].value(u"job_id"_s).toString(), operation->id());
    }

    void cancelWritesOneFrameAndLaterOutputIsDropped()
    {
        StandInWorker worker;
        // A "stopping" frame is not passed to the handler: it would add an empty entry to the
        // tokens, and the test expects just "a".
        worker.setSteps({Step::step("read"), Step::send({{u"stopping"_s, true}}), Step::token(u"a"_s),
                         Step::step("readUntilCancel"), Step::step("readAvailable"),
                         Step::send({{u"stopping"_s, true}}), Step::token(u"late"_s),
                         Step::cleaned({{u"cancelled"_s, true}})});
        // Three cancels from inside the handler lead to one cancel frame, so the worker receives
        // two frames in total. The "late" token sent after that is dropped.
        const Run run = runJob(worker, std::nullopt, [](OwnedMLXOperation &operation, const QByteArray &) {
            operation.cancel();
            operation.cancel();
            operation.cancel();
        });
        QCOMPARE(run.outcome(), u"cancelled"_s);
        QCOMPARE(run.tokens(), QStringList{u"a"_s});
        const QList<QJsonObject> frames = worker.receivedFrames();
        QCOMPARE(frames.size(), 2);
        QCOMPARE(frames[1], cancelFrame(*run.operation));
        QTRY_COMPARE(worker.leaseReleases(), 1);
    }

    void handlerFailureStopsTheWorker()
    {
        StandInWorker worker;
        worker.setSteps({Step::step("read"), Step::token(u"a"_s), Step::token(u"b"_s), Step::step("readUntilCancel"),
                         Step::cleaned()});
        // The handler's exception does not reach the caller. It becomes a cancel: "b" is not
        // handed over, and the run ends as cancelled once the worker has cleaned up.
        const Run run = runJob(worker, std::nullopt,
                               [](OwnedMLXOperation &, const QByteArray &) { throw std::runtime_error("bad token"); });
        QCOMPARE(run.outcome(), u"cancelled"_s);
        QCOMPARE(run.tokens(), QStringList{u"a"_s});
        QCOMPARE(worker.receivedFrames().last(), cancelFrame(*run.operation));
        QTRY_COMPARE(worker.leaseReleases(), 1);
    }

    void terminalFrames_data()
    {
        QTest::addColumn<QJsonObject>("terminal");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome");
        const QString fallback = OwnedMLXOperation::workerErrorMessage(u"other"_s);
        QTest::newRow("busy") << QJsonObject{{u"error"_s, u"busy"_s}} << 0
                              << u"Another local generation is running or stopping. Wait, then retry."_s;
        // Codes are matched exactly, so capitals fall back to the general message.
        QTest::newRow("code in capitals") << QJsonObject{{u"error"_s, u"BUSY"_s}} << 0 << fallback;
        // A code that is not a string counts as no error at all.
        QTest::newRow("code not a text") << QJsonObject{{u"error"_s, 7}} << 0 << u"success"_s;
        // When both are present, the cancellation wins over the error.
        QTest::newRow("cancelled and an error")
            << QJsonObject{{u"cancelled"_s, true}, {u"error"_s, u"timeout"_s}} << 0 << u"cancelled"_s;
        // A clean report is not enough for success; the exit status has to be 0 too.
        QTest::newRow("cleaned, then exit 1") << QJsonObject{} << 1 << u"invalid"_s;
        // "cleaned" must be the boolean true. As a string it confirms nothing, so the run stays
        // pending.
        QTest::newRow("cleaned as a text") << QJsonObject{{u"cleaned"_s, u"true"_s}} << 0 << u"pending"_s;
    }

    void terminalFrames()
    {
        QFETCH(QJsonObject, terminal);
        QFETCH(int, status);
        QFETCH(QString, outcome);
        StandInWorker worker;
        // A row with its own "cleaned" value is sent as it stands; the others are wrapped in a
        // normal cleaned frame.
        const QJsonObject frame = terminal.contains(u"cleaned"_s)
                                      ? terminal
                                      : QJsonObject(Step::cleaned(terminal).value(u"json"_s).toObject());
        worker.setSteps({Step::step("read"), Step::send(frame), Step::step("exit", {{u"status"_s, status}})});
        const Run run = runJob(worker);
        QCOMPARE(run.outcome(), outcome);
        // A "cleaned" that is not true is job output.
        QCOMPARE(run.handled.isEmpty(), outcome != u"pending"_s);
    }

    void workerErrorMessages_data()
    {
        // The texts are written out in full, so a change of wording fails the row for its code.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("insufficient_memory")
            << u"insufficient_memory"_s
            << u"The local operation exceeded its safe memory budget. Close memory-heavy apps, then retry."_s;
        QTest::newRow("context_limit") << u"context_limit"_s
                                       << u"The full conversation exceeds the Qwen3 pilot\u2019s 4096-token context "
                                          "with 1024 tokens reserved for output. Start a new conversation; history "
                                          "was not truncated."_s;
        QTest::newRow("timeout") << u"timeout"_s << u"The local worker exceeded its deadline and was stopped."_s;
        QTest::newRow("cancelled") << u"cancelled"_s << u"Local generation was cancelled."_s;
        QTest::newRow("other") << u""_s
                               << u"The offline model or runtime could not complete this request. Check setup, "
                                  "verified model files, and context limits."_s;
    }

    void workerErrorMessages()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QCOMPARE(OwnedMLXOperation::workerErrorMessage(code), message);
    }

    void malformedOutputEndsAsCancellationAfterCleanup_data()
    {
        QTest::addColumn<QJsonArray>("output");
        QTest::addColumn<int>("handled");
        const auto rawHeader = [](int length, int type) {
            return Step::step("sendHeader", {{u"length"_s, length}, {u"type"_s, type}});
        };
        QTest::newRow("length 0") << QJsonArray{rawHeader(0, 1)} << 0;
        QTest::newRow("type 3") << QJsonArray{rawHeader(1, 3)} << 0;
        // One byte too long: the type byte plus 524,289 bytes of payload.
        QTest::newRow("type 1 over 512 KiB") << QJsonArray{rawHeader(524'290, 1)} << 0;
        // Passes the frame limits and fails when its payload is parsed.
        QTest::newRow("not JSON") << QJsonArray{Step::step("sendText", {{u"text"_s, u"{tok"_s}})} << 0;
        // The first 4,096 frames reach the handler and the next one goes over the run's limit.
        QTest::newRow("4,097 frames") << QJsonArray{Step::step(
            "repeat", {{u"count"_s, 4'097}, {u"json"_s, QJsonObject{{u"token"_s, u"t"_s}}}})}
                                      << 4'096;
    }

    void malformedOutputEndsAsCancellationAfterCleanup()
    {
        QFETCH(QJsonArray, output);
        QFETCH(int, handled);
        StandInWorker worker;
        // After the bad output the worker waits for a cancel and then reports cleaned. The
        // operation must therefore send the cancel and go on reading past the refused frame, or
        // the run would not end as cancelled.
        worker.setSteps(joined({{Step::step("read")}, output, {Step::step("readUntilCancel"), Step::cleaned()}}));
        const Run run = runJob(worker);
        QCOMPARE(run.outcome(), u"cancelled"_s);
        QCOMPARE(run.handled.size(), handled);
        QCOMPARE(worker.receivedFrames().last(), cancelFrame(*run.operation));
        QTRY_COMPARE(worker.leaseReleases(), 1);
    }

    void largestBinaryFrameReachesTheHandler()
    {
        StandInWorker worker;
        // Exactly the limit for type 2, handed to the handler in one piece.
        worker.setSteps({Step::step("read"), Step::step("sendBinary", {{u"size"_s, 67'108'864}}), Step::cleaned()});
        const Run run = runJob(worker);
        QCOMPARE(run.outcome(), u"success"_s);
        QCOMPARE(run.handled.size(), 1);
        QCOMPARE(run.handled[0].first, quint8(2));
        QCOMPARE(run.handled[0].second.size(), qsizetype(67'108'864));
    }

    void workerEndingUnconfirmed()
    {
        // Exits without confirming, while a process it left behind holds the generation lock.
        StandInWorker worker;
        worker.setSteps({Step::step("read"), Step::step("lock"), Step::step("holdLockInChild"), Step::token(u"a"_s),
                         Step::step("crash")});
        const Run run = runJob(worker);
        QCOMPARE(run.outcome(), u"pending"_s);
        QCOMPARE(run.tokens(), QStringList{u"a"_s});
        // Asking twice shows that a failed check neither releases the lease nor wears the pending
        // state out.
        for (int attempt = 0; attempt < 2; ++attempt) {
            QVERIFY_THROWS_EXCEPTION(LocalTextStopPending, run.operation->releaseLeaseIfFinished());
            QCoreApplication::processEvents();
            QCOMPARE(worker.leaseReleases(), 0);
        }
        // Once nothing holds the lock, what the worker held has ended: the retry confirms.
        const auto holder = worker.events(u"holder"_s).first().value(u"pid"_s).toInteger();
        // Ends the leftover process, and with it the hold on the lock.
        QCOMPARE(::kill(pid_t(holder), SIGKILL), 0);
        try {
            // Rethrown to reach the pending object, which carries the retry.
            std::rethrow_exception(run.error);
        } catch (const LocalTextStopPending &pending) {
            // Polled, because the lock is free only once the killed process is really gone. Until
            // then the retry throws the same pending error.
            QTRY_VERIFY([&] {
                try {
                    test::await(pending.retry()());
                    return true;
                } catch (const LocalTextStopPending &) {
                    return false;
                }
            }());
        }
        QTRY_COMPARE(worker.leaseReleases(), 1);
    }

    void workerExitingWithoutConfirmation()
    {
        StandInWorker worker;
        worker.setSteps({Step::step("read"), Step::step("exit")});
        const Run run = runJob(worker);
        QCOMPARE(run.outcome(), u"pending"_s);
        // The process has exited, but without a cleaned frame its exit alone does not release the
        // lease.
        QCOMPARE(worker.leaseReleases(), 0);
        // Nothing holds the generation lock: the stop is confirmed on asking again.
        run.operation->releaseLeaseIfFinished();
        QTRY_COMPARE(worker.leaseReleases(), 1);
    }

    void workerThatClosedItsInput()
    {
        // The job cannot be written; the broken pipe must not end the application.
        struct sigaction previous = {};
        // The default action for SIGPIPE ends the process. Setting it here, whatever the test was
        // started with, means the operation itself has to withstand the broken pipe.
        struct sigaction standard = {};
        standard.sa_handler = SIG_DFL;
        QCOMPARE(::sigaction(SIGPIPE, &standard, &previous), 0);
        StandInWorker worker;
        worker.setSteps({Step::step("closeInput"), Step::step("sleep", {{u"ms"_s, 100}}), Step::cleaned()});
        auto operation = std::make_shared<OwnedMLXOperation>();
        // Holds the run between launch and job until the worker has closed its input, so the write
        // is sure to meet a closed pipe.
        operation->setAfterLaunchHookForTesting([&worker] { QTRY_VERIFY(!worker.events(u"inputClosed"_s).isEmpty()); });
        // The previous signal handling is put back before the comparisons, since a failed one
        // returns from the test at once.
        const Run run = runJob(worker, std::nullopt, {}, operation);
        ::sigaction(SIGPIPE, &previous, nullptr);
        // A job that could not be written is treated like a cancel, and the worker's cleaned frame
        // then completes it.
        QCOMPARE(run.outcome(), u"cancelled"_s);
        QVERIFY(worker.receivedFrames().isEmpty());
    }

    void launchFailure()
    {
        StandInWorker worker;
        auto operation = std::make_shared<OwnedMLXOperation>();
        OwnedMLXConfiguration configuration = worker.configuration();
        // A path that does not exist makes the start itself fail. With no process to wait for, the
        // lease is released without a confirmation.
        configuration.python = QUrl::fromLocalFile(worker.folder() + u"/missing/python"_s);
        std::exception_ptr error;
        try {
            test::await(operation->run(configuration, textJob(), std::nullopt, [](quint8, const QByteArray &) {}));
        } catch (...) {
            error = std::current_exception();
        }
        QCOMPARE(outcomeOf(error), u"launch error"_s);
        QTRY_COMPARE(worker.leaseReleases(), 1);
        operation->releaseLeaseIfFinished();
        // An operation that never ran counts as finished.
        std::make_shared<OwnedMLXOperation>()->releaseLeaseIfFinished();
    }

    void deadlineStopsAWorkerThatListens()
    {
        test::ManualClock clock;
        StandInWorker worker;
        worker.setSteps({Step::step("read"), Step::step("readUntilCancel"), Step::cleaned({{u"cancelled"_s, true}})});
        auto operation = std::make_shared<OwnedMLXOperation>(OwnedMLXOperation::standardDeadline, clock);
        auto background = std::make_shared<Background>();
        QCoro::Task<> task = runInBackground(operation, worker.configuration(), background);
        // The job has to arrive before the clock moves, so that the deadline is measured on a
        // worker that is already running.
        QTRY_COMPARE(worker.receivedFrames().size(), 1);
        // The standard deadline is 180 seconds. At 179 the worker still has just the job; the one
        // second added below brings the cancel. Processing events in between lets a cancel sent
        // too early show itself.
        clock.advance(std::chrono::seconds(179));
        QCoreApplication::processEvents();
        QCOMPARE(worker.receivedFrames().size(), 1);
        clock.advance(std::chrono::seconds(1));
        QTRY_VERIFY(background->ended);
        QCOMPARE(outcomeOf(background->error), u"cancelled"_s);
        QCOMPARE(worker.receivedFrames().last(), cancelFrame(*operation));
    }

    void deadlineEscalatesToKill()
    {
        test::ManualClock clock;
        StandInWorker worker;
        // The signal is ignored before the job is read, so once the job has arrived the terminate
        // signal can no longer end the worker.
        worker.setSteps({Step::step("ignoreTerm"), Step::step("read"), Step::step("hang")});
        auto operation = std::make_shared<OwnedMLXOperation>(OwnedMLXOperation::standardDeadline, clock);
        auto background = std::make_shared<Background>();
        QCoro::Task<> task = runInBackground(operation, worker.configuration(), background);
        QTRY_COMPARE(worker.receivedFrames().size(), 1);
        // The deadline, the terminate signal (ignored), then the kill signal.
        for (int stage = 0; stage < 3; ++stage) {
            // One sleeper must be waiting before the clock moves; time advanced before the next
            // sleep began would not count towards it.
            QCOMPARE(clock.sleeperCount(), 1);
            // 180 seconds to the deadline, then two waits of 10, which makes 200 in all.
            clock.advance(stage == 0 ? std::chrono::seconds(180) : std::chrono::seconds(10));
            // Runs the woken step up to its next sleep.
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY(background->ended);
        // The killed worker could not report cleaned, so the run ends as pending and not as
        // cancelled.
        QCOMPARE(outcomeOf(background->error), u"pending"_s);
    }
};

// Runs the tests with a QCoreApplication and no window system. The moc include below is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_OwnedMLXOperation)
#include "tst_OwnedMLXOperation.moc"
