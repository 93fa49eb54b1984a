// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>
#include "TestPaths.h"

#include "ApplicationSupportDirectory.h"
#include "AwaitTask.h"
#include "BridgeStack.h"
#include "LocalRuntimeTestSupport.h"
#include "ChatView.h"
#include "ChatViewModel.h"
#include "Composer.h"
#include "ComposerTextField.h"
#include "ContentView.h"
#include "LineCappedLabel.h"
#include "ProcessState.h"
#include "StackViewModel.h"
#include "TessaryApp.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QtTest>

#include <csignal>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int setUpPatience = 30'000;

bool portAnswersHere(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(5'000);
}

} // namespace

// "Set Up Local Runtime" as a user meets it: the app (under the harness, its folders in the
// test's temporary data folder) installs the bridge it ships with the real runtime script,
// starts it on a port of the test's choosing in front of the stand-in Ollama, and the status
// line, the menu and the chat follow the bridge's health; "Stop Kelvo" stops it again.
class tst_LocalRuntimeSetUp : public QObject {
    Q_OBJECT

    QProcess m_ollama;
    QTemporaryDir m_models;
    QTemporaryDir m_data;
    std::unique_ptr<TessaryApp> m_app;
    pid_t m_bridge = 0;

private Q_SLOTS:
    void cleanup()
    {
        m_app.reset();
        // Nothing outlives the test, whatever failed.
        if (const pid_t pid = recordedBridge(); processRuns(pid))
            ::kill(pid, SIGTERM);
        if (processRuns(m_bridge))
            ::kill(m_bridge, SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(!processRuns(m_bridge), setUpPatience);
        stopProcess(m_ollama);
    }

    void setUpChatAndStop()
    {
        StandInOllama::install(m_models.path(), u"llama3"_s, StandInOllamaModel());
        StandInOllamaModel endless;
        endless.tokens = 2;
        endless.endless = true;
        StandInOllama::install(m_models.path(), u"endless"_s, endless);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"OLLAMA_HOST"_s, u"127.0.0.1:0"_s);
        environment.insert(u"OLLAMA_MODELS"_s, m_models.path());
        const quint16 ollamaPort = startListening(m_ollama, tessary::test::builtPath(TESSARY_STAND_IN_OLLAMA_BINARY),
                                                  {u"serve"_s}, environment);
        QVERIFY(ollamaPort != 0);
        const quint16 bridgePort = freePort();
        QVERIFY(bridgePort != 0 && bridgePort != 5300);

        // A fresh data folder: the runtime is installed from nothing.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
        // The app reads where its services are when it is made; its script runs inherit it.
        qputenv("TESSARY_BRIDGE_PORT", QByteArray::number(bridgePort));
        qputenv("OLLAMA_HOST", "127.0.0.1:" + QByteArray::number(ollamaPort));
        HarnessSetup harness;
        harness.onboardingCompleted = true;
        harness.resourceFolder = tessary::test::builtPath(TESSARY_RESOURCE_FOLDER);
        m_app = std::make_unique<TessaryApp>(harness);
        qunsetenv("TESSARY_BRIDGE_PORT");
        qunsetenv("OLLAMA_HOST");

        ContentView &window = m_app->showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        StackViewModel &stack = m_app->stack();
        auto *status = window.findChild<LineCappedLabel *>(u"local-runtime-status"_s);
        QVERIFY(status);
        QCOMPARE(status->text(), u"Ready"_s);
        await(m_app->refreshServices());
        QVERIFY(stack.health().ollama && !stack.health().kelvo);
        QVERIFY(!window.chatView()->stackIsAvailable());

        auto *startOrStop = window.findChild<QAction *>(u"start-stop-kelvo"_s);
        QCOMPARE(startOrStop->text(), u"Start Kelvo"_s);
        QSignalSpy ended(&stack, &StackViewModel::operationEnded);
        QStringList shown;
        QObject listening;
        connect(&stack, &StackViewModel::messageChanged, &listening, [&] { shown.append(status->text()); });
        window.findChild<QAction *>(u"set-up-local-runtime"_s)->trigger();
        // The command shows what it does: the runtime details open with the stack's line.
        QVERIFY(window.serviceControls()->showsRuntimeDetails());
        QVERIFY(ended.wait(90'000));
        window.serviceControls()->setShowsRuntimeDetails(false);
        QCOMPARE(shown, QStringList({u"Setting up local runtime…"_s, u"Installing the private local bridge…"_s,
                                     u"Local bridge ready"_s}));
        QCOMPARE(stack.message(), u"Local bridge ready"_s);
        QVERIFY(!stack.lastOperationFailed());
        QCOMPARE(status->text(), u"Local bridge ready"_s);
        QVERIFY(stack.health().kelvo);
        QCOMPARE(stack.health().bridgeAPIVersion.value_or(0) >= 14, true);
        QVERIFY(QFile::exists(runtimes() + u"/environments/bridge/bin/tessary-bridge"_s));
        m_bridge = recordedBridge();
        QVERIFY(processRuns(m_bridge));
        QVERIFY(portAnswersHere(bridgePort));
        QVERIFY(window.chatView()->stackIsAvailable());

        // A local chat turn through the bridge the app started.
        window.findChild<QToolButton *>(u"workspace-navigation-chat"_s)->click();
        await(m_app->refreshServices());
        ChatViewModel &chat = m_app->chatModel();
        chat.selectProviderModel(ModelID(u"localKelvo:llama3:latest"_s));
        ComposerTextField *field = window.chatView()->composer()->textField();
        QTest::keyClicks(field, u"Hello there"_s);
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(chat.isGenerating());
        QTRY_VERIFY_WITH_TIMEOUT(!chat.isGenerating(), setUpPatience);
        QCOMPARE(chat.errorMessage(), std::nullopt);
        QCOMPARE(chat.activeConversation()->messages.last().content, u"You said: Hello there"_s);

        // A restart while a local reply streams stops the reply first (its stop confirmed by
        // the bridge), then brings the bridge back as a new process.
        chat.selectProviderModel(ModelID(u"localKelvo:endless:latest"_s));
        QTest::keyClicks(field, u"Keep going"_s);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(chat.activeConversation()->messages.last().content.contains(u"tok1"_s), setUpPatience);
        ended.clear();
        stack.restartBridge();
        QVERIFY(ended.wait(90'000));
        QCOMPARE(stack.message(), u"Local bridge restarted with the selected image-model folder"_s);
        QVERIFY(!chat.isGenerating() && !chat.isStopping());
        QCOMPARE(chat.errorMessage(), std::nullopt);
        QVERIFY(!chat.canRetryStop());
        QVERIFY(stack.health().kelvo);
        QVERIFY(!processRuns(m_bridge));
        m_bridge = recordedBridge();
        QVERIFY(processRuns(m_bridge));

        // The menu now offers the stop, which stops the bridge the app started.
        window.menuBar()->actions().first()->menu()->aboutToShow();
        QCOMPARE(startOrStop->text(), u"Stop Kelvo"_s);
        ended.clear();
        startOrStop->trigger();
        QCOMPARE(status->text(), u"Stopping the managed local bridge…"_s);
        QVERIFY(ended.wait(setUpPatience));
        QCOMPARE(stack.message(), u"Managed local bridge stopped"_s);
        QVERIFY(!stack.lastOperationFailed());
        QVERIFY(!stack.health().kelvo);
        QVERIFY(!window.chatView()->stackIsAvailable());
        QTRY_VERIFY_WITH_TIMEOUT(!processRuns(m_bridge), setUpPatience);
        QVERIFY(!portAnswersHere(bridgePort));
        QVERIFY(!QFile::exists(runtimes() + u"/run/bridge.pid"_s));
    }
};

QTEST_MAIN(tst_LocalRuntimeSetUp)
#include "tst_LocalRuntimeSetUp.moc"
