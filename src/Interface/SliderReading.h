#pragma once

#include <functional>

class QAbstractSlider;
class QString;
class QWidget;

namespace tessary::sliderReading {

// A slider read by its name and what follows it ("Thumbnail size, Small"): Qt 6.4's bridge
// passes a value on only as its number, which a screen reader speaks as it stands (points,
// milliseconds) and again at each change. Such a slider has no value on the bus. Set it before
// anything asks for the slider's reading: an assistive technology keeps the interface it was given.
void set(QAbstractSlider &slider, const QString &reading);

// Says, from `source`, the reading a step taken with the slider's keys leads to: a screen reader
// hears no name change of the control it is on. `readingAt` gives the reading at a position.
void sayKeyboardSteps(QWidget &source, QAbstractSlider &slider, std::function<QString(int)> readingAt);

} // namespace tessary::sliderReading
