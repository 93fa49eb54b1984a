#pragma once

#include <QString>

namespace tessary {

class TranscriptView;

// The transcript reads as a document: the whole conversation as text, one entry per message
// (ReadableMessageText::entry), in order, whichever rows exist as widgets. A screen reader's
// read-all reads it from the entry of the message focused last.
class TranscriptAccessibility {
public:
    TranscriptAccessibility() = delete;

    // Installs the interface factory once per process.
    static void install();
    static QString readableText(const TranscriptView &view);
    // Where reading starts in `readableText`.
    static int readingOffset(const TranscriptView &view);
};

} // namespace tessary
