#pragma once

#include "FutureHand.h"
#include "StorySceneLog.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tessary {

class SpeechPlaybackBar;
class SpeechViewModel;
class StoryWorkspaceCoordinating;

// The Read pane: the scene log over a bottom-anchored tools viewport holding the story-complete
// notice, the Special row, the action composer and the speech playback bar.
class StoryReadPane final : public QWidget {
    Q_OBJECT

public:
    struct Host {
        StorySceneLog::Host log;
        FutureHand::Environment composer;
        // The height of the workspace's content area.
        std::function<double()> contentHeight;
        // Told whenever the composer's action field gains or loses the keyboard focus.
        std::function<void(bool)> composerFocusChanged;
    };

    StoryReadPane(StoryWorkspaceCoordinating &model, Host host, QWidget *parent = nullptr);
    ~StoryReadPane() override;

    // The tools viewport's height limit: 0.6 of what the scene log does not reserve (at least
    // 100 points, else 0.3 of the height).
    static double toolsViewportLimit(double height);

    StorySceneLog *sceneLog() const { return m_log; }
    QScrollArea *toolsViewport() const { return m_toolsViewport; }
    QWidget *toolsBar() const { return m_toolsBar; }
    QWidget *completeNotice() const { return m_complete; }
    QWidget *specialRow() const { return m_specialRow; }
    QPushButton *specialButton() const { return m_special; }
    QLabel *specialStatusLabel() const { return m_specialStatus; }
    FutureHand *composer() const { return m_composer; }
    SpeechPlaybackBar *playbackBar() const { return m_playback; }
    double readerToolsHeight() const { return m_toolsHeight; }
    // Gives the composer's action field the keyboard focus, or takes it away; false when there is
    // no composer to focus.
    bool setComposerFocused(bool focused);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void updateToolsViewport();
    void orderTabStops();

    StoryWorkspaceCoordinating &m_model;
    QPointer<StoryWorkspaceCoordinating> m_modelGuard;
    Host m_host;
    double m_toolsHeight = 0;

    StorySceneLog *m_log = nullptr;
    QScrollArea *m_toolsViewport = nullptr;
    QWidget *m_toolsBar = nullptr;
    QVBoxLayout *m_toolsLayout = nullptr;
    QWidget *m_complete = nullptr;
    QWidget *m_specialRow = nullptr;
    QPushButton *m_special = nullptr;
    QLabel *m_specialStatus = nullptr;
    FutureHand *m_composer = nullptr;
    // The composer's action field, whose focus the workspace follows.
    QPointer<QWidget> m_composerField;
    SpeechPlaybackBar *m_playback = nullptr;
};

} // namespace tessary
