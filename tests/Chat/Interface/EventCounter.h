#pragma once

#include <QEvent>
#include <QObject>

namespace tessary::test {

// Counts the events of one type that reach the objects it is installed on.
struct EventCounter : QObject {
    explicit EventCounter(QEvent::Type type = QEvent::Paint)
        : type(type)
    {}

    QEvent::Type type;
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == type;
        return false;
    }
};

} // namespace tessary::test
