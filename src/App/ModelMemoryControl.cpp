#include "ModelMemoryControl.h"

#include "CombinedAccessibleElement.h"
#include "FittingRowLayout.h"
#include "ScaledTextStyleFont.h"
#include "SettingsParts.h"
#include "SymbolIcon.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

constexpr double memoryBytesPerGibibyte = 1073741824.0;

QColor memoryGaugeColor(SystemResourceSnapshot::Pressure pressure, const QPalette &palette)
{
    switch (pressure) {
    case SystemResourceSnapshot::Pressure::warning:
        return settingsParts::warningColor(palette);
    case SystemResourceSnapshot::Pressure::critical:
        return settingsParts::errorColor(palette);
    case SystemResourceSnapshot::Pressure::normal:
    case SystemResourceSnapshot::Pressure::unknown:
        break;
    }
    return palette.color(QPalette::PlaceholderText);
}

} // namespace

ModelMemoryControl::ModelMemoryControl(std::function<void()> unload, SystemResourceSource resources, QWidget *parent)
    : QWidget(parent)
    , m_unloadAction(std::move(unload))
    , m_resources(std::move(resources))
    , m_timer(new QTimer(this))
    , m_readout(new QWidget(this))
    , m_gauge(new QLabel(m_readout))
    , m_text(settingsParts::plainLabel(QString(), TextStyle::caption, m_readout))
    , m_unload(new QToolButton(this))
{
    setObjectName(u"model-memory-control"_s);
    m_readout->setObjectName(u"system-memory-readout"_s);
    auto *readoutLayout = new QHBoxLayout(m_readout);
    readoutLayout->setContentsMargins(0, 0, 0, 0);
    readoutLayout->setSpacing(7);
    readoutLayout->addWidget(m_gauge, 0, Qt::AlignVCenter);
    readoutLayout->addWidget(m_text, 0, Qt::AlignVCenter);
    m_text->setForegroundRole(QPalette::PlaceholderText);
    // The gauge is as tall as the text, whose size follows the app's text size.
    m_text->installEventFilter(this);
    m_readout->setAccessibleName(u"System memory"_s);
    makeCombinedAccessibleElement(*m_readout);

    m_unload->setObjectName(u"unload-resident-models"_s);
    m_unload->setText(u"Unload"_s);
    m_unload->setIcon(symbolIcon(u"eject"_s));
    m_unload->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_unload->setAutoRaise(true);
    m_unload->setToolTip(u"Unload resident local models"_s);
    m_unload->setAccessibleName(u"Unload resident local models"_s);
    ScaledTextStyleFont::apply(*m_unload, TextStyle::caption);
    connect(m_unload, &QToolButton::clicked, this, [this] {
        if (m_unloadAction)
            m_unloadAction();
    });

    new FittingRowLayout(m_readout, m_unload, 7, 8, this);

    m_timer->setInterval(refreshIntervalMilliseconds);
    connect(m_timer, &QTimer::timeout, this, &ModelMemoryControl::tick);
    tick();
}

void ModelMemoryControl::setUnloadDisabled(bool disabled)
{
    m_unload->setEnabled(!disabled);
}

QString ModelMemoryControl::memoryText(quint64 activeBytes, quint64 totalBytes, const QLocale &locale)
{
    const double used = double(activeBytes) / memoryBytesPerGibibyte;
    const double total = double(totalBytes) / memoryBytesPerGibibyte;
    return locale.toString(used, 'f', 1) + u" / "_s + locale.toString(total, 'f', 0) + u" GB used"_s;
}

QString ModelMemoryControl::gaugeSymbol(SystemResourceSnapshot::Pressure pressure)
{
    switch (pressure) {
    case SystemResourceSnapshot::Pressure::normal:
        return u"gauge.with.dots.needle.33percent"_s;
    case SystemResourceSnapshot::Pressure::warning:
        return u"gauge.with.dots.needle.67percent"_s;
    case SystemResourceSnapshot::Pressure::critical:
        return u"gauge.with.dots.needle.100percent"_s;
    case SystemResourceSnapshot::Pressure::unknown:
        break;
    }
    return u"gauge.with.dots.needle.bottom.50percent"_s;
}

bool ModelMemoryControl::isRefreshing() const
{
    return m_timer->isActive();
}

void ModelMemoryControl::tick()
{
    if (m_resources)
        m_snapshot = m_resources();
    showSnapshot();
}

void ModelMemoryControl::showSnapshot()
{
    const QString memory = m_snapshot.memoryDescription();
    const QString pressure = m_snapshot.pressureDescription();
    m_text->setText(memoryText(m_snapshot.activeMemoryBytes, m_snapshot.totalMemoryBytes, locale()));
    m_readout->setToolTip(memory + u". "_s + pressure);
    // Read when asked: a reading every few seconds would keep a screen reader busy at rest.
    setLiveAccessibleDescription(*m_readout, memory + u". "_s + pressure + u"."_s);
    const QString symbol = gaugeSymbol(m_snapshot.pressure);
    const QColor color = memoryGaugeColor(m_snapshot.pressure, palette());
    const int side = m_text->fontMetrics().height();
    const qreal ratio = devicePixelRatioF();
    if (symbol == m_gaugeSymbol && color == m_gaugeColor && side == m_gaugeSide && ratio == m_gaugeRatio)
        return;
    m_gaugeSymbol = symbol;
    m_gaugeColor = color;
    m_gaugeSide = side;
    m_gaugeRatio = ratio;
    m_gauge->setPixmap(settingsParts::tintedSymbol(symbol, color, side, ratio));
    m_gauge->setProperty("symbol", symbol);
}

void ModelMemoryControl::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A minimised window hides nothing of its own widgets; its state changes are watched too.
    if (QWidget *top = window(); top != this && top != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        top->installEventFilter(this);
    }
    // A fresh reading on coming back on screen, then one every interval.
    tick();
    m_timer->start();
}

void ModelMemoryControl::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

void ModelMemoryControl::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The gauge follows the colour scheme, the figures the locale.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LocaleChange)
        showSnapshot();
}

bool ModelMemoryControl::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_text && event->type() == QEvent::FontChange)
        showSnapshot();
    if (watched == m_watchedWindow && event->type() == QEvent::WindowStateChange && isVisible()) {
        if (m_watchedWindow->isMinimized()) {
            m_timer->stop();
        } else if (!m_timer->isActive()) {
            tick();
            m_timer->start();
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tessary
