/*
 * Runs tool calls through a ToolExecutor and checks refusal, results, output cutting, timeouts and
 * cancellation. The executor tests build one around a fake remote runner and a manual clock,
 * launch the call with start(), and spin the event loop until the shared Outcome reports that it
 * is done. Tool delays and the 30 second timeout run on that clock, so a test moves time itself
 * and nothing waits in real seconds. The clock belongs to the test object while the fake is
 * replaced before each test, so tests move the clock by relative steps.
 */
#include "DetachedTask.h"
#include "ManualClock.h"
#include "ToolExecutionError.h"
#include "ToolExecutor.h"
#include "truncatedToolOutput.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Stands in for the network tools: answers after `delay` on the test's clock, or fails.
class FakeRemoteTools final : public RemoteToolExecuting {
public:
    explicit FakeRemoteTools(test::ManualClock &clock)
        : m_clock(clock)
    {}

    std::chrono::seconds delay{0};
    // How long the tool takes to wind down once cancelled.
    std::chrono::seconds lingerAfterCancel{0};
    QString output = u"remote output"_s;
    // Null means the tool succeeds. Otherwise it is rethrown in place of the output, once the
    // delay has passed.
    std::exception_ptr failure;

    QList<ToolCall> calls;
    int cancellations = 0;
    bool ended = false;

    // A plain function rather than a coroutine, so the call is on record as soon as execute() is
    // invoked, even if it is cancelled later. run() takes the token by value because a coroutine
    // keeps such parameters in its own frame across suspensions.
    QCoro::Task<QString> execute(ToolCall call, CancellationToken cancellation) override
    {
        calls.append(call);
        return run(std::move(cancellation));
    }

private:
    QCoro::Task<QString> run(CancellationToken cancellation)
    {
        // C++ does not allow co_await inside a catch handler, so the handler just sets this flag
        // and the wind-down sleep follows outside it.
        bool cancelled = false;
        try {
            co_await m_clock.sleep(delay, cancellation);
        } catch (const CancelledError &) {
            cancelled = true;
        }
        if (cancelled) {
            ++cancellations;
            // The wind-down gets a fresh token because the caller's is already cancelled. Until it
            // is over, cancellations is 1 but ended is still false.
            co_await m_clock.sleep(lingerAfterCancel, {});
            ended = true;
            throw CancelledError();
        }
        ended = true;
        if (failure)
            std::rethrow_exception(failure);
        co_return output;
    }

    test::ManualClock &m_clock;
};

// Once done is true, exactly one of result, error and cancelled describes how the call ended.
// Before that the other fields mean nothing.
struct Outcome {
    bool done = false;
    std::optional<ToolResult> result;
    QString error; // the thrown error's message
    bool cancelled = false;
};

// Starts the call without waiting for it and returns at once. The coroutine's closure and the test
// share the Outcome, so either may let go of it first.
std::shared_ptr<Outcome> start(ToolExecutor executor, ToolCall call, CancellationToken cancellation = {})
{
    auto outcome = std::make_shared<Outcome>();
    startDetached([executor, call, cancellation, outcome]() mutable -> QCoro::Task<> {
        try {
            outcome->result = co_await executor.execute(call, cancellation);
        } catch (const CancelledError &) {
            outcome->cancelled = true;
        } catch (const TessaryError &error) {
            outcome->error = error.message();
        }
        // Set last, after the result or the caught error is stored, so a test that sees done can
        // read the other fields.
        outcome->done = true;
    });
    return outcome;
}

ToolCall call(const QString &name, const QString &arguments = u"{}"_s, const QString &id = u"call-1"_s)
{
    return ToolCall{id, name, arguments, std::nullopt};
}

} // namespace

class tst_ToolExecutor : public QObject {
    Q_OBJECT

    test::ManualClock m_clock;
    std::shared_ptr<FakeRemoteTools> m_remote;

    // Points the executor's sleeper at the test's clock, which lets advance() trigger the timeout.
    // Tools left out of the list count as disabled.
    ToolExecutor executor(QStringList enabled = {u"calculate"_s, u"get_time"_s, u"weather"_s, u"web_search"_s})
    {
        ToolExecutor executor;
        executor.registry.enabledIDs = QSet<QString>(enabled.begin(), enabled.end());
        executor.remote = m_remote;
        executor.sleeper = &m_clock;
        return executor;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so recorded calls
    // and settings never leak from one row to the next.
    void init() { m_remote = std::make_shared<FakeRemoteTools>(m_clock); }

    void refusesUnknownAndDisabledToolsBeforeAnyWork_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("disabled") << u"weather"_s << u"The weather tool is disabled."_s;
        QTest::newRow("unknown") << u"google_search"_s << u"Unknown tool: google_search."_s;
        QTest::newRow("letter case") << u"Calculate"_s << u"Unknown tool: Calculate."_s;
    }

    void refusesUnknownAndDisabledToolsBeforeAnyWork()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // The arguments are deliberately not JSON. Getting the message about the tool's name shows
        // that the name is checked before the arguments are parsed.
        const auto outcome = start(executor({u"calculate"_s}), call(name, u"not json"_s));
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->error, expected);
        QVERIFY(m_remote->calls.isEmpty());
    }

    void runsLocalAndRemoteToolsIntoFreshResults()
    {
        const auto local = start(executor(), call(u"calculate"_s, uR"({"expression":"6*7"})"_s, u"a"_s));
        const auto remote = start(executor(), call(u"weather"_s, uR"({"location":"Oslo"})"_s, u"b"_s));
        QTRY_VERIFY(local->done && remote->done);

        QVERIFY(local->result && remote->result);
        QCOMPARE(local->result->content, u"42"_s);
        QCOMPARE(local->result->toolCallID, u"a"_s);
        QCOMPARE(local->result->name, u"calculate"_s);
        QCOMPARE(local->result->error, std::nullopt);
        QCOMPARE(remote->result->content, u"remote output"_s);
        QCOMPARE(remote->result->toolCallID, u"b"_s);
        QCOMPARE(remote->result->name, u"weather"_s);
        // Result ids are made per result and are separate from the call id, which is copied from
        // the request.
        QVERIFY(local->result->id != remote->result->id);
        // Only the network tool went to the remote runner, with the arguments untouched.
        QCOMPARE(m_remote->calls.size(), 1);
        QCOMPARE(m_remote->calls[0].arguments, uR"({"location":"Oslo"})"_s);
    }

    void toolErrorsPassThroughUnchanged()
    {
        m_remote->failure = std::make_exception_ptr(ToolExecutionError::invalidResponse());
        const auto remote = start(executor(), call(u"web_search"_s));
        // The local failure arises in the calculator itself, the remote one in the fake, and both
        // must reach the caller with their own message.
        const auto local = start(executor(), call(u"calculate"_s, uR"({"expression":"1/0"})"_s));
        QTRY_VERIFY(remote->done && local->done);
        QCOMPARE(remote->error, u"The remote tool returned an invalid response."_s);
        QCOMPARE(local->error, u"Invalid tool arguments: Division by zero."_s);
    }

    void truncation_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");

        const QString marker = u"\n[Result truncated]"_s;
        // The marker takes 19 bytes, a line feed and 18 characters, so a limit of 102400 leaves
        // 102400 - 19 = 102381 bytes for the text.
        const QString a102381 = QString(102381, u'a');
        QTest::newRow("exactly the limit") << QString(102400, u'a') << 102400 << QString(102400, u'a');
        QTest::newRow("one byte over") << QString(102401, u'a') << 102400 << a102381 + marker;
        // Byte 102381 is the first half of a two-byte letter. The cut backs up to 102380, since
        // half a character would not be valid UTF-8.
        QTest::newRow("two-byte character across the cut")
            << QString(102380, u'a') + QString(20, u'\u00E9') << 102400 << QString(102380, u'a') + marker;
        QTest::newRow("four-byte character across the cut")
            << QString(102379, u'a') + u"\U0001F600\U0001F600"_s + QString(30, u'b') << 102400
            << QString(102379, u'a') + marker;
        // Here 102379 + 2 = 102381, so one accented letter fits exactly and is kept.
        QTest::newRow("cut on a character boundary")
            << QString(102379, u'a') + QString(20, u'\u00E9') << 102400 << QString(102379, u'a') + u"\u00E9"_s + marker;
        // Eleven bytes exceed the limit of 10, and the marker is returned whole although its 19
        // bytes exceed it too.
        QTest::newRow("limit below the marker") << u"eleven char"_s << 10 << marker;
        QTest::newRow("limit of the marker") << QString(20, u'x') << 19 << marker;
        QTest::newRow("short text") << u"\u00E9t\u00E9"_s << 5 << u"\u00E9t\u00E9"_s;
        QTest::newRow("empty") << QString() << 0 << QString();
    }

    void truncation()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        const QString cut = truncatedToolOutput(text, limit);
        QCOMPARE(cut, expected);
        // Below 19 bytes the marker alone is longer than the limit, so the size can be checked
        // only from there on.
        if (limit >= 19)
            QVERIFY(cut.toUtf8().size() <= limit);
    }

    void cutsOutputToItsLimit()
    {
        m_remote->output = QString(102380, u'a') + QString(20, u'\u00E9');
        const auto outcome = start(executor(), call(u"weather"_s));
        QTRY_VERIFY(outcome->done);
        QVERIFY(outcome->result);
        // The text keeps 102380 bytes because the next letter straddles the cut, and 102380 + 19 =
        // 102399, one below the limit.
        QCOMPARE(outcome->result->content.toUtf8().size(), 102399);
        QVERIFY(outcome->result->content.endsWith(u"\n[Result truncated]"_s));
    }

    void remoteToolRacesItsTimeout_data()
    {
        QTest::addColumn<int>("answerAfter");
        QTest::addColumn<bool>("timesOut");
        QTest::newRow("29 s") << 29 << false;
        QTest::newRow("31 s") << 31 << true;
    }

    void remoteToolRacesItsTimeout()
    {
        QFETCH(int, answerAfter);
        QFETCH(bool, timesOut);
        m_remote->delay = std::chrono::seconds(answerAfter);
        const auto outcome = start(executor(), call(u"weather"_s));
        // The two sleepers are the tool's delay and the executor's timeout. Both must be asleep
        // before the clock moves, or a late one would count from the wrong moment.
        QTRY_COMPARE(m_clock.sleeperCount(), 2);

        m_clock.advance(29s);
        QTRY_COMPARE(outcome->done, !timesOut);
        if (timesOut) {
            // This brings the total to 30 s, one second before the slow tool would have answered.
            m_clock.advance(1s);
            QTRY_VERIFY(outcome->done);
            QCOMPARE(outcome->error, u"The tool timed out."_s);
            QCOMPARE(m_remote->cancellations, 1);
        } else {
            QVERIFY(outcome->result);
            QCOMPARE(outcome->result->content, u"remote output"_s);
        }
        QTRY_COMPARE(m_clock.sleeperCount(), 0); // the losing side was stopped, not left behind
    }

    // A timeout cancels the tool but is reported only after the tool has wound down: cancelled at
    // 30 s, ended at 35 s, and only then is the outcome done.
    void waitsForATimedOutToolToEnd()
    {
        m_remote->delay = 60s;
        m_remote->lingerAfterCancel = 5s;
        const auto outcome = start(executor(), call(u"weather"_s));
        QTRY_COMPARE(m_clock.sleeperCount(), 2);
        m_clock.advance(30s);
        QTRY_COMPARE(m_remote->cancellations, 1);
        // Gives pending continuations a chance to run, so that an executor that returned too early
        // would be caught by the next check.
        QCoreApplication::processEvents();
        QVERIFY(!outcome->done);

        m_clock.advance(5s);
        QTRY_VERIFY(outcome->done);
        QVERIFY(m_remote->ended);
        QCOMPARE(outcome->error, u"The tool timed out."_s);
    }

    void callerCancellationStopsTheCall()
    {
        // Shorter than the 30 s timeout, and the clock is never advanced, so only the caller's
        // cancellation can end this call.
        m_remote->delay = 10s;
        CancellationSource caller;
        const auto outcome = start(executor(), call(u"weather"_s), caller.token());
        QTRY_COMPARE(m_clock.sleeperCount(), 2);
        caller.cancel();
        QTRY_VERIFY(outcome->done);
        QVERIFY(outcome->cancelled);
        QCOMPARE(m_remote->cancellations, 1);
        QVERIFY(m_remote->ended);

        // Already stopped: nothing runs at all.
        const auto late = start(executor(), call(u"weather"_s), caller.token());
        QTRY_VERIFY(late->done);
        QVERIFY(late->cancelled);
        QCOMPARE(m_remote->calls.size(), 1);
    }

    void localToolThatOverrunsStillTimesOut_data()
    {
        QTest::addColumn<int>("runsFor");
        QTest::addColumn<bool>("timesOut");
        QTest::newRow("29 s") << 29 << false;
        QTest::newRow("31 s") << 31 << true;
    }

    void localToolThatOverrunsStillTimesOut()
    {
        QFETCH(int, runsFor);
        QFETCH(bool, timesOut);
        // get_time reads the tools' clock once; make that read take the time.
        ToolExecutor slow = executor();
        test::ManualClock *clock = &m_clock;
        // The tool calls this while it is running, so the clock jumps in the middle of its work.
        // With 31 s the limit of 30 s has passed by the time the tool returns, and the timeout
        // wins over the finished answer.
        slow.local.now = [clock, runsFor] {
            clock->advance(std::chrono::seconds(runsFor));
            return QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());
        };
        const auto outcome = start(slow, call(u"get_time"_s, uR"({"timezone":"UTC"})"_s));
        QTRY_VERIFY(outcome->done);
        if (timesOut) {
            QCOMPARE(outcome->error, u"The tool timed out."_s);
        } else {
            QVERIFY(outcome->result);
            QCOMPARE(outcome->result->content, u"2026-01-01T00:00:00Z"_s);
        }
    }
};

// Needs no display, as the tests use only an event loop. The moc file has to be included below
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_ToolExecutor)
#include "tst_ToolExecutor.moc"
