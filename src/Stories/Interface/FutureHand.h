#pragma once

#include "DictationSession.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tessary {

class DictationControls;
class DictationRecognizing;
class SpeechViewModel;
class StoryWorkspaceCoordinating;

// The action composer at the foot of the Read pane: the player types or dictates an action of
// their own and sends it to the narrator. The text is the model's custom action, edited in
// place; the composer keeps no story data of its own.
class FutureHand final : public QWidget {
    Q_OBJECT

public:
    struct Environment {
        SpeechViewModel *speechModel = nullptr;
        // A recognizer for the composer's own dictation session; none: dictation is unavailable.
        std::function<std::shared_ptr<DictationRecognizing>()> makeRecognizer;
        // Whether the private story store is in use.
        std::function<bool()> usesPrivateStore;
    };

    FutureHand(StoryWorkspaceCoordinating &model, Environment environment, QWidget *parent = nullptr);
    ~FutureHand() override;

    struct SubmitState {
        bool canContinue = false;
        bool canEditSelectedStory = false;
        DictationSession::State dictation = DictationSession::State::idle;
        bool isGenerating = false;
        QString customAction;
    };
    static bool canSubmit(const SubmitState &state);
    static QString dictationOwner(const std::optional<QString> &storyID, const std::optional<QString> &textModelID,
                                  bool usesPrivateStore, bool isGenerating);

    bool canSubmit() const;
    QString dictationOwner() const;
    // The action field's Return: sends only when sending is allowed.
    void submitIfAllowed();

    QPlainTextEdit *actionField() const { return m_field; }
    QPushButton *sendButton() const { return m_send; }
    QProgressBar *progress() const { return m_progress; }
    DictationControls *dictationControls() const { return m_dictationControls; }
    QLabel *dictationUnavailableLabel() const { return m_dictationUnavailable; }
    DictationSession *dictationSession() const { return m_dictation; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void fitFieldHeight();
    QCoro::Task<bool> stopSpeech();

    StoryWorkspaceCoordinating &m_model;
    QPointer<StoryWorkspaceCoordinating> m_modelGuard;
    Environment m_environment;
    DictationSession *m_dictation = nullptr;
    DictationControls *m_dictationControls = nullptr;
    QLabel *m_dictationUnavailable = nullptr;
    QProgressBar *m_progress = nullptr;
    QWidget *m_inputRow = nullptr;
    QPlainTextEdit *m_field = nullptr;
    QPushButton *m_send = nullptr;
    bool m_writingField = false;
};

} // namespace tessary
