#pragma once

#include "JsonCoding.h"
#include "ModelDescriptor.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

// One model of Runware's catalogue, as the search publishes it and as an adopted model is
// stored. Identified by its AIR id.
struct RunwareSearchModel {
    // Longest texts a stored record may hold, in user-perceived characters: the search cuts
    // longer ones to one less and adds "…".
    static constexpr qsizetype maximumNameLength = 201;
    static constexpr qsizetype maximumLabelLength = 81;
    static constexpr qsizetype maximumDescriptionLength = 501;
    static constexpr std::int64_t maximumDefaultSide = 8192;

    QString air;
    QString name;
    std::optional<QString> category;
    std::optional<QString> architecture;
    std::optional<QString> version;
    std::optional<std::int64_t> defaultWidth;
    std::optional<std::int64_t> defaultHeight;
    std::optional<std::int64_t> defaultSteps;
    std::optional<double> defaultCFG;
    bool isPrivate = false;
    std::optional<QString> shortDescription;

    // The trimmed name, or the AIR id when that leaves nothing.
    QString displayName() const;
    // "W×H" from the published defaults when both are above 0, else "1024×1024".
    QString defaultSizeLabel() const;
    // The image model it offers as "runware:" + AIR id.
    ModelDescriptor descriptor() const;

    // One published search result; nothing when its "air" is missing or invalid. Long texts
    // are cut, "private" becomes `isPrivate`.
    static std::optional<RunwareSearchModel> fromSearchResult(const QJsonObject &result);

    friend bool operator==(const RunwareSearchModel &, const RunwareSearchModel &) = default;
};

// A Runware model id as users paste and the catalogue publishes it: trimmed, 3 to 180
// characters, no space, a ":", and only letters, marks, digits and ":@._-/".
bool isValidRunwareAIR(const QString &text);
// Whether a record may be stored: a valid, untrimmed AIR id, texts within their limits, and
// default sides from 1 to 8192 when given.
bool isAcceptableRunwareSearchModel(const RunwareSearchModel &model);

// The first `count` user-perceived characters of `text` and "…" when it is longer.
QString cutToCharacters(const QString &text, qsizetype count);

} // namespace tessary

namespace tessary::json {
// The field names as keys; "air", "name" and "isPrivate" are required, the rest written
// only when present.
template <>
struct JsonCoding<RunwareSearchModel> {
    static void write(JsonWriter &w, const RunwareSearchModel &v);
    static RunwareSearchModel read(const JsonNode &n);
};
} // namespace tessary::json
