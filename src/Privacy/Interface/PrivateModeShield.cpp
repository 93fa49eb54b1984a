#include "PrivateModeShield.h"

#include "ApplicationActivitySource.h"
#include "CombinedAccessibleElement.h"
#include "PrivacyColors.h"
#include "PopoverWindow.h"
#include "PrivateModeController.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace tessary {

namespace {

// The cover laid over a window: the window colour with the symbol, the mode and why.
class ShieldCover final : public QWidget {
public:
    ShieldCover(const QString &title, QWidget &window)
        : QWidget(&window)
    {
        setObjectName(QStringLiteral("private-mode-shield"));
        setAutoFillBackground(true);
        setBackgroundRole(QPalette::Window);
        setAccessibleName(PrivateModeShield::coverAccessibleName());
        makeCombinedAccessibleElement(*this);
        auto *layout = new QVBoxLayout(this);
        layout->setSpacing(10);
        layout->addStretch(1);
        m_symbol = new QLabel(this);
        m_symbol->setObjectName(QStringLiteral("private-mode-shield-symbol"));
        m_symbol->setAlignment(Qt::AlignCenter);
        layout->addWidget(m_symbol);
        m_title = new QLabel(title, this);
        m_title->setObjectName(QStringLiteral("private-mode-shield-title"));
        m_title->setAlignment(Qt::AlignCenter);
        ScaledTextStyleFont::apply(*m_title, TextStyle::title2, QFont::DemiBold);
        layout->addWidget(m_title);
        auto *line = new QLabel(QStringLiteral("Hidden while Tessary is in the background."), this);
        line->setAlignment(Qt::AlignCenter);
        line->setWordWrap(true);
        line->setForegroundRole(QPalette::PlaceholderText);
        ScaledTextStyleFont::apply(*line, TextStyle::body);
        layout->addWidget(line);
        layout->addStretch(1);
        updateSymbol();
    }

    void setTitle(const QString &title) { m_title->setText(title); }
    QString title() const { return m_title->text(); }

protected:
    void changeEvent(QEvent *event) override
    {
        if (m_symbol && m_title && (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange))
            updateSymbol();
        QWidget::changeEvent(event);
    }

private:
    void updateSymbol()
    {
        // 34 points at the text scale, in purple.
        const int side =
            qRound(34.0 * m_title->font().pixelSize() / qMax(1, ScaledTextStyleFont::baseSize(TextStyle::title2)));
        QPixmap pixmap = symbolIcon(QStringLiteral("eye.slash.fill")).pixmap(QSize(side, side), devicePixelRatioF());
        if (!pixmap.isNull()) {
            QPainter painter(&pixmap);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(QRect(QPoint(0, 0), pixmap.size()), privateModePurple(palette()));
        }
        m_symbol->setPixmap(pixmap);
    }

    QLabel *m_symbol = nullptr;
    QLabel *m_title = nullptr;
};

bool isCoverable(const QWidget &widget)
{
    if (!widget.isWindow() || !widget.isVisible())
        return false;
    // Menus, tool tips and pop-ups close by themselves when the app loses the focus.
    const Qt::WindowType type = widget.windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen && type != Qt::Desktop
           && !PopoverWindow::isPopover(widget);
}

ShieldCover *coverOf(const QWidget &window)
{
    return dynamic_cast<ShieldCover *>(
        window.findChild<QWidget *>(QStringLiteral("private-mode-shield"), Qt::FindDirectChildrenOnly));
}

} // namespace

PrivateModeShield::PrivateModeShield(PrivateModeController &controller, ApplicationActivitySource &activity,
                                     QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_activity(activity)
{
    connect(&controller, &PrivateModeController::isActiveChanged, this, &PrivateModeShield::update);
    connect(&controller, &PrivateModeController::isHalfPrivateChanged, this, &PrivateModeShield::update);
    connect(&controller, &PrivateModeController::preferencesChanged, this, &PrivateModeShield::update);
    connect(&activity, &ApplicationActivitySource::activeChanged, this, &PrivateModeShield::update);
    // Windows that appear later are covered as they are shown.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    update();
}

PrivateModeShield::~PrivateModeShield()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    for (const Covered &covered : std::as_const(m_covered))
        uncover(covered);
}

bool PrivateModeShield::coversWindows() const
{
    const bool mode =
        (m_controller.isActive() && m_controller.preferences().shieldsWhenInactive) || m_controller.isHalfPrivate();
    return mode && !m_activity.isActive();
}

QWidget *PrivateModeShield::cover(const QWidget &window)
{
    return coverOf(window);
}

QString PrivateModeShield::title() const
{
    return m_controller.isActive() ? QStringLiteral("Private mode") : QStringLiteral("Half-private");
}

void PrivateModeShield::update()
{
    if (!coversWindows()) {
        for (const Covered &covered : std::exchange(m_covered, {}))
            uncover(covered);
        return;
    }
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (isCoverable(*window))
            coverWindow(*window);
    }
}

void PrivateModeShield::coverWindow(QWidget &window)
{
    if (ShieldCover *existing = coverOf(window)) {
        existing->setTitle(title());
        return;
    }
    // Remember what showed and had the focus, then hide it all behind the cover.
    Covered covered{&window, {}, window.focusWidget()};
    for (QObject *child : window.children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (widget && !widget->isWindow() && !widget->isHidden()) {
            covered.hidden.append(widget);
            widget->hide();
        }
    }
    auto *cover = new ShieldCover(title(), window);
    cover->setGeometry(window.rect());
    cover->show();
    cover->raise();
    m_covered.append(std::move(covered));
}

void PrivateModeShield::uncover(const Covered &covered)
{
    if (!covered.window)
        return;
    delete coverOf(*covered.window);
    for (const QPointer<QWidget> &widget : covered.hidden) {
        if (widget)
            widget->show();
    }
    if (covered.focus)
        covered.focus->setFocus(Qt::OtherFocusReason);
}

bool PrivateModeShield::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::ChildAdded:
        break;
    default:
        return false;
    }
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || !widget->isWindow())
        return false;
    ShieldCover *cover = coverOf(*widget);
    if (event->type() == QEvent::Resize && cover) {
        cover->setGeometry(widget->rect());
    } else if (event->type() == QEvent::Show && !cover && coversWindows() && isCoverable(*widget)) {
        coverWindow(*widget);
    } else if (event->type() == QEvent::ChildAdded && cover) {
        // Content added while covered stays behind the cover.
        QTimer::singleShot(0, cover, [cover] { cover->raise(); });
    }
    return false;
}

} // namespace tessary
