#pragma once

#include <QObject>

#include <Qt>

namespace tessary {

class UserDefaults;

// What a key press means for the text size.
enum class TextSizeKeyAction { none, larger, smaller, actualSize };

// The application-wide text size keys: Ctrl with "+" or "=" makes text bigger, with "-" or
// "_" smaller, with "0" actual size (Shift may be held). They work in every window, dialogs
// included, and act exactly once: the filter claims the key before any shortcut and any
// widget sees it. Alt or Meta held passes the key on.
class TextSizeKeyMonitor final : public QObject {
    Q_OBJECT

public:
    static TextSizeKeyAction classify(int key, Qt::KeyboardModifiers modifiers);

    // Installs the one monitor of the process over `defaults`; a further call while one is
    // installed does nothing. The monitor goes away with `defaults`.
    static void install(UserDefaults &defaults);
    static bool isInstalled();

    // Applies an action to the stored scale.
    static void apply(TextSizeKeyAction action, UserDefaults &defaults);

    ~TextSizeKeyMonitor() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit TextSizeKeyMonitor(UserDefaults &defaults);

    UserDefaults &m_defaults;
};

} // namespace tessary
