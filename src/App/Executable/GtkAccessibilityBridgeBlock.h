#pragma once

namespace tessary {

// Keeps GTK's accessibility bridge out of this process while the application object starts
// GTK (under a GTK platform theme, GTK reads NO_AT_BRIDGE once, as it starts), and out of no
// other program: release() takes the variable away again, so the programs the app starts
// later, a browser among them, keep their own bridge. A NO_AT_BRIDGE that the user set stays
// as the user set it.
class GtkAccessibilityBridgeBlock {
public:
    GtkAccessibilityBridgeBlock();
    GtkAccessibilityBridgeBlock(const GtkAccessibilityBridgeBlock &) = delete;
    GtkAccessibilityBridgeBlock &operator=(const GtkAccessibilityBridgeBlock &) = delete;

    // Once GTK has started (after the application object is made).
    void release();

private:
    bool m_set = false;
    bool m_wasSetEmpty = false;
};

} // namespace tessary
