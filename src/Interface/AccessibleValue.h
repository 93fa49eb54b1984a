#pragma once

class QAbstractButton;
class QString;

namespace tessary {

// Gives a button an accessibility value ("Pinned", "Completed") that screen readers speak. Qt's
// AT-SPI bridge passes only numeric values on, so the value is also read as the start of the
// description, before the hint the button has. First call it before the button is shown: an
// assistive technology that has seen the button keeps the interface it was given.
void setAccessibleValue(QAbstractButton &button, const QString &value);

} // namespace tessary
