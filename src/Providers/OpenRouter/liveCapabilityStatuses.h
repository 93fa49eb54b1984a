#pragma once

#include "ModelDescriptor.h"

namespace tessary {

// The statuses of a descriptor read from one of OpenRouter's live catalogues: one entry per
// capability, supported on live metadata for those listed, unknown on no evidence for the rest.
CapabilityStatusMap liveCapabilityStatuses(const QSet<ModelCapability> &capabilities);

} // namespace tessary
