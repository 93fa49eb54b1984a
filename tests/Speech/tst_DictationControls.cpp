/*
 * Drives the dictation strip of a composer as a user would and checks what it shows, announces and
 * writes into the draft. Strip joins real DictationControls to a real DictationSession, with a
 * scripted recognizer in place of speech and plain fields in place of the composer. A test starts
 * a dictation, sends partial or final text through the recognizer, presses a button and then reads
 * labels, draft and session state. A few tests check static helpers for text, time, languages and
 * state names and need no Strip.
 */
#include "AccessibilityAnnouncement.h"
#include "AsyncClock.h"
#include "AwaitTask.h"
#include "DictationControls.h"
#include "ScriptedRecognizer.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

using namespace tessary;
using namespace tessary::test;
using State = DictationSession::State;

namespace {

// The order of the fields matters: the recognizer must exist before the session built on it, and
// the session reference is bound through the pointer declared above it.
struct Strip {
    std::shared_ptr<ScriptedRecognizer> recognizer = std::make_shared<ScriptedRecognizer>();
    // The sleep ignores the duration it is asked for and waits an hour on the real clock. No time
    // limit of the session can run out during a test, and in practice the wait ends only through
    // the token.
    std::unique_ptr<DictationSession> owned = std::make_unique<DictationSession>(
        recognizer, [](std::chrono::nanoseconds, CancellationToken token) -> QCoro::Task<> {
            co_await SystemClock::shared().sleep(std::chrono::hours(1), token);
        });
    DictationSession &session = *owned;
    // The key given to the strip at construction and reported by currentOwner later. Changing it
    // here does not tell the strip; setOwner does that.
    QString owner = QStringLiteral("conversation|model|false|false");
    QString draft;
    // Counts restoreFocus calls, which tells a hand-off of text from a mere return to idle: 2
    // calls against 1.
    int focusRestores = 0;
    QWidget window;
    DictationControls *controls = nullptr;

    Strip()
    {
        DictationControls::Composer composer;
        composer.currentOwner = [this] { return owner; };
        composer.draft = [this] { return draft; };
        composer.setDraft = [this](const QString &text) { draft = text; };
        composer.stopSpeech = []() -> QCoro::Task<bool> { co_return true; };
        composer.restoreFocus = [this] { ++focusRestores; };
        controls = new DictationControls(session, owner, composer, &window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(controls);
        window.resize(900, 120);
        window.show();
    }
    // Cancelled timers end through the event loop.
    ~Strip()
    {
        // The controls go first because they were built on the session. Deleting them also takes
        // them out of window, which would otherwise delete them as its child. The session
        // reference must not be used after the next line.
        delete controls;
        owned.reset();
        for (int round = 0; round < 3; ++round)
            QCoreApplication::processEvents();
    }
    void capture()
    {
        controls->pressStart();
        QTRY_COMPARE(session.state(), State::capturing);
    }
};

} // namespace

class DictationControlsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A line feed goes between draft and text unless the draft is empty or already ends with one.
    // A trailing space does not count as a separator, so "Hi " keeps its space and still gets the
    // line feed.
    void appendsWithTheSeparatorRule_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QString>("result");
        QTest::newRow("empty draft") << QString() << QStringLiteral("go forward");
        QTest::newRow("draft ending with a line feed") << QStringLiteral("Hi\n") << QStringLiteral("Hi\ngo forward");
        QTest::newRow("draft ending with a space") << QStringLiteral("Hi ") << QStringLiteral("Hi \ngo forward");
        QTest::newRow("other draft") << QStringLiteral("Hi") << QStringLiteral("Hi\ngo forward");
    }

    void appendsWithTheSeparatorRule()
    {
        QFETCH(QString, draft);
        QFETCH(QString, result);
        QCOMPARE(DictationControls::appendedDraft(draft, QStringLiteral("go forward")), result);
    }

    // Time is cut down to whole seconds, not rounded: 59,900 ms gives 59 and "0:59". A negative
    // span counts as 0, and minutes run on past an hour, so 6,000,000 ms is 6000 s and reads
    // "100:00".
    void formatsElapsedTime_data()
    {
        QTest::addColumn<int>("milliseconds");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("0.4 s") << 400 << QStringLiteral("0:00") << qint64(0);
        QTest::newRow("59.9 s") << 59'900 << QStringLiteral("0:59") << qint64(59);
        QTest::newRow("60 s") << 60'000 << QStringLiteral("1:00") << qint64(60);
        QTest::newRow("75 s") << 75'000 << QStringLiteral("1:15") << qint64(75);
        QTest::newRow("end before start") << -5'000 << QStringLiteral("0:00") << qint64(0);
        QTest::newRow("no limit on minutes") << 6'000'000 << QStringLiteral("100:00") << qint64(6000);
    }

    void formatsElapsedTime()
    {
        QFETCH(int, milliseconds);
        QFETCH(QString, text);
        QFETCH(qint64, seconds);
        const QDateTime start = QDateTime::currentDateTimeUtc();
        QCOMPARE(DictationControls::elapsedText(start, start.addMSecs(milliseconds)), text);
        QCOMPARE(DictationControls::elapsedSeconds(start, start.addMSecs(milliseconds)), seconds);
    }

    // The second argument is added when the list lacks it and is not doubled when it is there. The
    // result is sorted: en_US and de_DE with fr_FR come back as de_DE, en_US, fr_FR.
    void listsLanguages()
    {
        QCOMPARE(DictationControls::languageIdentifiers({QStringLiteral("en_US"), QStringLiteral("de_DE")},
                                                        QStringLiteral("fr_FR")),
                 (QStringList{QStringLiteral("de_DE"), QStringLiteral("en_US"), QStringLiteral("fr_FR")}));
        QCOMPARE(DictationControls::languageIdentifiers({QStringLiteral("en_US")}, QStringLiteral("en_US")),
                 QStringList{QStringLiteral("en_US")});
        QCOMPARE(DictationControls::languageName(QStringLiteral("en_US")), QStringLiteral("English (United States)"));
        // An identifier that names no known locale is shown as it is.
        QCOMPARE(DictationControls::languageName(QStringLiteral("xx_zz")), QStringLiteral("xx_zz"));
    }

    void dictatesIntoTheDraft()
    {
        Strip s;
        // The language menu reads as its choice; its visible label names it through a relation,
        // which is where screen readers on this platform look for a combo box's label.
        const auto labels =
            QAccessible::queryAccessibleInterface(s.controls->languageMenu())->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->text(QAccessible::Name), QStringLiteral("Dictation language"));
        QVERIFY(s.controls->startButton()->isVisible());
        QVERIFY(s.controls->languageMenu()->isEnabled());
        s.draft = QStringLiteral("Hello");
        s.capture();
        QCOMPARE(s.controls->statusLabel()->text(), QStringLiteral("Listening on device"));
        QVERIFY(!s.controls->startButton()->isVisible());
        QVERIFY(s.controls->finishButton()->isEnabled());
        QVERIFY(!s.controls->languageMenu()->isEnabled());
        QVERIFY(s.controls->elapsedLabel()->isVisible());
        QCOMPARE(AccessibilityAnnouncement::lastText(*s.controls), QStringLiteral("Dictation capturing"));

        s.recognizer->sendResult(QStringLiteral("go forward"), false);
        QVERIFY(s.controls->previewLabel()->isVisible());
        QCOMPARE(s.controls->previewLabel()->accessibleName(), QStringLiteral("Dictation preview: go forward"));
        // A final result during capture does not touch the draft yet; the session waits in
        // readyToFinish until Finish is pressed.
        s.recognizer->sendResult(QStringLiteral("go forward ten meters"), true);
        QCOMPARE(s.controls->statusLabel()->text(), QStringLiteral("Dictation ready"));
        // Read before the click, while the dictation still exists. The capture has lasted less
        // than a second, hence "0:00" below.
        const QString frozen = s.controls->elapsedLabel()->text();
        s.controls->finishButton()->click();
        QCOMPARE(s.draft, QStringLiteral("Hello\ngo forward ten meters"));
        QCOMPARE(s.focusRestores, 2); // the hand-off and the return to idle
        QVERIFY(!s.controls->previewLabel()->isVisible());
        QCOMPARE(frozen, QStringLiteral("0:00"));
    }

    void textForAnotherOwnerIsDropped()
    {
        Strip s;
        s.capture();
        // The composer moves on without setOwner being called, so the dictation is not reset and
        // the text gets as far as the hand-off. There the composer's present owner differs from
        // the one the dictation began with, and the text is dropped.
        s.owner = QStringLiteral("another conversation");
        s.recognizer->sendResult(QStringLiteral("words"), true);
        s.controls->pressFinish();
        QVERIFY(s.draft.isEmpty());
        QCOMPARE(s.focusRestores, 1); // only the return to idle
    }

    void resetTriggersEndTheDictation_data()
    {
        QTest::addColumn<int>("trigger");
        QTest::newRow("owner changes") << 0;
        QTest::newRow("strip hidden") << 1;
        QTest::newRow("Escape") << 2;
    }

    // Each trigger must drop the partial text, stop the recognizer and leave the session idle at
    // once, which is why the state is compared without waiting. The numbers come from the data
    // rows; the last branch is Escape.
    void resetTriggersEndTheDictation()
    {
        QFETCH(int, trigger);
        Strip s;
        s.capture();
        s.recognizer->sendResult(QStringLiteral("words"), false);
        if (trigger == 0)
            s.controls->setOwner(QStringLiteral("new owner"));
        else if (trigger == 1)
            s.controls->hide();
        else {
            // Key focus needs an active window, so the test waits for activation. focusWidget()
            // may still be null, and then the window itself gets the key.
            s.window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&s.window));
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &s.window, Qt::Key_Escape);
        }
        QCOMPARE(s.session.state(), State::idle);
        QVERIFY(s.session.preview().isEmpty());
        QVERIFY(s.draft.isEmpty());
        QVERIFY(s.recognizer->stops > 0);
    }

    // A state name of several parts is spoken as separate lower-case words, so readyToFinish is
    // heard as "ready to finish".
    void statesAreSpokenInWords_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("idle") << State::idle << QStringLiteral("Dictation idle");
        QTest::newRow("requesting permission")
            << State::requestingPermission << QStringLiteral("Dictation requesting permission");
        QTest::newRow("ready to finish") << State::readyToFinish << QStringLiteral("Dictation ready to finish");
    }
    void statesAreSpokenInWords()
    {
        QFETCH(State, state);
        QFETCH(QString, spoken);
        QCOMPARE(DictationControls::stateAnnouncement(state), spoken);
    }

    // Start pressed from the keyboard goes away; the focus lands on Cancel, not elsewhere.
    void permissionWaitShowsNoTime()
    {
        Strip s;
        // The permission answer is held back, which keeps the session in requestingPermission
        // until answerAuthorization is called.
        s.recognizer->holdAuthorization = true;
        s.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&s.window));
        s.controls->startButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(s.controls->startButton(), Qt::Key_Space);
        QCOMPARE(s.session.state(), State::requestingPermission);
        QCOMPARE(QApplication::focusWidget(), s.controls->cancelButton());
        QCOMPARE(AccessibilityAnnouncement::lastText(*s.controls), QStringLiteral("Dictation requesting permission"));
        QCOMPARE(s.controls->statusLabel()->text(), QStringLiteral("Requesting permission"));
        QVERIFY(!s.controls->elapsedLabel()->isVisible());
        QVERIFY(!s.controls->finishButton()->isEnabled());
        s.controls->cancelButton()->click();
        QCOMPARE(s.session.state(), State::idle);
        // The answer arrives only after the cancel and must not leave an error behind.
        s.recognizer->answerAuthorization();
        QCoreApplication::processEvents();
        QVERIFY(!s.session.errorMessage()); // the strip's own cancel ends silently
    }

    void errorStaysUntilTheNextStart()
    {
        Strip s;
        s.recognizer->startThrows = true;
        s.controls->pressStart();
        QTRY_VERIFY(s.controls->errorLabel()->isVisible());
        QCOMPARE(s.controls->errorLabel()->text(),
                 QStringLiteral("On-device dictation could not start. There is no audio input."));
        // The failure is spoken when it arrives, and not again while it stays.
        QCOMPARE(AccessibilityAnnouncement::lastText(*s.controls),
                 QStringLiteral("Error. On-device dictation could not start. There is no audio input."));
        // An owner change ends a running dictation but does not clear an error; a new start does.
        s.controls->setOwner(QStringLiteral("changed"));
        QCOMPARE(AccessibilityAnnouncement::lastText(*s.controls),
                 QStringLiteral("Error. On-device dictation could not start. There is no audio input."));
        QVERIFY(s.controls->errorLabel()->isVisible());
        s.recognizer->startThrows = false;
        s.controls->pressStart();
        QTRY_COMPARE(s.session.state(), State::capturing);
        QVERIFY(!s.controls->errorLabel()->isVisible());
    }

    void narrowComposerStacksTheControls()
    {
        Strip s;
        s.capture();
        QVERIFY(!s.controls->isNarrow());
        // The layout follows the resize through the event loop, so both checks are retried.
        // Stacked means that Finish sits lower than the status text instead of beside it.
        s.window.resize(160, 300);
        QTRY_VERIFY(s.controls->isNarrow());
        QTRY_VERIFY(s.controls->finishButton()->y() > s.controls->statusLabel()->y());
    }
};

QTEST_MAIN(DictationControlsTest)
#include "tst_DictationControls.moc"
