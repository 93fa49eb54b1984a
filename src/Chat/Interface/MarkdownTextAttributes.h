#pragma once

#include <QUrl>

#include <optional>

namespace tessary {

// A font as rendered markdown asks for it: a size in points (device-independent pixels), a
// weight, italics and a design. Turned into a QFont only where the text is shown.
struct MarkdownFont {
    enum class Weight : quint8 { regular, semibold, bold };
    enum class Design : quint8 { standard, monospaced };

    double pointSize = 13;
    Weight weight = Weight::regular;
    bool italic = false;
    Design design = Design::standard;

    bool operator==(const MarkdownFont &) const = default;
};

// Colours of rendered markdown by role; the shown colour comes from the palette, so a change
// between light and dark appearance needs no new parse.
enum class MarkdownColor : quint8 { link, codeBackground };

struct MarkdownTextAttributes {
    std::optional<MarkdownFont> font;
    std::optional<MarkdownColor> foregroundColor;
    std::optional<MarkdownColor> backgroundColor;
    bool underline = false;
    QUrl link;
    // The inline presentation intents the markdown reader recorded (InlineMarkdownRun::Intent).
    quint8 inlineIntents = 0;

    bool operator==(const MarkdownTextAttributes &) const = default;
};

} // namespace tessary
