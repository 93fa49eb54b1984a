// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AppTestSupport.h"
#include "GalleryTestSupport.h"
#include "StoryNarratorStandIn.h"
#include "TryPatience.h"

#include "ChatView.h"
#include "ChatViewModel.h"
#include "ContentView.h"
#include "GalleryBrowserPane.h"
#include "GalleryDestinationView.h"
#include "ImageGalleryLightbox.h"
#include "ImageGalleryWorkspace.h"
#include "StoryToolbar.h"
#include "TessaryApp.h"
#include "TranscriptView.h"

#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// Qt Test's tries and waits sleep between looks at the events, and the bus waits out each sleep.
// Orca asks the app dozens of questions for every event it reads: a story turn's forty events
// took it twenty seconds. The event loop wakes for each question and answers it at once.
template <typename Done>
bool runUntil(Done done, int timeout)
{
    if (done())
        return true;
    const QDeadlineTimer deadline(timeout);
    bool met = false;
    QEventLoop loop;
    QTimer look;
    look.setInterval(50);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        met = done();
        if (met || deadline.hasExpired())
            loop.quit();
    });
    look.start();
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return met;
}

// The app running and answering for `ms` milliseconds.
void runFor(int ms)
{
    runUntil([] { return false; }, ms);
}

} // namespace

// As Qt Test's QTRY_VERIFY2_WITH_TIMEOUT, QTRY_VERIFY and QTRY_COMPARE, with the events running.
#define RUN_UNTIL_VERIFY2(expr, message, timeout)             \
    do {                                                      \
        if (!runUntil([&] { return bool(expr); }, (timeout))) \
            QVERIFY2(expr, message);                          \
    } while (false)
#define RUN_UNTIL_VERIFY(expr) RUN_UNTIL_VERIFY2(expr, nullptr, ::tessary::test::tryPatience)
#define RUN_UNTIL_COMPARE(actual, expected)                                                  \
    do {                                                                                     \
        if (!runUntil([&] { return (actual) == (expected); }, ::tessary::test::tryPatience)) \
            QCOMPARE(actual, expected);                                                      \
    } while (false)

// Orca, Debian's screen reader, runs beside the app on the same accessibility bus and display,
// and its own debug log says what it speaks ("SPEECH OUTPUT: '…'"). Speech itself is off: the
// log is written all the same. Keys meant for Orca go through the X server (xdotool).
class tst_ScreenReader : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    QProcess m_orca;

    // What Orca said, in order; a text of several lines continues on the log's next lines, and
    // the text ends where the voice settings ("{…}") begin, or at the log's next entry. The log
    // is read while Orca writes it: an entry not yet ended is left for the next reading, so
    // what was said only grows at its end.
    QString spoken() const
    {
        static const QRegularExpression nextEntry(u"\n\\d\\d:\\d\\d:\\d\\d\\.\\d+ - "_s);
        QString said;
        const QString all = log();
        const QString marker = u"SPEECH OUTPUT: '"_s;
        for (qsizetype at = all.indexOf(marker); at >= 0; at = all.indexOf(marker, at + 1)) {
            const qsizetype start = at + marker.size();
            qsizetype end = -1;
            for (const qsizetype found :
                 {all.indexOf(u"'{", start), all.indexOf(u"' {", start), all.indexOf(nextEntry, start)}) {
                if (found >= 0 && (end < 0 || found < end))
                    end = found;
            }
            if (end < 0)
                break;
            said += all.mid(start, end - start) + u'\n';
        }
        return said;
    }
    QString log() const
    {
        QFile file(m_folder.filePath(u"orca.log"_s));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Starts Orca beside the app, once for all the tests.
    bool startOrca()
    {
        if (m_orca.state() != QProcess::NotRunning)
            return true;
        m_orca.setProgram(u"orca"_s);
        m_orca.setArguments({u"--user-prefs"_s, m_folder.filePath(u"orca-settings"_s), u"--disable"_s, u"speech"_s,
                             u"--debug-file"_s, m_folder.filePath(u"orca.log"_s)});
        m_orca.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Orca is Python: it must not load the sanitizers this program was built with.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"LD_PRELOAD"_s);
        // Orca writes its log through a buffer, which a quiet app may not fill for minutes: the
        // test reads it as it goes, so a line at a time.
        if (!QDir(m_folder.path()).mkpath(u"orca-python"_s))
            return false;
        QFile site(m_folder.filePath(u"orca-python/sitecustomize.py"_s));
        if (!site.open(QIODevice::WriteOnly))
            return false;
        site.write("import builtins\n"
                   "_open = builtins.open\n"
                   "def _lines(file, mode='r', buffering=-1, *args, **kwargs):\n"
                   "    return _open(file, mode, 1 if str(file).endswith('orca.log') else buffering, *args, **kwargs)\n"
                   "builtins.open = _lines\n");
        site.close();
        environment.insert(u"PYTHONPATH"_s, m_folder.filePath(u"orca-python"_s));
        m_orca.setProcessEnvironment(environment);
        m_orca.start();
        if (!m_orca.waitForStarted(20000))
            return false;
        // Orca is slow to start on a busy machine.
        return runUntil([this] { return log().contains(u"ORCA: Startup complete"_s); }, 180000);
    }
    QString spokenSince(qsizetype start) const { return spoken().mid(start); }
    // A key as the keyboard sends it, through the X server: Orca reads keys that Qt Test makes
    // up without a key name as errors and holds the keys after them up.
    static void press(QWidget *widget, const char *key, Qt::Key fallback)
    {
        if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty()
            || QProcess::execute(u"xdotool"_s, {u"key"_s, QString::fromLatin1(key)}) != 0)
            QTest::keyClick(widget, fallback);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"orca"_s).isEmpty())
            QSKIP("Orca is not installed (Debian package orca); the screen reader test needs it");
        QVERIFY(m_folder.isValid());
    }

    void cleanupTestCase()
    {
        if (m_orca.state() != QProcess::NotRunning) {
            m_orca.terminate();
            if (!m_orca.waitForFinished(10000))
                m_orca.kill();
            m_orca.waitForFinished(5000);
        }
    }

    // A message is read with its author and text when the keyboard reaches it, and an error is
    // spoken where the focus is not.
    void orcaReadsAMessageAndSpeaksAnError()
    {
        ChatConversation conversation = test::conversation(u"Tides"_s, 2);
        conversation.messages[0].content = u"When is high tide in Lisbon?"_s;
        conversation.messages[1].content =
            u"High tide is at **6:40**.\n\n| Day | Time |\n| --- | --- |\n| Monday | 6:40 |\n"_s;
        TessaryApp app(HarnessSetup{test::writeFixture(m_folder, {conversation}), true, std::nullopt});
        ContentView &window = app.showMainWindow();
        window.resize(1200, 800);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        RUN_UNTIL_VERIFY2(QAccessible::isActive(), nullptr, 20000);

        QVERIFY2(startOrca(), qPrintable(u"Orca did not start: "_s + m_orca.errorString()));

        // Orca follows the focus into the transcript.
        auto *transcript = window.findChild<TranscriptView *>();
        QVERIFY(transcript);
        RUN_UNTIL_VERIFY(transcript->isVisible());
        transcript->setFocus(Qt::TabFocusReason);
        RUN_UNTIL_VERIFY2(spoken().contains(u"Messages"_s), qPrintable(spoken()), 60000);
        // Orca's read-all (keypad plus) reads the conversation in order, from the first message.
        if (!QStandardPaths::findExecutable(u"xdotool"_s).isEmpty()) {
            const qsizetype before = spoken().size();
            QCOMPARE(QProcess::execute(u"xdotool"_s, {u"key"_s, u"KP_Add"_s}), 0);
            const auto readAll = [&] { return spoken().mid(before); };
            RUN_UNTIL_VERIFY2(readAll().contains(u"Monday"_s), qPrintable(readAll()), 60000);
            const QString said = readAll();
            const qsizetype question = said.indexOf(u"When is high tide in Lisbon?"_s);
            QVERIFY2(question >= 0 && question < said.indexOf(u"High tide is at 6:40"_s), qPrintable(said));
        }

        // Return reaches the newest message: Orca reads who wrote it and what it says, the table
        // row by row.
        qsizetype before = spoken().size();
        QTest::keyClick(transcript, Qt::Key_Return);
        const auto since = [this](qsizetype start) { return spoken().mid(start); };
        RUN_UNTIL_VERIFY2(since(before).contains(u"Pimbrel response"_s)
                              && since(before).contains(u"High tide is at 6:40"_s)
                              && since(before).contains(u"Row 1: Day: Monday, Time: 6:40."_s),
                          qPrintable(since(before)), 60000);

        // The error is spoken although the focus stays on the message, and only once: Orca
        // speaks in order, so by the time it reads the message the focus moves to next, a second
        // announcement would have been spoken.
        before = spoken().size();
        app.chatModel().setErrorMessage(u"The model server stopped answering."_s);
        const QString error = u"Generation error. The model server stopped answering."_s;
        RUN_UNTIL_VERIFY2(since(before).contains(error), qPrintable(since(before)), 60000);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        RUN_UNTIL_VERIFY2(since(before).contains(u"When is high tide in Lisbon?"_s), qPrintable(since(before)), 60000);
        QVERIFY2(since(before).count(error) == 1, qPrintable(since(before)));
    }

    // A menu opened from its button with the keyboard is read as it opens; late in a story
    // (scene 31) the new scene is spoken whole, once, after the focus has gone to its first
    // choice.
    void orcaSpeaksALateSceneAndAMenu()
    {
        test::StoryInTheApp fixture;
        QVERIFY(fixture.open(30));
        QVERIFY2(startOrca(), "Orca did not start");
        StoryToolbar *toolbar = fixture.stories->storyToolbar();
        QPushButton *actions = toolbar->actionsButton();
        qsizetype before = spoken().size();
        actions->setFocus(Qt::TabFocusReason);
        RUN_UNTIL_VERIFY2(spokenSince(before).contains(u"Story Actions"_s), qPrintable(spokenSince(before)), 120000);
        before = spoken().size();
        QMenu *menu = toolbar->actionsMenu();
        bool heard = false;
        int ticks = 0;
        QTimer watch;
        watch.setInterval(200);
        connect(&watch, &QTimer::timeout, this, [&] {
            heard = heard || spokenSince(before).contains(u"Special settings"_s);
            if (menu->isVisible() && (heard || ++ticks > 150))
                menu->close();
        });
        watch.start();
        press(actions, "space", Qt::Key_Space);
        RUN_UNTIL_VERIFY2(heard, qPrintable(spokenSince(before)), 60000);
        RUN_UNTIL_VERIFY(!menu->isVisible());

        RUN_UNTIL_VERIFY(fixture.latestCard() && !fixture.latestCard()->choiceButtons().isEmpty());
        QPushButton *choice = fixture.latestCard()->choiceButtons().first();
        before = spoken().size();
        choice->setFocus(Qt::TabFocusReason);
        RUN_UNTIL_VERIFY2(spokenSince(before).contains(u"1. Climb the stair"_s), qPrintable(spokenSince(before)),
                          60000);
        before = spoken().size();
        press(choice, "space", Qt::Key_Space);
        const QString scene = u"Scene 31. "_s + test::narratedText(31);
        RUN_UNTIL_VERIFY2(spokenSince(before).contains(scene), qPrintable(spokenSince(before)), 60000);
        RUN_UNTIL_COMPARE(QApplication::focusWidget(), fixture.latestCard()->choiceButtons().first());
        runFor(3000);
        QCOMPARE(spokenSince(before).count(scene), 1);
    }

    // Right in the image lightbox says the image it comes to, once, and not the dialog again.
    void orcaSaysAPagedImageOnce()
    {
        QTemporaryDir folder;
        TessaryApp app(HarnessSetup{test::writeFixture(folder, {}), true, std::nullopt});
        ContentView &window = app.showMainWindow();
        window.resize(1200, 800);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        RUN_UNTIL_VERIFY2(QAccessible::isActive(), nullptr, 20000);
        test::keepGalleryPictures(app, 6, QSize(16, 16), 0xff102030);
        window.setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::gallery));
        QVERIFY2(startOrca(), "Orca did not start");
        GalleryBrowserPane *browser = window.galleryPage()->imageWorkspace()->browser();
        browser->open(browser->visibleItems().at(1));
        auto *lightbox = window.findChild<ImageGalleryLightbox *>(u"gallery-lightbox"_s);
        QVERIFY(lightbox);
        RUN_UNTIL_VERIFY(lightbox->isActiveWindow());
        auto *close = lightbox->findChild<QWidget *>(u"image-lightbox-close"_s);
        qsizetype before = spoken().size();
        close->setFocus(Qt::TabFocusReason);
        RUN_UNTIL_VERIFY2(spokenSince(before).contains(u"Close push button"_s), qPrintable(spokenSince(before)), 60000);
        // Orca reads the focus as two events; the second says nothing.
        runFor(2000);
        before = spoken().size();
        press(close, "Right", Qt::Key_Right);
        const QString image = u"Generated image 3 of 6"_s;
        RUN_UNTIL_VERIFY2(spokenSince(before).contains(image), qPrintable(spokenSince(before)), 60000);
        runFor(3000);
        const QString said = spokenSince(before);
        QVERIFY2(said.count(image) == 1 && !said.contains(u"dialog"_s) && !said.contains(u"3 of 6 3 of 6"_s),
                 qPrintable(said));
        QCOMPARE(QApplication::focusWidget(), close);
    }
};

QTEST_MAIN(tst_ScreenReader)
#include "ScreenReaderReadsTheApp.moc"
