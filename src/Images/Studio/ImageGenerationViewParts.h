#pragma once

#include "AccessibleText.h"
#include "ScaledTextStyleFont.h"
#include "WordWrapLabel.h"

#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace tessary {

class ImageGenerationViewModel;
class SymbolLabel;

// Small pieces the Images workspace's screen is built from, shared by its files.
namespace imageGenerationViewParts {

template <class Label = WordWrapLabel>
Label *note(QWidget *parent, TextStyle style = TextStyle::caption, const QString &objectName = {})
{
    auto *label = new Label(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    ScaledTextStyleFont::apply(*label, style);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setObjectName(objectName);
    return label;
}

SymbolLabel *iconLabel(QWidget *parent);
void setSymbol(SymbolLabel &label, const QString &symbol);
void setText(QLabel &label, const QString &text);

using accessibleText::setDescription;
using accessibleText::setName;

// The batch's stop, as every cancel button of the workspace shows it: disabled only while a
// recorded stop waits for its confirmation, Retry Stop Current Batch once that wait ended.
void setCancelState(QPushButton &button, const ImageGenerationViewModel &model);

QPushButton *largeButton(const QString &symbol, const QString &objectName, bool prominent, QWidget *parent);
QProgressBar *busyBar(QWidget *parent);

} // namespace imageGenerationViewParts

} // namespace tessary
