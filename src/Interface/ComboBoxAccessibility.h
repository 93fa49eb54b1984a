#pragma once

namespace tessary {

// Every combo box that is not editable is read with its value ("Voice combo box English (Great
// Britain)"), and a new choice is spoken. Qt's own interface keeps the current text out of
// what screen readers ask a combo box for; this one offers it as the box's text. Install it
// once, before the first combo box is shown to an assistive technology.
class ComboBoxAccessibility {
public:
    ComboBoxAccessibility() = delete;

    static void install();
};

} // namespace tessary
