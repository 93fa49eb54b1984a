#pragma once

#include "GeneratedImageBytesLoader.h"
#include "StorySceneCards.h"
#include "StoryWorkspacePresentations.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace tessary {

class StoryWorkspaceCoordinating;
class StreamingStoryDraft;
class TranscriptReaderObserver;
struct LightboxPresentation;

// The scrolling body of the Read pane: the scene cards in story order, the live draft or "No
// scenes yet", the turn error with its recovery (or Retry Scene alone for a turn that was
// stopped or undone), and a bottom anchor. It follows the newest
// content until the reader scrolls back, then offers Return to Latest. Following and the scene
// to reveal belong to the workspace view and are reached through the host.
class StorySceneLog final : public QWidget {
    Q_OBJECT

public:
    struct Host {
        std::function<bool()> isFollowing;
        std::function<void(bool)> setFollowing;
        std::function<std::optional<qsizetype>()> sceneToReveal;
        std::function<void()> clearSceneToReveal;
        std::function<void(qsizetype sequence)> requestBranch;
        // Fetches illustrations given by links; none: the system's, within a story picture's cap.
        std::function<GeneratedImageBytesLoader()> makeImageLoader;
        // The composer's action field, where a typed turn leaves the focus; none without one.
        std::function<QWidget *()> actionField;
    };

    StorySceneLog(StoryWorkspaceCoordinating &model, Host host, QWidget *parent = nullptr);
    ~StorySceneLog() override;

    // The row showing illustration progress: the first scene being illustrated, else the last;
    // -1 without scenes.
    static qsizetype illustrationTargetIndex(const QList<StoryScenePresentation> &scenes,
                                             const std::optional<QString> &illustratingSceneID);

    // Reads the model again and reacts to what changed.
    void refresh();
    // The workspace asked to show a scene (from the ledger).
    void sceneToRevealChanged();
    void returnToLatest();

    QScrollArea *scrollView() const { return m_scroll; }
    QList<StorySceneView *> sceneCards() const;
    // The divider above each row, none for the first.
    QList<QWidget *> rowDividers() const;
    StreamingStoryDraft *draft() const { return m_draft; }
    QWidget *emptyState() const { return m_empty; }
    QWidget *errorBanner() const { return m_errorBanner; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QPushButton *continueWithoutImagesButton() const { return m_continueWithoutImages; }
    QPushButton *retrySceneButton() const { return m_retryScene; }
    QPushButton *returnToLatestButton() const { return m_returnToLatest; }
    QWidget *bottomAnchor() const { return m_bottom; }
    // True when the newest content is in view.
    bool isAtBottom() const;
    // True while rows of the scenes to show are still to be made, in the next passes of the event
    // loop.
    bool isMakingRows() const;
    // The log's Tab stops in the order of the screen: the log itself, each card's controls, the
    // draft, the recovery buttons and Return to Latest.
    QList<QWidget *> tabStops() const;
    // Gives the focus to the latest scene's first choice, once it can take it (a story just
    // branched or opened waits for its checks).
    void focusNextAction();
    // The same once the turn now starting has ended (a story begun from its setup sheet): the
    // keyboard goes to the opening scene's first choice, or the action field, from wherever the
    // sheet's closing left it, unless the user has taken it elsewhere meanwhile.
    void focusNextActionOnceGenerated();
    // What a finished turn says to a screen reader: the new scene's heading and its text.
    static QString finishedSceneAnnouncement(const StoryScenePresentation &scene);

Q_SIGNALS:
    // A card's illustration was clicked.
    void lightboxRequested(const LightboxPresentation &presentation);
    // Cards or their controls were made or removed, so tabStops() changed (once per event loop
    // pass, however many changed).
    void tabStopsChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Row {
        QWidget *row = nullptr;
        QWidget *divider = nullptr;
        StorySceneView *card = nullptr;
    };
    // What the cards are made from, cheap to read: when none of it changed, neither did they.
    struct CardSources {
        // The scenes themselves: the earlier cards depend on nothing else.
        std::optional<QString> storyID;
        QUuid revision;
        const void *scenes = nullptr;
        qsizetype sceneCount = 0;
        // The states the controls show, and the latest card's choices.
        bool isGenerating = false;
        bool isGeneratingImage = false;
        std::optional<QString> illustratingSceneID;
        bool canEdit = false;
        bool imagesOff = false;
        bool canContinue = false;
        bool canBranch = false;
        std::optional<QString> blockReason;

        friend bool operator==(const CardSources &, const CardSources &) = default;
        bool sameScenes(const CardSources &other) const
        {
            return storyID == other.storyID && revision == other.revision && scenes == other.scenes
                   && sceneCount == other.sceneCount;
        }
    };
    struct Watched {
        std::optional<QString> lastID;
        std::optional<QUrl> lastImageURL;
        std::optional<QByteArray> lastImageData;
        QString streaming;
        std::optional<QString> error;
        bool isGenerating = false;
        std::optional<QString> storyID;
    };

    CardSources cardSources() const;
    // Rows made in one pass of the event loop, the newest first: a card takes about a millisecond
    // to make and lay out, so a story that opens shows its newest scenes at once and makes the
    // rest in the passes that follow, the window answering in between.
    static constexpr qsizetype rowsMadePerPass = 2;
    // Makes the rows of `scenes` that are built, at most `mostMade` of them new (the newest
    // first; the others follow in later passes); true when a card was made or changed.
    bool refreshRows(const QList<StoryScenePresentation> &scenes, qsizetype mostMade = rowsMadePerPass);
    // The next rows of those still to make, keeping the place.
    void makePendingRows();
    void refreshTail(const QList<StoryScenePresentation> &scenes);
    void react(const Watched &before, const Watched &now);
    void setFollowing(bool following);
    Watched watch(const QList<StoryScenePresentation> &scenes) const;
    void scrollToLatestIfFollowing();
    void scrollToBottom();
    // Sets the scroll bar to its end, moving what is already painted where it can.
    void moveToBottom();
    bool revealRequestedScene(qsizetype sequence);
    void settleLayout();
    // Sizes the content and keeps the newest content or the anchored row in view.
    void settleAndKeepPlace();
    // Answers the layouts' pending requests, sizing the content and keeping the place once.
    void answerLayoutRequests();
    void placeReturnButton();
    // While no turn runs, the hidden draft takes the look and size a turn gives it, and the latest
    // card's buttons are drawn once as a turn will show them, disabled, after the event loop has
    // handled the change: the frame that starts a turn then finds that work done.
    void prepareTurnStartLater();
    void announce(const QString &text);
    void noteTabStopsChanged();
    // A turn that starts with the focus on a control it disables takes the focus to the draft.
    void beginTurnFocus();
    // Once the turn's scene is in: the focus where the next action is taken, then the scene
    // spoken (after the focus, whose reading would cut it short). Waits while the new choices
    // are not yet enabled, up to a limit.
    void finishTurn();
    bool focusBelongsToTurn() const;
    bool awaitedFocusIsUntouched() const;
    void stopAwaitingFocus();
    // Cards out of view that only a turn's states changed get them when they come into view or
    // take the focus: each change of each card is an event for a screen reader.
    bool isInView(const QWidget *row) const;
    void applyDeferredInputs(const QWidget *focused = nullptr);

    StoryWorkspaceCoordinating &m_model;
    QPointer<StoryWorkspaceCoordinating> m_modelGuard;
    Host m_host;
    std::optional<Watched> m_watched; // none until the log has come on screen
    bool m_pinnedToBottom = false;
    bool m_placing = false;  // a scroll of our own is being made
    bool m_settling = false; // the log is sizing its content
    // A card was made or changed while the coordinator's change is being shown.
    bool m_cardsChanged = false;
    bool m_answeringLayout = false;  // the layouts' pending requests are being answered
    bool m_contentRequested = false; // meanwhile, the content asked to be sized again
    // A row held at a place in the viewport while later layout passes settle.
    QPointer<QWidget> m_anchor;
    int m_anchorOffset = 0;
    std::optional<QString> m_shownStoryID;
    std::optional<CardSources> m_cardSources;
    QList<StoryScenePresentation> m_scenes; // as last read
    qsizetype m_firstBuilt = 0;             // the oldest scene with a row

    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_stackWidget = nullptr;
    QWidget *m_rowsWidget = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<QString> m_rowOrder;
    QHash<QString, Row> m_rows;
    StreamingStoryDraft *m_draft = nullptr;
    QWidget *m_empty = nullptr;
    QWidget *m_errorBanner = nullptr;
    QWidget *m_errorMessageRow = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_continueWithoutImages = nullptr;
    QPushButton *m_retryScene = nullptr;
    QWidget *m_bottom = nullptr;
    QPushButton *m_returnToLatest = nullptr;
    TranscriptReaderObserver *m_observer = nullptr;
    std::optional<QString> m_announcedError;
    bool m_announcedGenerating = false;
    // The story and its newest scene when the running turn started.
    std::optional<QString> m_turnStoryID;
    std::optional<QString> m_sceneBeforeTurn;
    bool m_tabStopsPending = false;
    bool m_turnStartPending = false;
    // The turn's end waits to place the focus and speak its scene.
    bool m_turnEnding = false;
    bool m_typedTurn = false;
    bool m_focusForced = false;
    // Armed by focusNextActionOnceGenerated: where the keyboard first landed in this window since.
    bool m_focusAwaited = false;
    QPointer<QWidget> m_focusLanding;
    QMetaObject::Connection m_focusLandingWatch;
    QString m_finishedScene;
    QTimer *m_rowMaker = nullptr; // the rows still to make, in the next pass
    QTimer *m_turnEndLimit = nullptr;
    QTimer *m_sceneAnnouncement = nullptr;
    QHash<QString, StorySceneView::Inputs> m_deferredInputs;
};

} // namespace tessary
