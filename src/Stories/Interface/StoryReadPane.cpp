#include "StoryReadPane.h"

#include "PimbrelTheme.h"
#include "ScaledTextStyleFont.h"
#include "SpeechPlaybackBar.h"
#include "StoryTabOrder.h"
#include "StoryWorkspaceCoordinating.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace tessary {

StoryReadPane::StoryReadPane(StoryWorkspaceCoordinating &model, Host host, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_modelGuard(&model)
    , m_host(std::move(host))
{
    setObjectName(u"story-read-pane"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_host.log.actionField = [this]() -> QWidget * { return m_composer ? m_composer->actionField() : nullptr; };
    m_log = new StorySceneLog(model, m_host.log, this);
    layout->addWidget(m_log, 1);

    m_toolsViewport = new QScrollArea(this);
    m_toolsViewport->setObjectName(u"story-tools-viewport"_s);
    m_toolsViewport->setWidgetResizable(true);
    m_toolsViewport->setFrameShape(QFrame::NoFrame);
    m_toolsViewport->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_toolsViewport->setFocusPolicy(Qt::NoFocus);
    m_toolsViewport->setFixedHeight(0);
    layout->addWidget(m_toolsViewport);

    m_toolsBar = new QWidget;
    m_toolsBar->setObjectName(u"story-tools-bar"_s);
    m_toolsLayout = new QVBoxLayout(m_toolsBar);
    m_toolsLayout->setContentsMargins(0, 0, 0, 0);
    m_toolsLayout->setSpacing(0);

    m_complete = new QWidget(m_toolsBar);
    m_complete->setObjectName(u"story-complete-notice"_s);
    auto *completeLayout = new QHBoxLayout(m_complete);
    completeLayout->setContentsMargins(14, 14, 14, 14);
    completeLayout->addWidget(new SymbolLabel(u"checkmark.circle"_s, 16, m_complete), 0, Qt::AlignTop);
    auto *completeText =
        new QLabel(u"Story complete. Branch from a recorded scene to explore another path."_s, m_complete);
    completeText->setObjectName(u"story-complete-text"_s);
    completeText->setWordWrap(true);
    ScaledTextStyleFont::apply(*completeText, TextStyle::callout);
    completeLayout->addWidget(completeText, 1);
    m_toolsLayout->addWidget(m_complete);

    m_specialRow = new QWidget(m_toolsBar);
    m_specialRow->setObjectName(u"story-special-row"_s);
    auto *specialLayout = new QHBoxLayout(m_specialRow);
    specialLayout->setContentsMargins(12, 12, 12, 12);
    m_special = new QPushButton(symbolIcon(u"sparkles"_s), QString(), m_specialRow);
    m_special->setObjectName(u"story-use-special"_s);
    ScaledTextStyleFont::apply(*m_special, TextStyle::body);
    connect(m_special, &QPushButton::clicked, this, [this] {
        if (m_modelGuard)
            m_model.useSpecial();
    });
    specialLayout->addWidget(m_special);
    m_specialStatus = new QLabel(m_specialRow);
    m_specialStatus->setObjectName(u"story-special-status"_s);
    m_specialStatus->setTextFormat(Qt::PlainText);
    m_specialStatus->setWordWrap(true);
    ScaledTextStyleFont::apply(*m_specialStatus, TextStyle::caption);
    setSecondaryTextColor(m_specialStatus);
    specialLayout->addWidget(m_specialStatus, 1);
    m_toolsLayout->addWidget(m_specialRow);

    if (m_host.composer.speechModel) {
        auto *playbackFrame = new QWidget(m_toolsBar);
        auto *playbackLayout = new QVBoxLayout(playbackFrame);
        playbackLayout->setContentsMargins(28, 10, 28, 10);
        m_playback = new SpeechPlaybackBar(*m_host.composer.speechModel, playbackFrame);
        m_playback->setShownSources([](const QString &source) { return source.startsWith(u"Story scene "_s); });
        playbackLayout->addWidget(m_playback);
        m_toolsLayout->addWidget(playbackFrame);
    }
    m_toolsBar->installEventFilter(this);
    m_toolsViewport->setWidget(m_toolsBar);
    // The end of a bar taller than its viewport shows first.
    connect(m_toolsViewport->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int maximum) { m_toolsViewport->verticalScrollBar()->setValue(maximum); });

    connect(m_log, &StorySceneLog::tabStopsChanged, this, &StoryReadPane::orderTabStops);
    connect(&model, &StoryWorkspaceCoordinating::changed, this, &StoryReadPane::refresh);
    refresh();
    orderTabStops();
}

StoryReadPane::~StoryReadPane() = default;

double StoryReadPane::toolsViewportLimit(double height)
{
    const double reserved = std::max(0.3 * height, 100.0);
    return std::max(0.0, height - reserved) * 0.6;
}

void StoryReadPane::refresh()
{
    if (!m_modelGuard)
        return;
    const bool composedBefore = m_composer != nullptr;
    const bool completeBefore = m_complete->isVisibleTo(m_toolsBar);
    const bool specialBefore = m_specialRow->isVisibleTo(m_toolsBar);
    const auto story = m_model.selectedStory();
    m_complete->setVisible(story && !story->scenes.isEmpty() && story->scenes.last().isEnding);
    const bool canContinue = m_model.canContinue();
    const auto label = m_model.specialLabel();
    m_specialRow->setVisible(canContinue && label.has_value());
    if (label) {
        m_special->setText(*label);
        m_special->setEnabled(m_model.canUseSpecial());
        const auto status = m_model.specialStatusText();
        m_specialStatus->setVisible(status.has_value());
        m_specialStatus->setText(status.value_or(QString()));
    }
    if (canContinue && !m_composer) {
        // Each composer starts with a fresh dictation session.
        m_composer = new FutureHand(m_model, m_host.composer, m_toolsBar);
        m_composerField = m_composer->actionField();
        m_composerField->installEventFilter(this);
        m_toolsLayout->insertWidget(m_toolsLayout->indexOf(m_specialRow) + 1, m_composer);
        orderTabStops();
    } else if (!canContinue && m_composer) {
        const bool hadFocus = m_composer->isAncestorOf(QApplication::focusWidget());
        const bool fieldFocused = m_composer->actionField()->hasFocus();
        m_composerField = nullptr;
        delete std::exchange(m_composer, nullptr);
        if (hadFocus)
            m_log->scrollView()->setFocus();
        if (fieldFocused && m_host.composerFocusChanged)
            m_host.composerFocusChanged(false);
    }
    // Within the bar a change of size asks for a new layout, which sizes the viewport again; a
    // streamed chunk changes nothing here.
    if (composedBefore != (m_composer != nullptr) || completeBefore != m_complete->isVisibleTo(m_toolsBar)
        || specialBefore != m_specialRow->isVisibleTo(m_toolsBar))
        updateToolsViewport();
}

void StoryReadPane::orderTabStops()
{
    // The composer is made when the story can go on, after the log and its cards: Tab still goes
    // from the log to the tools below it.
    QList<QWidget *> stops = m_log->tabStops();
    stops.append(m_special);
    if (m_composer)
        stops.append(storyTabStops(m_composer));
    if (m_playback)
        stops.append(storyTabStops(m_playback));
    chainStoryTabStops(stops);
}

bool StoryReadPane::setComposerFocused(bool focused)
{
    if (!m_composer)
        return false;
    QPlainTextEdit *field = m_composer->actionField();
    if (focused)
        field->setFocus(Qt::OtherFocusReason);
    else if (field->hasFocus())
        m_log->scrollView()->setFocus(Qt::OtherFocusReason);
    return true;
}

void StoryReadPane::updateToolsViewport()
{
    m_toolsLayout->activate();
    const int width = std::max(1, m_toolsViewport->viewport()->width());
    const int natural =
        m_toolsLayout->hasHeightForWidth() ? m_toolsLayout->heightForWidth(width) : m_toolsBar->sizeHint().height();
    m_toolsHeight = natural > 0 ? natural : m_toolsBar->sizeHint().height();
    const double total = m_host.contentHeight ? m_host.contentHeight() : height();
    const int fixed = int(std::floor(std::min(m_toolsHeight, toolsViewportLimit(total))));
    if (m_toolsViewport->height() != fixed)
        m_toolsViewport->setFixedHeight(fixed);
    QScrollBar *bar = m_toolsViewport->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void StoryReadPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateToolsViewport();
}

bool StoryReadPane::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_toolsBar && event->type() == QEvent::LayoutRequest)
        updateToolsViewport();
    if (m_composerField && watched == m_composerField && m_host.composerFocusChanged
        && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_host.composerFocusChanged(event->type() == QEvent::FocusIn);
    return QWidget::eventFilter(watched, event);
}

} // namespace tessary
