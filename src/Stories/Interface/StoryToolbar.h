#pragma once

#include "StoryWorkspacePresentations.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class QAction;
class QMenu;
class QPushButton;

namespace tessary {

class SpeechViewModel;
class StoryAbandonIllustrationButton;
class StoryEndedPrivateTrackingButton;
class StoryWorkspaceCoordinating;

// The Stories workspace's story commands, in order: Speak Scene, Undo Last Turn, Stop, the
// illustration stop, Retry Stop Writer, the ended-private tracking button, a Check Illustration
// Result and an abandon button per tracked illustration job, and the Story Actions menu. It keeps
// no state: what shows, its texts and its enablement follow the coordinator and the speech model
// at every change. Where one line cannot hold every title, the commands that have a symbol show
// the symbol alone (their names and tooltips keep the title), and whatever still does not fit
// wraps onto more lines.
class StoryToolbar final : public QWidget {
    Q_OBJECT

public:
    // Undo Last Turn's shortcut works while the focus is anywhere in `shortcutScope`.
    StoryToolbar(QWidget &shortcutScope, StoryWorkspaceCoordinating &model, SpeechViewModel *speechModel,
                 QWidget *parent = nullptr);
    ~StoryToolbar() override;

    // The label a scene is spoken under: "Story scene " and its sequence number.
    static QString speechLabel(qsizetype sequence);
    // Speaks the newest scene as it stood at the last refresh, its markdown read as plain text.
    void speakLatestScene();

    QPushButton *speakButton() const { return m_speak; }
    QPushButton *undoButton() const { return m_undo; }
    QPushButton *stopButton() const { return m_stop; }
    QPushButton *stopIllustrationButton() const { return m_stopIllustration; }
    QPushButton *retryWriterStopButton() const { return m_retryWriterStop; }
    StoryEndedPrivateTrackingButton *endedPrivateButton() const { return m_endedPrivate; }
    // Per tracked job, in the coordinator's order.
    QList<QPushButton *> checkButtons() const;
    QList<StoryAbandonIllustrationButton *> abandonButtons() const;
    QPushButton *actionsButton() const { return m_actions; }
    QMenu *actionsMenu() const { return m_menu; }
    QAction *specialSettingsAction() const { return m_specialSettings; }
    QAction *renameAction() const { return m_rename; }
    QAction *exportAction() const { return m_export; }
    QAction *branchAction() const { return m_branch; }
    QAction *rejectionRecoveryAction() const { return m_rejectionRecovery; }
    QAction *deleteAction() const { return m_delete; }
    // True while the commands with a symbol show it without their titles.
    bool showsSymbolsOnly() const { return m_symbolsOnly; }

Q_SIGNALS:
    // The commands the workspace carries out.
    void undoLastTurnRequested();
    void specialSettingsRequested();
    void renameRequested();
    void exportRequested();
    // Branch from Here…: the latest scene's sequence number.
    void branchRequested(qsizetype sequence);
    void deleteRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct JobItems {
        QPushButton *check = nullptr;
        StoryAbandonIllustrationButton *abandon = nullptr;
    };

    void buildMenu();
    void refresh();
    void refreshJobs();
    void relayout();
    void fitTitles();
    QList<QWidget *> commandsInOrder() const;

    QPointer<StoryWorkspaceCoordinating> m_model;
    QPointer<SpeechViewModel> m_speechModel;
    std::optional<StoryScenePresentation> m_latestScene;

    QPushButton *m_speak = nullptr;
    QPushButton *m_undo = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_stopIllustration = nullptr;
    QPushButton *m_retryWriterStop = nullptr;
    StoryEndedPrivateTrackingButton *m_endedPrivate = nullptr;
    QList<QUuid> m_jobOrder;
    QHash<QUuid, JobItems> m_jobs;
    QPushButton *m_actions = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_specialSettings = nullptr;
    QAction *m_rename = nullptr;
    QAction *m_export = nullptr;
    QAction *m_branch = nullptr;
    QAction *m_rejectionRecovery = nullptr;
    QAction *m_delete = nullptr;
    bool m_symbolsOnly = false;
    bool m_fitting = false;
};

} // namespace tessary
