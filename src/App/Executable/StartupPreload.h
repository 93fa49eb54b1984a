#pragma once

#include "ApplicationModule.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tessary {

// Loads, on a thread of its own, what the first window needs: the application module first,
// then the font configuration (fonts.conf and the font caches, several milliseconds) and the
// SVG library the theme's icons are drawn with, and last the stored data the module reads
// ahead (the window needs the fonts before it). Made first thing in main, so it runs while the
// application object connects to the display. Whatever fonts or icons need before the thread
// has loaded them, the main thread loads itself, as it would without it; the data it waits for.
class StartupPreload {
public:
    StartupPreload();
    ~StartupPreload();
    StartupPreload(const StartupPreload &) = delete;
    StartupPreload &operator=(const StartupPreload &) = delete;

    // The module's entry once it is open; null if it could not be opened, with the reason in
    // moduleError().
    ApplicationModuleEntry *applicationEntry();
    const std::string &moduleError() const { return m_moduleError; }

    // Returns once the thread has ended. Called before the application object goes: Qt tears
    // the font configuration down with it, which must not happen while the thread loads it.
    void wait();

private:
    void openApplicationModule();

    std::mutex m_mutex;
    std::condition_variable m_moduleOpened;
    bool m_moduleTried = false;
    ApplicationModuleEntry *m_entry = nullptr;
    StartupPreparation *m_preparation = nullptr;
    std::string m_moduleError;
    std::thread m_thread;
};

} // namespace tessary
