#pragma once

#include "JSONValue.h"
#include "StoryContracts.h"
#include "StoryDocument.h"
#include "StoryMechanicsError.h"

#include <QStringList>

#include <optional>

namespace tessary {

// The host side of the character edit policy ("cyoa-character-policy", run over "cyoa-special"
// in a small script context of its own): whether one character edit may be saved and, when it
// may, the story as the policy rewrote it. Every call makes its own context; nothing of one call
// is seen by another. A policy that never answers is interrupted at the scripts' deadline.
class StoryCharacterEditPolicy {
public:
    StoryCharacterEditPolicy() = delete;

    // An accepted edit.
    struct Plan {
        StoryDocument document; // always with the id of the story passed in
        bool changed = false;
        bool visual = false;
        std::optional<JSONValue> patch; // as the policy gave it, JSON null included

        friend bool operator==(const Plan &, const Plan &) = default;
    };

    // The policy's three published field lists: all three non-empty, or all empty.
    struct FieldLists {
        QStringList profileFields;
        QStringList visualFields;
        QStringList liveFields;

        bool isAvailable() const
        {
            return !profileFields.isEmpty() && !visualFields.isEmpty() && !liveFields.isEmpty();
        }
        friend bool operator==(const FieldLists &, const FieldLists &) = default;
    };

    // "The shared character edit policy is unavailable. Reopen the app before saving changes."
    static QString unavailableMessage();
    static StoryMechanicsError unavailable();

    // Asks the policy whether `request` may be applied to `document`. `source` replaces the
    // module's text from the program's resources. Throws StoryMechanicsError::invalid with the
    // unavailable message or a refusal message; the contracts' own unavailable failure when
    // "cyoa-special" cannot be had; JSON and story decoding errors unchanged.
    static Plan plan(const StoryDocument &document, const JSONValue::Object &request,
                     const std::optional<QString> &source = std::nullopt);
    // The same with the policy text given (none: unavailable) over other contract modules.
    static Plan plan(const StoryDocument &document, const JSONValue::Object &request,
                     const std::optional<QString> &policyText, const StoryContractScripts &scripts);

    // The raw exchange: the policy's answer object, undigested.
    static JSONValue::Object runPlan(const JSONValue::Object &record, const JSONValue::Object &request,
                                     const std::optional<QString> &policyText, const StoryContractScripts &scripts);

    // The answer's JSON text as an object: the unavailable failure for a text without a UTF-8
    // form, the decoder's error for anything but a JSON object.
    static JSONValue::Object decodeAnswer(const QString &text);
    // Reads a policy's answer for `document`: the plan, or the refusal as its message.
    static Plan readAnswer(const StoryDocument &document, const JSONValue::Object &answer);

    // The user's sentence for a refusal code; unknown codes get the general refusal.
    static QString refusalMessage(const QString &code);

    // The module's text from the resources' root, else their "Resources" folder; none when
    // missing, unreadable or not UTF-8.
    static std::optional<QString> loadCharacterPolicySource(const StoryContractSourceProvider &provider);

    // The lists published by `policyText`: a failed, malformed or empty list makes all empty.
    static FieldLists readFieldLists(const std::optional<QString> &policyText, const StoryContractScripts &scripts);
    // One published list, from a fresh context; only the three list names are accepted.
    static QStringList readFieldList(const QString &name, const QString &policyText,
                                     const StoryContractScripts &scripts);

    // The profile fields the character editor offers, in display order, over `profileFields`.
    static QStringList editableProfileFields(const QStringList &profileFields);

    // The program's module and its lists, each read once per process.
    static const std::optional<QString> &policySource();
    static const FieldLists &fieldLists();
    static const QStringList &profileFields() { return fieldLists().profileFields; }
    static const QStringList &visualFields() { return fieldLists().visualFields; }
    static const QStringList &liveFields() { return fieldLists().liveFields; }
    static bool isAvailable() { return fieldLists().isAvailable(); }
    static const QStringList &editableProfileFields();
};

} // namespace tessary
