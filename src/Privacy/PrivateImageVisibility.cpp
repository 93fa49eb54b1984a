/*
 * Connects mode, masking and app activity changes to the withdrawal of one window's reveals.
 */
#include "PrivateImageVisibility.h"

#include "ApplicationActivitySource.h"
#include "PrivateImageReveals.h"
#include "PrivateModeController.h"

namespace tessary {

PrivateImageVisibility::PrivateImageVisibility(PrivateModeController *controller, PrivateImageReveals &reveals,
                                               ApplicationActivitySource &activity, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_reveals(reveals)
{
    if (!controller)
        return;
    const auto hideAll = [this] { m_reveals.hideAll(); };
    connect(controller, &PrivateModeController::masksImagesChanged, this, [this] {
        // Withdrawn before the signal is passed on, so views that repaint in response do not find
        // the old reveals.
        m_reveals.hideAll();
        Q_EMIT masksImagesChanged();
    });
    connect(controller, &PrivateModeController::isActiveChanged, this, hideAll);
    connect(controller, &PrivateModeController::isHalfPrivateChanged, this, hideAll);
    // Becoming active again, or inactive while nothing is masked, leaves the reveals alone.
    connect(&activity, &ApplicationActivitySource::activeChanged, this, [this](bool active) {
        if (!active && masksImages())
            m_reveals.hideAll();
    });
}

bool PrivateImageVisibility::masksImages() const
{
    // The guarded pointer becomes null if the controller is destroyed, and masking then reads as
    // off.
    return m_controller && m_controller->masksImages();
}

} // namespace tessary
