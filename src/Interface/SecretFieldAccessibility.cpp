#include "SecretFieldAccessibility.h"

#include <QAccessible>
#include <QLineEdit>

namespace tessary {

namespace {

QAccessible::UpdateHandler previousHandler = nullptr;
void filterSecrets(QAccessibleEvent *event);

bool isSecret(QObject *object)
{
    const auto *field = qobject_cast<QLineEdit *>(object);
    return field && field->echoMode() != QLineEdit::Normal;
}

// Hands an event on to whoever was there before the filter: another handler or the bridge.
void forward(QAccessibleEvent *event)
{
    if (previousHandler) {
        previousHandler(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(filterSecrets);
}

void filterSecrets(QAccessibleEvent *event)
{
    if (!isSecret(event->object())) {
        forward(event);
        return;
    }
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto *inserted = static_cast<QAccessibleTextInsertEvent *>(event);
        QAccessibleTextInsertEvent masked(event->object(), inserted->changePosition(),
                                          SecretFieldAccessibility::masked(inserted->textInserted()));
        forward(&masked);
        return;
    }
    case QAccessible::TextRemoved: {
        const auto *removed = static_cast<QAccessibleTextRemoveEvent *>(event);
        QAccessibleTextRemoveEvent masked(event->object(), removed->changePosition(),
                                          SecretFieldAccessibility::masked(removed->textRemoved()));
        forward(&masked);
        return;
    }
    case QAccessible::TextUpdated: {
        const auto *updated = static_cast<QAccessibleTextUpdateEvent *>(event);
        QAccessibleTextUpdateEvent masked(event->object(), updated->changePosition(),
                                          SecretFieldAccessibility::masked(updated->textRemoved()),
                                          SecretFieldAccessibility::masked(updated->textInserted()));
        forward(&masked);
        return;
    }
    default:
        forward(event);
        return;
    }
}

} // namespace

void SecretFieldAccessibility::protect(QLineEdit &field)
{
    // Installed again when another handler took its place since.
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(filterSecrets);
    if (current != filterSecrets)
        previousHandler = current;
    field.setEchoMode(QLineEdit::Password);
}

QString SecretFieldAccessibility::masked(const QString &text)
{
    return QString(text.size(), QChar(0x2022));
}

} // namespace tessary
