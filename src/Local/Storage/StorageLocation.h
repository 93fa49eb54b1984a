#pragma once

#include "LocalRuntimeID.h"
#include "StorageAssignment.h"
#include "StorageDirectoryMetadata.h"
#include "StorageLocationSource.h"
#include "StoragePreferenceIssue.h"

#include <QList>
#include <QUrl>

#include <optional>

namespace tessary {

// The effective model folder of one runtime.
struct StorageLocation {
    LocalRuntimeID runtime = LocalRuntimeID::ollama;
    QUrl url; // standardized
    StorageLocationSource source = StorageLocationSource::platformDefault;
    StorageDirectoryMetadata metadata;
    // The runtime's model-folder variables found in the environment, in precedence order,
    // also when a choice overrides them; empty at the platform default.
    QList<StorageAssignment> configuredAssignments;
    // Only for a chosen folder with a problem.
    std::optional<StoragePreferenceIssue> preferenceIssue;

    bool operator==(const StorageLocation &other) const = default;
};

} // namespace tessary
