#pragma once

namespace tessary {

// A line edit reached with Tab is read as it takes the focus. Qt tells screen readers of the
// focus only after the field has handled it, and a field reached with Tab selects its text
// first: its selection and caret events then arrive first, a screen reader moves to the field on
// them without a word, and the focus that follows finds it there already. While such a field
// handles its focus those two events are held back; the focus tells the reader everything they
// would. Install once, for the whole application.
class LineEditFocusAccessibility {
public:
    LineEditFocusAccessibility() = delete;

    static void install();
};

} // namespace tessary
