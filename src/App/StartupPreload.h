#pragma once

#include <thread>

namespace tessary {

// Loads, on a thread of its own, what the first window needs and nothing on the main thread
// has to wait for: the font configuration (fonts.conf and the font caches, several
// milliseconds) and the SVG library the theme's icons are drawn with. Made first thing in
// main, so it runs while the application object connects to the display; whatever it has not
// finished when the window needs it, the main thread does itself, as it would without it.
class StartupPreload {
public:
    StartupPreload();
    ~StartupPreload();
    StartupPreload(const StartupPreload &) = delete;
    StartupPreload &operator=(const StartupPreload &) = delete;

    // Returns once the thread has ended. Called before the application object goes: Qt tears
    // the font configuration down with it, which must not happen while the thread loads it.
    void wait();

private:
    std::thread m_thread;
};

} // namespace tessary
