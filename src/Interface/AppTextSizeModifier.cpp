#include "AppTextSizeModifier.h"

#include "ScaledTextStyleFont.h"
#include "TextScale.h"
#include "UserDefaults.h"

#include <QChildEvent>
#include <QToolBar>
#include <QWidget>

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

QSize toolBarIconSize(double scale)
{
    const int side = textScaleUsesLargeControls(scale) ? 22 : 16;
    return QSize(side, side);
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
    apply();
}

AppTextSizeModifier::~AppTextSizeModifier()
{
    std::erase_if(modifiedWindows(), [this](const auto &entry) { return entry.second == this; });
}

bool AppTextSizeModifier::eventFilter(QObject *watched, QEvent *event)
{
    // Dialogs and popups are windows of their own, which do not inherit the window's font.
    if (watched == m_window && event->type() == QEvent::ChildPolished) {
        auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child());
        if (child && child->isWindow())
            child->setFont(m_window->font());
        // Tool bars added after the modifier, as a window that is given one first builds its own.
        if (auto *toolBar = qobject_cast<QToolBar *>(child))
            toolBar->setIconSize(toolBarIconSize(m_scale));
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
        toolBar->setIconSize(toolBarIconSize(scale));
    ScaledTextStyleFont::refresh(*m_window);
    for (QWidget *child : m_window->findChildren<QWidget *>()) {
        if (child->isWindow())
            child->setFont(m_window->font());
        ScaledTextStyleFont::refresh(*child);
    }
    Q_EMIT textScaleChanged(scale);
}

} // namespace tessary
