#pragma once

#include "TessaryError.h"

#include <QHashFunctions>

namespace tessary {

// Why the conversation store refused to load or save.
class ChatConversationStorageError : public TessaryError {
public:
    enum class Case {
        attachmentTooLarge,
        conversationAttachmentLimit,
        totalAttachmentLimit,
        manifestTooLarge,
        corruptManifest,
        // The manifest is empty, or something other than a regular file stands at its path.
        manifestNotRegularFile,
        // A refused manifest is still at its path, so a save would destroy it.
        manifestBlocked,
        // The manifest or an image could not be read (no permission, an I/O error): nothing
        // was moved and nothing is saved over it. The detail is the system's reason.
        manifestUnreadable,
    };

    explicit ChatConversationStorageError(Case c, QString detail = {})
        : m_case(c)
        , m_detail(std::move(detail))
    {}

    Case errorCase() const { return m_case; }
    QString message() const override;

    friend bool operator==(const ChatConversationStorageError &a, const ChatConversationStorageError &b)
    {
        return a.m_case == b.m_case;
    }

private:
    Case m_case;
    QString m_detail;
};

inline size_t qHash(const ChatConversationStorageError &error, size_t seed = 0) noexcept
{
    return ::qHash(int(error.errorCase()), seed);
}

} // namespace tessary
