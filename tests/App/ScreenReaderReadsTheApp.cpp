// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AppTestSupport.h"
#include "TryPatience.h"

#include "ChatView.h"
#include "ChatViewModel.h"
#include "ContentView.h"
#include "TessaryApp.h"
#include "TranscriptView.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

// Orca, Debian's screen reader, runs beside the app on the same accessibility bus and display,
// and its own debug log says what it speaks ("SPEECH OUTPUT: '…'"). Speech itself is off: the
// log is written all the same. Keys meant for Orca go through the X server (xdotool).
class tst_ScreenReader : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    QProcess m_orca;

    // What Orca said, in order; a text of several lines continues on the log's next lines, and
    // the text ends where the voice settings ("{…}") begin.
    QString spoken() const
    {
        QString said;
        const QString all = log();
        const QString marker = u"SPEECH OUTPUT: '"_s;
        for (qsizetype at = all.indexOf(marker); at >= 0; at = all.indexOf(marker, at + 1)) {
            const qsizetype start = at + marker.size();
            qsizetype end = all.indexOf(u"'{", start);
            const qsizetype spaced = all.indexOf(u"' {", start);
            if (end < 0 || (spaced >= 0 && spaced < end))
                end = spaced;
            said += all.mid(start, end < 0 ? -1 : end - start) + u'\n';
        }
        return said;
    }
    QString log() const
    {
        QFile file(m_folder.filePath(u"orca.log"_s));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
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
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 20000);

        m_orca.setProgram(u"orca"_s);
        m_orca.setArguments({u"--user-prefs"_s, m_folder.filePath(u"orca-settings"_s), u"--disable"_s, u"speech"_s,
                             u"--debug-file"_s, m_folder.filePath(u"orca.log"_s)});
        m_orca.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Orca is Python: it must not load the sanitizers this program was built with.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"LD_PRELOAD"_s);
        m_orca.setProcessEnvironment(environment);
        m_orca.start();
        QVERIFY2(m_orca.waitForStarted(20000), qPrintable(m_orca.errorString()));
        QTRY_VERIFY2_WITH_TIMEOUT(log().contains(u"ORCA: Startup complete"_s), "Orca did not start", 90000);

        // Orca follows the focus into the transcript.
        auto *transcript = window.findChild<TranscriptView *>();
        QVERIFY(transcript);
        QTRY_VERIFY(transcript->isVisible());
        transcript->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY2_WITH_TIMEOUT(spoken().contains(u"Messages"_s), qPrintable(spoken()), 60000);
        // Orca's read-all (keypad plus) reads the conversation in order, from the first message.
        if (!QStandardPaths::findExecutable(u"xdotool"_s).isEmpty()) {
            const qsizetype before = spoken().size();
            QCOMPARE(QProcess::execute(u"xdotool"_s, {u"key"_s, u"KP_Add"_s}), 0);
            const auto readAll = [&] { return spoken().mid(before); };
            QTRY_VERIFY2_WITH_TIMEOUT(readAll().contains(u"Monday"_s), qPrintable(readAll()), 60000);
            const QString said = readAll();
            const qsizetype question = said.indexOf(u"When is high tide in Lisbon?"_s);
            QVERIFY2(question >= 0 && question < said.indexOf(u"High tide is at 6:40"_s), qPrintable(said));
        }

        // Return reaches the newest message: Orca reads who wrote it and what it says, the table
        // row by row.
        qsizetype before = spoken().size();
        QTest::keyClick(transcript, Qt::Key_Return);
        const auto since = [this](qsizetype start) { return spoken().mid(start); };
        QTRY_VERIFY2_WITH_TIMEOUT(since(before).contains(u"Pimbrel response"_s)
                                      && since(before).contains(u"High tide is at 6:40"_s)
                                      && since(before).contains(u"Row 1: Day: Monday, Time: 6:40."_s),
                                  qPrintable(since(before)), 60000);

        // The error is spoken although the focus stays on the message, and only once: Orca
        // speaks in order, so by the time it reads the message the focus moves to next, a second
        // announcement would have been spoken.
        before = spoken().size();
        app.chatModel().setErrorMessage(u"The model server stopped answering."_s);
        const QString error = u"Generation error. The model server stopped answering."_s;
        QTRY_VERIFY2_WITH_TIMEOUT(since(before).contains(error), qPrintable(since(before)), 60000);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTRY_VERIFY2_WITH_TIMEOUT(since(before).contains(u"When is high tide in Lisbon?"_s), qPrintable(since(before)),
                                  60000);
        QCOMPARE(since(before).count(error), 1);
    }
};

QTEST_MAIN(tst_ScreenReader)
#include "ScreenReaderReadsTheApp.moc"
