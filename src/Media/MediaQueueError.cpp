/*
 * Words each media queue error for the user; the text depends on the case alone, so two errors
 * that compare equal read the same.
 */
#include "MediaQueueError.h"

namespace tessary {

QString MediaQueueError::message() const
{
    switch (m_case) {
    case Case::damaged:
        return QStringLiteral("The media queue could not be read. Its file is preserved; dispatch is disabled.");
    case Case::saveFailed:
        return QStringLiteral("Media work could not be saved. Dispatch is disabled until the queue can be saved.");
    case Case::capacity:
        return QStringLiteral("Unresolved cloud tasks hold both slots. Check Result or explicitly abandon a task; it "
                              "may still finish and charge.");
    case Case::noLookUp:
        return QStringLiteral("This provider offers no way to look up a task it was sent, so there is nothing to "
                              "check. The task may still finish and charge; its cloud slot has been released. "
                              "Abandon removes its record.");
    }
    // Reached only if m_case holds a value outside the enumeration. The switch has no default
    // label, so a compiler can warn when a new case lacks its sentence.
    return {};
}

} // namespace tessary
