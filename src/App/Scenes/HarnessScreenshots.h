#pragma once

#include <QString>

namespace tessary {

class TessaryApp;

// For screenshots of a harness run: once the main window has been painted, saves one picture
// after another in `folder`, each a moment after its scene was set up, then quits:
//   "main-window.png"                       the main window as it starts
//   "main-window-inspector.png"             the same with the research column shown; only when
//                                           a conversation is active (the column belongs to it)
//   "settings-accessibility-text-100.png"   Settings at its Accessibility tab, text size 100 %
//   "settings-accessibility-text-200.png"   the same at 200 %
// With TESSARY_HARNESS_SCENES, the pictures of the scenes it names instead (HarnessSceneGroups.h;
// tools/screenshots.sh lists them), say "composer-dictating-*.png" and "speech-*.png" for
// "speech", or "video-*.png", the Video destination with a draft, for "video".
// The text size is changed in the harness's temporary defaults only, and the research column
// on the harness's in-memory conversations only. On X11 the pictures are taken from the
// screen; elsewhere each window renders itself. Exits with 1 when a picture could not be saved.
class HarnessScreenshots {
public:
    static void captureThenQuit(TessaryApp &app, const QString &folder);
};

} // namespace tessary
