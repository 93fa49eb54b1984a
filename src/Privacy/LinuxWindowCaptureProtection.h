#pragma once

#include "WindowCaptureProtection.h"

namespace tessary {

// Capture protection on Linux desktops. Neither X11 nor Wayland lets an application keep
// its own windows out of screenshots or screen sharing: on X11 any client can read any
// window, and Wayland capture goes through the compositor, which offers no such request.
// So no window is ever excluded, and a request to exclude one always fails.
class LinuxWindowCaptureProtection final : public WindowCaptureProtection {
public:
    bool isSupported() const override { return false; }
    bool isExcludedFromCapture(const QWindow &) const override { return false; }
    // Every window is capturable, so only a request for that is already met.
    bool setExcludedFromCapture(QWindow &, bool excluded) override { return !excluded; }
};

} // namespace tessary
