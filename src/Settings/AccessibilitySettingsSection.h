#pragma once

#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;
class QPushButton;

namespace tessary {

class UserDefaults;

// The Settings window's Accessibility tab: sets the app's text size with two step buttons
// and a slider over the eight steps, shows the scale as a percentage, previews it, resets
// it, and explains the keyboard shortcuts. It writes the same stored value as the View menu
// and the shortcuts, so all three stay in step.
class AccessibilitySettingsSection final : public QWidget {
    Q_OBJECT

public:
    static QString shortcutHint();
    static QString systemSettingsNote();

    explicit AccessibilitySettingsSection(UserDefaults &defaults, QWidget *parent = nullptr);

    // The slider position for a stored value: the step within 0.001 of the effective
    // scale, else the position of 1.0.
    static int sliderIndex(double storedScale);

protected:
    void changeEvent(QEvent *event) override;

private:
    void update();
    void setStored(double scale);

    UserDefaults &m_defaults;
    QToolButton *m_smaller;
    QSlider *m_slider;
    QToolButton *m_bigger;
    QLabel *m_percent;
    QPushButton *m_reset;
};

} // namespace tessary
