// The Stories workspace's Cast and Ledger panes: made here and kept in step with the coordinator.
#include "StoriesView.h"

#include "PrivateImageReveals.h"
#include "PrivateImageVisibility.h"
#include "StoryCastView.h"
#include "StoryLedgerView.h"
#include "StoryWorkspaceCoordinating.h"

#include <QStackedWidget>

namespace tessary {

QWidget *StoriesView::buildCastPane()
{
    PrivateImageReveals *reveals = m_environment.imageReveals;
    if (!reveals)
        reveals = new PrivateImageReveals(this);
    m_castView = new StoryCastView(*reveals, m_panes);
    PrivateImageVisibility *visibility = m_environment.imageVisibility;
    // Without the window's masking state a portrait is never shown unasked.
    m_castView->setMasksImages(visibility ? visibility->masksImages() : true);
    if (visibility) {
        connect(visibility, &PrivateImageVisibility::masksImagesChanged, m_castView,
                [this, visibility] { m_castView->setMasksImages(visibility->masksImages()); });
    }
    connect(m_castView, &StoryCastView::selectedCharacterIDChanged, this,
            [this](const std::optional<QString> &id) { m_selectedCharacterID = id; });
    connect(m_castView, &StoryCastView::editRequested, this, &StoriesView::editCharacter);
    connect(&m_model, &StoryWorkspaceCoordinating::changed, this, &StoriesView::refreshCastAndLedger);
    return m_castView;
}

QWidget *StoriesView::buildLedgerPane()
{
    m_ledgerView = new StoryLedgerView(m_panes);
    connect(m_ledgerView, &StoryLedgerView::openSceneRequested, this,
            [this](qint64 scene) { revealScene(qsizetype(scene)); });
    // Each pane reads only while it is the one shown, and catches up when it comes forward.
    connect(m_panes, &QStackedWidget::currentChanged, this, &StoriesView::refreshCastAndLedger);
    refreshCastAndLedger();
    return m_ledgerView;
}

void StoriesView::refreshCastAndLedger()
{
    const std::optional<QString> story = m_model.selectedStoryID();
    if (story != m_castStory) {
        // Another story: its characters are not the ones chosen before.
        m_castStory = story;
        m_selectedCharacterID.reset();
    }
    // The coordinator builds both once per revision; an unchanged list is shared, not rebuilt.
    // A hidden pane is left as it is: rows rebuilt there would only cost time and flood screen
    // readers with changes of things nobody can see, drowning out announcements.
    QWidget *shown = m_panes->currentWidget();
    if (shown == m_castView) {
        m_castView->setCharacters(m_model.castPresentations());
        m_castView->setSelectedCharacterID(m_selectedCharacterID);
        m_castView->setEditing(m_model.canEditSelectedStory(), castEditUnavailableReason());
    } else if (shown == m_ledgerView) {
        m_ledgerView->setEntries(m_model.ledgerEntries());
    }
}

} // namespace tessary
