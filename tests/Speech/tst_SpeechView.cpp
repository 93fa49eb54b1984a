#include "AccessibilityAnnouncement.h"
#include "ScriptedSpeech.h"
#include "SpeechPlaybackBar.h"
#include "SpeechRuntimeStatus.h"
#include "SpeechView.h"
#include "SpeechViewModel.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace tessary;
using namespace tessary::test;

namespace {

class StandInRuntime final : public SpeechRuntimeStatus {
public:
    bool bridge = true;
    bool speech = true;
    bool working = false;
    QString status = QStringLiteral("Ready");
    int setUps = 0;
    int speechStarts = 0;

    void set(bool bridgeUp, bool speechUp, bool isWorking, const QString &message)
    {
        bridge = bridgeUp;
        speech = speechUp;
        working = isWorking;
        status = message;
        Q_EMIT changed();
    }
    bool bridgeIsUp() const override { return bridge; }
    bool speechIsUp() const override { return speech; }
    bool isWorking() const override { return working; }
    QString message() const override { return status; }
    void setUpLocalRuntime() override { ++setUps; }
    void startSpeechServer() override { ++speechStarts; }
};

class TogglePlayer final : public AudioPlaying {
public:
    bool play() override { return m_playing = true; }
    void pause() override { m_playing = false; }
    void stop() override { m_playing = false; }
    bool isPlaying() const override { return m_playing; }

private:
    bool m_playing = false;
};

struct Page {
    std::shared_ptr<ScriptedSpeech> speech = std::make_shared<ScriptedSpeech>();
    SpeechViewModel model{speech, [](const QByteArray &) { return std::make_unique<TogglePlayer>(); },
                          [] { return QString(); }};
    StandInRuntime runtime;
    int settingsOpened = 0;
    std::unique_ptr<SpeechView> view;

    explicit Page(bool bridge = true, bool speechUp = true)
    {
        runtime.bridge = bridge;
        runtime.speech = speechUp;
        view = std::make_unique<SpeechView>(model, runtime, [this] { ++settingsOpened; });
        view->resize(1000, 700);
        view->show();
    }
    bool idle() const
    {
        return QTest::qWaitFor([this] { return !model.isGenerating() && !model.isStopping(); }, tryPatience);
    }
};

} // namespace

class SpeechViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void offlineGroup_data()
    {
        QTest::addColumn<bool>("bridge");
        QTest::addColumn<bool>("speech");
        QTest::addColumn<bool>("working");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("notice"); // empty: no group
        QTest::addColumn<bool>("startBridge");
        QTest::addColumn<bool>("startSpeech");
        QTest::addColumn<bool>("statusLine");

        QTest::newRow("both up") << true << true << false << "Ready"
                                 << "" << false << false << false;
        QTest::newRow("both up while working") << true << true << true << "Starting…"
                                               << "" << false << false << false;
        QTest::newRow("speech down") << true << false << false << "Ready"
                                     << "Speech runtime is offline" << false << true << false;
        QTest::newRow("bridge down") << false << true << false << "Ready"
                                     << "Bridge is offline" << true << false << false;
        QTest::newRow("both down") << false << false << false << "Ready"
                                   << "Bridge is offline" << true << true << false;
        QTest::newRow("working") << false << false << true << "Starting the bridge…"
                                 << "Bridge is offline" << true << true << true;
        QTest::newRow("failed") << false << false << false << "The bridge did not start."
                                << "Bridge is offline" << true << true << true;
    }

    void offlineGroup()
    {
        QFETCH(bool, bridge);
        QFETCH(bool, speech);
        QFETCH(bool, working);
        QFETCH(QString, message);
        QFETCH(QString, notice);
        QFETCH(bool, startBridge);
        QFETCH(bool, startSpeech);
        QFETCH(bool, statusLine);
        Page page;
        page.runtime.set(bridge, speech, working, message);
        QCOMPARE(page.view->offlineGroup()->isVisible(), !notice.isEmpty());
        if (notice.isEmpty())
            return;
        QCOMPARE(page.view->offlineNotice()->text(), notice);
        QCOMPARE(page.view->startBridgeButton()->isVisible(), startBridge);
        QCOMPARE(page.view->startSpeechButton()->isVisible(), startSpeech);
        QCOMPARE(page.view->runtimeStatusLine()->isVisible(), statusLine);
        QCOMPARE(page.view->startBridgeButton()->isEnabled(), !working);
        if (startBridge && !working) {
            page.view->startBridgeButton()->click();
            QCOMPARE(page.runtime.setUps, 1);
        }
    }

    void countsScalarsAndEnablesGenerate_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QString>("counter");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << QString() << "0 / 20,000 characters" << false;
        QTest::newRow("spaces and line breaks") << QStringLiteral(" \n\t") << "3 / 20,000 characters" << false;
        QTest::newRow("combining accent") << QStringLiteral("e\u0301") << "2 / 20,000 characters" << true;
        QTest::newRow("emoji with skin tone") << QStringLiteral("👍🏽") << "2 / 20,000 characters" << true;
        QTest::newRow("over the limit") << QString(20001, QLatin1Char('a')) << "20001 / 20,000 characters" << true;
    }

    void countsScalarsAndEnablesGenerate()
    {
        QFETCH(QString, draft);
        QFETCH(QString, counter);
        QFETCH(bool, enabled);
        Page page;
        page.view->editor()->setPlainText(draft);
        QCOMPARE(page.model.draft(), draft);
        QCOMPARE(page.view->counter()->text(), counter);
        QCOMPARE(page.view->generateButton()->isEnabled(), enabled);
    }

    void overLongDraftShowsAndAnnouncesTheError()
    {
        Page page;
        page.view->editor()->setPlainText(QString(20001, QLatin1Char('a')));
        page.view->generateButton()->click();
        const QString message = QStringLiteral(
            "Enter up to 20,000 characters of text to speak. Long passages are generated in short clips.");
        QVERIFY(page.view->playbackBar()->errorRow()->isVisible());
        QCOMPARE(page.view->playbackBar()->errorLabel()->text(), message);
        QCOMPARE(AccessibilityAnnouncement::lastText(*page.view->playbackBar()), message);
        QVERIFY(page.speech->texts.isEmpty());
    }

    // espeak-ng's codes by their languages' names; a variant keeps its code, an unknown code is
    // shown as it is.
    void namesVoices_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("language and region") << u"en-us"_s << u"English (United States)"_s;
        QTest::newRow("language") << u"de"_s << u"German"_s;
        QTest::newRow("variant") << u"en-gb-x-rp"_s << u"English (United Kingdom, en-gb-x-rp)"_s;
        QTest::newRow("three letters") << u"grc"_s << u"Ancient Greek"_s;
        QTest::newRow("numeric region") << u"es-419"_s << u"Spanish (Latin America)"_s;
        QTest::newRow("unknown") << u"qqq"_s << u"qqq"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void namesVoices()
    {
        QFETCH(QString, code);
        QTEST(SpeechView::voiceName(code), "name");
    }

    // The box lists names in their order and chooses by code; a refused text hides the earlier
    // clip until the text is edited, which also clears the error; a new clip says it is ready.
    void voicesByNameAndTheRefusedText()
    {
        Page page;
        page.speech->voiceList = QStringList{u"en-us"_s, u"de"_s, u"en-gb-x-rp"_s};
        page.view->refreshVoicesButton()->click();
        QComboBox *voices = page.view->voicePicker();
        QTRY_COMPARE(voices->count(), 3);
        QCOMPARE(voices->itemText(0), u"English (United Kingdom, en-gb-x-rp)"_s);
        QCOMPARE(voices->itemText(2), u"German"_s);
        QCOMPARE(voices->currentText(), u"English (United States)"_s);
        voices->activated(2);
        QCOMPARE(page.model.voice(), u"de"_s);

        page.view->editor()->setPlainText(u"Hello"_s);
        page.view->generateButton()->click();
        QVERIFY(page.idle());
        SpeechPlaybackBar *bar = page.view->playbackBar();
        QTRY_VERIFY(bar->playbackRow()->isVisible());
        QVERIFY(AccessibilityAnnouncement::lastText(*bar->playbackRow()).startsWith(u"Speech ready: Speech test. "_s));
        page.view->editor()->setPlainText(QString(20001, QLatin1Char('a')));
        page.view->generateButton()->click();
        QVERIFY(bar->errorRow()->isVisible());
        QVERIFY(!bar->playbackRow()->isVisible());
        page.view->editor()->setPlainText(u"Hello again"_s);
        QVERIFY(!bar->errorRow()->isVisible());
        QVERIFY(bar->playbackRow()->isVisible());
    }

    void loadsVoicesWhenSpeechComesUp()
    {
        Page down(true, false);
        down.speech->voiceList = QStringList{QStringLiteral("en-gb")};
        QCoreApplication::processEvents();
        QCOMPARE(down.speech->voiceRequests, 0);
        down.runtime.set(true, true, false, QStringLiteral("Ready"));
        QTRY_COMPARE(down.speech->voiceRequests, 1);
        QTRY_COMPARE(down.view->voicePicker()->count(), 2);
        down.runtime.set(true, false, false, QStringLiteral("Ready"));
        down.runtime.set(true, false, false, QStringLiteral("Ready"));
        QCoreApplication::processEvents();
        QCOMPARE(down.speech->voiceRequests, 1);

        Page up;
        QTRY_COMPARE(up.speech->voiceRequests, 1); // on coming on screen
        up.view->refreshVoicesButton()->click();
        QTRY_COMPARE(up.speech->voiceRequests, 2);
    }

    void speedAtTheSlidersEnds()
    {
        Page page;
        QCOMPARE(page.view->speedLabel()->text(), QStringLiteral("1.0×"));
        page.view->speedSlider()->setValue(page.view->speedSlider()->minimum());
        QCOMPARE(page.model.speed(), 0.5);
        QCOMPARE(page.view->speedLabel()->text(), QStringLiteral("0.5×"));
        // The slider's value is the speed, in words and as a number; the label beside it is for the eye.
        QAccessibleInterface *slider = QAccessible::queryAccessibleInterface(page.view->speedSlider());
        QCOMPARE(slider->text(QAccessible::Value), QStringLiteral("0.5 times"));
        QCOMPARE(slider->valueInterface()->currentValue().toDouble(), 0.5);
        QCOMPARE(slider->valueInterface()->maximumValue().toDouble(), 2.0);
        QVERIFY(QAccessible::queryAccessibleInterface(page.view->speedLabel())->state().invisible);
        page.view->speedSlider()->setValue(page.view->speedSlider()->maximum());
        QCOMPARE(page.view->speedLabel()->text(), QStringLiteral("2.0×"));
        QCOMPARE(SpeechView::speedText(1.0, QLocale(QLocale::German)), QStringLiteral("1,0×"));
        QCOMPARE(SpeechPlaybackBar::generatedText(3.4, QLocale(QLocale::English)), QStringLiteral("Generated in 3.4s"));
    }

    void generationCancelRetryAndPlayback()
    {
        Page page;
        SpeechPlaybackBar *bar = page.view->playbackBar();
        page.speech->hold = true;
        page.view->editor()->setPlainText(QStringLiteral("Hello there"));
        page.view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(page.view.get()));
        page.view->editor()->setFocus();
        QTest::keyClick(page.view->editor(), Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(page.model.isGenerating());
        QVERIFY(!page.view->generateButton()->isEnabled());
        QVERIFY(!page.view->voicePicker()->isEnabled());
        QVERIFY(bar->progressRow()->isVisible());
        QVERIFY(bar->cancelButton()->isVisible() && bar->cancelButton()->isEnabled());
        bar->cancelButton()->click();
        QVERIFY(bar->cancelButton()->isVisible() && !bar->cancelButton()->isEnabled());
        QVERIFY(page.idle());
        QVERIFY(!bar->progressRow()->isVisible());

        // An unconfirmed stop: Retry Stop until a retry succeeds.
        page.speech->stopConfirms = false;
        page.view->generateButton()->click();
        bar->cancelButton()->click();
        QVERIFY(page.idle());
        QVERIFY(bar->retryStopButton()->isVisible());
        QVERIFY(!page.view->generateButton()->isEnabled());
        bar->retryStopButton()->click();
        QTRY_VERIFY(!bar->retryStopButton()->isVisible());
        QVERIFY(page.view->generateButton()->isEnabled());

        // Audio: Play, Pause, Stop from the beginning; Clear removes the row. Generate pressed
        // from the keyboard hands the focus to Cancel Speech, and that to Play when it is done.
        page.speech->hold = true;
        page.view->generateButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(page.view->generateButton(), Qt::Key_Space);
        QVERIFY(page.model.isGenerating());
        QCOMPARE(QApplication::focusWidget(), bar->cancelButton());
        page.speech->hold = false;
        page.speech->proceed();
        QVERIFY(page.idle());
        QVERIFY(bar->playbackRow()->isVisible());
        QCOMPARE(QApplication::focusWidget(), bar->playButton());
        QCOMPARE(bar->sourceLabel()->text(), QStringLiteral("Speech test"));
        QCOMPARE(bar->playButton()->text(), QStringLiteral("Play"));
        // The focused button says its new name (the bridge's name change carries no text).
        QTest::keyClick(bar->playButton(), Qt::Key_Space);
        QCOMPARE(bar->playButton()->text(), QStringLiteral("Pause"));
        QCOMPARE(bar->playButton()->accessibleName(), QStringLiteral("Pause speech"));
        QCOMPARE(AccessibilityAnnouncement::lastText(*bar->playbackRow()), QStringLiteral("Pause speech"));
        QTest::keyClick(bar->playButton(), Qt::Key_Space);
        QCOMPARE(bar->playButton()->text(), QStringLiteral("Play"));
        QCOMPARE(AccessibilityAnnouncement::lastText(*bar->playbackRow()), QStringLiteral("Play speech"));
        bar->playButton()->click();
        bar->stopButton()->click();
        QVERIFY(!page.model.player());
        QCOMPARE(bar->playButton()->text(), QStringLiteral("Play"));
        bar->playButton()->click();
        page.view->clearButton()->click();
        QVERIFY(!bar->playbackRow()->isVisible());
        QVERIFY(page.view->editor()->toPlainText().isEmpty());
        QVERIFY(!page.model.player());
    }

    void localSettingsButtonOpensSettings()
    {
        Page page;
        const auto buttons = page.view->findChildren<QPushButton *>();
        const auto local = std::find_if(buttons.begin(), buttons.end(), [](QPushButton *button) {
            return button->text() == QStringLiteral("Local Settings");
        });
        QVERIFY(local != buttons.end());
        (*local)->click();
        QCOMPARE(page.settingsOpened, 1);
        QCOMPARE(page.view->objectName(), QStringLiteral("workspace-detail-speech"));
    }
};

QTEST_MAIN(SpeechViewTest)
#include "tst_SpeechView.moc"
