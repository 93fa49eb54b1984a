#pragma once

class QWindow;

namespace tessary {

// Keeps a window's contents out of screenshots, screen recording and screen sharing, where
// the desktop lets an application ask for that.
class WindowCaptureProtection {
public:
    virtual ~WindowCaptureProtection() = default;

    // Whether this desktop can exclude windows from capture at all.
    virtual bool isSupported() const = 0;

    // Whether the window's contents are excluded from capture now.
    virtual bool isExcludedFromCapture(const QWindow &window) const = 0;

    // Asks for the window to be excluded from capture, or capturable again. Answers whether
    // the window is in the asked state afterwards; a request that the desktop cannot honour
    // answers false and changes nothing.
    virtual bool setExcludedFromCapture(QWindow &window, bool excluded) = 0;

protected:
    WindowCaptureProtection() = default;
};

} // namespace tessary
