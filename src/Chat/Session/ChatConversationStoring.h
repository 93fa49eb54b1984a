#pragma once

#include "ChatConversation.h"

#include <QList>

#include <exception>
#include <functional>
#include <memory>

namespace tessary {

// A load in two steps, so that a window can show its conversation list and the newest
// conversation before every other one is decoded.
class ChatConversationLoad {
public:
    virtual ~ChatConversationLoad() = default;

    // Every saved conversation in the order `load` gives them. Until `isComplete`, the others
    // hold their list fields only (id, title, dates, custom title) and nothing else; the first
    // is whole, or when `firstIsWhole` is false, everything but the earlier of its messages.
    const QList<ChatConversation> &firstPart() const { return m_firstPart; }
    bool isComplete() const { return m_complete; }
    bool firstIsWhole() const { return m_firstWhole; }

    // Decodes the rest. Safe from any thread, called at most once and never alongside another
    // call on the same load or its store; it never throws: failures wait for `finish`.
    virtual void decodeRest() {}
    // On the store's thread, once `decodeRest` has returned (or was not needed): the whole list
    // as `load` answers it, or the failure `load` would have thrown.
    virtual QList<ChatConversation> finish() { return m_firstPart; }

    // A load that has everything in its first part.
    static std::shared_ptr<ChatConversationLoad> complete(QList<ChatConversation> conversations);

protected:
    QList<ChatConversation> m_firstPart;
    bool m_complete = false;
    bool m_firstWhole = true;
};

// Where the chat keeps its saved conversations. The chat view model is the only caller:
// it loads once when it is made (in two steps, see `beginLoad`), saves the whole list after each change it keeps, and
// removes everything when the history is erased. Calls are made one at a time on the main
// thread and return when done, except that a store may finish writing a save after `save`
// returned (the disk store does, so a large library never stalls the window): what it finds
// wrong then goes to the save failure handler. Failures are ChatConversationStorageError or
// the error of the file operation that failed; their message is meant for the user.
class ChatConversationStoring {
public:
    virtual ~ChatConversationStoring() = default;

    // Every saved conversation, image data filled in, newest `updatedAt` first.
    virtual QList<ChatConversation> load() = 0;
    // The first step of a load in two; throws what `load` throws of the first part. Until the
    // load is finished nothing else is asked of the store. A store that reads everything at
    // once answers a complete load.
    virtual std::shared_ptr<ChatConversationLoad> beginLoad();
    // Replaces the stored set with exactly this list, in this order.
    virtual void save(const QList<ChatConversation> &conversations) = 0;
    // Names the messages a save leaves out (a reply still on its way). A store may ask it on
    // any thread, so it reads nothing that changes meanwhile.
    using MessageFilter = std::function<bool(const ChatMessage &)>;
    // `save` of the list without the messages `leftOut` names. A store that writes behind
    // leaves them out there, so that a long history is not walked on the caller's thread.
    virtual void saveLeavingOut(const QList<ChatConversation> &conversations, MessageFilter leftOut);
    // Erases every stored conversation.
    virtual void removeAll() = 0;

    using SaveFailureHandler = std::function<void(std::exception_ptr)>;
    // Hears, on the main thread, every failure of a save that is found after `save` returned.
    // A store that does all its work inside `save` never calls it.
    virtual void setSaveFailureHandler(SaveFailureHandler handler) { static_cast<void>(handler); }

    // Calls `written`, on the main thread, once the last save made before this call is on
    // disk (or a later one is: each save replaces the whole set). Whoever deletes another
    // copy of the conversations waits for this: a save that was handed over is not yet one
    // that was written. While that save failed it waits for a later one to be written;
    // `removeAll` drops every handler still waiting. A store that does all its work inside
    // `save` calls it at once.
    virtual void whenWritten(std::function<void()> written) { written(); }
};

} // namespace tessary
