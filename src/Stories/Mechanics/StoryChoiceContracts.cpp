/*
 * Checks the contract a choice may carry and turns it into a section of the turn prompt. Inside
 * validateChoiceContract and its helpers a fault is a ContractFault, which is caught in one place
 * and becomes the single public error. The prompt section does not run these checks itself: it
 * encodes whatever contract it finds, so validation has to come first where the shape matters. The
 * text checks are shared through isValidContractText.
 */
#include "StoryChoiceContracts.h"

#include "JsonWriter.h"
#include "StoryMechanicsError.h"
#include "UnicodeText.h"

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// Carries no detail, as each fault ends in the same message. It must not leave
// validateChoiceContract.
struct ContractFault {};

constexpr qsizetype contractIDLimit = 80;
constexpr qsizetype intentLimit = 240;
constexpr qsizetype stakesLimit = 180;
constexpr qsizetype effectLimit = 4;

// A null pointer, meaning a missing member, is a fault as well, so required members can be passed
// straight from jsonMember.
void requireContractText(const JSONValue *value, qsizetype maximumLength, bool allowBlank = false)
{
    if (!isValidContractText(value, maximumLength, allowBlank))
        throw ContractFault();
}

void checkContractEffect(const JSONValue &value, const QSet<QString> &axisNames)
{
    static const QSet<QString> keys = {u"kind"_s, u"direction"_s, u"name"_s, u"character"_s,
                                       u"axis"_s, u"item"_s,      u"id"_s};
    static const QSet<QString> directions = {u"increase"_s, u"decrease"_s, u"set"_s, u"add"_s,   u"remove"_s,
                                             u"arm"_s,      u"disarm"_s,   u"hit"_s, u"change"_s};
    // The members each kind cannot do without. The others in `keys` may still be present: they are
    // checked as text but not tied to a kind.
    static const QMap<QString, QStringList> required = {{u"state"_s, {u"name"_s}},
                                                        {u"relationship"_s, {u"character"_s}},
                                                        {u"meter"_s, {u"character"_s, u"axis"_s}},
                                                        {u"inventory"_s, {u"item"_s}},
                                                        {u"trigger"_s, {u"id"_s}},
                                                        {u"plot"_s, {u"id"_s}},
                                                        {u"location"_s, {}},
                                                        {u"time"_s, {}}};
    const JSONValue::Object *effect = value.objectValue();
    if (!effect)
        throw ContractFault();
    for (auto it = effect->cbegin(); it != effect->cend(); ++it) {
        if (!keys.contains(it.key()))
            throw ContractFault();
    }
    // The kind is settled first, since the required members and the meter check below depend on
    // it.
    const JSONValue *kind = jsonMember(*effect, u"kind"_s);
    if (!kind || !kind->stringValue() || !required.contains(*kind->stringValue()))
        throw ContractFault();
    // Optional, but a direction that is present must be one of the listed words; null does not
    // pass for absent.
    if (const JSONValue *direction = jsonMember(*effect, u"direction"_s);
        direction && (!direction->stringValue() || !directions.contains(*direction->stringValue())))
        throw ContractFault();
    // Checked for every kind, required or not. This also establishes that a present "axis" is
    // text, which the meter check relies on.
    for (const QString &key : {u"name"_s, u"character"_s, u"axis"_s, u"item"_s, u"id"_s}) {
        if (const JSONValue *text = jsonMember(*effect, key))
            requireContractText(text, contractIDLimit);
    }
    for (const QString &key : required.value(*kind->stringValue())) {
        if (!jsonMember(*effect, key))
            throw ContractFault();
    }
    // Both dereferences hold by now: "axis" is required for a meter, so it exists, and the loop
    // over the text members has shown it to be a string.
    if (*kind->stringValue() == u"meter"_s && !axisNames.contains(*jsonMember(*effect, u"axis"_s)->stringValue()))
        throw ContractFault();
}

} // namespace

bool containsControlCharacters(QStringView text)
{
    // Looking at UTF-16 units is enough, as surrogate halves lie far above 127. Tabs and line
    // breaks count as control characters, so contract texts are single lines.
    for (const QChar c : text) {
        if (c.unicode() < 32 || c.unicode() == 127)
            return true;
    }
    return false;
}

bool isValidContractText(const JSONValue *value, qsizetype maximumLength, bool allowBlank)
{
    if (!value || !value->stringValue())
        return false;
    const QString &text = *value->stringValue();
    // A text never has more user-perceived characters than UTF-16 units, so the costlier count
    // runs only when the units exceed the limit. Eighty letters, each with a combining accent, are
    // 160 units but still pass a limit of 80.
    if (text.size() > maximumLength && unicodetext::graphemeCount(text, maximumLength) > maximumLength)
        return false;
    return !containsControlCharacters(text) && (allowBlank || !unicodetext::isBlank(text));
}

void validateChoiceContract(const JSONValue::Object &choiceExtensions, const QSet<QString> &axisNames)
{
    static const QSet<QString> contractKeys = {u"id"_s, u"intent"_s, u"stakes"_s, u"effects"_s};
    const JSONValue *contract = jsonMember(choiceExtensions, u"contract"_s);
    if (!contract || contract->isNull())
        return;
    try {
        const JSONValue::Object *object = contract->objectValue();
        if (!object)
            throw ContractFault();
        for (auto it = object->cbegin(); it != object->cend(); ++it) {
            // Unknown members are refused rather than ignored, so a choice cannot bring along,
            // say, its own fulfillment claim.
            if (!contractKeys.contains(it.key()))
                throw ContractFault();
        }
        // "id" and "intent" are required. "stakes" may be left out or blank but not null, while
        // "effects" may be left out, null or empty, with at most four entries.
        requireContractText(jsonMember(*object, u"id"_s), contractIDLimit);
        requireContractText(jsonMember(*object, u"intent"_s), intentLimit);
        if (const JSONValue *stakes = jsonMember(*object, u"stakes"_s))
            requireContractText(stakes, stakesLimit, true);
        if (const JSONValue *effects = jsonMember(*object, u"effects"_s); effects && !effects->isNull()) {
            if (!effects->arrayValue() || effects->arrayValue()->size() > effectLimit)
                throw ContractFault();
            for (const JSONValue &effect : *effects->arrayValue())
                checkContractEffect(effect, axisNames);
        }
    } catch (const ContractFault &) {
        // Only ContractFault is translated; another exception, such as a failed allocation, passes
        // through unchanged.
        throw StoryMechanicsError::invalid(
            u"A choice contract contains unsupported promises or fulfillment metadata."_s);
    }
}

std::optional<QString> choiceContractPromptSection(const JSONValue::Object &choiceExtensions)
{
    const JSONValue *contract = jsonMember(choiceExtensions, u"contract"_s);
    if (!contract || contract->isNull())
        return std::nullopt;
    QByteArray encoded;
    try {
        // The contract is encoded whole, just as the choice holds it, and ends the section, so
        // nothing follows the JSON.
        encoded = json::encode(*contract, json::compactSortedForm);
    } catch (...) {
        // A contract that cannot be encoded costs the turn this section, not the turn itself.
        return std::nullopt;
    }
    return u"SELECTED CHOICE CONTRACT: Honor this action's promised consequences with earned ordinary scene deltas. "
           "Do not grant an effect twice. Report choiceContractFulfillment:{contractId:the recorded id,evidence:a "
           "concise concrete consequence}. The engine audits this claim against recorded effects.\n"_s
           + QString::fromUtf8(encoded);
}

} // namespace tessary
