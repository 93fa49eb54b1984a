/*
 * Drives the Private mode controller with fakes on both sides: one records which windows are
 * hidden from capture, the other logs when it is told to enter or leave. The records live in the
 * test class and the fakes hold references to them, so a test can read them although the
 * controller owns the capture fake. makeController also points m_current at the newest controller,
 * which a participant reads when it leaves, so it has to run first. init empties the records and
 * supplies new settings before each test.
 */
#include "LinuxWindowCaptureProtection.h"
#include "PrivateModeController.h"
#include "UserDefaults.h"

#include <QGuiApplication>
#include <QSet>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

using namespace tessary;

namespace {

// A desktop that can hide windows, so the controller's decisions become visible.
class FakeCaptureProtection final : public WindowCaptureProtection {
public:
    // Both references must outlive the controller that will own this object; the test class's
    // members do.
    explicit FakeCaptureProtection(QSet<const QWindow *> &excluded, int &requests)
        : m_excluded(excluded)
        , m_requests(requests)
    {}
    bool isSupported() const override { return true; }
    bool isExcludedFromCapture(const QWindow &window) const override { return m_excluded.contains(&window); }
    // Counts each call, even one that changes nothing. The set alone could not reveal a repeated
    // request, since inserting a window twice leaves it as it was.
    bool setExcludedFromCapture(QWindow &window, bool excluded) override
    {
        ++m_requests;
        if (excluded)
            m_excluded.insert(&window);
        else
            m_excluded.remove(&window);
        return true;
    }

private:
    QSet<const QWindow *> &m_excluded;
    int &m_requests;
};

class FakeParticipant final : public PrivateModeParticipant {
public:
    // The controller comes as a reference to a pointer, so the participant sees whichever
    // controller m_current points at when it leaves, not the one at construction.
    FakeParticipant(QString name, QStringList &log, const PrivateModeController *&controller)
        : m_name(std::move(name))
        , m_log(log)
        , m_controller(controller)
    {}
    void enterPrivateMode() override
    {
        m_log.append(m_name + QStringLiteral(" enter"));
        m_entered = true;
    }
    // If the mode were already off, the entry would read "chat leave late" and the comparison of
    // the whole log would fail.
    void leavePrivateMode() override
    {
        // Participants leave while the mode still reads as on.
        m_log.append(m_name + QStringLiteral(" leave")
                     + (m_controller->isActive() ? QString() : QStringLiteral(" late")));
        m_entered = false;
    }
    // Reports work only between enter and leave, so a description set beforehand stays hidden
    // until the mode is on.
    std::optional<QString> privateModeDiscardDescription() const override { return m_entered ? discard : std::nullopt; }

    // Set by the tests, also while the mode is on; empty means nothing would be lost.
    std::optional<QString> discard;

private:
    QString m_name;
    QStringList &m_log;
    const PrivateModeController *&m_controller;
    bool m_entered = false;
};

} // namespace

class tst_PrivateModeController : public QObject {
    Q_OBJECT

    std::unique_ptr<UserDefaults> m_defaults;
    // Windows are compared by address only and are not owned here.
    QSet<const QWindow *> m_excluded;
    int m_requests = 0;
    QList<QWindow *> m_windows;
    QStringList m_log;
    const PrivateModeController *m_current = nullptr;

    // With the list, the controller sees exactly what m_windows holds at the moment it asks, so a
    // test may change it later. Without it, the controller uses its own default provider, which
    // the test with a really shown window needs.
    std::unique_ptr<PrivateModeController> makeController(bool withWindowList = true)
    {
        PrivateModeController::WindowProvider provider = &PrivateModeController::defaultWindows;
        if (withWindowList)
            provider = [this] { return m_windows; };
        auto controller = std::make_unique<PrivateModeController>(
            *m_defaults, std::make_unique<FakeCaptureProtection>(m_excluded, m_requests), provider);
        // A plain pointer to an object the caller owns: it is valid only while the returned
        // controller lives, and a second call redirects it.
        m_current = controller.get();
        return controller;
    }

private Q_SLOTS:
    void init()
    {
        m_defaults = UserDefaults::temporary();
        // Windows on the stack of different tests can share an address, so a leftover entry could
        // make a new window look hidden.
        m_excluded.clear();
        m_requests = 0;
        m_windows.clear();
        m_log.clear();
    }

    void defaultsReadAtCreation()
    {
        auto fresh = makeController();
        QCOMPARE(fresh->preferences(), PrivateModePreferences{});
        QVERIFY(!fresh->isHalfPrivate());
        QVERIFY(!fresh->isActive());
        QVERIFY(!fresh->masksImages());

        // Written after the first controller was made, so that only the second one can pick them
        // up at creation.
        m_defaults->setBool(QStringLiteral("halfPrivateEnabled"), true);
        m_defaults->setBool(QStringLiteral("privateModeShieldsWhenInactive"), false);
        // Text that is no flag must fall back to the default. In the expected {true, false, true}
        // the false is the stored shield flag; both trues are defaults, one of them in spite of
        // this text.
        m_defaults->setString(QStringLiteral("privateModeMasksImagesOnScreen"), QStringLiteral("not a flag"));
        QWindow window;
        m_windows = {&window};
        auto stored = makeController();
        QVERIFY(stored->isHalfPrivate());
        // The inner parentheses keep the macro from splitting the braced list at its commas.
        QCOMPARE(stored->preferences(), (PrivateModePreferences{true, false, true}));
        // Half-private masks images but never hides a window.
        QVERIFY(stored->masksImages());
        stored->applyWindowSharing();
        QVERIFY(m_excluded.isEmpty());
    }

    void enterAndLeaveCallParticipantsInOrderOnce()
    {
        auto controller = makeController();
        FakeParticipant chat(QStringLiteral("chat"), m_log, m_current);
        FakeParticipant image(QStringLiteral("image"), m_log, m_current);
        controller->registerParticipant(chat);
        controller->registerParticipant(image);
        // Registering the same participant again must change nothing; otherwise it would be told
        // to enter and leave twice.
        controller->registerParticipant(chat);
        QCOMPARE(controller->participants().size(), 2);
        QVERIFY(m_log.isEmpty());

        QSignalSpy activeSpy(controller.get(), &PrivateModeController::isActiveChanged);
        // Leaving while the mode is off does nothing. Of the five calls in this test, only the
        // first enter and the first leave after it count, hence two signals in the end.
        controller->leave();
        QVERIFY(m_log.isEmpty());
        controller->enter();
        controller->enter();
        QCOMPARE(activeSpy.size(), 1);
        controller->leave();
        controller->leave();
        QCOMPARE(activeSpy.size(), 2);
        // Leaving follows the order of registration, not its reverse.
        QCOMPARE(m_log, (QStringList{QStringLiteral("chat enter"), QStringLiteral("image enter"),
                                     QStringLiteral("chat leave"), QStringLiteral("image leave")}));
    }

    void participantRegisteredWhilePrivateJoinsAtOnce()
    {
        auto controller = makeController();
        controller->enter();
        FakeParticipant late(QStringLiteral("video"), m_log, m_current);
        // No further enter call is made: registering alone has to bring the newcomer into the
        // running mode.
        controller->registerParticipant(late);
        QCOMPARE(m_log, QStringList{QStringLiteral("video enter")});
    }

    void toggleLeavesAtOnceWhenNothingWouldBeLost()
    {
        auto controller = makeController();
        controller->toggle();
        QVERIFY(controller->isActive());
        controller->toggle();
        QVERIFY(!controller->isActive());

        // It has no discard text, so having a participant is not in itself a reason to ask.
        FakeParticipant quiet(QStringLiteral("chat"), m_log, m_current);
        controller->registerParticipant(quiet);
        controller->toggle();
        controller->toggle();
        QVERIFY(!controller->isActive());
        QVERIFY(!controller->isConfirmingExit());
    }

    void toggleAsksBeforeDiscardingWork()
    {
        auto controller = makeController();
        FakeParticipant chat(QStringLiteral("chat"), m_log, m_current);
        chat.discard = QStringLiteral("1 conversation");
        controller->registerParticipant(chat);
        controller->toggle();
        // Created after the mode was switched on, so it counts only changes to the question. The
        // second toggle asks; the third finds the question open and neither repeats it nor leaves,
        // so one signal remains and the log has no leave entry.
        QSignalSpy confirmSpy(controller.get(), &PrivateModeController::isConfirmingExitChanged);
        controller->toggle();
        QVERIFY(controller->isActive());
        QVERIFY(controller->isConfirmingExit());
        controller->toggle();
        QCOMPARE(confirmSpy.size(), 1);
        QCOMPARE(m_log, QStringList{QStringLiteral("chat enter")});
    }

    void summaryListsDescriptionsInRegistrationOrder()
    {
        auto controller = makeController();
        FakeParticipant chat(QStringLiteral("chat"), m_log, m_current);
        FakeParticipant image(QStringLiteral("image"), m_log, m_current);
        // Has no description, so the sentence must skip it without leaving a gap between "1 image"
        // and the speech entry.
        FakeParticipant story(QStringLiteral("story"), m_log, m_current);
        FakeParticipant speech(QStringLiteral("speech"), m_log, m_current);
        chat.discard = QStringLiteral("2 conversations");
        image.discard = QStringLiteral("1 image");
        speech.discard = QStringLiteral("speech draft and audio");
        for (FakeParticipant *participant : {&chat, &image, &story, &speech})
            controller->registerParticipant(*participant);
        // Three descriptions are already set, but nobody has entered yet, so there is nothing to
        // discard.
        QVERIFY(controller->discardDescriptions().isEmpty());
        QVERIFY(!controller->discardSummary());

        controller->enter();
        // A fixed locale keeps the commas and the "and" independent of the machine's language.
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        QCOMPARE(controller->discardSummary(english),
                 QStringLiteral("Leaving Private mode discards 2 conversations, 1 image, and speech draft and audio. "
                                "Save anything you want to keep first."));
        // The summary is built anew at each call: with two descriptions gone, the one left stands
        // without comma or "and".
        image.discard.reset();
        speech.discard.reset();
        QCOMPARE(
            controller->discardSummary(english),
            QStringLiteral("Leaving Private mode discards 2 conversations. Save anything you want to keep first."));
    }

    // The rows spell out one rule: images are masked when half-private is on, or when Private mode
    // is on and its preference allows it. In the last row half-private wins over the preference
    // that is off.
    void masksImagesFollowsBothModes_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("halfPrivate");
        QTest::addColumn<bool>("maskPreference");
        QTest::addColumn<bool>("masks");
        QTest::newRow("off") << false << false << true << false;
        QTest::newRow("half-private only") << false << true << false << true;
        QTest::newRow("private, preference on") << true << false << true << true;
        QTest::newRow("private, preference off") << true << false << false << false;
        QTest::newRow("both, preference off") << true << true << false << true;
    }
    void masksImagesFollowsBothModes()
    {
        QFETCH(bool, active);
        QFETCH(bool, halfPrivate);
        QFETCH(bool, maskPreference);
        QFETCH(bool, masks);
        auto controller = makeController();
        PrivateModePreferences preferences;
        preferences.masksImagesOnScreen = maskPreference;
        controller->setPreferences(preferences);
        controller->setHalfPrivate(halfPrivate);
        if (active)
            controller->enter();
        QCOMPARE(controller->masksImages(), masks);
        // Both values must be stored even when false; a setting that was not written would come
        // back as an empty optional and fail here.
        QCOMPARE(m_defaults->optionalBool(QStringLiteral("halfPrivateEnabled")), std::optional<bool>(halfPrivate));
        QCOMPARE(m_defaults->optionalBool(QStringLiteral("privateModeMasksImagesOnScreen")),
                 std::optional<bool>(maskPreference));
    }

    void capturePreferenceAppliesAtOnce()
    {
        QWindow first;
        QWindow second;
        m_windows = {&first, &second};
        auto controller = makeController();
        controller->enter();
        QCOMPARE(m_excluded, (QSet<const QWindow *>{&first, &second}));

        // setPreferences takes the whole set, so the test changes a copy of the current one and
        // leaves the other fields as they were.
        PrivateModePreferences preferences = controller->preferences();
        preferences.hidesWindowsFromCapture = false;
        controller->setPreferences(preferences);
        QVERIFY(m_excluded.isEmpty());
        preferences.hidesWindowsFromCapture = true;
        controller->setPreferences(preferences);
        QCOMPARE(m_excluded.size(), 2);

        // Windows already in the target state are left alone.
        const int requests = m_requests;
        // Both windows are hidden by now, so a second pass has nothing to ask of the backend and
        // the counter must stand still.
        controller->applyWindowSharing();
        QCOMPARE(m_requests, requests);

        controller->leave();
        QVERIFY(m_excluded.isEmpty());
    }

    void windowShownDuringPrivateModeIsProtectedAtOnce()
    {
        // The supplied list would be empty here, so the default provider is used.
        auto controller = makeController(false);
        controller->enter();
        QWindow later;
        later.resize(200, 100);
        // Nothing is called on the controller after this, so it has to notice the new window by
        // itself.
        later.show();
        QVERIFY(m_excluded.contains(&later));
        controller->leave();
        QVERIFY(!m_excluded.contains(&later));
        // Observation stays after leaving: a window shown now stays capturable.
        QWindow another;
        another.show();
        QVERIFY(!m_excluded.contains(&another));
    }

    void linuxBackendNeverReportsSuccess()
    {
        // A separate instance from the one the controller gets below, used to question the backend
        // directly. A refused request must return false and leave the window reported as visible
        // to capture.
        LinuxWindowCaptureProtection protection;
        QWindow window;
        QVERIFY(!protection.isSupported());
        QVERIFY(!protection.setExcludedFromCapture(window, true));
        QVERIFY(!protection.isExcludedFromCapture(window));

        // The controller has to pass on the backend's lack of support, and entering the mode must
        // not make the window count as hidden.
        PrivateModeController controller(*m_defaults, std::make_unique<LinuxWindowCaptureProtection>(),
                                         [&window] { return QList<QWindow *>{&window}; });
        QVERIFY(!controller.canHideWindowsFromCapture());
        controller.enter();
        QVERIFY(!protection.isExcludedFromCapture(window));
        controller.leave();
    }
};

// QWindow needs a GUI application object, which QTEST_MAIN creates in a test built with Qt Gui.
QTEST_MAIN(tst_PrivateModeController)
#include "tst_PrivateModeController.moc"
