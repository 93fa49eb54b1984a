#pragma once

#include "RawValueEnum.h"

#include <array>
#include <utility>

namespace tessary {

// What is wrong with a folder chosen in the application.
enum class StoragePreferenceIssue {
    // The choice's bookmark is missing or no longer resolves (the folder is gone, or its
    // disk is not mounted): the folder cannot be used until reconnected or reset.
    bookmarkUnavailable,
    // The bookmark resolved stale and could not be made afresh; the folder is still used.
    staleBookmarkCouldNotBeRepaired,
};

template <>
struct RawValueEnum<StoragePreferenceIssue> {
    static constexpr std::array values{
        std::pair{StoragePreferenceIssue::bookmarkUnavailable, "bookmarkUnavailable"},
        std::pair{StoragePreferenceIssue::staleBookmarkCouldNotBeRepaired, "staleBookmarkCouldNotBeRepaired"},
    };
};

} // namespace tessary
