#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class QPushButton;

namespace tessary {

class StoryWorkspaceCoordinating;

// Gives up the tracking of one cloud illustration job after a confirmation. Giving up releases
// the job's cloud slot but cancels nothing at the provider. Disabled while an illustration is
// being generated.
class StoryAbandonIllustrationButton final : public QWidget {
    Q_OBJECT

public:
    StoryAbandonIllustrationButton(StoryWorkspaceCoordinating &model, const QUuid &id, QWidget *parent = nullptr);
    ~StoryAbandonIllustrationButton() override;

    const QUuid &jobID() const { return m_id; }
    // The button itself; its title wraps where the toolbar is narrow.
    QPushButton *button() const { return m_button; }
    // The confirmation while it is shown.
    QMessageBox *confirmation() const { return m_confirmation; }
    bool confirms() const { return m_confirmation != nullptr; }

private:
    void refresh();
    void confirm();

    QPointer<StoryWorkspaceCoordinating> m_model;
    QUuid m_id;
    QPushButton *m_button = nullptr;
    QPointer<QMessageBox> m_confirmation;
};

// Gives up, after a confirmation, the tracking of every illustration job left from private
// stories once private mode ended. Never disabled by itself.
class StoryEndedPrivateTrackingButton final : public QWidget {
    Q_OBJECT

public:
    explicit StoryEndedPrivateTrackingButton(StoryWorkspaceCoordinating &model, QWidget *parent = nullptr);
    ~StoryEndedPrivateTrackingButton() override;

    QPushButton *button() const { return m_button; }
    QMessageBox *confirmation() const { return m_confirmation; }
    bool confirms() const { return m_confirmation != nullptr; }
    // The confirmed action: the coordinator's set is emptied at once, so the button goes before
    // the slots are released; the release runs on and is never cancelled.
    void abandonEnded();

private:
    void confirm();

    QPointer<StoryWorkspaceCoordinating> m_model;
    QPushButton *m_button = nullptr;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace tessary
