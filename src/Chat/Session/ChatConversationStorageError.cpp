/*
 * Turns the reason a conversation load or save was refused into the sentence the user reads. The
 * case alone picks the text, and the detail appears only in the text for an unreadable library.
 * Equality and the hash in the header ignore the detail as well, so two errors with different
 * system reasons still count as the same error.
 */
#include "ChatConversationStorageError.h"

namespace tessary {

QString ChatConversationStorageError::message() const
{
    // There is no default label, so a compiler that checks enum switches can point at a new case
    // that has no text.
    switch (m_case) {
    case Case::attachmentTooLarge:
        return QStringLiteral("A conversation image exceeds the 10 MB storage limit.");
    case Case::conversationAttachmentLimit:
        return QStringLiteral("One conversation exceeds the configured attachment budget.");
    case Case::totalAttachmentLimit:
        return QStringLiteral("Conversation images exceed the configured attachment budget.");
    case Case::manifestTooLarge:
        return QStringLiteral("Conversation text exceeds the configured storage budget.");
    case Case::corruptManifest:
        return QStringLiteral("The conversation library could not be read. A recovery copy was preserved.");
    case Case::manifestNotRegularFile:
        return QStringLiteral("The conversation library is empty or not a regular file, so it was not read. "
                              "It was kept for recovery.");
    case Case::manifestBlocked:
        return QStringLiteral("Conversations are not saved while the unreadable conversation library is still in "
                              "place. Move \"conversations.json\" out of the Chat folder to save again.");
    case Case::manifestUnreadable:
        return QStringLiteral("The conversation library could not be read (%1). It was left as it is, and nothing is "
                              "saved over it until it can be read.")
            .arg(m_detail);
    }
    // Reached only with a value outside the enumerators.
    return {};
}

} // namespace tessary
