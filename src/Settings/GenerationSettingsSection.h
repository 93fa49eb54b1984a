#pragma once

#include <QCoro/QCoroTask>

#include "Cancellation.h"
#include "ModelCapability.h"
#include "ModelDescriptor.h"
#include "ProviderWorkspaceAvailability.h"
#include "RunwareModelSearchView.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;

namespace tessary {

class ProviderModelPicker;
class ProviderSettingsStore;
class RunwareDiscoveredModelStore;
class RunwareModelSearching;

// What the Generation tab works with.
struct GenerationSettingsDependencies {
    ProviderSettingsStore *settings = nullptr;
    // The registry's usable models for a capability; never fails.
    std::function<QCoro::Task<QList<ModelDescriptor>>(ModelCapability, CancellationToken)> availableModels;
    // Makes the registry forget a provider's cached models.
    std::function<void(ProviderID)> invalidate;
    // Lets the open workspaces reload their model lists.
    std::function<QCoro::Task<>()> catalogDidChange;
    // Whether the local bridge answers.
    std::function<bool()> localIsAvailable;
    // A new client and store for each Runware search sheet.
    std::function<std::shared_ptr<RunwareModelSearching>()> makeRunwareSearch;
    std::function<std::shared_ptr<RunwareDiscoveredModelStore>()> makeRunwareStore;
};

// The Generation tab: the four default models, each chosen with a model picker and stored at
// once, and the way into the Runware model search sheet. Its model lists load each time the
// page comes on screen (a load that is running is cancelled when it leaves); a load publishes
// all four lists at once, and whichever load finishes last wins.
class GenerationSettingsSection final : public QWidget {
    Q_OBJECT

public:
    using Dependencies = GenerationSettingsDependencies;

    explicit GenerationSettingsSection(Dependencies dependencies, QWidget *parent = nullptr);
    ~GenerationSettingsSection() override;

    // Loads the four lists; `cancellation` reaches the registry calls.
    QCoro::Task<> loadGenerationModels(CancellationToken cancellation = {});
    // Starts a load nobody waits for, as a switch to the tab does.
    void startLoad();
    // After a Runware model was adopted: the registry forgets Runware's models, the workspaces
    // reload, then this tab does.
    QCoro::Task<> runwareModelAdopted();

    const QList<ModelDescriptor> &textModels() const { return m_textModels; }
    const QList<ModelDescriptor> &imageModels() const { return m_imageModels; }
    const QList<ProviderWorkspaceAvailability> &textAvailability() const { return m_textAvailability; }
    const QList<ProviderWorkspaceAvailability> &imageAvailability() const { return m_imageAvailability; }

    // The pickers in row order: Chat, Images, Story text, Story images.
    const QList<ProviderModelPicker *> &pickers() const { return m_pickers; }
    QPushButton *findRunwareModelsButton() const { return m_findRunware; }
    bool showsRunwareModelSearch() const;
    void setShowsRunwareModelSearch(bool shows);
    RunwareModelSearchView *runwareModelSearch() const { return m_runwareSheet; }

Q_SIGNALS:
    // A load published its lists.
    void modelsLoaded();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void publish();
    void updatePickerChoices();

    Dependencies m_dependencies;
    QList<ModelDescriptor> m_textModels;
    QList<ModelDescriptor> m_imageModels;
    QList<ProviderWorkspaceAvailability> m_textAvailability;
    QList<ProviderWorkspaceAvailability> m_imageAvailability;
    QList<ProviderModelPicker *> m_pickers;
    QPushButton *m_findRunware = nullptr;
    QPointer<RunwareModelSearchView> m_runwareSheet;
    std::optional<CancellationSource> m_pageLoad;
};

} // namespace tessary
