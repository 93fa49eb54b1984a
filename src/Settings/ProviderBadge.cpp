/*
 * Creates the capsule that shows a provider's name and rewrites its text later, with both paths
 * taking the name from displayName.
 */
#include "ProviderBadge.h"

#include "CapsuleText.h"

namespace tessary {

CapsuleText *ProviderBadge::make(ProviderID provider, QWidget *parent)
{
    auto *badge = new CapsuleText(displayName(provider), 0.13, 6, 2, parent);
    badge->setObjectName(QStringLiteral("provider-badge"));
    return badge;
}

void ProviderBadge::update(CapsuleText &badge, ProviderID provider)
{
    badge.setText(displayName(provider));
}

} // namespace tessary
