#pragma once

#include <QString>

namespace tessary {

// Which of the runtimes the runtime script installs have a build for this platform. The views
// show a runtime without one as not available instead of offering an install that must fail.
struct LocalRuntimeAvailability {
    bool imageRuntime = false;       // the local image runtime and its pinned models
    bool flux3ImageRuntime = false;  // the separate FLUX 3 image runtime
    bool speechRuntime = false;      // the speech runtime and its server
    bool managedMLXRuntimes = false; // the managed MLX text and upscale runtimes and their models

    // This build: the bridge, Ollama and the speech runtime (the system's espeak-ng behind the
    // shipped speech server) run here; the image and MLX runtimes have no Linux build.
    static LocalRuntimeAvailability thisPlatform() { return {false, false, true, false}; }
    // Every runtime installable, for tests of the views' full form.
    static LocalRuntimeAvailability everywhere() { return {true, true, true, true}; }

    static QString unavailableText() { return QStringLiteral("Not available on this platform"); }
};

} // namespace tessary
