#include "AccessibilityAnnouncement.h"

#include <QAccessible>
#include <QLabel>

namespace tessary {

namespace {

QLabel *announcer(const QWidget &source)
{
    return source.findChild<QLabel *>(QStringLiteral("accessibility-announcement"), Qt::FindDirectChildrenOnly);
}

} // namespace

void AccessibilityAnnouncement::post(QWidget &source, const QString &text)
{
    QLabel *label = announcer(source);
    if (!label) {
        label = new QLabel(&source);
        label->setObjectName(QStringLiteral("accessibility-announcement"));
        label->setFixedSize(0, 0);
        label->setTextFormat(Qt::PlainText);
    }
    label->setText(text);
    label->setAccessibleName(text);
    label->setAccessibleDescription(text);
    QAccessibleEvent alert(label, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

QString AccessibilityAnnouncement::lastText(const QWidget &source)
{
    const QLabel *label = announcer(source);
    return label ? label->text() : QString();
}

} // namespace tessary
