#include "ServiceControls.h"

#include "AccessibilityAnnouncement.h"
#include "FittingRowLayout.h"
#include "LineCappedLabel.h"
#include "ModelMemoryControl.h"
#include "PimbrelTheme.h"
#include "PopoverWindow.h"
#include "RuntimeDetails.h"
#include "ScaledTextStyleFont.h"
#include "SettingsParts.h"
#include "StackViewModel.h"
#include "SymbolIcon.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionFocusRect>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

const QString summaryWorking = u"Working"_s;
const QString summaryReady = u"Ready"_s;
const QString summaryReadyWithoutImages = u"Ready · no image server"_s;
const QString summaryPartial = u"Partial"_s;
const QString summaryOffline = u"Offline"_s;

// A plain button whose label is a layout of its own: its whole rectangle is clickable.
class RuntimeSummaryButton final : public QAbstractButton {
public:
    explicit RuntimeSummaryButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layout() ? layout()->heightForWidth(width) : 0; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (underMouse() || isDown()) {
            QColor hover = palette().color(QPalette::WindowText);
            hover.setAlpha(isDown() ? 40 : 20);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(hover);
            painter.drawRoundedRect(rect(), 5, 5);
        }
        if (hasFocus()) {
            QStyleOptionFocusRect option;
            option.initFrom(this);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
        }
    }
};

QPixmap summaryDotPixmap(const QColor &color, qreal ratio)
{
    QPixmap pixmap(QSize(7, 7) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, 7, 7));
    return pixmap;
}

} // namespace

ServiceControls::ServiceControls(StackViewModel &model, std::function<void()> showSetup, SystemResourceSource resources,
                                 LocalRuntimeAvailability availability, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_showSetup(std::move(showSetup))
    , m_availability(availability)
    , m_summary(new RuntimeSummaryButton(this))
{
    setObjectName(u"service-controls"_s);
    // The bar background across the whole panel.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::AlternateBase);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 10);
    layout->setSpacing(8);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    // The summary: "Local runtime" and the status pair on one line, or on two when narrow.
    m_summary->setObjectName(u"local-runtime-summary"_s);
    m_summary->setAccessibleDescription(u"Shows service, model, memory, and setup controls"_s);
    auto *lead = new QWidget(m_summary);
    auto *leadLayout = new QHBoxLayout(lead);
    leadLayout->setContentsMargins(0, 0, 0, 0);
    leadLayout->setSpacing(7);
    m_leadSymbol = new QLabel(lead);
    QLabel *title = settingsParts::plainLabel(u"Local runtime"_s, TextStyle::body, lead);
    leadLayout->addWidget(m_leadSymbol);
    leadLayout->addWidget(title);
    auto *trail = new QWidget(m_summary);
    auto *trailLayout = new QHBoxLayout(trail);
    trailLayout->setContentsMargins(0, 0, 0, 0);
    trailLayout->setSpacing(7);
    m_trailSymbol = new QLabel(trail);
    m_dot = new QLabel(trail);
    m_word = settingsParts::plainLabel(QString(), TextStyle::caption, trail);
    m_word->setObjectName(u"local-runtime-summary-word"_s);
    m_word->setForegroundRole(QPalette::PlaceholderText);
    trailLayout->addWidget(m_trailSymbol);
    trailLayout->addWidget(m_dot);
    trailLayout->addWidget(m_word);
    for (QWidget *part : {static_cast<QWidget *>(lead), static_cast<QWidget *>(trail)})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_trailSymbol->hide();
    auto *summaryLayout = new FittingRowLayout(lead, trail, 4, 6, m_summary);
    summaryLayout->setContentsMargins(0, 4, 0, 4);
    // The chip symbol leads the one-line form and moves beside the status on two lines.
    summaryLayout->setArrangementChanged([this](bool twoLines) {
        m_leadSymbol->setVisible(!twoLines);
        m_trailSymbol->setVisible(twoLines);
    });
    connect(m_summary, &QAbstractButton::clicked, this, [this] {
        if (!PopoverWindow::takeDismissal(*m_summary))
            setShowsRuntimeDetails(!showsRuntimeDetails());
    });
    layout->addWidget(m_summary);

    m_memory = new ModelMemoryControl([this] { m_model.unloadResidentModels(); }, std::move(resources), this);
    layout->addWidget(m_memory);

    m_status = new LineCappedLabel(QString(), 2, this);
    m_status->setObjectName(u"local-runtime-status"_s);
    ScaledTextStyleFont::apply(*m_status, TextStyle::caption2);
    layout->addWidget(m_status);

    for (auto signal : {&StackViewModel::healthChanged, &StackViewModel::isWorkingChanged,
                        &StackViewModel::messageChanged, &StackViewModel::lastOperationFailedChanged})
        connect(&m_model, signal, this, &ServiceControls::update);
    // A failed start or set-up is said wherever the focus is, in whichever window started it.
    connect(&m_model, &StackViewModel::operationFailed, this,
            [this](const QString &message) { AccessibilityAnnouncement::post(*this, failureAnnouncement(message)); });
    // The symbols follow the text size.
    m_word->installEventFilter(this);
    update();
}

ServiceControls::~ServiceControls() = default;

QString ServiceControls::statusSummary(const StackHealth &health, bool isWorking,
                                       const LocalRuntimeAvailability &availability)
{
    if (isWorking)
        return summaryWorking;
    if (health.kelvo && health.image && health.ollama)
        return summaryReady;
    if (health.kelvo && health.ollama && !availability.imageRuntime)
        return summaryReadyWithoutImages;
    if (health.kelvo)
        return summaryPartial;
    if (health.image || health.ollama || health.speech)
        return summaryPartial;
    return summaryOffline;
}

QString ServiceControls::failureAnnouncement(const QString &message)
{
    return u"Setup error: "_s + message;
}

QColor ServiceControls::statusColor(const QString &summary, const QPalette &palette)
{
    if (summary == summaryReady || summary == summaryReadyWithoutImages)
        return PimbrelTheme::isDark(palette) ? QColor(0x30, 0xd1, 0x58) : QColor(0x1f, 0x8a, 0x3b);
    if (summary == summaryWorking || summary == summaryPartial)
        return settingsParts::warningColor(palette);
    return palette.color(QPalette::PlaceholderText);
}

QColor ServiceControls::dotColor() const
{
    return statusColor(m_word->text(), palette());
}

void ServiceControls::update()
{
    const QString summary = statusSummary(m_model.health(), m_model.isWorking(), m_availability);
    m_word->setText(summary);
    m_dot->setPixmap(summaryDotPixmap(statusColor(summary, palette()), devicePixelRatioF()));
    m_summary->setAccessibleName(u"Local runtime, "_s + summary);
    const int side = m_word->fontMetrics().height();
    for (QLabel *symbol : {m_leadSymbol, m_trailSymbol})
        symbol->setPixmap(symbolIcon(u"memorychip"_s).pixmap(QSize(side, side), devicePixelRatioF()));

    m_memory->setUnloadDisabled(m_model.isWorking());

    const bool failed = m_model.lastOperationFailed();
    m_status->setVisible(m_model.isWorking() || failed);
    m_status->setText(m_model.message());
    m_status->setAccessibleName(u"Service status: "_s + m_model.message());
    settingsParts::setTextColor(*m_status, failed ? settingsParts::errorColor(palette())
                                                  : palette().color(QPalette::PlaceholderText));
}

bool ServiceControls::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_word && event->type() == QEvent::FontChange)
        QTimer::singleShot(0, this, &ServiceControls::update);
    // By name: the popover may be part way through its destruction when events reach here.
    if (event->type() == QEvent::Resize && watched->objectName() == u"runtime-details-popover")
        placePopover();
    return QWidget::eventFilter(watched, event);
}

void ServiceControls::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Also sent while the constructor sets the panel's colours, before its parts exist.
    if (event->type() == QEvent::PaletteChange && m_status)
        update();
}

bool ServiceControls::summaryIsTwoLines() const
{
    return static_cast<FittingRowLayout *>(m_summary->layout())->isTwoLines();
}

bool ServiceControls::showsRuntimeDetails() const
{
    return m_popover && m_popover->isVisible();
}

RuntimeDetails *ServiceControls::runtimeDetails() const
{
    return m_popover ? m_popover->findChild<RuntimeDetails *>() : nullptr;
}

void ServiceControls::setShowsRuntimeDetails(bool shown)
{
    if (!shown) {
        if (m_popover)
            m_popover->close();
        return;
    }
    if (showsRuntimeDetails())
        return;
    // A popover made afresh each time it opens, so it shows the state of this moment.
    auto *popover = new QFrame(this);
    PopoverWindow::configure(*popover, *m_summary, u"Local runtime"_s);
    popover->setObjectName(u"runtime-details-popover"_s);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setFrameShape(QFrame::StyledPanel);
    auto *popoverLayout = new QVBoxLayout(popover);
    popoverLayout->setContentsMargins(1, 1, 1, 1);
    popoverLayout->addWidget(new RuntimeDetails(m_model, m_showSetup, m_availability, popover));
    m_popover = popover;
    // A click outside closes it and goes no further, so clicking the summary again closes it.
    popover->setAttribute(Qt::WA_NoMouseReplay);
    popover->adjustSize();
    // It grows with its content (the models list opens inside it); it stays where it belongs.
    popover->installEventFilter(this);
    placePopover();
    PopoverWindow::open(*popover);
}

void ServiceControls::placePopover()
{
    if (!m_popover)
        return;
    // Above the summary, its arrow edge at the bottom, kept on the screen.
    const QPoint anchor = m_summary->mapToGlobal(QPoint(0, 0));
    QRect frame(QPoint(anchor.x(), anchor.y() - m_popover->height() - 4), m_popover->size());
    if (const QScreen *screen = m_summary->screen()) {
        const QRect available = screen->availableGeometry();
        if (frame.top() < available.top())
            frame.moveTop(m_summary->mapToGlobal(QPoint(0, m_summary->height())).y() + 4);
        frame.moveLeft(
            std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() - frame.width())));
    }
    if (m_popover->pos() != frame.topLeft())
        m_popover->move(frame.topLeft());
}

} // namespace tessary
