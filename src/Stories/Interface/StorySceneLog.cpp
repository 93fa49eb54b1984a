#include "StorySceneLog.h"

#include "AccessibilityAnnouncement.h"
#include "DisabledBevel.h"
#include "ImageLightboxPresentation.h"
#include "PimbrelTheme.h"
#include "ScaledTextStyleFont.h"
#include "SpeakableText.h"
#include "StoryModelControls.h"
#include "StorySceneCards.h"
#include "StoryTabOrder.h"
#include "StoryTintedPanel.h"
#include "StoryWorkspaceCoordinating.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"
#include "TranscriptReaderObserver.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// Rows built when a story opens, and added each time the reader nears the oldest built row.
constexpr qsizetype sceneRowBatch = 24;
// The space around the stack of rows.
constexpr int contentMargin = 28;
// How long a finished turn waits for its scene's choices (the story's checks come back first)
// before its scene is spoken all the same.
constexpr int turnEndLimitMS = 3000;
// How long the log is quiet before a finished scene is spoken.
constexpr int sceneAnnouncementDelayMS = 500;

// A rounded panel in the secondary colour at 8 % over the window, as the banner asks.
class TintedPanel final : public QWidget {
public:
    TintedPanel(double radius, QWidget *parent)
        : QWidget(parent)
        , m_radius(radius)
    {}

protected:
    void paintEvent(QPaintEvent *) override { paintTintedPanel(*this, m_radius); }

private:
    double m_radius;
};

// The scene rows. Qt's layouts ask a child layout's minimum height for a width without any
// cache, so each change of the draft or the banner would lay out every card's text again. The
// rows measure themselves when their own layout changes or their width does, and show the
// result to the log as a plain size.
class SceneRows final : public QWidget {
public:
    using QWidget::QWidget;

    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override { return {0, m_height}; }
    QSize minimumSizeHint() const override { return {0, m_height}; }
    void remeasure(int width)
    {
        const int height = layout() ? layout()->heightForWidth(std::max(1, width)) : 0;
        if (height != m_height) {
            m_height = height;
            updateGeometry();
        }
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            remeasure(width());
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (event->size().width() != event->oldSize().width())
            remeasure(event->size().width());
    }

private:
    int m_height = 0;
};

} // namespace

StorySceneLog::StorySceneLog(StoryWorkspaceCoordinating &model, Host host, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_modelGuard(&model)
    , m_host(std::move(host))
{
    setObjectName(u"story-scene-log"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(u"story-scene-viewport"_s);
    m_scroll->setAccessibleName(u"Scenes"_s);
    // The log sizes its content itself: a resizable widget would have every card's text laid out
    // again on each layout pass, where the height for the width is kept per card.
    m_scroll->setWidgetResizable(false);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(m_scroll);

    // The stack is at most 820 wide, centred, with 28 points around the full-width area. The log
    // places it (settleLayout) and keeps it a screen taller than its content, below the scroll
    // range: growth at its end (the streamed draft, the banner) then never squeezes the rows
    // above it while the new size makes its way up the layouts, which would move every card.
    m_content = new QWidget;
    m_content->setObjectName(u"story-scene-log-content"_s);
    // The content and its stack grow at their bottom as a reply streams: only what a resize
    // uncovers is painted again, and the scroll that follows moves what is already painted.
    m_content->setAttribute(Qt::WA_StaticContents);
    auto *stackWidget = new QWidget(m_content);
    stackWidget->setAttribute(Qt::WA_StaticContents);
    m_stackWidget = stackWidget;
    auto *stack = new QVBoxLayout(stackWidget);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(20);

    auto *rows = new SceneRows(stackWidget);
    rows->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_rowsWidget = rows;
    rows->setObjectName(u"story-scene-rows"_s);
    m_rowsLayout = new TopPackedLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(28);
    stack->addWidget(rows);

    m_draft = new StreamingStoryDraft(stackWidget);
    m_draft->hide();
    stack->addWidget(m_draft);

    m_empty = new QWidget(stackWidget);
    m_empty->setObjectName(u"story-log-empty"_s);
    auto *emptyLayout = new QVBoxLayout(m_empty);
    auto *emptySymbol = new SymbolLabel(u"text.book.closed"_s, 40, m_empty);
    emptyLayout->addWidget(emptySymbol, 0, Qt::AlignHCenter);
    auto *emptyTitle = new QLabel(u"No scenes yet"_s, m_empty);
    emptyTitle->setObjectName(u"story-log-empty-title"_s);
    ScaledTextStyleFont::apply(*emptyTitle, TextStyle::title3, QFont::Bold);
    emptyLayout->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    m_empty->hide();
    stack->addWidget(m_empty);

    m_errorBanner = new TintedPanel(12, stackWidget);
    m_errorBanner->setObjectName(u"story-error-banner"_s);
    auto *bannerLayout = new QVBoxLayout(m_errorBanner);
    bannerLayout->setContentsMargins(12, 12, 12, 12);
    bannerLayout->setSpacing(10);
    m_errorMessageRow = new QWidget(m_errorBanner);
    auto *messageRow = new QHBoxLayout(m_errorMessageRow);
    messageRow->setContentsMargins(0, 0, 0, 0);
    messageRow->addWidget(new SymbolLabel(u"exclamationmark.triangle"_s, 16, m_errorMessageRow), 0, Qt::AlignTop);
    m_errorLabel = new QLabel(m_errorMessageRow);
    m_errorLabel->setObjectName(u"story-error-message"_s);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ScaledTextStyleFont::apply(*m_errorLabel, TextStyle::body);
    messageRow->addWidget(m_errorLabel, 1);
    bannerLayout->addWidget(m_errorMessageRow);
    auto *buttons = new QHBoxLayout;
    m_continueWithoutImages = new QPushButton(u"Continue Without Images"_s, m_errorBanner);
    m_continueWithoutImages->setObjectName(u"story-continue-without-images"_s);
    connect(m_continueWithoutImages, &QPushButton::clicked, this, [this] {
        if (m_modelGuard)
            m_model.continueWithoutImages();
    });
    buttons->addWidget(m_continueWithoutImages);
    m_retryScene = new QPushButton(u"Retry Scene"_s, m_errorBanner);
    m_retryScene->setObjectName(u"story-retry-scene"_s);
    connect(m_retryScene, &QPushButton::clicked, this, [this] {
        if (m_modelGuard)
            m_model.retryScene();
    });
    buttons->addWidget(m_retryScene);
    buttons->addStretch(1);
    bannerLayout->addLayout(buttons);
    m_errorBanner->hide();
    stack->addWidget(m_errorBanner);

    m_bottom = new QWidget(stackWidget);
    m_bottom->setObjectName(u"story-log-bottom"_s);
    m_bottom->setFixedHeight(1);
    m_bottom->setAccessibleName(QString());
    m_bottom->setFocusPolicy(Qt::NoFocus);
    stack->addWidget(m_bottom);
    stack->addStretch(1);

    m_scroll->setWidget(m_content);
    m_content->installEventFilter(this);
    m_scroll->viewport()->installEventFilter(this);

    m_returnToLatest = new QPushButton(symbolIcon(u"arrow.down"_s), u"Return to Latest"_s, this);
    m_returnToLatest->setObjectName(u"story-return-to-latest"_s);
    m_returnToLatest->setAccessibleDescription(u"Returns to the newest scene and resumes following the story"_s);
    m_returnToLatest->hide();
    connect(m_returnToLatest, &QPushButton::clicked, this, &StorySceneLog::returnToLatest);

    m_observer = new TranscriptReaderObserver(m_scroll, [this] {
        if (m_host.isFollowing && m_host.isFollowing()) {
            m_host.setFollowing(false);
            m_pinnedToBottom = false;
            m_returnToLatest->setVisible(true);
            placeReturnButton();
        }
    });

    QScrollBar *bar = m_scroll->verticalScrollBar();
    // While following, growth (streamed text, a picture decoded) keeps the newest content in view.
    // A range changed by the log's own layout pass is followed once that pass has placed the rows.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (m_pinnedToBottom && m_host.isFollowing() && !m_settling)
            bar->setValue(maximum);
    });
    // Nearing the oldest built row builds an earlier batch, keeping what is in view in place.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        applyDeferredInputs();
        if (m_placing)
            return;
        m_anchor = nullptr; // the reader moved: nothing is held in place any more
        if (value > m_scroll->viewport()->height() || !m_modelGuard)
            return;
        // Rows still being made come first.
        if (m_rowMaker->isActive())
            return;
        // The scenes as last read: reading them again walks the whole story.
        const QList<StoryScenePresentation> scenes = m_scenes;
        if (m_rowOrder.isEmpty() || scenes.isEmpty() || scenes.first().id == m_rowOrder.first())
            return;
        QWidget *anchor = m_rows.value(m_rowOrder.first()).row;
        const int before = anchor->mapTo(m_content, QPoint()).y();
        m_firstBuilt = std::max<qsizetype>(0, m_firstBuilt - sceneRowBatch);
        refreshRows(scenes);
        settleLayout();
        const QScopedValueRollback placing(m_placing, true);
        bar->setValue(value + anchor->mapTo(m_content, QPoint()).y() - before);
        // Rows that settle later (fonts, the choice grid) keep what was in view in place.
        m_anchor = anchor;
        m_anchorOffset = before - value;
    });

    m_rowMaker = new QTimer(this);
    m_rowMaker->setSingleShot(true);
    m_rowMaker->setInterval(0);
    connect(m_rowMaker, &QTimer::timeout, this, &StorySceneLog::makePendingRows);

    m_turnEndLimit = new QTimer(this);
    m_turnEndLimit->setSingleShot(true);
    m_turnEndLimit->setInterval(turnEndLimitMS);
    connect(m_turnEndLimit, &QTimer::timeout, this, &StorySceneLog::finishTurn);
    m_sceneAnnouncement = new QTimer(this);
    m_sceneAnnouncement->setSingleShot(true);
    m_sceneAnnouncement->setInterval(sceneAnnouncementDelayMS);
    connect(m_sceneAnnouncement, &QTimer::timeout, this,
            [this] { announce(std::exchange(m_finishedScene, QString())); });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && !m_deferredInputs.isEmpty() && isAncestorOf(now))
            applyDeferredInputs(now);
    });

    connect(&model, &StoryWorkspaceCoordinating::changed, this, &StorySceneLog::refresh);
    refresh();
}

StorySceneLog::~StorySceneLog() = default;

qsizetype StorySceneLog::illustrationTargetIndex(const QList<StoryScenePresentation> &scenes,
                                                 const std::optional<QString> &illustratingSceneID)
{
    if (scenes.isEmpty())
        return -1;
    if (illustratingSceneID) {
        for (qsizetype index = 0; index < scenes.size(); ++index) {
            if (scenes.at(index).id == *illustratingSceneID)
                return index;
        }
    }
    return scenes.size() - 1;
}

QList<StorySceneView *> StorySceneLog::sceneCards() const
{
    QList<StorySceneView *> cards;
    for (const QString &id : m_rowOrder)
        cards.append(m_rows.value(id).card);
    return cards;
}

QList<QWidget *> StorySceneLog::rowDividers() const
{
    QList<QWidget *> dividers;
    for (const QString &id : m_rowOrder)
        dividers.append(m_rows.value(id).divider->isVisibleTo(m_rows.value(id).row) ? m_rows.value(id).divider
                                                                                    : nullptr);
    return dividers;
}

bool StorySceneLog::isAtBottom() const
{
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    return bar->value() == bar->maximum();
}

bool StorySceneLog::isMakingRows() const
{
    return m_rowMaker->isActive();
}

StorySceneLog::CardSources StorySceneLog::cardSources() const
{
    CardSources sources;
    sources.storyID = m_model.selectedStoryID();
    sources.revision = m_model.workspaceRevision();
    if (const std::optional<StoryDocument> story = m_model.selectedStory()) {
        // The scene list is shared until it changes: the same data is the same scenes.
        sources.scenes = story->scenes.constData();
        sources.sceneCount = story->scenes.size();
    }
    sources.isGenerating = m_model.isGenerating();
    sources.isGeneratingImage = m_model.isGeneratingImage();
    sources.illustratingSceneID = m_model.illustratingSceneID();
    sources.canEdit = m_model.canEditSelectedStory();
    sources.imagesOff = StoryModelControls::imagesAreOff(m_model.selectedStory());
    sources.canContinue = m_model.canContinue();
    sources.canBranch = m_model.canBranch();
    sources.blockReason = m_model.continuationBlockReason();
    return sources;
}

void StorySceneLog::refresh()
{
    if (!m_modelGuard)
        return;
    if (m_model.isGenerating() && !m_announcedGenerating)
        beginTurnFocus();
    // A finished scene waits for the log to be quiet again.
    if (m_sceneAnnouncement->isActive())
        m_sceneAnnouncement->start();
    // A streamed chunk changes the draft only: the cards are read again only when what they show
    // may have changed, as reading them walks the whole story.
    const CardSources sources = cardSources();
    bool cardsChanged = false;
    if (sources != m_cardSources) {
        const bool sameScenes = m_cardSources && sources.sameScenes(*m_cardSources) && !m_scenes.isEmpty();
        m_cardSources = sources;
        // A turn that starts or ends changes the states only: of the cards, just the latest
        // depends on them, and it is read alone.
        std::optional<StoryScenePresentation> latest = sameScenes ? m_model.latestScene() : std::nullopt;
        if (latest && latest->id == m_scenes.constLast().id)
            m_scenes.last() = std::move(*latest);
        else
            m_scenes = m_model.scenePresentations();
        if (m_model.selectedStoryID() != m_shownStoryID) {
            m_shownStoryID = m_model.selectedStoryID();
            m_firstBuilt = std::max<qsizetype>(0, m_scenes.size() - sceneRowBatch);
        }
        cardsChanged = refreshRows(m_scenes);
    }
    const QScopedValueRollback cardsChangedNow(m_cardsChanged, cardsChanged);
    const QList<StoryScenePresentation> &scenes = m_scenes;
    refreshTail(scenes);
    answerLayoutRequests();
    m_returnToLatest->setVisible(!m_host.isFollowing());
    if (!m_model.isGenerating())
        prepareTurnStartLater();
    if (m_watched) {
        const Watched now = watch(scenes);
        const Watched before = std::exchange(*m_watched, now);
        react(before, now);
    }
    finishTurn();
}

bool StorySceneLog::refreshRows(const QList<StoryScenePresentation> &scenes, qsizetype mostMade)
{
    bool changed = false;
    m_firstBuilt = std::clamp<qsizetype>(m_firstBuilt, 0, std::max<qsizetype>(0, scenes.size() - 1));
    // The rows shown run from `first` to the newest: those already made, and up to `mostMade` new
    // ones, the newest first. The others are made in the passes that follow.
    qsizetype first = scenes.size();
    for (qsizetype made = 0; first > m_firstBuilt; --first) {
        if (m_rows.contains(scenes.at(first - 1).id))
            continue;
        if (made == mostMade)
            break;
        ++made;
    }
    if (first > m_firstBuilt)
        m_rowMaker->start();
    else
        m_rowMaker->stop();
    const qsizetype target = illustrationTargetIndex(scenes, m_model.illustratingSceneID());
    const bool generating = m_model.isGenerating();
    const bool generatingImage = m_model.isGeneratingImage();
    // A story whose pictures are off is never illustrated: the coordinator would do nothing.
    const bool canGenerate =
        m_model.canEditSelectedStory() && !StoryModelControls::imagesAreOff(m_model.selectedStory());
    const bool canContinue = m_model.canContinue();
    const bool canBranch = m_model.canBranch();

    QList<QString> order;
    for (qsizetype index = first; index < scenes.size(); ++index)
        order.append(scenes.at(index).id);
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!order.contains(it.key())) {
            m_deferredInputs.remove(it.key());
            delete it->row;
            it = m_rows.erase(it);
            noteTabStopsChanged();
        } else {
            ++it;
        }
    }
    for (qsizetype index = first; index < scenes.size(); ++index) {
        const StoryScenePresentation &scene = scenes.at(index);
        StorySceneView::Inputs inputs{scene,       index == scenes.size() - 1,
                                      generating,  index == target && generatingImage,
                                      canGenerate, canContinue,
                                      canBranch};
        auto found = m_rows.find(scene.id);
        if (found == m_rows.end()) {
            Row row;
            row.row = new WidthFirstWidget;
            auto *layout = new TopPackedLayout(row.row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(28);
            auto *line = new QFrame(row.row);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Plain);
            line->setObjectName(u"story-scene-divider"_s);
            QPalette hairline = line->palette();
            QColor tone = hairline.color(QPalette::WindowText);
            tone.setAlphaF(0.2);
            hairline.setColor(QPalette::WindowText, tone);
            line->setPalette(hairline);
            row.divider = line;
            layout->addWidget(line);
            const QString id = scene.id;
            StorySceneView::Actions actions;
            actions.onChoice = [this](const StoryChoicePresentation &choice) {
                if (m_modelGuard)
                    m_model.choose(choice);
            };
            actions.onGenerateImage = [this] {
                if (m_modelGuard)
                    m_model.illustrateLatestScene();
            };
            actions.onCancelImage = [this] {
                if (m_modelGuard)
                    m_model.stopIllustration();
            };
            const qsizetype sequence = scene.sequence;
            actions.onBranch = [this, sequence] {
                if (m_host.requestBranch)
                    m_host.requestBranch(sequence);
            };
            actions.makeImageLoader = m_host.makeImageLoader ? m_host.makeImageLoader : [] {
                return GeneratedImageBytesLoader::system(StorySceneImageButton::remoteMaximumBytes);
            };
            row.card = new StorySceneView(inputs, std::move(actions), row.row);
            connect(row.card, &StorySceneView::lightboxRequested, this, [this, card = row.card] {
                if (card->lightbox())
                    Q_EMIT lightboxRequested(*card->lightbox());
            });
            connect(row.card, &StorySceneView::rebuilt, this, &StorySceneLog::noteTabStopsChanged);
            layout->addWidget(row.card);
            found = m_rows.insert(scene.id, row);
            changed = true;
        } else if (found->card->inputs() != inputs) {
            const StorySceneView::Inputs &shown = found->card->inputs();
            QWidget *focused = QApplication::focusWidget();
            const bool statesOnly = !inputs.isLatest && !shown.isLatest && shown.scene == inputs.scene;
            if (statesOnly && !isInView(found->row) && !(focused && found->row->isAncestorOf(focused))) {
                m_deferredInputs.insert(scene.id, inputs);
            } else {
                m_deferredInputs.remove(scene.id);
                found->card->setInputs(inputs);
                changed = true;
            }
        } else {
            m_deferredInputs.remove(scene.id);
        }
        found->divider->setVisible(index > 0);
    }
    if (order != m_rowOrder) {
        for (const QString &id : std::as_const(m_rowOrder)) {
            if (m_rows.contains(id))
                m_rowsLayout->removeWidget(m_rows.value(id).row);
        }
        for (const QString &id : std::as_const(order)) {
            QWidget *row = m_rows.value(id).row;
            m_rowsLayout->addWidget(row);
            // At once, not when the layout would show it later: scrolls measure the rows now.
            // Showing lays a row out at its size: it takes the one the rows will give it.
            if (m_content->isVisible()) {
                if (row->isHidden()) {
                    const int width = m_rowsWidget->width();
                    row->resize(width, row->heightForWidth(width));
                }
                row->show();
            }
        }
        m_rowOrder = order;
        noteTabStopsChanged();
    }
    return changed;
}

void StorySceneLog::makePendingRows()
{
    if (!m_modelGuard || m_rowOrder.isEmpty())
        return;
    // The rows made go above those shown: what is in view stays where it is, or the newest
    // content stays in view while the log follows it.
    QScrollBar *bar = m_scroll->verticalScrollBar();
    QWidget *anchor = m_rows.value(m_rowOrder.first()).row;
    const int before = anchor->mapTo(m_content, QPoint()).y();
    const int value = bar->value();
    const QScopedValueRollback cardsChangedNow(m_cardsChanged, refreshRows(m_scenes));
    settleLayout();
    const QScopedValueRollback placing(m_placing, true);
    if (m_pinnedToBottom && m_host.isFollowing()) {
        moveToBottom();
        return;
    }
    bar->setValue(value + anchor->mapTo(m_content, QPoint()).y() - before);
    m_anchor = anchor;
    m_anchorOffset = before - value;
}

void StorySceneLog::refreshTail(const QList<StoryScenePresentation> &scenes)
{
    const bool generating = m_model.isGenerating();
    const QString streaming = m_model.streamingNarrative();
    const bool showsDraft = generating || !streaming.isEmpty();
    if (showsDraft)
        m_draft->setInputs(streaming, generating, scenes.isEmpty());
    const std::optional<QString> newest = scenes.isEmpty() ? std::nullopt : std::optional(scenes.last().id);
    const auto error = m_model.errorMessage();
    if (generating && !m_announcedGenerating) {
        m_sceneBeforeTurn = newest;
        m_turnStoryID = m_model.selectedStoryID();
        // A draft that took the focus is read as such.
        if (!m_draft->hasFocus())
            announce(StreamingStoryDraft::stateText(true, scenes.isEmpty()));
    } else if (!generating && m_announcedGenerating && newest && newest != m_sceneBeforeTurn && !error
               && m_turnStoryID == m_model.selectedStoryID()) {
        // A turn that ended in a new scene reads it out, as a finished chat reply is, once the
        // focus is where the next action is taken.
        m_finishedScene = finishedSceneAnnouncement(scenes.last());
        m_turnEnding = true;
        m_turnEndLimit->start();
    }
    m_announcedGenerating = generating;
    // The draft that held the focus through the turn hands it to the scene's choice, or to the
    // log until the choice can take it.
    if (!showsDraft && m_draft->hasFocus()) {
        finishTurn();
        if (m_draft->hasFocus())
            m_scroll->setFocus(Qt::OtherFocusReason);
    }
    m_draft->setVisible(showsDraft);
    m_empty->setVisible(!showsDraft && scenes.isEmpty());

    // A turn that was stopped or undone can be repeated even when nothing failed.
    const bool retry = m_model.canRetry();
    const bool bannerShown = error.has_value() || retry;
    QWidget *focused = QApplication::focusWidget();
    const bool bannerHadFocus = focused && m_errorBanner->isAncestorOf(focused);
    m_errorBanner->setVisible(bannerShown);
    m_errorMessageRow->setVisible(error.has_value());
    if (error) {
        m_errorLabel->setText(*error);
        m_errorLabel->setAccessibleName(*error);
        if (error != m_announcedError)
            announce(*error);
    }
    m_continueWithoutImages->setVisible(error && m_model.isIllustrationError());
    m_retryScene->setVisible(retry);
    m_announcedError = error;
    // A recovery button that goes away with the keyboard on it leaves the keyboard in the log.
    if (bannerHadFocus && !focused->isVisible())
        m_scroll->setFocus(Qt::OtherFocusReason);
}

void StorySceneLog::prepareTurnStartLater()
{
    if (m_turnStartPending)
        return;
    m_turnStartPending = true;
    QTimer::singleShot(0, this, [this] {
        m_turnStartPending = false;
        if (!m_modelGuard || m_model.isGenerating())
            return;
        m_draft->prepareTurnStart(m_rowOrder.isEmpty(), m_stackWidget->width());
        if (m_rowOrder.isEmpty())
            return;
        const StorySceneView *latest = m_rows.value(m_rowOrder.constLast()).card;
        if (!latest)
            return;
        for (const QPushButton *button : latest->choiceButtons())
            drawDisabledBevelAhead(*button);
        drawDisabledBevelAhead(*latest->branchButton());
    });
}

QString StorySceneLog::finishedSceneAnnouncement(const StoryScenePresentation &scene)
{
    return u"Scene %1. %2"_s.arg(scene.sequence).arg(speakableTextFromMarkdown(scene.narrative));
}

QList<QWidget *> StorySceneLog::tabStops() const
{
    QList<QWidget *> stops{m_scroll};
    for (const QString &id : m_rowOrder) {
        if (StorySceneView *card = m_rows.value(id).card)
            stops.append(storyTabStops(card));
    }
    stops << m_draft << m_continueWithoutImages << m_retryScene << m_returnToLatest;
    return stops;
}

void StorySceneLog::noteTabStopsChanged()
{
    if (std::exchange(m_tabStopsPending, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_tabStopsPending = false;
            Q_EMIT tabStopsChanged();
        },
        Qt::QueuedConnection);
}

StorySceneLog::Watched StorySceneLog::watch(const QList<StoryScenePresentation> &scenes) const
{
    Watched now;
    if (!scenes.isEmpty()) {
        now.lastID = scenes.last().id;
        now.lastImageURL = scenes.last().imageURL;
        now.lastImageData = scenes.last().imageData;
    }
    now.streaming = m_model.streamingNarrative();
    now.error = m_model.errorMessage();
    now.isGenerating = m_model.isGenerating();
    now.storyID = m_model.selectedStoryID();
    return now;
}

void StorySceneLog::react(const Watched &before, const Watched &now)
{
    if (now.storyID != before.storyID) {
        setFollowing(true);
        scrollToBottom();
        return;
    }
    if (now.isGenerating != before.isGenerating) {
        if (now.isGenerating)
            setFollowing(true);
        scrollToLatestIfFollowing();
        return;
    }
    if (now.lastID != before.lastID || now.lastImageURL != before.lastImageURL
        || now.lastImageData != before.lastImageData || now.streaming != before.streaming || now.error != before.error)
        scrollToLatestIfFollowing();
}

void StorySceneLog::setFollowing(bool following)
{
    m_host.setFollowing(following);
    if (!following)
        m_pinnedToBottom = false;
    m_returnToLatest->setVisible(!following);
    placeReturnButton();
}

void StorySceneLog::scrollToLatestIfFollowing()
{
    if (m_host.isFollowing())
        scrollToBottom();
}

void StorySceneLog::scrollToBottom()
{
    settleLayout();
    m_pinnedToBottom = true;
    m_anchor = nullptr;
    const QScopedValueRollback placing(m_placing, true);
    moveToBottom();
}

void StorySceneLog::moveToBottom()
{
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const int distance = bar->maximum() - bar->value();
    if (distance > 0 && distance < m_scroll->viewport()->height() && !m_cardsChanged) {
        // Qt paints all of a moved widget again while any part of it waits to be painted. What
        // changed below the cards (the growing draft, the banner) is painted first, so that the
        // scroll moves the cards already on screen instead of painting each of them again. A
        // card that changed is painted once, where the scroll takes it.
        // The scroll bar is painted with that pass at its final place, and not again after the
        // scroll: it takes its value first, and the content follows it once the tail is painted.
        {
            const QSignalBlocker quiet(bar);
            bar->setValue(bar->maximum());
        }
        QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
        Q_EMIT bar->valueChanged(bar->value());
        return;
    }
    bar->setValue(bar->maximum());
}

void StorySceneLog::settleLayout()
{
    // Scrolls happen at once: the content's new size is taken before the position is set.
    const QScopedValueRollback settling(m_settling, true);
    const int width = m_scroll->viewport()->width();
    // The stack: the content's width less its margins, at most 820, centred.
    const int stackWidth = std::max(1, std::min(820, width - 2 * contentMargin));
    static_cast<SceneRows *>(m_rowsWidget)->remeasure(stackWidth);
    QLayout *stack = m_stackWidget->layout();
    const int stackHeight = stack->hasHeightForWidth() ? stack->heightForWidth(stackWidth) : stack->sizeHint().height();
    const QSize content(width, stackHeight + 2 * contentMargin);
    if (m_content->size() != content)
        m_content->resize(content);
    const QRect placed(std::max(0, (width - stackWidth) / 2), contentMargin, stackWidth,
                       stackHeight + std::max(0, m_scroll->viewport()->height()));
    if (m_stackWidget->geometry() != placed)
        m_stackWidget->setGeometry(placed);
    stack->activate();
    m_rowsLayout->activate();
}

void StorySceneLog::settleAndKeepPlace()
{
    settleLayout();
    const QScopedValueRollback placing(m_placing, true);
    if (m_pinnedToBottom && m_host.isFollowing())
        moveToBottom();
    else if (m_anchor && !m_host.isFollowing())
        m_scroll->verticalScrollBar()->setValue(m_anchor->mapTo(m_content, QPoint()).y() - m_anchorOffset);
}

void StorySceneLog::answerLayoutRequests()
{
    // A change deep in a card or the draft climbs the layouts one event-loop pass per level, so
    // the log would paint rows squeezed, moved or cut short for several frames, each painting the
    // cards again. The requests are answered now, level by level, and the content is sized and
    // scrolled once, when they all have been.
    if (!isVisible() || m_answeringLayout)
        return;
    m_contentRequested = false;
    {
        const QScopedValueRollback answering(m_answeringLayout, true);
        // The deepest nesting: a card's part, its body, the card, its row, the rows, the stack
        // and the content.
        constexpr int levels = 8;
        for (int level = 0; level < levels; ++level)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    if (m_contentRequested)
        settleAndKeepPlace();
}

bool StorySceneLog::eventFilter(QObject *watched, QEvent *event)
{
    // The stack's own layout asks its parent for a new size; the content has no layout to answer.
    if ((watched == m_content && event->type() == QEvent::LayoutRequest)
        || (watched == m_scroll->viewport() && event->type() == QEvent::Resize)) {
        if (m_answeringLayout)
            m_contentRequested = true;
        else
            settleAndKeepPlace();
    }
    return QWidget::eventFilter(watched, event);
}

bool StorySceneLog::revealRequestedScene(qsizetype sequence)
{
    const QList<StoryScenePresentation> scenes = m_scenes;
    const auto found = std::find_if(scenes.cbegin(), scenes.cend(), [sequence](const StoryScenePresentation &scene) {
        return scene.sequence == sequence;
    });
    if (found == scenes.cend())
        return false;
    const qsizetype index = found - scenes.cbegin();
    if (index < m_firstBuilt)
        m_firstBuilt = std::max<qsizetype>(0, index - sceneRowBatch);
    // The scene asked for is shown now: the rows down to it are made at once.
    if (!m_rows.contains(found->id))
        refreshRows(scenes, scenes.size());
    setFollowing(false);
    settleLayout();
    const Row row = m_rows.value(found->id);
    if (row.card) {
        // The card's own top, below its divider.
        const QPoint top = row.card->mapTo(m_content, QPoint(0, 0));
        const QScopedValueRollback placing(m_placing, true);
        m_scroll->verticalScrollBar()->setValue(top.y());
        m_anchor = row.card;
        m_anchorOffset = 0;
    }
    m_host.clearSceneToReveal();
    return true;
}

void StorySceneLog::sceneToRevealChanged()
{
    if (!m_watched)
        return;
    if (const auto sequence = m_host.sceneToReveal())
        revealRequestedScene(*sequence);
}

void StorySceneLog::returnToLatest()
{
    setFollowing(true);
    scrollToBottom();
}

void StorySceneLog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_modelGuard)
        return;
    refresh();
    m_watched = watch(m_scenes);
    const auto sequence = m_host.sceneToReveal();
    if (!(sequence && revealRequestedScene(*sequence)))
        scrollToLatestIfFollowing();
    applyDeferredInputs();
}

void StorySceneLog::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_watched.reset();
}

void StorySceneLog::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeReturnButton();
    applyDeferredInputs();
}

void StorySceneLog::placeReturnButton()
{
    const QSize size = m_returnToLatest->sizeHint();
    const int scrollBarWidth = m_scroll->verticalScrollBar()->width();
    m_returnToLatest->setGeometry(width() - size.width() - 12 - scrollBarWidth, height() - size.height() - 12,
                                  size.width(), size.height());
    m_returnToLatest->raise();
}

void StorySceneLog::beginTurnFocus()
{
    m_turnEnding = false;
    m_finishedScene.clear();
    m_turnEndLimit->stop();
    m_sceneAnnouncement->stop();
    m_focusForced = false;
    QWidget *focused = QApplication::focusWidget();
    QWidget *field = m_host.actionField ? m_host.actionField() : nullptr;
    m_typedTurn = field && focused == field;
    // The pressed choice or recovery button is disabled as the turn starts: the focus would go
    // on to whatever comes next. The draft that takes its place says what the turn is doing.
    if (!focused || focused == m_scroll || !isAncestorOf(focused))
        return;
    m_draft->setInputs(m_model.streamingNarrative(), true, m_scenes.isEmpty());
    m_draft->show();
    m_draft->setFocus(Qt::OtherFocusReason);
}

bool StorySceneLog::focusBelongsToTurn() const
{
    if (!isVisible())
        return false;
    QWidget *focused = QApplication::focusWidget();
    if (!focused)
        return true;
    QWidget *field = m_host.actionField ? m_host.actionField() : nullptr;
    return focused->window() == window() && (isAncestorOf(focused) || focused == field);
}

void StorySceneLog::finishTurn()
{
    if (!m_turnEnding || !m_modelGuard)
        return;
    const bool waited = !m_turnEndLimit->isActive();
    QWidget *target = nullptr;
    bool waiting = false;
    if (m_typedTurn) {
        target = m_host.actionField ? m_host.actionField() : nullptr;
        waiting = !target && !m_model.continuationBlockReason();
    } else if (StorySceneView *latest = m_rowOrder.isEmpty() || m_shownStoryID != m_model.selectedStoryID()
                                            ? nullptr
                                            : m_rows.value(m_rowOrder.constLast()).card) {
        bool offered = false;
        for (qsizetype index = 0; index < latest->choiceButtons().size(); ++index) {
            QPushButton *button = latest->choiceButtons().at(index);
            offered = offered || latest->inputs().scene.choices.value(index).isEnabled;
            if (button->isEnabled()) {
                target = button;
                break;
            }
        }
        // The story's checks come back before its choices can be taken.
        waiting = !target && offered && !m_model.canContinue() && !m_model.continuationBlockReason();
    }
    // A story just branched shows its scenes, then its checks, before its choices.
    waiting = waiting || (!target && m_focusForced);
    if (!target && waiting && !waited)
        return;
    m_turnEnding = false;
    m_turnEndLimit->stop();
    const bool forced = std::exchange(m_focusForced, false);
    if (target && (forced || awaitedFocusIsUntouched() || focusBelongsToTurn()))
        target->setFocus(Qt::OtherFocusReason);
    if (target || !waiting)
        stopAwaitingFocus();
    // Spoken once the new card's events have gone out: a screen reader drops a notification that
    // it reaches behind a backlog.
    if (!m_finishedScene.isEmpty())
        m_sceneAnnouncement->start();
}

void StorySceneLog::focusNextAction()
{
    // After what asked for it has closed its sheet and the log shows the story selected now.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_modelGuard || m_model.isGenerating())
                return;
            m_typedTurn = false;
            m_finishedScene.clear();
            m_focusForced = true;
            m_turnEnding = true;
            m_turnEndLimit->start();
            finishTurn();
        },
        Qt::QueuedConnection);
}

void StorySceneLog::focusNextActionOnceGenerated()
{
    stopAwaitingFocus();
    m_focusAwaited = true;
    // The first place the keyboard takes in this window is where the sheet's closing put it; a
    // later move outside the log is the user's.
    m_focusLandingWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (!now || now->window() != window())
            return;
        if (!m_focusLanding)
            m_focusLanding = now;
        else if (now != m_focusLanding && !isAncestorOf(now) && !(m_host.actionField && now == m_host.actionField()))
            stopAwaitingFocus();
    });
}

bool StorySceneLog::awaitedFocusIsUntouched() const
{
    if (!m_focusAwaited)
        return false;
    QWidget *focused = QApplication::focusWidget();
    return !focused || focused == m_focusLanding || (focused->window() == window() && !m_focusLanding);
}

void StorySceneLog::stopAwaitingFocus()
{
    m_focusAwaited = false;
    m_focusLanding = nullptr;
    disconnect(m_focusLandingWatch);
}

bool StorySceneLog::isInView(const QWidget *row) const
{
    if (!isVisible())
        return false;
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    const int view = m_scroll->viewport()->height();
    const int top = row->mapTo(m_content, QPoint()).y();
    // A screen above and below what shows, so a short scroll finds its cards ready.
    return top + row->height() >= bar->value() - view && top <= bar->value() + 2 * view;
}

void StorySceneLog::applyDeferredInputs(const QWidget *focused)
{
    // A card given its inputs may move the keyboard and scroll the log, which applies them again
    // from within: each is taken before it is given.
    const QList<QString> deferred = m_deferredInputs.keys();
    for (const QString &id : deferred) {
        if (!m_deferredInputs.contains(id))
            continue;
        const Row row = m_rows.value(id);
        if (!row.card)
            m_deferredInputs.remove(id);
        else if (isInView(row.row) || (focused && row.row->isAncestorOf(focused)))
            row.card->setInputs(m_deferredInputs.take(id));
    }
}

void StorySceneLog::announce(const QString &text)
{
    AccessibilityAnnouncement::post(*this, text);
}

} // namespace tessary
