/*
 * Turns three menu actions into writes of one stored text scale. A trigger reads the stored scale,
 * works out the new one and writes it, without touching the actions' enabled state. That state
 * follows from the settings object's change signal, so a scale written elsewhere through the same
 * object updates the menu too.
 */
#include "TextSizeCommands.h"

#include "TextScale.h"
#include "UserDefaults.h"

#include <QAction>
#include <QMenu>

#include <cmath>

namespace tessary {

TextSizeCommands::TextSizeCommands(UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_bigger(new QAction(QStringLiteral("Make Text Bigger"), this))
    , m_smaller(new QAction(QStringLiteral("Make Text Smaller"), this))
    , m_actual(new QAction(QStringLiteral("Actual Text Size"), this))
{
    m_bigger->setObjectName(QStringLiteral("make-text-bigger"));
    m_smaller->setObjectName(QStringLiteral("make-text-smaller"));
    m_actual->setObjectName(QStringLiteral("actual-text-size"));
    // The key filter acts on these keys itself (so they also work in dialogs); the
    // shortcuts are shown in the menu and serve input methods that bypass it.
    m_bigger->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus));
    m_smaller->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    m_actual->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    // Application context lets the shortcuts fire whichever window of the program is active.
    for (QAction *action : {m_bigger, m_smaller, m_actual})
        action->setShortcutContext(Qt::ApplicationShortcut);

    connect(m_bigger, &QAction::triggered, this, [this] {
        m_defaults.setDouble(textscale::defaultsKey(),
                             textScaleStep(storedTextScale(m_defaults), textscale::Direction::larger));
    });
    connect(m_smaller, &QAction::triggered, this, [this] {
        m_defaults.setDouble(textscale::defaultsKey(),
                             textScaleStep(storedTextScale(m_defaults), textscale::Direction::smaller));
    });
    connect(m_actual, &QAction::triggered, this,
            [this] { m_defaults.setDouble(textscale::defaultsKey(), textscale::actualSize); });
    // The signal reports other settings too, so the key is compared first.
    connect(&defaults, &UserDefaults::valueChanged, this, [this](const QString &key) {
        if (key == textscale::defaultsKey())
            updateEnabled();
    });
    updateEnabled();
}

void TextSizeCommands::addTo(QMenu &menu) const
{
    // QMenu does not take ownership of added actions; they stay children of this object and leave
    // the menu when it is destroyed.
    menu.addAction(m_bigger);
    menu.addAction(m_smaller);
    menu.addAction(m_actual);
    menu.addSeparator();
}

void TextSizeCommands::updateEnabled()
{
    const double stored = storedTextScale(m_defaults);
    const double effective = effectiveTextScale(stored);
    // A non-finite stored value never counts as being at a limit, so both step items stay enabled
    // and can overwrite it. The exact comparison relies on effectiveTextScale returning the limit
    // itself at the end of the range.
    m_bigger->setEnabled(!(std::isfinite(stored) && effective == textscale::maximum));
    m_smaller->setEnabled(!(std::isfinite(stored) && effective == textscale::minimum));
    m_actual->setEnabled(effective != textscale::actualSize);
}

} // namespace tessary
