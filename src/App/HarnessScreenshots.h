#pragma once

#include <QString>

namespace tessary {

class TessaryApp;

// For screenshots of a harness run: once the main window has been painted, saves it as
// "main-window.png" in `folder`, then opens Settings at its Accessibility tab and saves
// "settings-window.png", then quits. On X11 the pictures are taken from the screen;
// elsewhere each window renders itself.
class HarnessScreenshots {
public:
    static void captureThenQuit(TessaryApp &app, const QString &folder);
};

} // namespace tessary
