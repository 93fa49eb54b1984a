#pragma once

#include <QString>
#include <QUuid>

#include <memory>

namespace tessary {

// The text of a reply while it streams. The chat view model appends to it in place and keeps
// the message's text sharing it; views read it here instead of keeping a copy of the message's
// text, since a copy held anywhere makes the next token copy the whole reply. Main thread only.
struct StreamingReplyText {
    QUuid messageID;
    std::shared_ptr<const QString> text;

    friend bool operator==(const StreamingReplyText &, const StreamingReplyText &) = default;
};

} // namespace tessary
