#pragma once

#include "ChatMessage.h"

#include <QString>

#include <optional>

namespace tessary {

// What a tool row shows of a tool message: which tools ran, whether one failed, and the raw
// result, re-indented when it is JSON and cut for display when it is very long. Derived from
// the message alone; nothing here is stored.
struct ToolMessagePresentation {
    enum class Status { completed, failed };

    // Most user-perceived characters of a result the row shows.
    static constexpr qsizetype displayLimit = 20000;

    QString toolName;
    // Absent when the message carries no tool results.
    std::optional<Status> status;
    // The message's content exactly as stored: what Copy Raw Result copies.
    QString payload;
    QString displayPayload;
    bool isDisplayTruncated = false;

    explicit ToolMessagePresentation(const ChatMessage &message);

    friend bool operator==(const ToolMessagePresentation &, const ToolMessagePresentation &) = default;
};

} // namespace tessary
