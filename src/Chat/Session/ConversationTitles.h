#pragma once

#include <QString>

#include <optional>

namespace tessary {

// The words of a title the user typed, joined by single spaces; none when nothing is left.
std::optional<QString> normalizedConversationTitle(const QString &title);

// The title a conversation gets from its first message: its words joined by single spaces,
// cut to 44 characters with "…" after when it is longer.
QString automaticConversationTitle(const QString &text);

} // namespace tessary
