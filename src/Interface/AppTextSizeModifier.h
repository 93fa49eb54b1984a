#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace tessary {

class UserDefaults;

// Applies the application's text size to one window and everything in it: the window's
// default font becomes the body size at the current scale, every styled text follows its
// style (ScaledTextStyleFont), and controls grow from 1.3 on. Follows every change of the
// stored scale, whoever writes it, so all windows change together.
//
// Owned by the window it is given.
class AppTextSizeModifier final : public QObject {
    Q_OBJECT

public:
    AppTextSizeModifier(QWidget &window, UserDefaults &defaults);
    ~AppTextSizeModifier() override;

    // The effective scale applied now.
    double scale() const { return m_scale; }

    // The text scale a widget is shown at: that of the nearest window with a modifier
    // (dialogs are found through their parent), 1.0 where there is none.
    static double textScale(const QWidget &widget);
    // The modifier in charge of a widget, if any; for widgets that size parts of their
    // layout by hand and must follow changes.
    static AppTextSizeModifier *find(const QWidget &widget);

Q_SIGNALS:
    void textScaleChanged(double scale);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();

    QPointer<QWidget> m_window;
    UserDefaults &m_defaults;
    double m_scale = 0;
};

} // namespace tessary
