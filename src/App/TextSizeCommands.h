#pragma once

#include <QObject>

class QAction;
class QMenu;

namespace tessary {

class UserDefaults;

// The View menu's text size items: Make Text Bigger (Ctrl++), Make Text Smaller (Ctrl+-),
// Actual Text Size (Ctrl+0). Each writes the stored scale; their enabled state follows it.
class TextSizeCommands final : public QObject {
    Q_OBJECT

public:
    TextSizeCommands(UserDefaults &defaults, QObject *parent = nullptr);

    QAction *makeTextBigger() const { return m_bigger; }
    QAction *makeTextSmaller() const { return m_smaller; }
    QAction *actualTextSize() const { return m_actual; }

    // Adds the three items and a divider to `menu`.
    void addTo(QMenu &menu) const;

private:
    void updateEnabled();

    UserDefaults &m_defaults;
    QAction *m_bigger;
    QAction *m_smaller;
    QAction *m_actual;
};

} // namespace tessary
