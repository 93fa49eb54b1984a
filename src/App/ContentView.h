#pragma once

#include <QCoro/QCoroTask>

#include "ArtifactCardView.h"
#include "ModelDescriptor.h"
#include "ProviderID.h"
#include "SettingsTab.h"
#include "VideoInterfaceEnvironment.h"
#include "WorkspaceDestination.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QAction;
class QButtonGroup;
class QLabel;
class QListView;
class QMessageBox;
class QDialog;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace tessary {

class ChatInspectorColumn;
class ChatProviderToolbarPicker;
class ChatView;
class ChatViewModel;
class ImageGenerationView;
class ImageGenerationViewModel;
class ModelBrowserSearchSource;
class ConversationListModel;
class ApplicationActivitySource;
class PrivateImageReveals;
class PrivateImageVisibility;
class DictationControls;
class DictationRecognizing;
class DictationSession;
class SpeechRuntimeStatus;
class SpeechView;
class VideoView;
class VideoViewModel;
struct GeneratedImage;
class SpeechViewModel;
class PrivateModeController;
class PrivateModeToolbarControl;
class PromptLibraryStore;
class ProviderRegistry;
class ProviderSettingsStore;
class StackViewModel;
class StoriesView;
class StoryWorkspaceCoordinating;
class ResearchViewModel;
class ServiceControls;
class UserDefaults;
class GalleryDestinationView;

// The main window: a sidebar with the workspaces, the saved conversations and the version
// line; the detail area with the selected workspace, the private-mode notice and the research
// column; and a toolbar whose items follow the destination. It owns only navigation and
// confirmation state and hands every piece of real work to the view models.
class ContentView final : public QMainWindow {
    Q_OBJECT

public:
    static QString onboardingKey() { return QStringLiteral("hasCompletedWorkspaceOnboarding"); }
    // How often, at most, a streaming reply's research cards are synced.
    static constexpr std::chrono::milliseconds researchSyncInterval{100};
    // The window's size and place when it was last closed.
    static QString geometryKey() { return QStringLiteral("mainWindowGeometry"); }
    // After the preferences were reset the window no longer writes where it was: closing or
    // quitting would bring a preference back.
    void forgetGeometry() { m_deps.remembersGeometry = false; }

    struct Dependencies {
        ChatViewModel *chatModel = nullptr;
        // The image workspace's state; none leaves its refreshes and the stack's hand-overs out.
        ImageGenerationViewModel *imageModel = nullptr;
        // Refreshes the story coordinator's model lists, the local catalogue first when asked;
        // none leaves the stories out of the refreshes.
        std::function<QCoro::Task<>(bool refreshLocalCatalog)> refreshStoryModels;
        // The image model picker's catalogue search; none: the picker offers no search.
        std::shared_ptr<ModelBrowserSearchSource> imageModelSearch;
        std::shared_ptr<ProviderRegistry> providerRegistry;
        ProviderSettingsStore *providerSettings = nullptr;
        // None switches every private-mode element of the window off.
        PrivateModeController *privateMode = nullptr;
        // Whether the app is the active one, for withdrawing image reveals; none, the desktop's.
        ApplicationActivitySource *activity = nullptr;
        // None leaves the composer without its prompt library button.
        PromptLibraryStore *promptLibrary = nullptr;
        // The local runtime: its health, busy state and status line; none leaves the local
        // stack down and offers no set-up. Must outlive the window.
        StackViewModel *stack = nullptr;
        // The standard defaults: onboarding and text size.
        UserDefaults *defaults = nullptr;
        // Under the test harness nothing is refreshed at start-up.
        bool isRunningUnderTests = false;
        // Opens where the last window was closed, at its size, and remembers it in `defaults`.
        bool remembersGeometry = false;
        // Opens the Settings window, first switching it to the tab when one is given.
        std::function<void(std::optional<SettingsTab>)> openSettings;
        // Starts "Refresh Services" and returns at once.
        std::function<void()> refreshServices;
        // Makes the first-run sheet over `parent`; `completion` records onboarding as finished.
        // None: no sheet.
        std::function<QDialog *(QWidget *parent, std::function<void()> completion)> makeOnboarding;
        // Downloads an Ollama model by its exact identifier through the local runtime; none
        // leaves the model browser without its download.
        std::function<void(const QString &)> pullOllamaModel;
        // The app's one speech view model and what the speech page reads of the local runtime;
        // without them the Speech destination is unavailable and replies offer no Speak.
        SpeechViewModel *speechModel = nullptr;
        SpeechRuntimeStatus *speechRuntime = nullptr;
        // The video workspace's state; without it the Video destination is unavailable.
        VideoViewModel *videoModel = nullptr;
        // The application's one story coordinator; without it the Stories destination is unavailable.
        StoryWorkspaceCoordinating *storyModel = nullptr;
        // The recognizer of the chat composer's dictation; none: no dictation strip.
        std::function<std::shared_ptr<DictationRecognizing>()> dictationRecognizer;
        // The research workspace beside the chat; without it the inspector column stays empty.
        ResearchViewModel *research = nullptr;
        ResearchImageLoader imageLoader;
    };

    explicit ContentView(Dependencies dependencies, QWidget *parent = nullptr);
    ~ContentView() override;

    const WorkspaceDestination &destination() const { return m_destination; }
    void setDestination(const WorkspaceDestination &destination);

    QAction *newConversationAction() const { return m_newConversation; }
    ChatProviderToolbarPicker *toolbarPicker() const { return m_picker; }
    ChatInspectorColumn *inspectorColumn() const { return m_inspector; }
    QWidget *currentDetail() const;
    // Built on the first visit to the speech destination.
    SpeechView *speechPage() const { return m_speechPage; }
    // Built on the first visit to the Video destination.
    VideoView *videoPage() const { return m_videoPage; }
    // Runware is enabled, has a saved key and may receive images and motion text.
    bool runwareIsReady() const;
    // Prepares the image as the video draft's starting image and shows the Video destination.
    void makeVideoDraft(const GeneratedImage &image);
    // The video gallery for the Gallery destination's Videos segment: in its own scroll area,
    // sharing the tile size with the Video destination's; none without a video workspace.
    QWidget *makeVideoGalleryPage(QWidget *parent);
    // Built anew on every visit to the Stories destination, with fresh view state.
    StoriesView *storiesPage() const { return m_storiesPage; }
    // Built on the first visit to the Images destination.
    ImageGenerationView *imagesPage() const { return m_imagesPage; }
    GalleryDestinationView *galleryPage() const { return m_galleryPage; }
    // The chat composer's dictation: its session and strip, when the window has a recognizer.
    DictationSession *dictationSession() const { return m_dictation; }
    DictationControls *dictationControls() const { return m_dictationControls; }

    bool hasCompletedOnboarding() const;
    void setHasCompletedOnboarding(bool completed);

    // The sidebar rows' and the confirmations' actions, also reachable for tests.
    void createConversation();
    void requestRename(const QUuid &id);
    void requestDeletion(const QUuid &id);
    void requestClearingConversations();
    // What the rename sheet's action does: true when the title was changed.
    bool renameConversation(const QUuid &id, const QString &title);
    QMessageBox *openConfirmation() const { return m_confirmation; }
    QDialog *firstRunSheet() const { return m_firstRunSheet; }
    void toggleInspector();
    bool inspectorIsShown() const;
    ChatView *chatView() const { return m_chatPage; }
    // The images revealed in this window, and whether its images are masked now.
    PrivateImageReveals &privateImageReveals() const { return *m_reveals; }
    PrivateImageVisibility &privateImageVisibility() const { return *m_visibility; }
    PrivateModeToolbarControl *privateModeControl() const { return m_privateModeControl; }

    // The cloud providers that the private-mode notice names for a destination; none, no notice.
    // Stories count both the narrator and the illustrator, so a cloud illustrator behind a
    // local narrator is named too.
    static QList<ProviderID> noticeProviders(const WorkspaceDestination &destination,
                                             const std::optional<ModelID> &chatModel,
                                             const std::optional<ModelID> &imageModel, bool galleryShowsVideos,
                                             const std::optional<ModelID> &storyTextModel,
                                             const std::optional<ModelID> &storyIllustrationModel);
    static QString noticeText(const QList<ProviderID> &providers);
    // The research toggle's accessible label, value and tooltip.
    static QString inspectorToggleLabel(bool shown, qsizetype artifacts, const QLocale &locale = QLocale());
    static QString inspectorToggleValue(bool shown);
    static QString inspectorToggleToolTip(bool shown);
    // The two hooks handed to the provider settings: a provider's fresh catalogue (the user's
    // own OpenAI-compatible server always from an emptied one) and the workspaces' reload.
    static QCoro::Task<QList<ModelDescriptor>> refreshProviderCatalog(std::shared_ptr<ProviderRegistry> registry,
                                                                      ProviderID provider);
    QCoro::Task<> refreshModelLists();
    // What a change of the local services reloads: the local catalogue (its errors dropped),
    // and after a change of the bridge also the chat's models.
    QCoro::Task<> refreshLocalCatalog();
    QCoro::Task<> refreshAfterBridgeChange();
    // A local image runtime that came or went, or new local image models: the local catalogue,
    // then the image models.
    QCoro::Task<> refreshAfterLocalImagesChange();
    // The local runtime panel at the foot of the sidebar; none without a stack.
    ServiceControls *serviceControls() const { return m_serviceControls; }

    // The Tab stops of the window in the order Tab visits them: the toolbar, the sidebar, the
    // workspace, then the inspector column; inside each, in the order of the focus chain.
    QList<QWidget *> tabStops() const;

Q_SIGNALS:
    void destinationChanged();
    // The window has been painted once.
    void firstPainted();
    // Once, just after the first paint (or a while after showing a window that is not painted):
    // the health checks and model lists of the start begin then, not before the first frame.
    void servicesStarting();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QWidget *buildSidebar();
    QWidget *buildDetail();
    void buildSpeech();
    bool hasSpeech() const;
    void buildSpeechPage();
    void buildVideoPage();
    void buildStoriesPage();
    VideoInterfaceEnvironment videoEnvironment() const;
    void updateVideoPage();
    void buildImagesPage();
    void buildGalleryPage();
    // What the studio reads of the local stack and private mode.
    void updateImagesPage();
    void buildToolbar();
    void updateDestinationViews();
    void updateInspector();
    // Merges the active conversation's artifacts once the current event is handled, so a burst
    // of changes (a streamed reply) costs one merge and no merge runs inside the chat's own update.
    void scheduleResearchSync();
    void updateNotice();
    void updateWindowTitle();
    void updateRuntimeStatus();
    // The local stack as the image workspace sees it: bridge up, bridge outdated, image runtime.
    void updateLocalImageStackStatus();
    void updateOnboardingSheet();
    void showConversationMenu(const QModelIndex &index, const QPoint &globalPosition);
    void presentConfirmation(QMessageBox *box);
    void presentLeavePrivateMode();
    void startUp();
    void startServices();
    void saveGeometryIfShown();
    void styleClearConversations();

    Dependencies m_deps;
    ChatViewModel &m_chatModel;
    WorkspaceDestination m_destination;
    QAction *m_newConversation;
    QButtonGroup *m_workspaceButtons;
    QWidget *m_destinationList = nullptr;
    QListView *m_conversationList;
    ConversationListModel *m_conversationModel;
    QPushButton *m_clearConversations = nullptr;
    QStackedWidget *m_details;
    ChatView *m_chatPage;
    SpeechView *m_speechPage = nullptr;
    VideoView *m_videoPage = nullptr;
    StoriesView *m_storiesPage = nullptr;
    ImageGenerationView *m_imagesPage = nullptr;
    GalleryDestinationView *m_galleryPage = nullptr;
    DictationSession *m_dictation = nullptr;
    DictationControls *m_dictationControls = nullptr;
    QLabel *m_notice;
    ServiceControls *m_serviceControls = nullptr;
    bool m_bridgeWasUp = false;
    bool m_localImagesWereUp = false;
    // The local image download under way, to tell the image workspace which one ended.
    std::optional<QString> m_imageDownloadModelID;
    QStringList m_installedModels;
    QAction *m_runtimeWorkingItem = nullptr;
    ChatInspectorColumn *m_inspector;
    ChatProviderToolbarPicker *m_picker;
    QAction *m_pickerItem;
    QAction *m_inspectorToggleItem;
    QToolButton *m_inspectorToggle;
    QLabel *m_inspectorBadge;
    QPointer<QMessageBox> m_confirmation;
    QPointer<QMessageBox> m_leavePrivateMode;
    QPointer<QDialog> m_firstRunSheet;
    PrivateImageReveals *m_reveals;
    PrivateImageVisibility *m_visibility;
    PrivateModeToolbarControl *m_privateModeControl = nullptr;
    bool m_galleryShowsVideos = false;
    bool m_startedUp = false;
    bool m_servicesStarted = false;
    bool m_painted = false;
    // The research workspace's next sync: at once, or while a reply streams at most every
    // researchSyncInterval (longer when a sync takes long); the turn's end brings it forward.
    QTimer *m_researchSync = nullptr;
    QElapsedTimer m_sinceResearchSync;
    qint64 m_lastResearchSyncMs = 0;
    // The active conversation's cards as last counted for the toggle, shared: a reply's tokens
    // change the conversation, not its cards, and are not counted again.
    QList<ResearchArtifact> m_countedArtifacts;
    qsizetype m_shownArtifacts = 0;
};

} // namespace tessary
