#include "StartupPreload.h"

#include <fontconfig/fontconfig.h>

#include <system_error>

#include <dlfcn.h>

namespace tessary {

StartupPreload::StartupPreload()
{
    try {
        m_thread = std::thread([] {
            // Thread-safe and done once per process: the font database finds it loaded.
            FcInit();
            // Stays loaded for the process; the icon engine plugin needs it for the first icon.
            dlopen("libQt6Svg.so.6", RTLD_LAZY);
        });
    } catch (const std::system_error &) {
        // No thread to spare: the main thread loads both when it first needs them.
    }
}

StartupPreload::~StartupPreload()
{
    wait();
}

void StartupPreload::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace tessary
