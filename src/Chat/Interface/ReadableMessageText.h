#pragma once

#include "ChatMessage.h"

#include <QString>
#include <QStringView>

#include <limits>

namespace tessary {

// What a screen reader reads of a chat message: the markdown as plain text (markup gone, one
// line per paragraph, list item and code line, each table as its "Columns" line and one line
// per row), and the heading that says whose message it is.
class ReadableMessageText {
public:
    ReadableMessageText() = delete;

    static QString body(QStringView markdown);
    // Who wrote the message beyond the row's summary: the provider and model of a reply.
    static QString author(const ChatMessage &message);
    // The message as one entry of the conversation read in order: the row's summary, the
    // author, a colon, then the body on the lines below. With a limit, a longer message reads
    // only as far as about that many characters of its text, cut after a word, then "…".
    static QString entry(const ChatMessage &message, qsizetype characterLimit = noLimit);

    static constexpr qsizetype noLimit = std::numeric_limits<qsizetype>::max();
};

} // namespace tessary
