#pragma once

#include "ResearchArtifact.h"

#include <QList>
#include <QString>

namespace tessary {

// One group of related research artifacts in the inspector. The id is made from the members
// alone, so the conversation can remember which groups are open across redraws.
struct TopicCluster {
    // The members' ids in lower case, sorted and joined with ":".
    QString id;
    QString title;
    // Pinned first, then oldest first, then by id.
    QList<ResearchArtifact> artifacts;

    friend bool operator==(const TopicCluster &, const TopicCluster &) = default;
};

} // namespace tessary
