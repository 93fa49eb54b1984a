#pragma once

#include <QCoro/QCoroTask>

#include <QDialog>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tessary {

// The small sheet in which the player types a story title and confirms one action with it
// (renaming, naming a branch). It knows nothing of stories: the save is given to it, is asked at
// most once per click with the title trimmed, and closes the sheet only when it returns true.
class StoryTitleActionView final : public QDialog {
    Q_OBJECT

public:
    using Save = std::function<QCoro::Task<bool>(QString title)>;

    struct Texts {
        QString heading;
        QString actionTitle;
        QString detail;
    };

    StoryTitleActionView(Texts texts, const QString &title, bool canSave, Save onSave, std::function<void()> onCancel,
                         QWidget *parent = nullptr);
    ~StoryTitleActionView() override;

    static QString notSavedMessage() { return QStringLiteral("The change was not saved. Your title is still here."); }

    void setCanSave(bool canSave);
    QString title() const;
    bool isSaving() const { return m_saving; }
    QLabel *heading() const { return m_heading; }
    QLabel *detail() const { return m_detail; }
    QPlainTextEdit *titleField() const { return m_field; }
    QLabel *errorLabel() const { return m_error; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *saveButton() const { return m_save; }

    void save();
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> runSave(QString title, quint64 generation);
    void finishSave(quint64 generation, std::optional<bool> saved, const QString &error);
    void updateSaveButton();
    void fitFieldHeight();
    void fitHeightToWidth();

    bool m_canSave;
    Save m_onSave;
    std::function<void()> m_onCancel;
    bool m_saving = false;
    // Bumped to cancel a running save: its result is then dropped.
    quint64 m_saveGeneration = 0;
    // Whether the shown sheet has had its height fitted once; later it only grows.
    bool m_heightFitted = false;
    QLabel *m_heading;
    QLabel *m_detail;
    QPlainTextEdit *m_field;
    QWidget *m_errorRow;
    QLabel *m_error;
    QProgressBar *m_progress;
    QPushButton *m_cancel;
    QPushButton *m_save;
};

} // namespace tessary
