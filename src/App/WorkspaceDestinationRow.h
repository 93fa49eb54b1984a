#pragma once

#include <QToolButton>

namespace tessary {

// One row of the sidebar's workspace destinations. A class of its own so that its accessible
// interface (an item of the destination list, not a check box) is found before Qt's tool
// button interface.
class WorkspaceDestinationRow final : public QToolButton {
    Q_OBJECT

public:
    using QToolButton::QToolButton;
};

} // namespace tessary
