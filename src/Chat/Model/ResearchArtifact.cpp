/*
 * Cancels the artifacts still marked running, filters out the dismissed ones, and converts
 * artifacts to and from JSON. Both list functions first scan without writing, so a list that needs
 * no change keeps sharing its data with its other copies.
 */
#include "ResearchArtifact.h"

#include <algorithm>
#include <iterator>

namespace tessary {

// Changes the list in place and returns how many artifacts it changed. With the statuses running,
// completed, running it returns 2 and leaves the middle one alone; a second call returns 0.
qsizetype cancelRunningArtifacts(QList<ResearchArtifact> &artifacts)
{
    const auto isRunning = [](const ResearchArtifact &artifact) { return artifact.status == ArtifactStatus::running; };
    // Leave a shared list undetached when there is nothing to change.
    if (std::none_of(artifacts.cbegin(), artifacts.cend(), isRunning))
        return 0;
    qsizetype changed = 0;
    // Iterating over a non-const list detaches it, so other copies of the list keep the old
    // statuses.
    for (ResearchArtifact &artifact : artifacts) {
        if (!isRunning(artifact))
            continue;
        artifact.status = ArtifactStatus::cancelled;
        // Replaces whatever the payload held so far, so partial output is not kept.
        artifact.payload = ResearchArtifact::cancelledPayload();
        ++changed;
    }
    return changed;
}

QList<ResearchArtifact> undismissedArtifacts(const QList<ResearchArtifact> &artifacts)
{
    const auto isDismissed = [](const ResearchArtifact &artifact) { return artifact.isDismissed; };
    // Returning the list itself costs only a reference count; an empty list leaves here too.
    if (std::none_of(artifacts.cbegin(), artifacts.cend(), isDismissed))
        return artifacts;
    QList<ResearchArtifact> undismissed;
    // The full size is an upper bound, so appending never reallocates.
    undismissed.reserve(artifacts.size());
    // Keeps the remaining artifacts in their original order.
    std::remove_copy_if(artifacts.cbegin(), artifacts.cend(), std::back_inserter(undismissed), isDismissed);
    return undismissed;
}

} // namespace tessary

namespace tessary::json {

void JsonCoding<ResearchArtifact>::write(JsonWriter &w, const ResearchArtifact &v)
{
    w.beginObject();
    writeField(w, "id", v.id);
    writeField(w, "kind", v.kind);
    writeField(w, "sourceMessageID", v.sourceMessageID);
    writeField(w, "toolCategory", v.toolCategory);
    writeField(w, "title", v.title);
    writeField(w, "payload", v.payload);
    writeField(w, "status", v.status);
    writeField(w, "createdAt", v.createdAt);
    writeField(w, "isPinned", v.isPinned);
    writeField(w, "isDismissed", v.isDismissed);
    writeField(w, "provenance", v.provenance);
    w.endObject();
}

ResearchArtifact JsonCoding<ResearchArtifact>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    // The ids, kind and creation time are required, while other fields have a fallback. An
    // artifact stored without a status reads as completed, so cancelRunningArtifacts() leaves it
    // alone. The designators must follow the declared order of the members, which is also the
    // order in which the keys are read.
    return ResearchArtifact{
        .id = object.required<QUuid>(QLatin1StringView("id")),
        .kind = object.required<ResearchArtifact::Kind>(QLatin1StringView("kind")),
        .sourceMessageID = object.required<QUuid>(QLatin1StringView("sourceMessageID")),
        .toolCategory = object.optional<QString>(QLatin1StringView("toolCategory")),
        .title = object.value<QString>(QLatin1StringView("title"), QString()),
        .payload = object.value<QString>(QLatin1StringView("payload"), QString()),
        .status = object.value<ArtifactStatus>(QLatin1StringView("status"), ArtifactStatus::completed),
        .createdAt = object.required<Timestamp>(QLatin1StringView("createdAt")),
        .isPinned = object.value<bool>(QLatin1StringView("isPinned"), false),
        .isDismissed = object.value<bool>(QLatin1StringView("isDismissed"), false),
        .provenance = object.value<ResearchArtifact::Provenance>(QLatin1StringView("provenance"),
                                                                 ResearchArtifact::Provenance::custom),
    };
}

} // namespace tessary::json
