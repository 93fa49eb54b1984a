#include "ToolMessagePresentation.h"

#include "prettyPrintedJSON.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tessary {

namespace {

// The position after the first `count` user-perceived characters, or nothing when the text
// holds no more than that.
std::optional<qsizetype> cutPosition(const QString &text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (qsizetype i = 0; i < count; ++i) {
        position = finder.toNextBoundary();
        if (position < 0 || position >= text.size())
            return std::nullopt;
    }
    return position;
}

} // namespace

ToolMessagePresentation::ToolMessagePresentation(const ChatMessage &message)
    : payload(message.content)
{
    QStringList names;
    for (const ToolResult &result : message.toolResults) {
        if (!result.name.isEmpty() && !names.contains(result.name))
            names.append(result.name);
    }
    toolName = names.isEmpty() ? QStringLiteral("Tool") : names.join(QStringLiteral(", "));

    if (!message.toolResults.isEmpty()) {
        const bool failed = std::any_of(message.toolResults.cbegin(), message.toolResults.cend(),
                                        [](const ToolResult &result) { return result.error.has_value(); });
        status = failed ? Status::failed : Status::completed;
    }

    // The limit applies to the re-indented text; printing stops once it is certainly exceeded.
    QString display;
    if (std::optional<PrettyPrintedJSONPrefix> pretty = prettyPrintedJSONPrefix(message.content, displayLimit))
        display = std::move(pretty->text);
    else
        display = message.content;
    if (const std::optional<qsizetype> cut = cutPosition(display, displayLimit)) {
        display.truncate(*cut);
        isDisplayTruncated = true;
    }
    displayPayload = std::move(display);
}

} // namespace tessary
