#pragma once

#include "ProviderID.h"

class QWidget;

namespace tessary {

class CapsuleText;

// The provider's name on a small capsule beside a model name. Hidden from accessibility:
// the picker's value already names the provider.
struct ProviderBadge {
    static CapsuleText *make(ProviderID provider, QWidget *parent = nullptr);
    static void update(CapsuleText &badge, ProviderID provider);
};

} // namespace tessary
