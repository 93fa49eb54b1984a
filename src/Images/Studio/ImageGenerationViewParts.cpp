/*
 * Builds and updates small shared widgets: icon labels, large buttons, busy bars and the state of
 * a cancel button. The builders give each widget its parent and leave changing texts to the
 * caller; the setters can be called on every refresh.
 */
#include "ImageGenerationViewParts.h"

#include "ImageBatchButtons.h"
#include "ImageGenerationViewModel.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"
#include "WrappingPushButton.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace tessary::imageGenerationViewParts {

SymbolLabel *iconLabel(QWidget *parent)
{
    auto *label = new SymbolLabel(QString(), 16, parent);
    label->setFixedSize(16, 16);
    return label;
}

void setSymbol(SymbolLabel &label, const QString &symbol)
{
    label.setSymbol(symbol);
}

// Writes only on a difference, so a clock tick that changes nothing leaves the label alone.
void setText(QLabel &label, const QString &text)
{
    if (label.text() != text)
        label.setText(text);
}

// Title and enabled state come from the same two flags, read once, so they cannot disagree within
// a call.
void setCancelState(QPushButton &button, const ImageGenerationViewModel &model)
{
    const bool stopping = model.isStoppingBatch();
    const bool confirming = ImageBatchButtonTexts::isConfirmingStop(model);
    const QString title = ImageBatchButtonTexts::cancelTitle(stopping, confirming);
    if (button.text() != title)
        button.setText(title);
    button.setEnabled(ImageBatchButtonTexts::cancelEnabled(stopping, confirming));
}

QPushButton *largeButton(const QString &symbol, const QString &objectName, bool prominent, QWidget *parent)
{
    auto *button = new WrappingPushButton(parent);
    button->setObjectName(objectName);
    button->setIcon(symbolIcon(symbol));
    button->setDefault(prominent);
    button->setMinimumHeight(32);
    return button;
}

QProgressBar *busyBar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    // An empty range makes Qt draw a moving busy indicator.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(360);
    return bar;
}
} // namespace tessary::imageGenerationViewParts
