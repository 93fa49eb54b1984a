#pragma once

#include <QString>

namespace tessary {

class UserDefaults;

// What private mode does besides keeping new work in memory. Each flag has its own key in
// the defaults; a key that was never written reads as on.
struct PrivateModePreferences {
    static QString hidesWindowsFromCaptureKey() { return QStringLiteral("privateModeHidesWindowsFromCapture"); }
    static QString shieldsWhenInactiveKey() { return QStringLiteral("privateModeShieldsWhenInactive"); }
    static QString masksImagesOnScreenKey() { return QStringLiteral("privateModeMasksImagesOnScreen"); }

    bool hidesWindowsFromCapture = true;
    bool shieldsWhenInactive = true;
    bool masksImagesOnScreen = true;

    static PrivateModePreferences load(const UserDefaults &defaults);
    // Writes all three keys, whichever changed.
    void save(UserDefaults &defaults) const;

    friend bool operator==(const PrivateModePreferences &, const PrivateModePreferences &) = default;
};

} // namespace tessary
