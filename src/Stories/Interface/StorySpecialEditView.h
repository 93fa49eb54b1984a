#pragma once

// moc reads <coroutine> correctly only when QCoro brings it in first.
#include <QCoro/QCoroTask>

#include "StorySpecialEditDraft.h"

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace tessary {

// The sheet in which the player edits the story's Special ability: its name, description, uses
// per refill and cooldown, and what to recover when saved. The host's save stores the draft (its
// work runs off the interface thread; Save waits meanwhile); a refusal stays on the sheet with
// the draft as typed.
class StorySpecialEditView final : public QDialog {
    Q_OBJECT

public:
    // True: saved. Throws TessaryError with the message the sheet shows.
    using Save = std::function<QCoro::Task<bool>(StorySpecialEditDraft draft)>;

    StorySpecialEditView(bool canSave, bool needsObservedUpgrade, Save onSave, StorySpecialEditDraft draft,
                         QWidget *parent = nullptr);
    ~StorySpecialEditView() override;

    const StorySpecialEditDraft &draft() const { return m_draft; }
    const std::optional<QString> &error() const { return m_error; }
    bool needsObservedUpgrade() const { return m_needsObservedUpgrade; }
    bool isSaveEnabled() const;

    // The controls, for tests.
    QScrollArea *scrollArea() const { return m_scroll; }
    QLineEdit *nameField() const { return m_name; }
    QPlainTextEdit *descriptionField() const { return m_description; }
    QLineEdit *usesField() const { return m_uses; }
    QLineEdit *cooldownField() const { return m_cooldown; }
    QCheckBox *refillToggle() const { return m_refill; }
    QCheckBox *clearCooldownToggle() const { return m_clearCooldown; }
    QLabel *upgradeNotice() const { return m_upgradeNotice; }
    QCheckBox *trackToggle() const { return m_track; }
    QWidget *errorRow() const { return m_errorRow; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *saveButton() const { return m_save; }

    void save();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void edited();
    QCoro::Task<> runSave(StorySpecialEditDraft draft, quint64 generation);
    void finishSave(quint64 generation, bool saved, const std::optional<QString> &error);

    bool m_canSave;
    bool m_saving = false;
    quint64 m_saveGeneration = 0;
    bool m_needsObservedUpgrade;
    Save m_onSave;
    StorySpecialEditDraft m_draft;
    std::optional<QString> m_error;

    QScrollArea *m_scroll = nullptr;
    QLineEdit *m_name = nullptr;
    QPlainTextEdit *m_description = nullptr;
    QLineEdit *m_uses = nullptr;
    QLineEdit *m_cooldown = nullptr;
    QCheckBox *m_refill = nullptr;
    QCheckBox *m_clearCooldown = nullptr;
    QLabel *m_upgradeNotice = nullptr;
    QCheckBox *m_track = nullptr;
    QWidget *m_errorRow = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace tessary
