#include "LocalModelStorageError.h"

namespace tessary {

std::optional<LocalModelStorageError> LocalModelStorageError::forState(StorageDirectoryState state)
{
    switch (state) {
    case StorageDirectoryState::available:
        return std::nullopt;
    case StorageDirectoryState::missing:
        return LocalModelStorageError(Case::directoryDoesNotExist);
    case StorageDirectoryState::notDirectory:
        return LocalModelStorageError(Case::pathIsNotDirectory);
    case StorageDirectoryState::notWritable:
        return LocalModelStorageError(Case::directoryIsNotWritable);
    case StorageDirectoryState::checking:
    case StorageDirectoryState::unavailable:
        return LocalModelStorageError(Case::directoryUnavailable);
    }
    return LocalModelStorageError(Case::directoryUnavailable);
}

QString LocalModelStorageError::message() const
{
    switch (m_case) {
    case Case::directoryDoesNotExist:
        return QStringLiteral("The selected folder does not exist.");
    case Case::pathIsNotDirectory:
        return QStringLiteral("The selected location is not a folder.");
    case Case::directoryIsNotWritable:
        return QStringLiteral("The selected folder is not writable.");
    case Case::directoryUnavailable:
        return QStringLiteral("The selected folder is unavailable.");
    case Case::explicitBookmarkUnavailable:
        return QStringLiteral("The selected model folder needs to be reconnected or reset.");
    case Case::securityScopeDenied:
        return QStringLiteral("The app could not access the selected model folder. Reconnect it in Settings.");
    }
    return {};
}

} // namespace tessary
