#pragma once

#include "StorageAssignment.h"
#include "StorageDirectoryMetadata.h"

namespace tessary {

// A variable a runtime's processes will receive, with the state of its folder.
struct EffectiveStorageAssignment {
    StorageAssignment assignment;
    StorageDirectoryMetadata metadata;

    bool operator==(const EffectiveStorageAssignment &other) const = default;
};

} // namespace tessary
