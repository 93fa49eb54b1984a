#include "PrivateModePreferences.h"

#include "UserDefaults.h"

namespace tessary {

PrivateModePreferences PrivateModePreferences::load(const UserDefaults &defaults)
{
    // A key holding something that is not a boolean reads like an absent one.
    const auto flag = [&defaults](const QString &key) { return defaults.optionalBool(key).value_or(true); };
    return {flag(hidesWindowsFromCaptureKey()), flag(shieldsWhenInactiveKey()), flag(masksImagesOnScreenKey())};
}

void PrivateModePreferences::save(UserDefaults &defaults) const
{
    defaults.setBool(hidesWindowsFromCaptureKey(), hidesWindowsFromCapture);
    defaults.setBool(shieldsWhenInactiveKey(), shieldsWhenInactive);
    defaults.setBool(masksImagesOnScreenKey(), masksImagesOnScreen);
}

} // namespace tessary
