#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace tessary {

class ApplicationActivitySource;
class PrivateModeController;

// Covers every window of the app while it is not the active application: in private mode
// when its preference asks for that, and in half-private mode always. Every top-level window
// counts (the main window, Settings, dialogs), as each is a window of its own here, and so
// does a window opened while the app is in the background, which opens covered.
//
// While covered, a window's content is hidden (from sight, pointer input and assistive
// technology) behind a cover that says why; uncovering shows what was shown before and gives
// the focus back.
class PrivateModeShield final : public QObject {
    Q_OBJECT

public:
    static QString coverAccessibleName()
    {
        return QStringLiteral("Content hidden while Tessary is in the background.");
    }

    PrivateModeShield(PrivateModeController &controller, ApplicationActivitySource &activity,
                      QObject *parent = nullptr);
    ~PrivateModeShield() override;

    bool coversWindows() const;
    // The cover shown over a window, or null while it is not covered.
    static QWidget *cover(const QWidget &window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Covered {
        QPointer<QWidget> window;
        // What the cover hid, to be shown again, and what had the focus.
        QList<QPointer<QWidget>> hidden;
        QPointer<QWidget> focus;
    };

    void update();
    void coverWindow(QWidget &window);
    static void uncover(const Covered &covered);
    QString title() const;

    PrivateModeController &m_controller;
    ApplicationActivitySource &m_activity;
    QList<Covered> m_covered;
};

} // namespace tessary
