#include "LocalAdmissionRefusal.h"

namespace tessary {

LocalAdmissionRefusal LocalAdmissionRefusal::busy(const QString &label)
{
    return LocalAdmissionRefusal(
        Reason::busy(label),
        QStringLiteral("Local generation is busy with ") + label
            + QStringLiteral(". Wait for it to finish or cancel it before starting another local task."),
        false);
}

} // namespace tessary
