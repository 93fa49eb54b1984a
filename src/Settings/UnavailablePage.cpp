#include "UnavailablePage.h"

#include "ScaledTextStyleFont.h"

#include <QBoxLayout>
#include <QLabel>

namespace tessary {

UnavailablePage::UnavailablePage(const QString &line, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(line, this);
    label->setObjectName(QStringLiteral("unavailable-line"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setForegroundRole(QPalette::PlaceholderText);
    ScaledTextStyleFont::apply(*label, TextStyle::body);
    layout->addStretch(1);
    layout->addWidget(label);
    layout->addStretch(1);
}

QString UnavailablePage::line() const
{
    return findChild<QLabel *>(QStringLiteral("unavailable-line"))->text();
}

} // namespace tessary
