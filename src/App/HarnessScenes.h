#pragma once

namespace tessary {

struct HarnessSetup;
class TessaryApp;

// The screenshot scenes' share of a harness run. The module that links the app defines these:
// the screenshot program's module (src/App/Scenes) sets its scenes up, the shipped module
// (NoHarnessScenes.cpp) does nothing, so none of the scenes ship.
// Before the app is made: what the scenes start the app with.
void prepareHarnessScenes(HarnessSetup &setup);
// Once the main window is shown.
void startHarnessScenes(TessaryApp &app);

} // namespace tessary
