/*
 * Tests the life of a dictation run in DictationSession, from start through capturing to the final
 * text or an error, without sound and mostly without real time. Fixture joins the session to a
 * scripted recognizer, which plays results and failures on demand, and to a manual clock, which
 * the tests move through advance(). The usual path is capture(), then sendResult and finish(),
 * then a look at state, errorMessage and the appended list. Other tests end the run early through
 * reset, a locale change, cancellation or destruction and check what is left behind.
 */
#include "AwaitTask.h"
#include "DictationSession.h"
#include "ManualClock.h"
#include "ScriptedRecognizer.h"

#include <QTest>

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
using State = DictationSession::State;

namespace {

const QString deviceMessage =
    QStringLiteral("Dictation stopped because recognition or the audio device became unavailable.");
const QString timeoutMessage = QStringLiteral("Dictation did not finalize in time. Start again when ready.");

// The clock is declared before the session because the session's sleep callback uses it; the
// session must be gone before the clock is.
struct Fixture {
    std::shared_ptr<ScriptedRecognizer> recognizer = std::make_shared<ScriptedRecognizer>();
    ManualClock clock;
    std::unique_ptr<DictationSession> session = std::make_unique<DictationSession>(
        recognizer, [this](std::chrono::nanoseconds duration, CancellationToken token) {
            return clock.sleep(duration, std::move(token));
        });
    // The answer of the stop-narration callback, read only when the session asks for it, so a test
    // sets it before start. False makes start give up with a message.
    bool speechStopped = true;
    QList<std::pair<QString, QString>> appended;

    // The manual clock wakes cancelled sleepers through the event loop: let them wake first.
    ~Fixture()
    {
        session.reset();
        QCoreApplication::processEvents();
    }

    // Hands back the session's own task. QCoro tasks run at once up to their first suspension, so
    // the state can already have moved on when a test keeps the task instead of awaiting it.
    QCoro::Task<> start(const QString &owner = QStringLiteral("owner-1"), CancellationToken cancellation = {})
    {
        return session->start(
            owner, [this]() -> QCoro::Task<bool> { co_return speechStopped; },
            [this](const QString &key, const QString &text) {
                appended.append({key, text});
            },
            cancellation);
    }
    void capture()
    {
        await(start());
        QCOMPARE(session->state(), State::capturing);
    }
    // Lets the armed timer see the time pass.
    void advance(std::chrono::nanoseconds by)
    {
        clock.advance(by);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

} // namespace

class DictationSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void finishDeliversTheTrimmedFinalText()
    {
        Fixture f;
        f.capture();
        QVERIFY(f.session->captureStartedAt());
        QVERIFY(!f.session->errorMessage());
        f.recognizer->sendResult(QStringLiteral("hello"), false);
        QCOMPARE(f.session->preview(), QStringLiteral("hello"));

        f.session->finish();
        QCOMPARE(f.session->state(), State::finalizing);
        QCOMPARE(f.recognizer->finishes, 1);
        QVERIFY(f.session->captureEndedAt());
        f.session->finish(); // ignored while finalizing
        QCOMPARE(f.recognizer->finishes, 1);
        f.recognizer->sendResult(QStringLiteral("hello wor"), false);
        QCOMPARE(f.session->preview(), QStringLiteral("hello wor"));

        // Only the ends are trimmed; the line feed inside the text stays.
        f.recognizer->sendResult(QStringLiteral("  hello\nworld  \n"), true);
        QCOMPARE(f.session->state(), State::idle);
        QCOMPARE(f.appended,
                 (QList<std::pair<QString, QString>>{{QStringLiteral("owner-1"), QStringLiteral("hello\nworld")}}));
        QVERIFY(f.session->preview().isEmpty());
        QVERIFY(!f.session->owner());
        // The finalize timeout was cancelled with the delivery.
        f.advance(20s);
        QVERIFY(!f.session->errorMessage());
    }

    // When the final text comes by itself, the session tells the recognizer to finish, holds the
    // text and ignores later results. finish() then delivers at once, since no further answer is
    // awaited.
    void finalWhileCapturingWaitsForFinish()
    {
        Fixture f;
        f.capture();
        f.recognizer->sendResult(QStringLiteral("go forward"), true);
        QCOMPARE(f.session->state(), State::readyToFinish);
        QVERIFY(f.session->receivedFinal());
        QCOMPARE(f.recognizer->finishes, 1);
        f.recognizer->sendResult(QStringLiteral("ignored"), false);
        QCOMPARE(f.session->preview(), QStringLiteral("go forward"));
        f.session->finish();
        QCOMPARE(f.session->state(), State::idle);
        QCOMPARE(f.appended.size(), 1);
        QCOMPARE(f.appended.first().second, QStringLiteral("go forward"));
    }

    // The capture limit is 60 s and acts like a call of finish(): held text is delivered,
    // otherwise finalizing begins with its own 15 s. At 59 s the second run still captures, at 60
    // s it finalizes, and at 75 s it ends with the timeout message and without its partial text.
    void captureCapActsAsFinish()
    {
        // From readyToFinish the cap delivers.
        Fixture ready;
        ready.capture();
        ready.recognizer->sendResult(QStringLiteral("ready text"), true);
        ready.advance(60s);
        QCOMPARE(ready.session->state(), State::idle);
        QCOMPARE(ready.appended.size(), 1);

        // From capturing it finalizes, and 15 seconds without a final transcript end the run.
        Fixture f;
        f.capture();
        f.recognizer->sendResult(QStringLiteral("partial"), false);
        f.advance(59s);
        QCOMPARE(f.session->state(), State::capturing);
        f.advance(1s);
        QCOMPARE(f.session->state(), State::finalizing);
        f.advance(15s);
        QCOMPARE(f.session->state(), State::idle);
        QCOMPARE(*f.session->errorMessage(), timeoutMessage);
        QVERIFY(f.appended.isEmpty());
        QVERIFY(f.session->preview().isEmpty());
    }

    // Each row breaks one condition and leaves the other three good, so the message can only come
    // from that one.
    void startFailures_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<bool>("speechStopped");
        QTest::addColumn<bool>("startThrows");
        QTest::addColumn<QString>("message");
        QTest::newRow("permission refused")
            << false << true << true << false << QStringLiteral("Microphone and Speech permission are required.");
        QTest::newRow("language not served") << true << false << true << false
                                             << QStringLiteral("On-device dictation is unavailable for this language.");
        QTest::newRow("narration still stopping")
            << true << true << false << false << QStringLiteral("Finish stopping narration before dictating.");
        QTest::newRow("recognizer cannot start")
            << true << true << true << true
            << QStringLiteral("On-device dictation could not start. There is no audio input.");
    }

    void startFailures()
    {
        QFETCH(bool, granted);
        QFETCH(bool, supported);
        QFETCH(bool, speechStopped);
        QFETCH(bool, startThrows);
        QFETCH(QString, message);
        Fixture f;
        f.recognizer->granted = granted;
        f.recognizer->supported = supported;
        f.recognizer->startThrows = startThrows;
        f.speechStopped = speechStopped;
        await(f.start());
        QCOMPARE(f.session->state(), State::idle);
        QCOMPARE(*f.session->errorMessage(), message);
        QVERIFY(!f.session->owner());
        // A failed start leaves no timer behind.
        QCOMPARE(f.clock.sleeperCount(), 0);
        // The message stays until the next start clears it.
        f.recognizer->granted = f.recognizer->supported = true;
        f.recognizer->startThrows = false;
        f.speechStopped = true;
        await(f.start());
        QVERIFY(!f.session->errorMessage());
    }

    void failureCallbackDiscardsTheRun_data()
    {
        QTest::addColumn<State>("state");
        QTest::newRow("capturing") << State::capturing;
        QTest::newRow("readyToFinish") << State::readyToFinish;
        QTest::newRow("finalizing") << State::finalizing;
    }

    // The row's state is reached from capturing: a final result leads to readyToFinish, a partial
    // one followed by finish() to finalizing, and a partial one alone changes nothing. In all
    // three a device failure throws the text away, even a final one that was only waiting for
    // finish().
    void failureCallbackDiscardsTheRun()
    {
        QFETCH(State, state);
        Fixture f;
        f.capture();
        f.recognizer->sendResult(QStringLiteral("words"), state == State::readyToFinish);
        if (state == State::finalizing)
            f.session->finish();
        QCOMPARE(f.session->state(), state);
        f.recognizer->sendFailure();
        QCOMPARE(f.session->state(), State::idle);
        QCOMPARE(*f.session->errorMessage(), deviceMessage);
        QVERIFY(f.appended.isEmpty());
    }

    void lateArrivalsOfAnEndedRunAreDropped()
    {
        Fixture f;
        f.recognizer->holdAuthorization = true;
        // The task is kept and not awaited here, because the held-back answer that lets it end is
        // given only further down.
        QCoro::Task<> pending = f.start();
        QCOMPARE(f.session->state(), State::requestingPermission);
        // A second start while in progress changes nothing.
        await(f.start(QStringLiteral("other")));
        QCOMPARE(*f.session->owner(), QStringLiteral("owner-1"));
        f.session->reset();
        // Permission now comes for a run that reset has already ended. The suspended start must
        // notice this when it wakes: it neither starts the recognizer nor sets an error.
        f.recognizer->answerAuthorization();
        await(std::move(pending));
        QCOMPARE(f.session->state(), State::idle);
        QVERIFY(!f.session->errorMessage());
        QCOMPARE(f.recognizer->starts, 0);
    }

    void staleCallbackOfAReplacedRun()
    {
        // The callbacks of the first run keep their token: calling them after a new run began
        // has no effect.
        DictationRecognizing::ResultHandler firstResult;
        DictationRecognizing::FailureHandler firstFailure;
        // Keeps the handlers of the first start and ignores those of later ones, so the test can
        // call the first run's handlers by hand. Both pointers must be set before start, which
        // reads through them.
        struct Capturing final : DictationRecognizing {
            ResultHandler *result;
            FailureHandler *failure;
            QCoro::Task<bool> authorize() override { co_return true; }
            bool supportsOnDeviceRecognition(const QString &) const override { return true; }
            QStringList supportedLocales() const override { return {}; }
            void start(const QString &, ResultHandler onResult, FailureHandler onFailure) override
            {
                if (!*result) {
                    *result = onResult;
                    *failure = onFailure;
                }
            }
            void finish() override {}
            void stop() override {}
        };
        auto capturing = std::make_shared<Capturing>();
        capturing->result = &firstResult;
        capturing->failure = &firstFailure;
        DictationSession replaced(capturing, [](std::chrono::nanoseconds, CancellationToken token) -> QCoro::Task<> {
            co_await SystemClock::shared().sleep(1h, token);
        });
        await(replaced.start(
            QStringLiteral("k"), []() -> QCoro::Task<bool> { co_return true; },
            [](const QString &, const QString &) {}));
        replaced.reset();
        // The second run uses the same owner key as the first, so the owner cannot tell the old
        // callbacks from the current ones; only the run's token can.
        await(replaced.start(
            QStringLiteral("k"), []() -> QCoro::Task<bool> { co_return true; },
            [](const QString &, const QString &) {}));
        QCOMPARE(replaced.state(), State::capturing);
        firstResult(QStringLiteral("stale"), true);
        firstFailure();
        QCOMPARE(replaced.state(), State::capturing);
        QVERIFY(replaced.preview().isEmpty());
        QVERIFY(!replaced.errorMessage());
    }

    // The text is empty after trimming, so the append callback is not called. That counts as a
    // normal end, not as an error.
    void blankFinalHandsNothingOver()
    {
        Fixture f;
        f.capture();
        f.session->finish();
        f.recognizer->sendResult(QStringLiteral(" \n "), true);
        QCOMPARE(f.session->state(), State::idle);
        QVERIFY(f.appended.isEmpty());
        QVERIFY(!f.session->errorMessage());
    }

    void localeChangeAbandonsSilently()
    {
        Fixture f;
        f.capture();
        // Setting the locale already in use is no change and must not disturb a capture; a
        // different one ends the run and stops the recognizer.
        f.session->setLocale(f.session->locale());
        QCOMPARE(f.session->state(), State::capturing);
        f.session->setLocale(QStringLiteral("fr_FR"));
        QCOMPARE(f.session->state(), State::idle);
        QVERIFY(!f.session->errorMessage());
        QVERIFY(f.recognizer->stops > 0);
    }

    // Cancelling the caller's token differs from reset: the run is still the current one when the
    // permission answer comes, so start ends with the permission message instead of silently.
    void cancelledStartWhileCurrentSaysPermission()
    {
        Fixture f;
        f.recognizer->holdAuthorization = true;
        CancellationSource cancellation;
        QCoro::Task<> pending = f.start(QStringLiteral("owner-1"), cancellation.token());
        cancellation.cancel();
        f.recognizer->answerAuthorization();
        await(std::move(pending));
        QCOMPARE(*f.session->errorMessage(), QStringLiteral("Microphone and Speech permission are required."));
    }

    // A sleep that returns at once makes both limits expire immediately: the first turns capturing
    // into finalizing, the second ends the run with the timeout message. No final text is sent, so
    // nothing else can end it.
    void instantSleepTimesOut()
    {
        auto recognizer = std::make_shared<ScriptedRecognizer>();
        DictationSession session(recognizer,
                                 [](std::chrono::nanoseconds, CancellationToken) -> QCoro::Task<> { co_return; });
        await(session.start(
            QStringLiteral("k"), []() -> QCoro::Task<bool> { co_return true; },
            [](const QString &, const QString &) {}));
        QTRY_COMPARE(session.state(), State::idle);
        QCOMPARE(*session.errorMessage(), timeoutMessage);
    }

    void releasedSessionIgnoresItsTimer()
    {
        Fixture f;
        f.capture();
        // The session goes while its 60 s timer is still pending. Moving the clock to that point
        // must not reach the destroyed object, and no sleeper may remain.
        f.session.reset();
        f.advance(60s);
        QCOMPARE(f.clock.sleeperCount(), 0);
    }

    // Each state has a text form that leads back to the same state. The match is case-sensitive,
    // so "Idle" gives no state.
    void rawValuesRoundTrip()
    {
        for (const State state :
             {State::idle, State::requestingPermission, State::capturing, State::readyToFinish, State::finalizing})
            QCOMPARE(DictationSession::stateFromRawValue(DictationSession::rawValue(state)), state);
        QCOMPARE(DictationSession::rawValue(State::readyToFinish), QStringLiteral("readyToFinish"));
        QVERIFY(!DictationSession::stateFromRawValue(QStringLiteral("Idle")));
    }
};

QTEST_MAIN(DictationSessionTest)
#include "tst_DictationSession.moc"
