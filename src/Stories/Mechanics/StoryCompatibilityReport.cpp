/*
 * Gathers the distinct reasons a story cannot be continued and turns them into one notice, where a
 * read-only source takes precedence over the first blocker.
 */
#include "StoryCompatibilityReport.h"

namespace tessary {

using namespace Qt::StringLiterals;

QString StoryCompatibilityIssue::blockerText() const
{
    const QString where = scene ? u"Scene "_s + QString::number(*scene) : u"Setup"_s;
    return u"Reading and export remain available. First blocker: "_s + where + u", "_s + path + u". "_s + message;
}

void StoryCompatibilityReport::add(const StoryCompatibilityIssue &issue)
{
    // Only the message is compared: the same message for another scene or path is dropped, so the
    // place found first is the one reported.
    if (reasons.contains(issue.message))
        return;
    reasons.append(issue.message);
    issues.append(issue);
}

QString StoryCompatibilityReport::summary() const
{
    if (reasons.isEmpty()) {
        QString text = u"Can continue in this version. Reading and export remain available."_s;
        if (historicalBaselineLimited)
            text += u" This legacy transformation has no original setup; earlier branches and Undo remain "
                    "unavailable."_s;
        return text;
    }
    if (sourceReadOnly)
        return u"The source remains read-only. Reading and export remain available."_s;
    if (!issues.isEmpty())
        return issues.first().blockerText();
    return reasons.join(u' ');
}

} // namespace tessary
