/*
 * Lays out the warning symbol and the message side by side for both sheets.
 */
#include "StorySheetErrorRow.h"

#include "SymbolLabel.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tessary {

QWidget *makeStorySheetErrorRow(QLabel *message, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new SymbolLabel(QStringLiteral("exclamationmark.triangle"), 16, row), 0, Qt::AlignTop);
    // The label may come without a parent; from here the row owns and deletes it.
    message->setParent(row);
    layout->addWidget(message, 1);
    return row;
}

} // namespace tessary
