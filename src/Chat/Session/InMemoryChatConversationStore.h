#pragma once

#include "ChatConversationStoring.h"

#include <exception>

namespace tessary {

// A conversation store held in memory, for tests of its callers: it keeps what it is given
// (image bytes included), loads it back newest first, and can be told to fail.
class InMemoryChatConversationStore final : public ChatConversationStoring {
public:
    InMemoryChatConversationStore() = default;
    explicit InMemoryChatConversationStore(QList<ChatConversation> stored)
        : m_stored(std::move(stored))
    {}

    QList<ChatConversation> load() override;
    void save(const QList<ChatConversation> &conversations) override;
    void removeAll() override;
    void setSaveFailureHandler(SaveFailureHandler handler) override { m_saveFailureHandler = std::move(handler); }

    // The list as last saved, in the order it was given.
    const QList<ChatConversation> &stored() const { return m_stored; }
    int loadCount() const { return m_loadCount; }
    int saveCount() const { return m_saveCount; }
    int removeAllCount() const { return m_removeAllCount; }

    // Every later call of that operation throws the error, and changes nothing, until the
    // error is cleared with a null pointer. Calls that fail are counted too.
    void setLoadError(std::exception_ptr error) { m_loadError = std::move(error); }
    void setSaveError(std::exception_ptr error) { m_saveError = std::move(error); }
    void setRemoveAllError(std::exception_ptr error) { m_removeAllError = std::move(error); }
    // Plays a failure found after a save returned, as a store that writes in the background
    // would report it; false when no handler is set.
    bool reportLateSaveFailure(std::exception_ptr error);

private:
    QList<ChatConversation> m_stored;
    int m_loadCount = 0;
    int m_saveCount = 0;
    int m_removeAllCount = 0;
    std::exception_ptr m_loadError;
    std::exception_ptr m_saveError;
    std::exception_ptr m_removeAllError;
    SaveFailureHandler m_saveFailureHandler;
};

} // namespace tessary
