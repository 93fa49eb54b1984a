#pragma once

#include "ResearchArtifact.h"
#include "TopicCluster.h"

#include <QList>
#include <QSet>
#include <QString>

namespace tessary {

// Groups a conversation's research artifacts into topics: artifacts that come within 30 seconds
// of a group's last member join it when they share its tool category or, failing a category,
// enough words. A pure function of its input: no state, no clock.
struct TopicClusterer {
    // How many of the newest artifacts are considered; 0 or less gives no clusters.
    int maxArtifacts = 100;

    QList<TopicCluster> clusters(const QList<ResearchArtifact> &artifacts) const;

    // The lower-cased words of three characters or more in the title and payload, split at
    // every character that is neither a letter nor a number.
    static QSet<QString> words(const ResearchArtifact &artifact);
    // The first letter of every word upper-case, the rest lower-case.
    static QString capitalized(const QString &text);

    // A later artifact joins a group when it comes at most this many seconds after the
    // group's last member.
    static constexpr double joinWindowSeconds = 30.0;
    // The shared share of the words that lets an uncategorised artifact join.
    static constexpr double minimumWordOverlap = 0.25;
};

} // namespace tessary
