// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>
#include "TestPaths.h"

#include "ApplicationSupportDirectory.h"
#include "AwaitTask.h"
#include "BridgeStack.h"
#include "LocalRuntimeTestSupport.h"
#include "ChatProviderToolbarPicker.h"
#include "ChatViewModel.h"
#include "ContentView.h"
#include "LoopbackServer.h"
#include "ModelBrowserRow.h"
#include "ModelBrowserView.h"
#include "OnboardingView.h"
#include "ProcessState.h"
#include "ProviderCredentialRow.h"
#include "ProviderModelPicker.h"
#include "ProviderSettingsStore.h"
#include "StackViewModel.h"
#include "TessaryApp.h"
#include "UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// In milliseconds, so 30 seconds. It is an upper limit, not a delay: the QTRY macros go on as soon
// as their condition holds.
constexpr int patience = 30'000;

// The object name is built from a fixed prefix, so "toggle" looks up
// "provider-openAICompatible-toggle". Both the name and the type T have to match, since
// findChild() returns null otherwise.
template <class T>
T *rowPart(const QWidget &row, const QString &name)
{
    return row.findChild<T *>(u"provider-openAICompatible-"_s + name);
}

// A body that is not a JSON object, or has no "model" string, gives an empty string, so the
// caller's comparison fails and prints both values.
QString requestedModel(const ReceivedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object().value(u"model"_s).toString();
}

// Picks a model the way a user does: the toolbar picker's button, then the model's row.
bool pickInToolbar(ContentView &window, const QString &rawID)
{
    // Returns false as long as the picker, its browser or the wanted row is absent, which lets a
    // caller poll this until the models are listed.
    ProviderModelPicker *picker = window.toolbarPicker()->providerPicker();
    if (!window.toolbarPicker()->showsProviderPicker())
        return false;
    picker->findChild<QPushButton *>(u"provider-model-picker"_s)->click();
    ModelBrowserView *browser = picker->browser();
    if (!browser)
        return false;
    for (ModelBrowserRow *row : browser->findChildren<ModelBrowserRow *>()) {
        if (row->model().id.rawValue() == rawID) {
            row->click();
            return true;
        }
    }
    return false;
}

} // namespace

// A new user's first start, on a fresh account: the onboarding sheet comes first; one user
// connects a cloud provider with a key and chats with it, another sets up the local runtime
// with the bridge the app ships and chats through it.
class tst_FirstStart : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Like m_home, shared by both tests and deleted along with the test object.
    QTemporaryDir m_data;
    QTemporaryDir m_models;
    QProcess m_ollama;
    std::unique_ptr<TessaryApp> m_app;

private Q_SLOTS:
    // Qt Test runs this before each test function, so the folders are in the environment before a
    // TessaryApp is built.
    void init()
    {
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
    }

    void cleanup()
    {
        // The app goes first, so it no longer uses the bridge when that is stopped. The bridge is
        // a process of its own that can outlive the app, hence the signal and the wait for its
        // end.
        m_app.reset();
        if (const pid_t pid = recordedBridge(); processRuns(pid)) {
            ::kill(pid, SIGTERM);
            QTRY_VERIFY_WITH_TIMEOUT(!processRuns(pid), patience);
        }
        stopProcess(m_ollama);
    }

    void cloudProviderWithAKey()
    {
        LoopbackServer server;
        // These two entries are what the row later counts as "Found 2 models." and what the
        // toolbar picker offers.
        server.on("GET", u"/v1/models"_s,
                  LoopbackReply::json(200,
                                      R"({"object":"list","data":[{"id":"tiny-model","memory_requirement_bytes":5},)"
                                      R"({"id":"other-model","memory_requirement_bytes":5}]})"));
        // The second event is cut inside its JSON string, between "th" and "ere.", and is complete
        // only at the blank line that follows. Joined, the deltas "Hi " and "there." give the "Hi
        // there." expected below.
        server.on(
            "POST", u"/v1/chat/completions"_s,
            LoopbackReply::eventStream({
                "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"Hi \"}}]}\r\n\r\n",
                "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"th",
                "ere.\"},\"finish_reason\":\"stop\"}]}\r\n\r\n",
                "data: [DONE]\r\n\r\n",
            }));

        m_app = std::make_unique<TessaryApp>(HarnessSetup{});
        ContentView &window = m_app->showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!window.hasCompletedOnboarding());
        auto *sheet = qobject_cast<OnboardingView *>(window.firstRunSheet());
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->isVisible());
        // No route is set until one of the cards is clicked.
        QCOMPARE(sheet->route(), std::nullopt);

        sheet->findChild<QAbstractButton *>(u"onboarding-card-provider"_s)->click();
        auto *picker = sheet->findChild<QComboBox *>(u"onboarding-provider-picker"_s);
        picker->setCurrentIndex(picker->findText(u"Custom OpenAI-compatible"_s));
        // setCurrentIndex() does not emit activated(), which QComboBox keeps for a choice made by
        // the user, so the test emits it by hand.
        Q_EMIT picker->activated(picker->currentIndex());
        ProviderCredentialRow *row = sheet->credentialRow();
        // rowPart() finds only widgets of this provider, so the row has to be the right one before
        // its parts are used.
        QCOMPARE(row->descriptor().id, ProviderID::openAICompatible);
        rowPart<QCheckBox>(*row, u"toggle"_s)->click();
        // The click on the toggle only brings up the consent question; the provider counts as
        // enabled after "allow", and that is polled for.
        QVERIFY(row->consentAlert());
        row->consentAlert()->findChild<QPushButton *>(u"consent-allow"_s)->click();
        QTRY_VERIFY(m_app->providerSettings().enabledProviders().contains(ProviderID::openAICompatible));
        // The base URL ends in /v1, and the paths served above, such as /v1/models, lie below it.
        QTest::keyClicks(rowPart<QLineEdit>(*row, u"base-url"_s), server.url(u"/v1"_s).toString());
        rowPart<QPushButton>(*row, u"save-url"_s)->click();
        // The models are listed before a key is entered; the key is saved only afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(rowPart<QLabel>(*row, u"status"_s)->text().endsWith(u"Found 2 models."_s), patience);
        QTest::keyClicks(rowPart<QLineEdit>(*row, u"credential"_s), u"sk-first-start"_s);
        rowPart<QPushButton>(*row, u"save"_s)->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_app->providerSettings().credentialProviders().contains(ProviderID::openAICompatible),
                                 patience);

        sheet->findChild<QPushButton *>(u"onboarding-provider-continue"_s)->click();
        QVERIFY(window.hasCompletedOnboarding());
        // Completion is recorded by the time the click returns, while the sheet may take a few
        // turns of the event loop to go away.
        QTRY_VERIFY(!window.firstRunSheet());

        // The toolbar picker's choice is the model of the next turn. The server is on this
        // computer, so it reports what its models need in memory, as local servers must.
        ChatViewModel &chat = m_app->chatModel();
        const QString tiny = u"openAICompatible:tiny-model"_s;
        const QString other = u"openAICompatible:other-model"_s;
        QTRY_VERIFY_WITH_TIMEOUT(pickInToolbar(window, tiny), patience);
        // The app's ID carries the provider as a prefix, "openAICompatible:tiny-model", but the
        // request sent to the server must name plain "tiny-model".
        QCOMPARE(chat.selectedProviderModelID(), std::optional(ModelID(tiny)));
        chat.setDraft(u"Say hello"_s);
        chat.send();
        // The condition is tested at once, so this wait relies on send() having set isGenerating()
        // before it returns. The same holds for the later turns.
        QTRY_VERIFY_WITH_TIMEOUT(!chat.isGenerating(), patience);
        QCOMPARE(chat.errorMessage().value_or(QString()), QString());
        QCOMPARE(chat.activeConversation()->messages.last().content, u"Hi there."_s);
        QCOMPARE(server.lastRequest().header("Authorization"), QByteArray("Bearer sk-first-start"));
        QCOMPARE(requestedModel(server.lastRequest()), u"tiny-model"_s);

        // No polling here: the first pick has shown that the list is loaded.
        QVERIFY(pickInToolbar(window, other));
        QCOMPARE(chat.selectedProviderModelID(), std::optional(ModelID(other)));
        chat.setDraft(u"Again"_s);
        chat.send();
        QTRY_VERIFY_WITH_TIMEOUT(!chat.isGenerating(), patience);
        QCOMPARE(requestedModel(server.lastRequest()), u"other-model"_s);
        // Delivers events already posted while the server still exists. It is destroyed when this
        // function returns, whereas m_app lives until cleanup().
        for (int hop = 0; hop < 10; ++hop)
            QCoreApplication::sendPostedEvents();
    }

    void localSetUpThroughTheShippedBridge()
    {
        // The model is put in place before the process starts, because OLLAMA_MODELS points the
        // process at this folder.
        StandInOllama::install(m_models.path(), u"llama3"_s, StandInOllamaModel());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Port 0 lets the system choose a free port; startListening() returns the one in use, or 0
        // on failure.
        environment.insert(u"OLLAMA_HOST"_s, u"127.0.0.1:0"_s);
        environment.insert(u"OLLAMA_MODELS"_s, m_models.path());
        const quint16 ollamaPort = startListening(m_ollama, tessary::test::builtPath(TESSARY_STAND_IN_OLLAMA_BINARY),
                                                  {u"serve"_s}, environment);
        QVERIFY(ollamaPort != 0);
        const quint16 bridgePort = freePort();
        QVERIFY(bridgePort != 0 && bridgePort != 5300);
        // Both variables are set only while the app is constructed, so it has to take the ports
        // from them at that point. Removing them keeps them from whatever runs later in this
        // process.
        qputenv("TESSARY_BRIDGE_PORT", QByteArray::number(bridgePort));
        qputenv("OLLAMA_HOST", "127.0.0.1:" + QByteArray::number(ollamaPort));
        HarnessSetup harness;
        harness.resourceFolder = tessary::test::builtPath(TESSARY_RESOURCE_FOLDER);
        m_app = std::make_unique<TessaryApp>(harness);
        qunsetenv("TESSARY_BRIDGE_PORT");
        qunsetenv("OLLAMA_HOST");

        ContentView &window = m_app->showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *sheet = qobject_cast<OnboardingView *>(window.firstRunSheet());
        QVERIFY(sheet);
        sheet->findChild<QAbstractButton *>(u"onboarding-card-local"_s)->click();
        // The texts of the rows depend on this check, so they are read only once it is done.
        QTRY_VERIFY_WITH_TIMEOUT(sheet->hasCheckedLocalServices(), patience);
        // Rows count from 0: row 0 reports the running service, row 1 holds the Install button,
        // and row 2 the models on disk.
        QCOMPARE(sheet->localSetupRows().at(0).detail, u"Running; 1 installed model found"_s);
        QCOMPARE(sheet->localSetupRows().at(2).detail, u"Using 1 model already on disk"_s);
        auto *install = sheet->findChild<QPushButton *>(u"onboarding-row-button-1"_s);
        QCOMPARE(install->text(), u"Install"_s);
        QCOMPARE(sheet->findChild<QPushButton *>(u"onboarding-local-footer"_s)->text(), u"Set Up Later"_s);

        StackViewModel &stack = m_app->stack();
        install->click();
        QMessageBox *confirmation = sheet->downloadConfirmation();
        QVERIFY(confirmation);
        QCOMPARE(confirmation->windowTitle(), u"Install the local bridge?"_s);
        QVERIFY(confirmation->informativeText().endsWith(
            u"Destination: "_s + applicationSupportDirectory().toLocalFile() + u"/Runtimes"_s));
        // Install by itself starts nothing; work begins when the confirmation is accepted.
        QVERIFY(!stack.isWorking());
        // The spy is connected before the confirming click, so that no emission is missed. wait()
        // needs a new emission, and the isWorking() check shows that the operation has not ended
        // yet. The limit is 90 seconds, three times the usual patience.
        QSignalSpy ended(&stack, &StackViewModel::operationEnded);
        confirmation->findChild<QPushButton *>(u"onboarding-download-confirm"_s)->click();
        QVERIFY(stack.isWorking());
        QVERIFY(ended.wait(90'000));
        QCOMPARE(stack.message(), u"Local bridge ready"_s);
        // Health is polled separately, as it may be updated after the operation has ended.
        QTRY_VERIFY_WITH_TIMEOUT(stack.health().kelvo, patience);
        auto *footer = sheet->findChild<QPushButton *>(u"onboarding-local-footer"_s);
        QCOMPARE(footer->text(), u"Continue with Local Models"_s);
        // The same record lets cleanup() find the process and stop it.
        QVERIFY(processRuns(recordedBridge()));
        footer->click();
        QVERIFY(window.hasCompletedOnboarding());
        QTRY_VERIFY(!window.firstRunSheet());

        ChatViewModel &chat = m_app->chatModel();
        // Refreshed before the picker is opened, so that the bridge's models can be listed. The
        // model installed as "llama3" appears there as "localKelvo:llama3:latest".
        await(m_app->refreshServices());
        QTRY_VERIFY_WITH_TIMEOUT(pickInToolbar(window, u"localKelvo:llama3:latest"_s), patience);
        chat.setDraft(u"Hello there"_s);
        chat.send();
        QTRY_VERIFY_WITH_TIMEOUT(!chat.isGenerating(), patience);
        QCOMPARE(chat.errorMessage(), std::nullopt);
        // The reply repeats the draft, so a fixed answer could not pass: the prompt has to make
        // the whole trip and come back.
        QCOMPARE(chat.activeConversation()->messages.last().content, u"You said: Hello there"_s);
    }
};

// The class is declared in a .cpp file, so the moc output for its Q_OBJECT has to be included
// here.
QTEST_MAIN(tst_FirstStart)
#include "tst_FirstStart.moc"
