#pragma once

#include "StoryAuthorVariable.h"
#include "StoryCanonLedger.h"
#include "StoryFacts.h"
#include "StorySpecialStatus.h"

#include <QMap>
#include <QSet>

#include <optional>

namespace tessary {

// One axis of a story's meter kit.
struct StoryMechanicsAxis {
    bool signed_ = false; // true: -100 to 100; false: 0 to 100 (`signed` is a keyword)
    double defaultValue = 0;
    bool fairmath = false;
    QString label;
    QString narratorHint; // what the axis means, for the narrator

    friend bool operator==(const StoryMechanicsAxis &, const StoryMechanicsAxis &) = default;
};

// One thing the protagonist carries.
struct StoryInventoryItem {
    QString item;
    QString desc;

    friend bool operator==(const StoryInventoryItem &, const StoryInventoryItem &) = default;
};

// One entry of the story bible: a rule, promise, event, fact or transformation the narrator
// must respect.
struct StoryBibleEntry {
    QString id;
    QString kind;
    QString text;
    QString status; // "active", "resolved" or "superseded"
    QStringList subjects;
    std::int64_t sourceScene = 0;
    std::int64_t updatedScene = 0;
    bool legacy = false;

    friend bool operator==(const StoryBibleEntry &, const StoryBibleEntry &) = default;
};

// The derived game state of one story at one scene boundary, rebuilt by replaying the story's
// scenes over the state seeded from its setup; never stored. A plain value. A character key
// is the key under which the state files a character.
struct StoryMechanicsState {
    QMap<QString, StoryAuthorVariable> vars;
    QMap<QString, double> relationships;         // character key -> -100...100
    QStringList relationshipOrder;               // first recorded first
    QMap<QString, QMap<QString, double>> meters; // character key ("__you__": protagonist) -> axis -> value
    QMap<QString, QMap<QString, QString>> meterLabels;
    QMap<QString, QMap<QString, double>> playerRelationships;
    QMap<QString, QMap<QString, double>> guardScopes; // character key -> Guard topic -> value
    QMap<QString, JSONValue::Object> characters;      // character key -> record
    QSet<QString> invalidatedPortraits;
    QMap<QString, QSet<QString>> clearedIdentityFields;
    JSONValue::Object you;
    QList<StoryInventoryItem> inventory;
    QString locationName;
    QString timeOfDay;
    QString setting;
    QMap<QString, QString> places; // place key -> description
    QStringList placeOrder;
    std::optional<JSONValue> special;
    StoryCanonLedger nativeCanon; // as it stands after the replayed scenes
    QList<StoryBibleEntry> bible;
    QMap<QString, std::int64_t> encounterLog; // encounter id -> times it took place
    // The automation's own encounter log, opaque here.
    JSONValue encounterHistory = JSONValue(JSONValue::Object());
    // The automation's plot records; absent until the automation has run.
    std::optional<JSONValue::Array> plotLifecycle;
    QString pendingLuck;
    QString period; // "morning", "afternoon", "evening", "night" or empty
    QString pendingAmbient;
    JSONValue::Object triggers; // trigger id -> the automation's trigger object
    QStringList triggerOrder;
    JSONValue::Array threads;
    QString pendingEventDirection;
    std::int64_t sceneCount = 0;
    QMap<QString, StoryMechanicsAxis> axes;
    QString protagonistName;
    QMap<QString, QString> characterAliases; // other name -> character key
    std::optional<StoryFacts> authoredFacts;
    QSet<QString> authoredVariableNames;
    std::optional<QString> historyRevision; // the edit history's baseline id
    std::optional<StorySpecialStatus> specialStatus;

    friend bool operator==(const StoryMechanicsState &a, const StoryMechanicsState &b);
};

} // namespace tessary
