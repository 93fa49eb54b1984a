#pragma once

#include <QCoro/QCoroTask>

#include "StoryCharacterEditDraft.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tessary {

// The sheet in which the player edits one cast member: profile texts, portrait, personal
// values, the values between the character and the player and its Guard by topic. It checks the
// draft as the player types and hands it to the caller's save, which stores it; the sheet only
// shows the outcome. One save runs at a time; Cancel or the sheet going drops its outcome.
class StoryCharacterEditView final : public QDialog {
    Q_OBJECT

public:
    using Save = std::function<QCoro::Task<bool>(StoryCharacterEditDraft draft)>;
    using Scope = StoryCharacterValueEdit::Scope;

    StoryCharacterEditView(StoryCharacterPresentation character, bool canSave, bool editsStartingSetup, Save onSave,
                           std::function<void()> onCancel, QWidget *parent = nullptr);
    ~StoryCharacterEditView() override;

    static QString notSavedMessage() { return QStringLiteral("The changes were not saved. Your draft is still here."); }
    // The number texts the draft starts from, one per row key.
    static QMap<QString, QString> numberFieldTexts(const QList<StoryAxisPresentation> &rows)
    {
        return tessary::numberFieldTexts(rows);
    }
    static QString profileFieldLabel(const QString &field);
    static QString scopePhrase(Scope scope, const QString &name);

    const StoryCharacterPresentation &character() const { return m_character; }
    const StoryCharacterEditDraft &draft() const { return m_draft; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // The stored failure, else what the draft's check refuses.
    std::optional<QString> validationMessage() const;
    bool isCurrent() const;
    bool isSaveEnabled() const;
    bool isSaving() const { return m_saving; }
    bool editsStartingSetup() const { return m_editsStartingSetup; }
    void setCanSave(bool canSave);
    // Whether the character edit policy could be read; taken from the policy when the sheet is made.
    void setPolicyAvailable(bool available);

    // The controls, for tests.
    QLabel *heading() const { return m_heading; }
    QLabel *subtitle() const { return m_subtitle; }
    QScrollArea *scrollArea() const { return m_scroll; }
    QPlainTextEdit *profileField(const QString &field) const { return m_profileFields.value(field); }
    QLineEdit *valueField(Scope scope, const QString &key) const;
    QPushButton *clearButton(Scope scope, const QString &key) const;
    QLabel *rangeLine(Scope scope, const QString &key) const;
    // The Guard topics shown, in order.
    QStringList guardTopicsShown() const;
    QWidget *groupBox(const QString &title) const;
    QPushButton *choosePortraitButton() const { return m_choosePortrait; }
    QCheckBox *removePortraitToggle() const { return m_removePortrait; }
    QLabel *selectedPortraitLabel() const { return m_selectedPortrait; }
    QPushButton *keepPortraitButton() const { return m_keepPortrait; }
    QFileDialog *portraitPicker() const;
    QLineEdit *newTopicField() const { return m_newTopic; }
    QPushButton *addTopicButton() const { return m_addTopic; }
    QLabel *validationLabel() const { return m_validation; }
    QLabel *policyLabel() const { return m_policyNote; }
    QLabel *notReadyLabel() const { return m_notReady; }
    QProgressBar *progress() const { return m_progress; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *saveButton() const { return m_save; }

    // The sheet's actions.
    void save();
    void addGuardTopic();
    void choosePortrait();
    // The picker's outcome: a file, or a failure (none: the player closed the picker).
    void portraitPicked(const QUrl &file);
    void portraitPickFailed(const std::optional<QString> &error);
    void reject() override;

protected:
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildHeader();
    // A titled box of the sheet, kept by its title, with its column laid out.
    QGroupBox *makeGroupBox(const QString &title, QWidget *parent);
    QWidget *buildIdentityBox(QWidget *parent);
    QWidget *buildValueBox(const QString &title, Scope scope, const QList<StoryAxisPresentation> &rows,
                           QWidget *parent);
    QWidget *buildGuardBox(QWidget *parent);
    QWidget *buildFooter();
    QWidget *makeValueRow(Scope scope, const StoryAxisPresentation &row, QWidget *parent);
    void rebuildGuardRows();
    void refreshPortrait();
    void refreshFooter();
    QMap<QString, QString> &draftTexts(Scope scope);
    void editValue(Scope scope, const QString &key, const QString &text);
    void setErrorMessage(const std::optional<QString> &message);
    QCoro::Task<> runSave(StoryCharacterEditDraft draft, quint64 generation);
    void finishSave(quint64 generation, std::optional<bool> saved, const QString &error);

    StoryCharacterPresentation m_character;
    bool m_canSave;
    bool m_editsStartingSetup;
    bool m_policyAvailable;
    Save m_onSave;
    std::function<void()> m_onCancel;
    StoryCharacterEditDraft m_draft;
    std::optional<QString> m_errorMessage;
    bool m_saving = false;
    bool m_cancelled = false;
    // Bumped to cancel a running save: its outcome is then dropped.
    quint64 m_saveGeneration = 0;
    // The footer's message as last announced.
    QString m_spokenMessage;

    QLabel *m_heading = nullptr;
    QLabel *m_subtitle = nullptr;
    QScrollArea *m_scroll = nullptr;
    QHash<QString, QPlainTextEdit *> m_profileFields;
    QHash<QString, QLineEdit *> m_valueFields;
    QHash<QString, QPushButton *> m_clearButtons;
    QHash<QString, QLabel *> m_rangeLines;
    QHash<QString, QWidget *> m_groupBoxes;
    QPushButton *m_choosePortrait = nullptr;
    QCheckBox *m_removePortrait = nullptr;
    QWidget *m_selectedRow = nullptr;
    QLabel *m_selectedPortrait = nullptr;
    QPushButton *m_keepPortrait = nullptr;
    QPointer<QFileDialog> m_picker;
    QWidget *m_guardRows = nullptr;
    QVBoxLayout *m_guardRowsLayout = nullptr;
    QLineEdit *m_newTopic = nullptr;
    QPushButton *m_addTopic = nullptr;
    QWidget *m_validationRow = nullptr;
    QLabel *m_validation = nullptr;
    QWidget *m_policyRow = nullptr;
    QLabel *m_policyNote = nullptr;
    QWidget *m_notReadyRow = nullptr;
    QLabel *m_notReady = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace tessary
