#pragma once

#include "NativeStreamReader.h"

#include <QString>

namespace tessary {

// The text of one streamed field (the reply's content, its reasoning), delta by delta, as
// it may be shown. Some servers cut text by UTF-16 units, so a surrogate pair can be split
// across two deltas: a high surrogate at the end of a delta is held back and joined with a
// low surrogate at the start of the next one. Every surrogate that stays unpaired becomes
// U+FFFD. One joiner per field and stream.
class StreamedTextJoiner {
public:
    // The delta's text with what was held before it; empty when nothing can be shown yet.
    QString take(QString delta);
    // The field ended: U+FFFD for a surrogate still held, else nothing.
    QString finish();

    bool isHolding() const { return m_held != 0; }

private:
    char16_t m_held = 0;
};

// The two streamed fields of one reply, its text and its thinking, each joined on its own
// and handed on as tokens and thinking deltas. Every stream reader takes its text through one.
class StreamedReplyText {
public:
    using EventSink = NativeStreamReader::EventSink;

    void token(QString delta, const EventSink &sink);
    void thinking(QString delta, const EventSink &sink);
    // The reply ended: halves still held go out as U+FFFD, thinking first.
    void finish(const EventSink &sink);

private:
    StreamedTextJoiner m_text;
    StreamedTextJoiner m_thinking;
};

} // namespace tessary
