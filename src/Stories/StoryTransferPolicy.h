#pragma once

#include <QString>

namespace tessary {

// A reason that only says the story leaves this version's native profile (its plot, encounter,
// achievement or ending automation, or keys this version does not know): a legacy manual copy
// with only such reasons may still be continued.
bool isNativeProfileReason(const QString &reason);

} // namespace tessary
