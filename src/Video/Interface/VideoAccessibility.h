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
// A slider read by its name and what follows it ("Playback position, 2 of 5 seconds"; "Volume,
// unavailable: …"): Qt 6.4's bridge passes a value on only as its number, which a screen reader
// speaks as it stands (milliseconds) and again at each change, the player's own included. Such
// a slider has no value on the bus; its owner says a change the user made.
void setVideoSliderReading(QWidget &slider, const QString &reading);
// Text shown for the eye only.
void hideFromScreenReaders(QWidget &label);

} // namespace tessary
