#pragma once

class QString;
class QWidget;

namespace tessary {

// Gives the tile-size slider and the duration stepper their spoken value ("Small",
// "5.2 seconds") through the value interface, on their own scale, and keeps the size name
// shown beside the slider (for the eye only) from screen readers. Installed once.
void installVideoAccessibility();
// The spoken form of a slider's or stepper's value.
void setVideoValueText(QWidget &control, const QString &text);
// Text shown for the eye only.
void hideFromScreenReaders(QWidget &label);

} // namespace tessary
