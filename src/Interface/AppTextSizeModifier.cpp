#include "AppTextSizeModifier.h"

#include "ScaledTextStyleFont.h"
#include "TextScale.h"
#include "UserDefaults.h"

#include <QChildEvent>
#include <QToolBar>
#include <QWidget>

namespace tessary {

namespace {

const char *const modifierProperty = "tessaryTextSizeModifier";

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
    window.setProperty(modifierProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    connect(&defaults, &UserDefaults::valueChanged, this, [this](const QString &key) {
        if (key == textscale::defaultsKey())
            apply();
    });
    window.installEventFilter(this);
    apply();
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
    for (const QWidget *current = &widget; current; current = current->parentWidget()) {
        const QVariant property = current->property(modifierProperty);
        if (property.isValid())
            return qobject_cast<AppTextSizeModifier *>(property.value<QObject *>());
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
