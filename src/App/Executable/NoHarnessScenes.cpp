#include "HarnessScenes.h"

namespace tessary {

// The shipped module has no screenshot scenes.
void prepareHarnessScenes(HarnessSetup &) {}

void startHarnessScenes(TessaryApp &) {}

} // namespace tessary
