#pragma once

#include "StoryDocument.h"

#include <QSet>

namespace tessary {

// The automation this version plays natively: plot points, achievements, endings, encounters and
// recorded luck of the forms it knows. Every way the story leaves that profile, as a sentence for
// the user, each at most once, in the order found.
QStringList nativeProfileIssues(const StoryDocument &story);

// A variable change a plot point or an achievement applies when it fires.
bool isSupportedGrant(const JSONValue &grant);
// Absent, null, or an array of supported grants.
bool isSupportedGrantList(const std::optional<JSONValue> &grants);
// A condition of one of `kinds`; a "meter" one must name a built-in axis or a meter of the kit.
bool isSupportedRequirement(const std::optional<JSONValue> &requirement, const QSet<QString> &kinds,
                            const StoryDocument &story);

} // namespace tessary
