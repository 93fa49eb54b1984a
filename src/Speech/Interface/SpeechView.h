#pragma once

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;

namespace tessary {

class SpeechPlaybackBar;
class SpeechRuntimeStatus;
class SpeechViewModel;

// The Speech destination: type or paste a text, pick a voice and a speed, have it spoken by
// the local runtime, listen and save. Offers to start the bridge or its speech when they are
// down. Keeps no state: everything lives in the speech view model and the runtime status.
class SpeechView : public QWidget {
    Q_OBJECT

public:
    SpeechView(SpeechViewModel &model, SpeechRuntimeStatus &stack, std::function<void()> openLocalSettings,
               QWidget *parent = nullptr);

    static QString navigationTitle() { return QStringLiteral("Speech"); }
    // "<n> / 20,000 characters", n the Unicode scalars of the draft.
    static QString counterText(const QString &draft);
    // The speed with one fraction digit in the locale, followed by "×".
    static QString speedText(double speed, const QLocale &locale = QLocale());
    static bool canGenerate(const SpeechViewModel &model);
    // An espeak-ng voice by its language's name ("English (United States)"); a voice beyond its
    // language and region keeps its code beside it, and a code no language is known for is
    // shown as it is.
    static QString voiceName(const QString &code);

    QWidget *offlineGroup() const { return m_offline; }
    QLabel *offlineNotice() const { return m_notice; }
    QPushButton *startBridgeButton() const { return m_startBridge; }
    QPushButton *startSpeechButton() const { return m_startSpeech; }
    QLabel *runtimeStatusLine() const { return m_statusLine; }
    QComboBox *voicePicker() const { return m_voice; }
    QPushButton *refreshVoicesButton() const { return m_refreshVoices; }
    QSlider *speedSlider() const { return m_speed; }
    QLabel *speedLabel() const { return m_speedLabel; }
    QPlainTextEdit *editor() const { return m_editor; }
    QLabel *counter() const { return m_counter; }
    QPushButton *clearButton() const { return m_clear; }
    QPushButton *generateButton() const { return m_generate; }
    SpeechPlaybackBar *playbackBar() const { return m_bar; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void refreshStack();
    void loadVoices();

    SpeechViewModel &m_model;
    SpeechRuntimeStatus &m_stack;
    std::function<void()> m_openLocalSettings;
    bool m_speechWasUp = false;

    QWidget *m_offline = nullptr;
    QWidget *m_noticeRow = nullptr;
    QLabel *m_notice = nullptr;
    QPushButton *m_startBridge = nullptr;
    QPushButton *m_startSpeech = nullptr;
    QLabel *m_statusLine = nullptr;
    QWidget *m_voiceRow = nullptr;
    QComboBox *m_voice = nullptr;
    // The voice codes the box lists now, in the model's order.
    QStringList m_listedVoices;
    QPushButton *m_refreshVoices = nullptr;
    QSlider *m_speed = nullptr;
    QLabel *m_speedLabel = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    QLabel *m_counter = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_generate = nullptr;
    SpeechPlaybackBar *m_bar = nullptr;
};

} // namespace tessary
