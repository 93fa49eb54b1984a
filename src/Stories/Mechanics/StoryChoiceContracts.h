#pragma once

#include "JSONValue.h"

#include <QSet>

#include <optional>

namespace tessary {

// A choice may promise what taking it brings about: its contract, under "contract" in the
// choice's extensions. These are the contract's shape and the turn prompt's section for it;
// the audit of a fulfilled contract runs in the script host (runChoiceContractAudit).

// A Unicode scalar below U+0020, or U+007F.
bool containsControlCharacters(QStringView text);

// A string of at most `maximumLength` user-perceived characters without control characters,
// and not blank unless `allowBlank`.
bool isValidContractText(const JSONValue *value, qsizetype maximumLength, bool allowBlank);

// Accepts a choice without a contract or with a null one; otherwise the contract's keys, texts
// and effects must be as the narrator is told, and a meter effect must name one of
// `axisNames`. Throws StoryMechanicsError::invalid("A choice contract contains unsupported
// promises or fulfillment metadata.") for every fault.
void validateChoiceContract(const JSONValue::Object &choiceExtensions, const QSet<QString> &axisNames);

// The turn prompt's section that asks the narrator to honour the chosen choice's contract, with
// the contract as compact JSON; none without a contract or when it cannot be encoded.
std::optional<QString> choiceContractPromptSection(const JSONValue::Object &choiceExtensions);

} // namespace tessary
