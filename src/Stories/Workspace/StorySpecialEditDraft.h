#pragma once

#include "JSONValue.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tessary {

class StoryContractScripts;

// The Special editor's form: texts exactly as typed, numbers read only when validated.
struct StorySpecialEditDraft {
    QString label;
    QString desc;
    QString uses;     // blank: unlimited
    QString cooldown; // blank: 0
    bool refill = false;
    bool clearCooldown = false;
    bool trackFutureEdits = false;
    QStringList original; // label, desc, uses and cooldown as the draft was made

    StorySpecialEditDraft() = default;
    // The form for a Special definition (none, or anything but an object, reads as empty).
    explicit StorySpecialEditDraft(const std::optional<JSONValue> &special);

    // Whether saving would change anything; confirming the tracking alone does not.
    bool hasChanges() const;

    // The definition the form describes under `identifier`, or none when the label is blank
    // (the Special is removed). Throws StoryTransferError::invalid for a blank label with a
    // recovery or counts outside 0...9999, and the contracts' refusal of the definition.
    std::optional<JSONValue> validated(const QString &identifier) const;
    std::optional<JSONValue> validated(const QString &identifier, const StoryContractScripts &scripts) const;

    friend bool operator==(const StorySpecialEditDraft &, const StorySpecialEditDraft &) = default;
};

} // namespace tessary
