#pragma once

namespace tessary {

// Accessible interfaces of the markdown views: styled text reads as static text named by its
// characters (or by the label its owner gave it), a table's header cells are column headers,
// and the table's text form reads as its "Columns" and "Row" texts instead of the characters.
class MarkdownAccessibility {
public:
    MarkdownAccessibility() = delete;

    // Installs the interface factory once per process.
    static void install();
};

} // namespace tessary
