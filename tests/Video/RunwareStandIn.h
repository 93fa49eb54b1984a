#pragma once

#include "RunwareServiceStandIn.h"
#include "VideoFixtures.h"

namespace tessary::test {

// The Runware stand-in serving the fixture clip.
class RunwareStandIn : public RunwareServiceStandIn {
public:
    RunwareStandIn() { clipBytes = fixtureClip(); }
};

} // namespace tessary::test
