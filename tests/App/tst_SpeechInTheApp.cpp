// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "BridgeStack.h"
#include "ChatView.h"
#include "ChatViewModel.h"
#include "Composer.h"
#include "ComposerTextField.h"
#include "ContentView.h"
#include "DictationControls.h"
#include "DictationSession.h"
#include "PrivateModeController.h"
#include "SpeechPlaybackBar.h"
#include "SpeechView.h"
#include "SpeechViewModel.h"
#include "StackViewModel.h"
#include "TessaryApp.h"
#include "validateSpeechWAV.h"

#include <QAudioDevice>
#include <QDirIterator>
#include <QLabel>
#include <QMediaDevices>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int speechPatience = 60'000;

} // namespace

// Speech and dictation in the app as composed: a reply's Speak button through the real
// bridge and espeak-ng, and the chat composer's dictation fed from a recorded file.
class tst_SpeechInTheApp : public QObject {
    Q_OBJECT

    std::unique_ptr<BridgeStack> m_stack;
    std::unique_ptr<TessaryApp> m_app;

private Q_SLOTS:
    void cleanup()
    {
        m_app.reset();
        m_stack.reset();
        qunsetenv("TESSARY_DICTATION_INPUT");
        // Cancelled timers end through the event loop.
        for (int round = 0; round < 3; ++round)
            QCoreApplication::processEvents();
    }

    void speakButtonSpeaksAReplyThroughTheBridge()
    {
        if (QStandardPaths::findExecutable(u"espeak-ng"_s).isEmpty())
            QSKIP("espeak-ng is not installed");
        m_stack = std::make_unique<BridgeStack>();
        QVERIFY(m_stack->isUp());
        qputenv("TESSARY_BRIDGE_PORT", QByteArray::number(m_stack->bridgePort));
        m_app = std::make_unique<TessaryApp>(HarnessSetup{std::nullopt, true, std::nullopt});
        qunsetenv("TESSARY_BRIDGE_PORT");
        ContentView &window = m_app->showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.chatView()->setStackIsAvailable(true);
        await(m_app->refreshServices());

        ChatViewModel &chat = m_app->chatModel();
        chat.selectProviderModel(ModelID(u"localKelvo:llama3:latest"_s));
        ComposerTextField *field = window.chatView()->composer()->textField();
        QTest::keyClicks(field, u"Hello there"_s);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!chat.isGenerating(), speechPatience);
        QCOMPARE(chat.errorMessage(), std::nullopt);

        // The finished reply offers Speak; pressing it speaks through the bridge.
        QToolButton *speak = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((speak = window.findChild<QToolButton *>(u"message-speak"_s)) != nullptr,
                                 speechPatience);
        speak->click();
        SpeechViewModel &speech = m_app->speechModel();
        QVERIFY(speech.isGenerating());
        QTRY_VERIFY_WITH_TIMEOUT(!speech.isGenerating(), speechPatience);
        QVERIFY2(speech.audio().has_value(), qPrintable(speech.errorMessage().value_or(QString())));
        QCOMPARE(speech.sourceLabel(), u"Chat reply"_s);
        QCOMPARE(speech.progress(), u"Audio ready"_s);
        QVERIFY(speech.audio()->size() > 1'000);
        QCOMPARE(validateSpeechWAV({*speech.audio()}), *speech.audio());
        // Played at once where there is a device; said honestly where there is none.
        if (QMediaDevices::defaultAudioOutput().isNull())
            QCOMPARE(speech.errorMessage(),
                     std::optional(u"This audio could not be played. There is no sound output device."_s));
        else
            QVERIFY(speech.player());

        // The Speech destination shows the same audio.
        window.findChild<QToolButton *>(u"workspace-navigation-speech"_s)->click();
        QCOMPARE(window.currentDetail(), window.speechPage());
        QCOMPARE(window.speechPage()->objectName(), u"workspace-detail-speech"_s);
        // The bridge's health says its speech answers: no offline notice.
        QVERIFY(!window.speechPage()->offlineGroup()->isVisible());
        QVERIFY(window.speechPage()->playbackBar()->playbackRow()->isVisible());
    }

    // Private speech leaves nothing in the data folder, where the installed bridge keeps its
    // output: the clip goes from the synthesiser to the app in memory.
    void privateSpeechLeavesNothingInTheDataFolder()
    {
        if (QStandardPaths::findExecutable(u"espeak-ng"_s).isEmpty())
            QSKIP("espeak-ng is not installed");
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        m_stack = std::make_unique<BridgeStack>(BridgeStack::standardModels(), data + u"/Tessary/Outputs"_s);
        QVERIFY(m_stack->isUp());
        qputenv("TESSARY_BRIDGE_PORT", QByteArray::number(m_stack->bridgePort));
        m_app = std::make_unique<TessaryApp>(HarnessSetup{std::nullopt, true, std::nullopt});
        qunsetenv("TESSARY_BRIDGE_PORT");
        m_app->privateMode().enter();
        QVERIFY(m_app->privateMode().isActive());

        SpeechViewModel &speech = m_app->speechModel();
        speech.generate(u"Nothing of this is kept."_s, u"Speech test"_s, false);
        QTRY_VERIFY_WITH_TIMEOUT(!speech.isGenerating(), speechPatience);
        QVERIFY2(speech.audio().has_value(), qPrintable(speech.errorMessage().value_or(QString())));
        QDirIterator written(data, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        QVERIFY2(!written.hasNext(), qPrintable(written.hasNext() ? written.next() : QString()));
    }

    // The speech page follows the bridge's health as the start-up check and the runtime
    // monitor read it, without Refresh Services.
    void speechBannerFollowsTheBridgeWithoutRefreshServices()
    {
        if (QStandardPaths::findExecutable(u"espeak-ng"_s).isEmpty())
            QSKIP("espeak-ng is not installed");
        m_stack = std::make_unique<BridgeStack>();
        QVERIFY(m_stack->isUp());
        qputenv("TESSARY_BRIDGE_PORT", QByteArray::number(m_stack->bridgePort));
        m_app = std::make_unique<TessaryApp>(HarnessSetup{std::nullopt, true, std::nullopt});
        qunsetenv("TESSARY_BRIDGE_PORT");
        ContentView &window = m_app->showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.findChild<QToolButton *>(u"workspace-navigation-speech"_s)->click();
        QVERIFY(window.speechPage()->offlineGroup()->isVisible());

        await(m_app->stack().refresh());
        QTRY_VERIFY_WITH_TIMEOUT(!window.speechPage()->offlineGroup()->isVisible(), speechPatience);
    }

    void dictatesARecordedFileIntoTheComposer()
    {
        const QString recording = u"/usr/share/pocketsphinx/test/data/goforward.raw"_s;
        if (!QFile::exists(recording))
            QSKIP("pocketsphinx-testdata is not installed");
        qputenv("TESSARY_DICTATION_INPUT", QFile::encodeName(recording));
        m_app = std::make_unique<TessaryApp>(HarnessSetup{std::nullopt, true, std::nullopt});
        ContentView &window = m_app->showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        DictationControls *strip = window.dictationControls();
        QVERIFY(strip);
        QVERIFY(strip->isVisible());
        DictationSession *session = window.dictationSession();
        session->setLocale(u"en_US"_s);

        ChatViewModel &chat = m_app->chatModel();
        chat.setDraft(u"Note:"_s);
        strip->startButton()->click();
        QTRY_COMPARE(session->state(), DictationSession::State::capturing);
        QCOMPARE(window.chatView()->composer()->dictationState(), Composer::DictationState::capturing);
        // The recording ends by itself: the final transcript waits for Finish.
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), DictationSession::State::readyToFinish, speechPatience);
        QCOMPARE(strip->previewLabel()->text(), u"go forward ten meters"_s);
        strip->finishButton()->click();
        QCOMPARE(chat.draft(), u"Note:\ngo forward ten meters"_s);
        QCOMPARE(window.chatView()->composer()->dictationState(), Composer::DictationState::idle);
    }

    // Headless, with no microphone: the strip says dictation could not start.
    void withoutAMicrophoneDictationCannotStart()
    {
        if (!QMediaDevices::defaultAudioInput().isNull())
            QSKIP("This machine has an audio input.");
        m_app = std::make_unique<TessaryApp>(HarnessSetup{std::nullopt, true, std::nullopt});
        ContentView &window = m_app->showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.dictationSession()->setLocale(u"en_US"_s);
        window.dictationControls()->startButton()->click();
        QTRY_VERIFY(window.dictationSession()->errorMessage().has_value());
        // The reason comes with it: there is nothing to record from.
        const QString message = *window.dictationSession()->errorMessage();
        QVERIFY2(message.startsWith(u"On-device dictation could not start. There is no audio input"_s),
                 qPrintable(message));
        QCOMPARE(window.dictationControls()->errorLabel()->text(), message);
        QCOMPARE(window.dictationSession()->state(), DictationSession::State::idle);
    }
};

QTEST_MAIN(tst_SpeechInTheApp)
#include "tst_SpeechInTheApp.moc"
