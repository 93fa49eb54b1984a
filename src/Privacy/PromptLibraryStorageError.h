#pragma once

#include "TessaryError.h"

namespace tessary {

// Why the prompt library refused to load, save or erase.
class PromptLibraryStorageError : public TessaryError {
public:
    enum class Case {
        nameTooLong,
        promptTooLarge,
        // Unreadable, moved into "Recovery".
        corruptManifest,
        // Unreadable, and it could not be moved aside: it is still in place.
        corruptManifestKeptInPlace,
        // Over the size limit, moved into "Recovery".
        libraryTooLarge,
        // A save that would write more than the size limit.
        saveTooLarge,
        // Saves are refused while an unreadable library is still in place.
        libraryBlocked,
        // Erasing is refused while private mode keeps the library read-only.
        readOnly,
        // The file could not be read (no permission, an I/O error): it stays in place and
        // nothing is saved over it. The detail is the system's reason.
        libraryUnreadable,
    };

    explicit PromptLibraryStorageError(Case c, QString detail = {})
        : m_case(c)
        , m_detail(std::move(detail))
    {}

    Case errorCase() const { return m_case; }
    QString message() const override;

private:
    Case m_case;
    QString m_detail;
};

} // namespace tessary
