#pragma once

#include <QPushButton>

namespace tessary {

class PrivateModeController;

// The purple "Private" capsule shown while private mode is on; clicking it leaves private
// mode, or asks first when leaving would discard work. Hidden while private mode is off.
class PrivateModeBadge final : public QPushButton {
    Q_OBJECT

public:
    explicit PrivateModeBadge(PrivateModeController &controller, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

public:
    QSize sizeHint() const override;

private:
    void refresh();

    PrivateModeController &m_controller;
};

} // namespace tessary
