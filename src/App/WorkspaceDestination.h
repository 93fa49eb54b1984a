#pragma once

#include <QUuid>

#include <optional>

namespace tessary {

// Where the main window's detail area is: one of the workspaces, or a saved conversation
// (which shows the chat with that conversation active).
struct WorkspaceDestination {
    enum class Kind { chat, images, gallery, stories, speech, video, conversation };

    Kind kind = Kind::chat;
    // Set only for a conversation.
    QUuid conversationID;

    static WorkspaceDestination conversation(const QUuid &id) { return {Kind::conversation, id}; }
    static WorkspaceDestination of(Kind kind) { return {kind, {}}; }

    // The chat and every conversation show the chat view, its toolbar picker and research column.
    bool isChatLike() const { return kind == Kind::chat || kind == Kind::conversation; }

    friend bool operator==(const WorkspaceDestination &, const WorkspaceDestination &) = default;
};

} // namespace tessary
