#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace tessary {

// What a confirmation asks: its title (the box's window title and heading), the sentence below
// it and the button that confirms. Without a cancel label the box offers the standard Cancel.
struct ConfirmationBox {
    QMessageBox::Icon icon = QMessageBox::Warning;
    QString title;
    QString message;
    QString confirmLabel;
    QMessageBox::ButtonRole confirmRole = QMessageBox::DestructiveRole;
    QString cancelLabel;
    // A destructive act defaults to cancelling; Return confirms only where this is set.
    bool confirmIsDefault = false;
    QString objectName;
    // Read by screen readers with the box, when its message must be heard before choosing.
    QString accessibleDescription;
};

// Opens `confirmation` window-modal over `parent`; `onConfirm` runs when it is confirmed. The
// box deletes itself when closed; Escape cancels.
QMessageBox *openConfirmationBox(QWidget *parent, const ConfirmationBox &confirmation, std::function<void()> onConfirm);

} // namespace tessary
