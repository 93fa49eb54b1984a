#pragma once

#include "StorageDirectoryState.h"
#include "TessaryError.h"

#include <optional>

namespace tessary {

// Why a model storage operation that needs a usable folder refused.
class LocalModelStorageError : public TessaryError {
public:
    enum class Case {
        directoryDoesNotExist,
        pathIsNotDirectory,
        directoryIsNotWritable,
        directoryUnavailable,
        explicitBookmarkUnavailable,
        securityScopeDenied,
    };

    explicit LocalModelStorageError(Case value)
        : m_case(value)
    {}

    // The error of a folder in `state`, where the folder must be available; none for
    // an available one.
    static std::optional<LocalModelStorageError> forState(StorageDirectoryState state);

    Case errorCase() const { return m_case; }
    QString message() const override;

    bool operator==(const LocalModelStorageError &other) const { return m_case == other.m_case; }

private:
    Case m_case;
};

} // namespace tessary
