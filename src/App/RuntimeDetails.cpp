#include "RuntimeDetails.h"

#include "AccessibilityAnnouncement.h"
#include "AppTextSizeModifier.h"
#include "DetachedTask.h"
#include "FittingRowLayout.h"
#include "RuntimeLocations.h"
#include "ScaledTextStyleFont.h"
#include "SettingsParts.h"
#include "StackViewModel.h"
#include "SymbolIcon.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

const QString speechRepairHelp =
    u"Adds the speech server to the runtime already on this computer, then starts it. Speech models "
    u"stay where they are."_s;

const QString getOllamaTitle = u"Get Ollama…"_s;

enum RuntimeServiceRow { kelvoRow, ollamaRow, imagesRow, speechRow };

// The symbol drawn at the height of the text beside it.
void showServiceSymbol(QLabel &label, const QString &symbol, int side)
{
    label.setPixmap(symbolIcon(symbol).pixmap(QSize(side, side), label.devicePixelRatioF()));
}

} // namespace

RuntimeDetails::RuntimeDetails(StackViewModel &model, std::function<void()> showSetup,
                               LocalRuntimeAvailability availability, QWidget *parent)
    : QFrame(parent)
    , m_model(model)
    , m_showSetup(std::move(showSetup))
    , m_availability(availability)
    , m_scroll(new QScrollArea(this))
{
    setObjectName(u"runtime-details"_s);
    setAccessibleName(u"Local runtime"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *content = new QWidget(m_scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);

    // Header: title and status line, then the refresh button.
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(settingsParts::plainLabel(u"Local runtime"_s, TextStyle::headline, content));
    m_message = settingsParts::captionText(QString(), content);
    m_message->setObjectName(u"runtime-details-message"_s);
    titles->addWidget(m_message);
    header->addLayout(titles, 1);
    m_refresh = new QToolButton(content);
    m_refresh->setObjectName(u"runtime-details-refresh"_s);
    m_refresh->setIcon(symbolIcon(u"arrow.clockwise"_s));
    m_refresh->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_refresh->setAutoRaise(true);
    m_refresh->setAccessibleName(u"Refresh"_s);
    m_refresh->setToolTip(u"Refresh local runtime status"_s);
    // Never disabled: a refresh may run beside an operation. The task is not kept, so closing
    // the popover does not stop it.
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        startDetached([model = m_model.shared_from_this()]() -> QCoro::Task<> { co_await model->refresh(); });
    });
    header->addWidget(m_refresh, 0, Qt::AlignTop);
    layout->addLayout(header);

    // The service rows.
    auto *rows = new QVBoxLayout;
    rows->setSpacing(9);
    for (int index = 0; index < 4; ++index) {
        RowWidgets widgets;
        widgets.row = new QWidget(content);
        auto *status = new QWidget(widgets.row);
        auto *statusLayout = new QHBoxLayout(status);
        statusLayout->setContentsMargins(0, 0, 0, 0);
        statusLayout->setSpacing(8);
        widgets.icon = new QLabel(status);
        widgets.title = settingsParts::plainLabel(QString(), TextStyle::body, status);
        widgets.state = settingsParts::plainLabel(QString(), TextStyle::caption, status);
        widgets.state->setForegroundRole(QPalette::PlaceholderText);
        statusLayout->addWidget(widgets.icon, 0, Qt::AlignVCenter);
        statusLayout->addWidget(widgets.title, 0, Qt::AlignVCenter);
        statusLayout->addWidget(widgets.state, 0, Qt::AlignVCenter);
        widgets.button = settingsParts::button(QString(), QString(), widgets.row);
        connect(widgets.button, &QPushButton::clicked, this, [this, index] { press(index); });
        new FittingRowLayout(status, widgets.button, 8, 8, widgets.row);
        rows->addWidget(widgets.row);
        m_rows.append(widgets);
    }
    layout->addLayout(rows);

    // The local models, collapsed until opened.
    m_models = new QWidget(content);
    m_models->setObjectName(u"runtime-details-models"_s);
    auto *modelsLayout = new QVBoxLayout(m_models);
    modelsLayout->setContentsMargins(0, 0, 0, 0);
    modelsLayout->setSpacing(0);
    m_modelsToggle = new QToolButton(m_models);
    m_modelsToggle->setObjectName(u"runtime-details-models-toggle"_s);
    m_modelsToggle->setText(u"Local models"_s);
    m_modelsToggle->setCheckable(true);
    m_modelsToggle->setAutoRaise(true);
    m_modelsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_modelsToggle->setIcon(symbolIcon(u"chevron.right"_s));
    ScaledTextStyleFont::apply(*m_modelsToggle, TextStyle::caption, QFont::DemiBold);
    modelsLayout->addWidget(m_modelsToggle, 0, Qt::AlignLeft);
    m_modelsContent = new QWidget(m_models);
    m_modelsLayout = new QVBoxLayout(m_modelsContent);
    m_modelsLayout->setContentsMargins(0, 6, 0, 0);
    m_modelsLayout->setSpacing(6);
    m_modelsContent->hide();
    modelsLayout->addWidget(m_modelsContent);
    connect(m_modelsToggle, &QToolButton::toggled, this, [this](bool open) {
        m_modelsContent->setVisible(open);
        m_modelsToggle->setIcon(symbolIcon(open ? u"chevron.down"_s : u"chevron.right"_s));
        fitHeight();
    });
    layout->addWidget(m_models);

    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    m_walkthrough = settingsParts::button(u"Local Setup Walkthrough…"_s, u"runtime-details-walkthrough"_s, content);
    m_walkthrough->setIcon(symbolIcon(u"checklist"_s));
    m_walkthrough->setFlat(true);
    connect(m_walkthrough, &QPushButton::clicked, this, [this] {
        if (m_showSetup)
            m_showSetup();
    });
    layout->addWidget(m_walkthrough, 0, Qt::AlignLeft);
    layout->addStretch(1);
    m_scroll->setWidget(content);

    for (auto signal : {&StackViewModel::healthChanged, &StackViewModel::isWorkingChanged,
                        &StackViewModel::messageChanged, &StackViewModel::lastOperationFailedChanged})
        connect(&m_model, signal, this, &RuntimeDetails::update);
    updateWidth();
    update();
    if (AppTextSizeModifier *modifier = AppTextSizeModifier::find(*this))
        connect(modifier, &AppTextSizeModifier::textScaleChanged, this, [this] {
            updateWidth();
            update();
        });
}

int RuntimeDetails::panelWidth(double textScale)
{
    return int(std::min(320.0 * textScale, 560.0));
}

QList<RuntimeDetails::ServiceRow> RuntimeDetails::serviceRows(const StackViewModel &model,
                                                              const LocalRuntimeAvailability &availability)
{
    const StackHealth &health = model.health();
    QList<ServiceRow> rows;
    rows.append({u"Kelvo"_s, u"rectangle.3.group"_s, health.kelvo, health.kelvo ? u"Stop"_s : u"Start"_s, {}});
    // Without Ollama there is nothing to start: the row offers its download page instead.
    const bool ollamaInstalled = health.ollama || model.ollamaIsInstalled();
    rows.append({u"Ollama"_s,
                 u"memorychip"_s,
                 health.ollama,
                 health.ollama     ? QString()
                 : ollamaInstalled ? u"Start"_s
                                   : getOllamaTitle,
                 {}});
    rows.append({u"Images"_s, u"photo"_s, health.image, {}, {}});
    ServiceRow speechRow{u"Speech"_s, u"waveform"_s, health.speech, {}, {}};
    const bool runtimeValid = model.speechRuntimeLooksValid();
    const bool needsRepair = runtimeValid && !model.speechServerPackagesLookPresent();
    if (health.speech)
        speechRow.buttonTitle = u"Stop"_s;
    else if (needsRepair && availability.speechRuntime)
        speechRow.buttonTitle = u"Repair"_s;
    else if (runtimeValid && !needsRepair)
        speechRow.buttonTitle = u"Start"_s;
    else if (availability.speechRuntime)
        // The start explains that the runtime must be installed first.
        speechRow.buttonTitle = u"Start"_s;
    if (needsRepair)
        speechRow.help = speechRepairHelp;
    rows.append(speechRow);
    return rows;
}

QList<RuntimeDetails::ModelEntry> RuntimeDetails::modelList(const QStringList &resident, const QStringList &installed)
{
    QList<ModelEntry> entries;
    for (const QString &name : resident)
        entries.append({name + u" · loaded"_s, u"cpu"_s});
    for (const QString &name : installed) {
        if (!resident.contains(name))
            entries.append({name, u"internaldrive"_s});
    }
    return entries;
}

void RuntimeDetails::update()
{
    const StackHealth &health = m_model.health();
    const bool working = m_model.isWorking();
    m_message->setText(m_model.message());
    const QList<ServiceRow> rows = serviceRows(m_model, m_availability);
    const int side = m_message->fontMetrics().height();
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const ServiceRow &row = rows[index];
        RowWidgets &widgets = m_rows[index];
        widgets.row->setObjectName(u"runtime-service-"_s + row.title.toLower());
        showServiceSymbol(*widgets.icon, row.symbol, side);
        widgets.title->setText(row.title);
        QString state = row.isRunning ? u"Running"_s : u"Off"_s;
        // A service this platform has no build of says so instead of offering a start.
        if (index == speechRow && row.buttonTitle.isEmpty() && !row.isRunning)
            state += u" · "_s + LocalRuntimeAvailability::unavailableText().toLower();
        if (index == ollamaRow && row.buttonTitle == getOllamaTitle)
            state += u" · not installed"_s;
        // No image server is set up here: say what is missing rather than only "Off".
        if (index == imagesRow && !row.isRunning && !m_availability.imageRuntime)
            state += u" · no image server"_s;
        widgets.state->setText(state);
        widgets.row->setAccessibleName(row.title + u", "_s + state);
        widgets.button->setVisible(!row.buttonTitle.isEmpty());
        widgets.button->setText(row.buttonTitle);
        widgets.button->setObjectName(u"runtime-service-button-"_s + row.title.toLower());
        widgets.button->setAccessibleName(row.buttonTitle + u" "_s + row.title);
        widgets.button->setToolTip(row.help);
        widgets.button->setEnabled(!working);
    }

    // The models list, rebuilt from the health.
    const QList<ModelEntry> entries = modelList(health.residentModels, health.installedModels);
    m_models->setVisible(!entries.isEmpty());
    while (QLayoutItem *item = m_modelsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const ModelEntry &entry : entries) {
        auto *line = new QWidget(m_modelsContent);
        line->setObjectName(u"runtime-model"_s);
        auto *lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        lineLayout->setSpacing(6);
        auto *icon = new QLabel(line);
        icon->setProperty("symbol", entry.symbol);
        showServiceSymbol(*icon, entry.symbol, side);
        QLabel *text = settingsParts::plainLabel(entry.text, TextStyle::caption, line);
        text->setForegroundRole(QPalette::PlaceholderText);
        text->setWordWrap(true);
        lineLayout->addWidget(icon, 0, Qt::AlignTop);
        lineLayout->addWidget(text, 1);
        line->setAccessibleName(entry.text);
        m_modelsLayout->addWidget(line);
    }
    m_walkthrough->setEnabled(!working);
    fitHeight();
}

void RuntimeDetails::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    // The fonts of the text size are set once the panel is in its window.
    QTimer::singleShot(0, this, &RuntimeDetails::fitHeight);
}

void RuntimeDetails::fitHeight()
{
    // As tall as the content, up to the cap; the scroll view takes what is beyond it.
    QWidget *content = m_scroll->widget();
    if (!content || !content->layout())
        return;
    content->layout()->activate();
    const int width = panelWidth(AppTextSizeModifier::textScale(*this));
    QLayout *layout = content->layout();
    // The largest of what the layout asks for, so no scroll bar shows below the cap.
    int height = std::max(layout->totalMinimumSize().height(), layout->totalSizeHint().height());
    if (layout->hasHeightForWidth())
        height = std::max(height, layout->totalHeightForWidth(width));
    setFixedHeight(std::min(height + 2 * frameWidth(), maximumHeight));
    if (window() != this)
        window()->adjustSize();
}

void RuntimeDetails::updateWidth()
{
    const int width = panelWidth(AppTextSizeModifier::textScale(*this));
    setFixedWidth(width);
    updateGeometry();
}

QSize RuntimeDetails::sizeHint() const
{
    const int width = panelWidth(AppTextSizeModifier::textScale(*this));
    const QWidget *content = m_scroll->widget();
    const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    return {width, std::min(height, maximumHeight)};
}

void RuntimeDetails::press(int row)
{
    // The action reads the state again at the press; the title follows every change of health
    // at once, so the two agree.
    const StackHealth &health = m_model.health();
    switch (row) {
    case kelvoRow:
        if (health.kelvo)
            m_model.stopBridge();
        else
            m_model.setUpLocalRuntime();
        break;
    case ollamaRow:
        if (health.ollama || m_model.ollamaIsInstalled()) {
            m_model.startOllama();
        } else {
            // Said only when a browser really took the page; otherwise where to get it.
            const QString note = QDesktopServices::openUrl(ollamaDownloadPage())
                                     ? u"Ollama’s download page opened. Refresh here when installation finishes."_s
                                     : u"No web browser could be opened. Install Ollama from "_s
                                           + ollamaDownloadPage().toString() + u", then refresh."_s;
            m_message->setText(note);
            AccessibilityAnnouncement::post(*this, note);
        }
        break;
    case speechRow:
        if (health.speech)
            m_model.stopSpeechServer();
        else
            m_model.startSpeechServer();
        break;
    default:
        break;
    }
}

QPushButton *RuntimeDetails::serviceButton(const QString &title) const
{
    for (const RowWidgets &widgets : m_rows) {
        if (widgets.title->text() == title)
            return widgets.button->isVisibleTo(widgets.row) ? widgets.button : nullptr;
    }
    return nullptr;
}

QLabel *RuntimeDetails::serviceState(const QString &title) const
{
    for (const RowWidgets &widgets : m_rows) {
        if (widgets.title->text() == title)
            return widgets.state;
    }
    return nullptr;
}

QWidget *RuntimeDetails::serviceRowWidget(const QString &title) const
{
    for (const RowWidgets &widgets : m_rows) {
        if (widgets.title->text() == title)
            return widgets.row;
    }
    return nullptr;
}

} // namespace tessary
