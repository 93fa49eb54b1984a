#pragma once

#include "ArtifactStatus.h"
#include "JsonCoding.h"

#include <QList>
#include <QUuid>

#include <optional>

namespace tessary {

// One research card beside the chat, derived from an assistant message (its reasoning, tool
// calls and results, images and links) or made otherwise. A new value gets a fresh id and
// the current time; derived artifacts set both from their source.
struct ResearchArtifact {
    enum class Kind { thinking, toolCall, toolResult, image, link, plan, observation };
    enum class Provenance { derived, custom };

    QUuid id = QUuid::createUuid();
    Kind kind = Kind::observation;
    QUuid sourceMessageID;
    std::optional<QString> toolCategory;
    QString title;
    QString payload;
    ArtifactStatus status = ArtifactStatus::completed;
    Timestamp createdAt = Timestamp::now();
    bool isPinned = false;
    bool isDismissed = false;
    Provenance provenance = Provenance::custom;

    // The payload of an artifact that was running when its turn was stopped.
    static QString cancelledPayload() { return QStringLiteral("Cancelled"); }

    friend bool operator==(const ResearchArtifact &, const ResearchArtifact &) = default;
};

// Every artifact still `running` becomes `cancelled` with the payload "Cancelled"; the
// others stay as they are. Returns how many changed.
qsizetype cancelRunningArtifacts(QList<ResearchArtifact> &artifacts);
// The artifacts not dismissed, in their order: the list itself, shared, when none is.
QList<ResearchArtifact> undismissedArtifacts(const QList<ResearchArtifact> &artifacts);

template <>
struct RawValueEnum<ResearchArtifact::Kind> {
    static constexpr std::array values{
        std::pair{ResearchArtifact::Kind::thinking, "thinking"},
        std::pair{ResearchArtifact::Kind::toolCall, "toolCall"},
        std::pair{ResearchArtifact::Kind::toolResult, "toolResult"},
        std::pair{ResearchArtifact::Kind::image, "image"},
        std::pair{ResearchArtifact::Kind::link, "link"},
        std::pair{ResearchArtifact::Kind::plan, "plan"},
        std::pair{ResearchArtifact::Kind::observation, "observation"},
    };
};

template <>
struct RawValueEnum<ResearchArtifact::Provenance> {
    static constexpr std::array values{
        std::pair{ResearchArtifact::Provenance::derived, "derived"},
        std::pair{ResearchArtifact::Provenance::custom, "custom"},
    };
};

inline size_t qHash(ResearchArtifact::Kind kind, size_t seed = 0) noexcept
{
    return ::qHash(int(kind), seed);
}

inline size_t qHash(ResearchArtifact::Provenance provenance, size_t seed = 0) noexcept
{
    return ::qHash(int(provenance), seed);
}

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<ResearchArtifact> {
    static void write(JsonWriter &w, const ResearchArtifact &v);
    static ResearchArtifact read(const JsonNode &n);
};
} // namespace tessary::json
