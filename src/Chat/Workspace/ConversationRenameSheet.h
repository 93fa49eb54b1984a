#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tessary {

class AppTextSizeModifier;

// The small window-modal sheet in which the user names a conversation. Rename is offered only
// for a name with at least one non-blank character; the sheet closes only when the rename
// took effect, so a refused name (the conversation was deleted meanwhile) leaves it open with
// the text as typed. Escape or Cancel close it without changes. Present it with open().
class ConversationRenameSheet : public QDialog {
    Q_OBJECT

public:
    // Applies the name as typed; true when the rename took effect.
    using Rename = std::function<bool(const QString &)>;

    ConversationRenameSheet(const QString &title, Rename rename, QWidget *parent = nullptr);

    QString title() const;
    bool isBlank() const;
    // Renames and closes when the name is not blank and the rename took effect.
    void commit();

    // min(400 × text scale, 720), the scale kept within its bounds.
    static int sheetWidth(double textScale);

protected:
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    void updateRenameButton();
    void updateWidth();
    void followTextScale();

    Rename m_rename;
    QLabel *m_heading = nullptr;
    QLineEdit *m_field = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_renameButton = nullptr;
    QPointer<AppTextSizeModifier> m_textSize;
};

} // namespace tessary
