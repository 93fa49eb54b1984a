#pragma once

#include "LocalDataCleanupTarget.h"

#include <QString>
#include <QStringList>

namespace tessary {

// "a", "a and b", "a, b, and c".
QString listPhrase(const QStringList &phrases);

// The confirmation text shown before anything is removed: what happens to each chosen
// category, what cannot be undone, and what stops first.
QString cleanupConfirmationSummary(const LocalDataCleanupSelection &selection);

} // namespace tessary
