#include "ConfirmationBox.h"

#include "MessageBoxTitle.h"

#include <QPushButton>

namespace tessary {

QMessageBox *openConfirmationBox(QWidget *parent, const ConfirmationBox &confirmation, std::function<void()> onConfirm)
{
    auto *box =
        new QMessageBox(confirmation.icon, confirmation.title, confirmation.title, QMessageBox::NoButton, parent);
    box->setObjectName(confirmation.objectName);
    box->setInformativeText(confirmation.message);
    if (!confirmation.accessibleDescription.isEmpty())
        box->setAccessibleDescription(confirmation.accessibleDescription);
    QPushButton *confirm = box->addButton(confirmation.confirmLabel, confirmation.confirmRole);
    QPushButton *cancel = confirmation.cancelLabel.isEmpty()
                              ? box->addButton(QMessageBox::Cancel)
                              : box->addButton(confirmation.cancelLabel, QMessageBox::RejectRole);
    box->setDefaultButton(confirmation.confirmIsDefault ? confirm : cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    fitMessageBoxTitle(*box);
    QObject::connect(confirm, &QPushButton::clicked, box, std::move(onConfirm));
    box->open();
    return box;
}

} // namespace tessary
