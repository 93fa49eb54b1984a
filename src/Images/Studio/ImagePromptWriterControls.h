#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include <QToolButton>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tessary {

class ImageGenerationViewModel;
class SymbolLabel;
class WordWrapLabel;

// The "Write with" menu of the prompt header: the writer models, the chosen one checked.
// Hidden while there are none; disabled while a rewrite runs.
class ImagePromptWriterMenu final : public QToolButton {
    Q_OBJECT

public:
    explicit ImagePromptWriterMenu(ImageGenerationViewModel &model, QWidget *parent = nullptr);

    void refresh();

private:
    ImageGenerationViewModel &m_model;
};

// Under the prompt header: the stop button of a running rewrite, or Enhance, Remix and Steer
// with the steer field; "Retry Stop Writer"; the "Rewrite rejected image prompts" switch.
class ImagePromptWriterControls final : public QWidget {
    Q_OBJECT

public:
    explicit ImagePromptWriterControls(ImageGenerationViewModel &model, QWidget *parent = nullptr);

    void refresh();
    bool steerComposerIsOpen() const { return m_steerComposerIsOpen; }

private:
    void steer();

    ImageGenerationViewModel &m_model;
    bool m_steerComposerIsOpen = false;
    QPushButton *m_stop = nullptr;
    QProgressBar *m_stopProgress = nullptr;
    QLabel *m_stopText = nullptr;
    QWidget *m_rewriteBlock = nullptr;
    QPushButton *m_enhance = nullptr;
    QPushButton *m_remix = nullptr;
    QPushButton *m_steer = nullptr;
    QLineEdit *m_steerField = nullptr;
    QPushButton *m_retryStop = nullptr;
    QCheckBox *m_rejectionSwitch = nullptr;
};

// Under the prompt editor: the note about local rewrites during a batch, the rewrite's error
// or its undo row, and the undo row of a reused recipe.
class ImagePromptRewriteStatus final : public QWidget {
    Q_OBJECT

public:
    explicit ImagePromptRewriteStatus(ImageGenerationViewModel &model, QWidget *parent = nullptr);

    void refresh();

private:
    ImageGenerationViewModel &m_model;
    WordWrapLabel *m_localNote = nullptr;
    QWidget *m_errorRow = nullptr;
    WordWrapLabel *m_error = nullptr;
    QWidget *m_undoRow = nullptr;
    SymbolLabel *m_undoSymbol = nullptr;
    WordWrapLabel *m_undoNote = nullptr;
    QWidget *m_reuseRow = nullptr;
    WordWrapLabel *m_reuseNote = nullptr;
};

} // namespace tessary
