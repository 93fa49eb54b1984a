#pragma once

#include "StoryWorkspacePresentations.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tessary {

class PromptLibraryButton;
class PromptLibraryStore;
class StoryModelPicker;
class StoryWorkspaceCoordinating;

// The sheet that sets up a new story, or reviews a draft story's set-up, and begins it. It edits
// the coordinator's set-up draft in place and keeps no copy: closing it leaves the draft as it
// was last edited. Begin closes it only when the coordinator began the story.
class StorySetupView final : public QDialog {
    Q_OBJECT

public:
    static const QStringList &tonePresets();
    static QString customTone() { return QStringLiteral("Custom"); }
    static QString explicitTone() { return QStringLiteral("Explicit (NSFW)"); }

    // The tone the narrator is given: the custom text trimmed for "Custom", else the tone.
    static QString effectiveTone(const StorySetupDraft &draft);
    // Idle, and a title, a premise and an effective tone that are not blank.
    static bool canBegin(bool isIdle, const StorySetupDraft &draft);

    // Without a prompt library the premise has no library button.
    StorySetupView(StoryWorkspaceCoordinating &model, PromptLibraryStore *promptLibrary, bool startsDraft,
                   QWidget *parent = nullptr);

    bool startsDraft() const { return m_startsDraft; }
    QLabel *heading() const { return m_heading; }
    QLineEdit *titleField() const { return m_title; }
    QPlainTextEdit *premiseField() const { return m_premise; }
    PromptLibraryButton *promptLibraryButton() const { return m_library; }
    QComboBox *tonePicker() const { return m_tone; }
    QLineEdit *customToneField() const { return m_customTone; }
    QLabel *explicitNote() const { return m_explicitNote; }
    StoryModelPicker *narratorPicker() const { return m_narrator; }
    QCheckBox *illustrateSwitch() const { return m_illustrate; }
    StoryModelPicker *imagePicker() const { return m_image; }
    QCheckBox *rewriteSwitch() const { return m_rewrite; }
    QLabel *noImageModelNote() const { return m_noImageModel; }
    QLabel *errorLabel() const { return m_error; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *beginButton() const { return m_begin; }

    // Asks the coordinator to begin once; closes on success, stays open with the entries else.
    void begin();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void editSetup(const std::function<void(StorySetupDraft &)> &edit);
    void fitPremiseHeight();

    StoryWorkspaceCoordinating &m_model;
    bool m_startsDraft;
    QLabel *m_heading;
    QLineEdit *m_title;
    QPlainTextEdit *m_premise;
    PromptLibraryButton *m_library = nullptr;
    QComboBox *m_tone;
    QLabel *m_customToneLabel;
    QLineEdit *m_customTone;
    QLabel *m_explicitNote;
    StoryModelPicker *m_narrator;
    QCheckBox *m_illustrate;
    QLabel *m_imageLabel;
    StoryModelPicker *m_image;
    QCheckBox *m_rewrite;
    QLabel *m_noImageModel;
    QWidget *m_errorRow;
    QLabel *m_error;
    QPushButton *m_cancel;
    QPushButton *m_begin;
    QString m_lastAnnouncedError;
};

} // namespace tessary
