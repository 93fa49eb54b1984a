#pragma once

#include <QObject>
#include <QPointer>

namespace tessary {

class ApplicationActivitySource;
class PrivateImageReveals;
class PrivateModeController;

// The masking scope of one main window: whether its images are masked now, and the rule that
// withdraws every reveal when masking or either mode changes, and when the app stops being
// the active one while images are masked, so revealed images are blurred again by the time
// the user comes back. Without a controller nothing is masked and no reveal is withdrawn.
class PrivateImageVisibility final : public QObject {
    Q_OBJECT

public:
    PrivateImageVisibility(PrivateModeController *controller, PrivateImageReveals &reveals,
                           ApplicationActivitySource &activity, QObject *parent = nullptr);

    bool masksImages() const;
    PrivateImageReveals &reveals() const { return m_reveals; }

Q_SIGNALS:
    void masksImagesChanged();

private:
    QPointer<PrivateModeController> m_controller;
    PrivateImageReveals &m_reveals;
};

} // namespace tessary
