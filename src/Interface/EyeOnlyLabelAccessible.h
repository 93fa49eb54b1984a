#pragma once

#include <QAccessibleWidget>

namespace tessary {

// A label that repeats what its control already reads (the value beside a slider): screen
// readers skip it, so the value is not heard twice.
class EyeOnlyLabelAccessible final : public QAccessibleWidget {
public:
    explicit EyeOnlyLabelAccessible(QWidget *label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {}
    QString text(QAccessible::Text) const override { return {}; }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
};

} // namespace tessary
