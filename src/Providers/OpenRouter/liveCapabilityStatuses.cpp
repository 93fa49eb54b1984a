/*
 * Builds a status for every capability there is, so a lookup finds an entry even for those not
 * listed.
 */
#include "liveCapabilityStatuses.h"

namespace tessary {

CapabilityStatusMap liveCapabilityStatuses(const QSet<ModelCapability> &capabilities)
{
    CapabilityStatusMap statuses;
    for (ModelCapability capability : allCases<ModelCapability>()) {
        // Made anew in each round, so an unlisted capability keeps the default status.
        ModelCapabilityStatus status;
        if (capabilities.contains(capability)) {
            status.support = CapabilitySupport::supported;
            status.evidenceSource = CapabilityEvidenceSource::liveMetadata;
        }
        statuses.insert(capability, status);
    }
    return statuses;
}

} // namespace tessary
