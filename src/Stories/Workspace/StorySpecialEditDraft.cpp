/*
 * Turns a Special's JSON definition into editable text and back. The constructor fills the fields
 * and remembers them as `original`, the baseline for the change check; validation then parses the
 * typed counts, builds a fresh definition and has it checked against the contracts before handing
 * it out. Recovery requests and the tracking choice never enter that definition; they live only in
 * the draft.
 */
#include "StorySpecialEditDraft.h"

#include "StoryContracts.h"
#include "StorySpecialChecks.h"
#include "StoryTransferError.h"

#include <cmath>
#include <limits>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// A finite number's integer part in decimal, else `fallback`.
QString specialCountText(const JSONValue &value, const QString &fallback)
{
    const std::optional<double> number = value.numberValue();
    if (!number || !std::isfinite(*number))
        return fallback;
    // Fixed notation with no decimals: 3.7 gives "3". A stored 12000 is shown as it is and refused
    // only on validation.
    const double whole = std::trunc(*number);
    // -0 and the fraction dropped toward zero both read as whole digits.
    return QString::number(whole == 0 ? 0.0 : whole, 'f', 0);
}

QString specialCountsError()
{
    return u"Uses and cooldown must be whole numbers from 0 to 9999."_s;
}

// The count a field holds, or `blank` for a blank field.
std::optional<qint64> readSpecialCount(const QString &text, std::optional<qint64> blank)
{
    if (text.trimmed().isEmpty())
        return blank;
    // The whole text as typed: a sign, then ASCII digits, nothing else.
    qsizetype i = 0;
    // Only the blank test trims, so " 5" is refused for its space. "+5" reads as 5, and "-5"
    // passes the digit check but fails the range.
    if (text.startsWith(u'+') || text.startsWith(u'-'))
        i = 1;
    if (i == text.size())
        throw StoryTransferError::invalid(specialCountsError());
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text.at(j) < u'0' || text.at(j) > u'9')
            throw StoryTransferError::invalid(specialCountsError());
    }
    bool ok = false;
    // Digits too many for 64 bits leave `ok` false and end in the same error.
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0 || value > 9999)
        throw StoryTransferError::invalid(specialCountsError());
    return value;
}

} // namespace

StorySpecialEditDraft::StorySpecialEditDraft(const std::optional<JSONValue> &special)
{
    const JSONValue::Object *object = special ? special->objectValue() : nullptr;
    const JSONValue::Object empty;
    const JSONValue::Object &keys = object ? *object : empty;
    const QString *labelText = keys.value(u"label"_s).stringValue();
    const QString *descText = keys.value(u"desc"_s).stringValue();
    label = labelText ? *labelText : QString();
    desc = descText ? *descText : QString();
    uses = specialCountText(keys.value(u"maxUses"_s), QString());
    cooldown = specialCountText(keys.value(u"cooldownTurns"_s), u"0"_s);
    original = {label, desc, uses, cooldown};
}

bool StorySpecialEditDraft::hasChanges() const
{
    // Compares typed text, not numbers: "05" over "5" counts as a change, and typing "5" back
    // undoes it.
    return QStringList{label, desc, uses, cooldown} != original || refill || clearCooldown;
}

std::optional<JSONValue> StorySpecialEditDraft::validated(const QString &identifier) const
{
    return validated(identifier, StoryContractScripts::shared());
}

std::optional<JSONValue> StorySpecialEditDraft::validated(const QString &identifier,
                                                          const StoryContractScripts &scripts) const
{
    const QString name = label.trimmed();
    // Decided before the counts are read, so a Special can be removed even while its count fields
    // hold nonsense.
    if (name.isEmpty()) {
        if (refill || clearCooldown)
            throw StoryTransferError::invalid(u"Name the Special before requesting recovery."_s);
        return std::nullopt;
    }
    const std::optional<qint64> maxUses = readSpecialCount(uses, std::nullopt);
    const std::optional<qint64> cooldownTurns = readSpecialCount(cooldown, 0);
    JSONValue::Object definition;
    definition.insert(u"id"_s, JSONValue(identifier));
    definition.insert(u"label"_s, JSONValue(name));
    definition.insert(u"desc"_s, JSONValue(desc.trimmed()));
    // The key is written even for unlimited uses, then with an empty value.
    definition.insert(u"maxUses"_s, maxUses ? JSONValue(std::int64_t(*maxUses)) : JSONValue());
    definition.insert(u"cooldownTurns"_s, JSONValue(std::int64_t(cooldownTurns.value_or(0))));
    const JSONValue value(definition);
    validateSpecialConfiguration(value, scripts);
    return value;
}

} // namespace tessary
