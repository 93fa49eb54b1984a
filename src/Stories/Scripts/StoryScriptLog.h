#pragma once

#include <QLoggingCategory>

namespace tessary {
// What a story script said when it failed: for the log only, never for the user.
Q_DECLARE_LOGGING_CATEGORY(lcStoryScripts)
} // namespace tessary
