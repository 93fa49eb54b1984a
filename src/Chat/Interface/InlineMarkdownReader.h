#pragma once

#include "InlineMarkdownRun.h"

#include <QList>
#include <QStringView>

#include <functional>
#include <optional>

namespace tessary {

// Reads inline markdown (emphasis, strong emphasis, code spans, inline links and images,
// autolinks, strikethrough, backslash escapes and character references) and keeps every
// other character as written, line feeds and runs of spaces included. Block syntax and HTML
// are not interpreted: tags read as the characters they are. Images show their description
// and load nothing.
class InlineMarkdownReader {
public:
    InlineMarkdownReader() = delete;

    // Receives the runs in order: the characters shown, the link destination (empty when none)
    // and the intents. Neighbouring runs may carry equal attributes.
    using RunHandler = std::function<void(QStringView text, QStringView link, quint8 intents)>;

    // The runs in order, adjacent runs with equal attributes joined; nothing when the text is
    // not well-formed Unicode (an unpaired surrogate).
    static std::optional<QList<InlineMarkdownRun>> read(QStringView text);
    // Hands every run to `handler` without collecting them; false (and no run) when the text is
    // not well-formed.
    static bool readRuns(QStringView text, const RunHandler &handler);

    // What the runs would hold together: their characters and the line feeds among them.
    struct Measure {
        qsizetype characters = 0;
        qsizetype lineFeeds = 0;
        bool operator==(const Measure &) const = default;
    };
    // The runs measured without handing them over, from the same reading; nothing when the text
    // is not well-formed.
    static std::optional<Measure> measure(QStringView text);
};

} // namespace tessary
