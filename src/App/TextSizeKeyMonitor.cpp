/*
 * Watches the key events of the whole application and turns text size keys into writes of the
 * stored scale. Each press passes through the filter twice: first as a ShortcutOverride, which is
 * only claimed, then as a KeyPress, which changes the scale. Both passes use classify, so they
 * agree on which keys are taken.
 */
#include "TextSizeKeyMonitor.h"

#include "TextScale.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

namespace tessary {

namespace {

// Clears itself when the monitor is destroyed along with its settings object, after which install
// can create a new one.
QPointer<TextSizeKeyMonitor> installedMonitor;

} // namespace

TextSizeKeyAction TextSizeKeyMonitor::classify(int key, Qt::KeyboardModifiers modifiers)
{
    // Tested before Ctrl, so Ctrl+Alt+Plus yields none even though Ctrl is held.
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier))
        return TextSizeKeyAction::none;
    if (!(modifiers & Qt::ControlModifier))
        return TextSizeKeyAction::none;
    switch (key) {
    // Shift is not examined. Where plus is Shift with the equals key, Ctrl+Shift+Equal arrives as
    // Key_Plus and plain Ctrl+Equal as Key_Equal; both mean larger.
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        return TextSizeKeyAction::larger;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        return TextSizeKeyAction::smaller;
    case Qt::Key_0:
        return TextSizeKeyAction::actualSize;
    default:
        return TextSizeKeyAction::none;
    }
}

void TextSizeKeyMonitor::install(UserDefaults &defaults)
{
    // An event filter needs an application object, so a call made before one exists installs
    // nothing and has to be repeated later.
    if (installedMonitor || !QCoreApplication::instance())
        return;
    installedMonitor = new TextSizeKeyMonitor(defaults);
}

bool TextSizeKeyMonitor::isInstalled()
{
    return !installedMonitor.isNull();
}

void TextSizeKeyMonitor::apply(TextSizeKeyAction action, UserDefaults &defaults)
{
    const double stored = storedTextScale(defaults);
    switch (action) {
    case TextSizeKeyAction::none:
        return;
    case TextSizeKeyAction::larger:
        defaults.setDouble(textscale::defaultsKey(), textScaleStep(stored, textscale::Direction::larger));
        return;
    case TextSizeKeyAction::smaller:
        defaults.setDouble(textscale::defaultsKey(), textScaleStep(stored, textscale::Direction::smaller));
        return;
    case TextSizeKeyAction::actualSize:
        defaults.setDouble(textscale::defaultsKey(), textscale::actualSize);
        return;
    }
}

TextSizeKeyMonitor::TextSizeKeyMonitor(UserDefaults &defaults)
    : QObject(&defaults)
    , m_defaults(defaults)
{
    QCoreApplication::instance()->installEventFilter(this);
}

TextSizeKeyMonitor::~TextSizeKeyMonitor()
{
    // The settings object owns the monitor and may outlive the application object, in which case
    // there is nothing left to unregister from.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool TextSizeKeyMonitor::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto *keyEvent = static_cast<QKeyEvent *>(event);
    const TextSizeKeyAction action = classify(keyEvent->key(), keyEvent->modifiers());
    if (action == TextSizeKeyAction::none)
        return QObject::eventFilter(watched, event);
    if (type == QEvent::ShortcutOverride) {
        // Claimed, so no menu shortcut fires; the key press that follows does the work.
        keyEvent->accept();
        return true;
    }
    // The press reaches the window before the widget inside it; acting and consuming it at
    // the first sight keeps it to one step.
    apply(action, m_defaults);
    keyEvent->accept();
    return true;
}

} // namespace tessary
