#pragma once

#include <QEvent>
#include <QObject>

namespace tessary::test {

// Counts the paint events of the widgets it is installed on.
struct PaintCounter : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace tessary::test
