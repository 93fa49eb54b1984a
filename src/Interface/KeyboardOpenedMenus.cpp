#include "KeyboardOpenedMenus.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>

namespace tessary {

namespace {

class FirstItemOnKeyboardOpening final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            m_keyboard = true;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            m_keyboard = false;
            break;
        case QEvent::Show:
            if (auto *menu = qobject_cast<QMenu *>(watched); menu && m_keyboard) {
                // After the menu has finished opening, which sets its own current item.
                QMetaObject::invokeMethod(
                    menu,
                    [menu = QPointer<QMenu>(menu)] {
                        if (!menu || !menu->isVisible() || menu->activeAction())
                            return;
                        for (QAction *action : menu->actions()) {
                            if (action->isVisible() && action->isEnabled() && !action->isSeparator()) {
                                menu->setActiveAction(action);
                                return;
                            }
                        }
                    },
                    Qt::QueuedConnection);
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool m_keyboard = false;
};

} // namespace

void KeyboardOpenedMenus::install()
{
    static QObject *const filter = [] {
        auto *installed = new FirstItemOnKeyboardOpening(qApp);
        qApp->installEventFilter(installed);
        return installed;
    }();
    Q_UNUSED(filter);
}

} // namespace tessary
