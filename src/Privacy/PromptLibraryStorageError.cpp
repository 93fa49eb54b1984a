/*
 * Turns each storage error case into the sentence shown to the user. The limits are written out in
 * the texts, not derived from PromptLibraryDocument or PromptLibraryFileStore, so a changed limit
 * has to be changed here too.
 */
#include "PromptLibraryStorageError.h"

namespace tessary {

QString PromptLibraryStorageError::message() const
{
    // There is no default label, so a compiler that checks enum switches can warn when a new case
    // has no message.
    switch (m_case) {
    case Case::nameTooLong:
        return QStringLiteral("Use a name shorter than 128 characters.");
    case Case::promptTooLarge:
        return QStringLiteral("That prompt exceeds the 256 KB prompt limit.");
    case Case::corruptManifest:
        return QStringLiteral("The prompt library could not be read. A recovery copy was preserved.");
    case Case::corruptManifestKeptInPlace:
        return QStringLiteral("The prompt library could not be read, and it could not be moved aside for recovery. "
                              "It was left in place and nothing will be saved over it.");
    case Case::libraryTooLarge:
        return QStringLiteral("The prompt library is larger than 64 MB, so it was not read. A recovery copy was "
                              "preserved.");
    case Case::saveTooLarge:
        return QStringLiteral("The prompt library would exceed its 64 MB storage limit. Delete prompts you no longer "
                              "need first.");
    case Case::libraryBlocked:
        return QStringLiteral("Prompts are not saved while the unreadable prompt library is still in place. Move "
                              "\"library.json\" out of the Prompt Library folder to save again.");
    case Case::readOnly:
        return QStringLiteral("The prompt library can't be erased while Private mode is on.");
    case Case::libraryUnreadable:
        // The only message that uses m_detail; load() passes the system's reason for the failed
        // read.
        return QStringLiteral("The prompt library could not be read (%1). It was left as it is, and nothing is saved "
                              "over it until it can be read.")
            .arg(m_detail);
    }
    // Reached only if m_case holds a value outside the enumerators.
    return {};
}

} // namespace tessary
