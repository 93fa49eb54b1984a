/*
 * Narrows a set of tool identifiers to those that can run under the current settings; identifiers
 * that are not switched on are dropped silently.
 */
#include "ChatToolSettings.h"

namespace tessary {

QSet<QString> usableToolIDs(const QSet<QString> &ids, const ChatToolSettings &settings)
{
    const QSet<QString> enabled = settings.enabledToolIDs();
    // Asked once, before the loop, so one answer holds for the whole set.
    const bool webSearchReady = !settings.webSearchIssue().has_value();
    QSet<QString> usable;
    for (const QString &id : ids) {
        if (!enabled.contains(id))
            continue;
        if (id == QStringLiteral("web_search") && !webSearchReady)
            continue;
        usable.insert(id);
    }
    return usable;
}

} // namespace tessary
