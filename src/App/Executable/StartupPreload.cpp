#include "StartupPreload.h"

#include <fontconfig/fontconfig.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include <dlfcn.h>

namespace tessary {

namespace {

// Beside the program in the build tree, in the library folder once installed.
std::vector<std::filesystem::path> moduleCandidates()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    const std::filesystem::path folder = program.parent_path();
    return {folder / TESSARY_APP_MODULE_NAME, folder / TESSARY_APP_MODULE_INSTALLED / TESSARY_APP_MODULE_NAME};
}

} // namespace

StartupPreload::StartupPreload()
{
    try {
        m_thread = std::thread([this] {
            openApplicationModule();
            // Thread-safe and done once per process: the font database finds it loaded.
            FcInit();
            // Stays loaded for the process; the icon engine plugin needs it for the first icon.
            dlopen("libQt6Svg.so.6", RTLD_LAZY);
            if (m_preparation)
                m_preparation();
        });
    } catch (const std::system_error &) {
        // No thread to spare: the main thread opens the module when it asks for it and loads
        // the rest when it first needs it.
    }
}

StartupPreload::~StartupPreload()
{
    wait();
}

void StartupPreload::openApplicationModule()
{
    ApplicationModuleEntry *entry = nullptr;
    std::string error = "tessary: the application module " TESSARY_APP_MODULE_NAME " is missing";
    for (const std::filesystem::path &candidate : moduleCandidates()) {
        std::error_code missing;
        if (!std::filesystem::exists(candidate, missing))
            continue;
        // Every symbol now, so a module that does not match the libraries fails here with the
        // loader's message rather than at some later call.
        void *module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            error = std::string("tessary: cannot open the application module: ") + dlerror();
            break;
        }
        entry = reinterpret_cast<ApplicationModuleEntry *>(dlsym(module, applicationModuleEntryName));
        // Run by the preload thread alone, after the main thread has the entry.
        m_preparation = reinterpret_cast<StartupPreparation *>(dlsym(module, startupPreparationName));
        if (!entry)
            error = std::string("tessary: the application module has no entry: ") + candidate.string();
        break;
    }
    const std::lock_guard lock(m_mutex);
    m_entry = entry;
    m_moduleError = entry ? std::string() : error;
    m_moduleTried = true;
    m_moduleOpened.notify_all();
}

ApplicationModuleEntry *StartupPreload::applicationEntry()
{
    if (!m_thread.joinable()) {
        if (!m_moduleTried)
            openApplicationModule();
        return m_entry;
    }
    std::unique_lock lock(m_mutex);
    m_moduleOpened.wait(lock, [this] { return m_moduleTried; });
    return m_entry;
}

void StartupPreload::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace tessary
