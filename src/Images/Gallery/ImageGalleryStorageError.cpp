/*
 * Builds the English sentence for each storage error case, putting the detail string into it where
 * the case uses one.
 */
#include "ImageGalleryStorageError.h"

namespace tessary {

QString ImageGalleryStorageError::message() const
{
    switch (m_case) {
    case Case::corruptManifest:
        // An empty detail leaves out the sentence about the Recovery folder, which would otherwise
        // show empty quotes. With the detail "a.json" the text ends: It is "a.json" in the
        // gallery's Recovery folder.
        if (m_detail.isEmpty())
            return QStringLiteral("The image-history index is damaged; a recovery copy was preserved.");
        return QStringLiteral("The image-history index is damaged; a recovery copy was preserved. It is \"%1\" in "
                              "the gallery's Recovery folder.")
            .arg(m_detail);
    case Case::imageTooLarge:
        if (m_detail.isEmpty())
            return QStringLiteral("An image or reference exceeds the 64 MB history limit.");
        return QStringLiteral("An image or reference exceeds the 64 MB history limit. The image-history index was set "
                              "aside as \"%1\" in the gallery's Recovery folder.")
            .arg(m_detail);
    case Case::corruptManifestKeptInPlace:
        return QStringLiteral("The image-history index is damaged, and it could not be moved aside for recovery. It "
                              "was left in place and nothing will be saved over it.");
    case Case::historyUnreadable:
        return QStringLiteral("The image history could not be read (%1). It was left as it is, and nothing is saved "
                              "over it until it can be read.")
            .arg(m_detail);
    case Case::historyTooLarge:
        return QStringLiteral("The image history would exceed its 64 MB index limit. Delete images you no longer need "
                              "first.");
    }
    // With no default branch above, a compiler that warns on unhandled enum values can point out a
    // new case without a sentence. A value outside the enum ends up here and gives a null string.
    return {};
}

} // namespace tessary
