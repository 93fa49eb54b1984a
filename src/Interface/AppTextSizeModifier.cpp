#include "AppTextSizeModifier.h"

#include "ScaledTextStyleFont.h"
#include "TextScale.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QChildEvent>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tessary {

namespace {

// The windows with a modifier, and their modifiers. Looked up for every styled widget each time
// it is polished or moved, so a short list rather than a property read on every ancestor.
std::vector<std::pair<const QWidget *, AppTextSizeModifier *>> &modifiedWindows()
{
    // Never destroyed: a window may go after static destruction has begun.
    static auto *windows = new std::vector<std::pair<const QWidget *, AppTextSizeModifier *>>;
    return *windows;
}

// A tool bar's symbols grow with the text, from 16 pixels at 100 %.
QSize toolBarIconSize(double scale)
{
    const int side = std::max(1, int(std::lround(16 * effectiveTextScale(scale))));
    return QSize(side, side);
}

// The tool bar and the tool buttons it holds inside its own widgets (which a tool bar does not
// size), such as a group of toggles.
void sizeToolBarIcons(QToolBar &toolBar, double scale)
{
    const QSize side = toolBarIconSize(scale);
    toolBar.setIconSize(side);
    for (QToolButton *button : toolBar.findChildren<QToolButton *>())
        button->setIconSize(side);
}

} // namespace

AppTextSizeModifier::AppTextSizeModifier(QWidget &window, UserDefaults &defaults)
    : QObject(&window)
    , m_window(&window)
    , m_defaults(defaults)
{
    modifiedWindows().emplace_back(&window, this);
    connect(&defaults, &UserDefaults::valueChanged, this, [this](const QString &key) {
        if (key == textscale::defaultsKey())
            apply();
    });
    window.installEventFilter(this);
    // Dialogs opened from deep inside the window are its own windows too.
    qApp->installEventFilter(this);
    apply();
}

AppTextSizeModifier::~AppTextSizeModifier()
{
    std::erase_if(modifiedWindows(), [this](const auto &entry) { return entry.second == this; });
}

bool AppTextSizeModifier::eventFilter(QObject *watched, QEvent *event)
{
    // Dialogs and popups are windows of their own, which do not inherit the window's font:
    // those of the window's own children, and those opened from anything inside it.
    if (watched == m_window && event->type() == QEvent::ChildPolished) {
        auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child());
        if (child && child->isWindow())
            child->setFont(m_window->font());
        // Tool bars added after the modifier, as a window that is given one first builds its own.
        if (auto *toolBar = qobject_cast<QToolBar *>(child))
            sizeToolBarIcons(*toolBar, m_scale);
    } else if (event->type() == QEvent::Polish && watched != m_window && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->isWindow()) {
            if (widget->parentWidget() && widget->parentWidget() != m_window && find(*widget->parentWidget()) == this)
                widget->setFont(m_window->font());
        } else if (qobject_cast<QPushButton *>(widget) || widget->property("tessaryIconFollowsText").toBool()) {
            if (find(*widget) == this)
                ScaledTextStyleFont::sizeSymbol(*widget, m_scale);
        } else if (auto *button = qobject_cast<QToolButton *>(widget); button && button->window() == m_window) {
            // A tool button in a group inside a tool bar, which only sizes its own.
            for (QWidget *around = button->parentWidget(); around && around != m_window;
                 around = around->parentWidget()) {
                if (qobject_cast<QToolBar *>(around)) {
                    if (around != button->parentWidget())
                        button->setIconSize(toolBarIconSize(m_scale));
                    break;
                }
            }
        }
    } else if (event->type() == QEvent::ParentChange && watched != m_window && watched->isWidgetType()) {
        // A part built away from the window and moved in: its own font follows through its style,
        // but what inside it was polished before the move kept the scale of nowhere.
        auto *widget = static_cast<QWidget *>(watched);
        if (!widget->isWindow() && find(*widget) == this) {
            ScaledTextStyleFont::sizeSymbol(*widget, m_scale);
            for (QWidget *child : widget->findChildren<QWidget *>()) {
                if (child->isWindow())
                    continue;
                ScaledTextStyleFont::refresh(*child);
                ScaledTextStyleFont::sizeSymbol(*child, m_scale);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

AppTextSizeModifier *AppTextSizeModifier::find(const QWidget &widget)
{
    const auto &windows = modifiedWindows();
    if (windows.empty())
        return nullptr;
    for (const QWidget *current = &widget; current; current = current->parentWidget()) {
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            if (it->first == current)
                return it->second;
        }
    }
    return nullptr;
}

double AppTextSizeModifier::textScale(const QWidget &widget)
{
    const AppTextSizeModifier *modifier = find(widget);
    return modifier ? modifier->scale() : textscale::actualSize;
}

void AppTextSizeModifier::apply()
{
    const double scale = effectiveTextScale(storedTextScale(m_defaults));
    if (scale == m_scale || !m_window)
        return;
    m_scale = scale;

    // Texts without a style of their own get the body size.
    m_window->setFont(ScaledTextStyleFont::font(TextStyle::body, scale));
    for (QToolBar *toolBar : m_window->findChildren<QToolBar *>())
        sizeToolBarIcons(*toolBar, scale);
    ScaledTextStyleFont::refresh(*m_window);
    for (QWidget *child : m_window->findChildren<QWidget *>()) {
        if (child->isWindow())
            child->setFont(m_window->font());
        ScaledTextStyleFont::refresh(*child);
        ScaledTextStyleFont::sizeSymbol(*child, scale);
    }
    Q_EMIT textScaleChanged(scale);
}

} // namespace tessary
