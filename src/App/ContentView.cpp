// The window: its construction and the connections that keep it current, its place on screen,
// the destination shown with its page and title, the first-run sheet and the start-up.
#include "ContentView.h"

#include "AppTextSizeModifier.h"
#include "ApplicationActivitySource.h"
#include "ChatView.h"
#include "ChatViewModel.h"
#include "ConversationListModel.h"
#include "DetachedTask.h"
#include "GalleryDestinationView.h"
#include "ImageGenerationView.h"
#include "ImageGenerationViewModel.h"
#include "PrivateImageReveals.h"
#include "PrivateImageVisibility.h"
#include "PrivateModeController.h"
#include "SpeechView.h"
#include "StackViewModel.h"
#include "StoriesView.h"
#include "StoryWorkspaceCoordinating.h"
#include "SymbolIcon.h"
#include "UnavailablePage.h"
#include "UserDefaults.h"
#include "VideoView.h"
#include "VideoViewModel.h"

#include <QAction>
#include <QButtonGroup>
#include <QDialog>
#include <QEvent>
#include <QListView>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <algorithm>

namespace tessary {

namespace {

using Kind = WorkspaceDestination::Kind;

// What a destination not built into this edition says; null for the others.
const char *unavailableLine(Kind kind)
{
    switch (kind) {
    case Kind::images:
        return "Image generation is not available yet.";
    case Kind::gallery:
        return "The gallery is not available yet.";
    case Kind::stories:
        return "Stories are not available yet.";
    case Kind::speech:
        return "Speech is not available yet.";
    case Kind::video:
        return "Video is not available yet.";
    case Kind::chat:
    case Kind::conversation:
        break;
    }
    return nullptr;
}

} // namespace

ContentView::ContentView(Dependencies dependencies, QWidget *parent)
    : QMainWindow(parent)
    , m_deps(std::move(dependencies))
    , m_chatModel(*m_deps.chatModel)
    , m_newConversation(
          new QAction(symbolIcon(QStringLiteral("square.and.pencil")), QStringLiteral("New Conversation"), this))
    , m_workspaceButtons(new QButtonGroup(this))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Tessary"));
    setMinimumSize(1100, 640);
    // Before anything is built, so every part starts at the text size it is shown at rather
    // than being measured once at the default size and again at the chosen one.
    if (m_deps.defaults)
        new AppTextSizeModifier(*this, *m_deps.defaults);
    setUnifiedTitleAndToolBarOnMac(true);

    m_newConversation->setObjectName(QStringLiteral("new-conversation"));
    m_newConversation->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(m_newConversation, &QAction::triggered, this, &ContentView::createConversation);
    addAction(m_newConversation);

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    QWidget *sidebar = buildSidebar();
    split->addWidget(sidebar);
    split->addWidget(buildDetail());
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({250, 850});
    setCentralWidget(split);
    // A fresh record of reveals per window: a new window starts with nothing revealed.
    m_reveals = new PrivateImageReveals(this);
    ApplicationActivitySource *activity = m_deps.activity;
    if (!activity)
        activity = new ApplicationActivity(this);
    m_visibility = new PrivateImageVisibility(m_deps.privateMode, *m_reveals, *activity, this);
    buildToolbar();

    connect(&m_chatModel, &ChatViewModel::conversationsChanged, this, [this] {
        m_clearConversations->setEnabled(!m_chatModel.conversations().isEmpty());
        updateDestinationViews();
    });
    connect(&m_chatModel, &ChatViewModel::activeConversationIDChanged, this, [this] {
        updateInspector();
        scheduleResearchSync();
    });
    connect(&m_chatModel, &ChatViewModel::conversationChanged, this, [this](const QUuid &id) {
        if (m_chatModel.activeConversationID() == id) {
            updateInspector();
            scheduleResearchSync();
        }
    });
    connect(&m_chatModel, &ChatViewModel::selectedProviderModelIDChanged, this, &ContentView::updateNotice);
    if (StackViewModel *stack = m_deps.stack) {
        connect(stack, &StackViewModel::healthChanged, this, &ContentView::updateRuntimeStatus);
        connect(stack, &StackViewModel::isWorkingChanged, this, &ContentView::updateRuntimeStatus);
        connect(stack, &StackViewModel::messageChanged, this, &ContentView::updateRuntimeStatus);
        connect(stack, &StackViewModel::lastOperationFailedChanged, this, &ContentView::updateRuntimeStatus);
        // The model lists follow the local services: a bridge that comes or goes changes the
        // local chat models, a local image runtime or new image models the local catalogue.
        m_bridgeWasUp = stack->health().kelvo;
        m_localImagesWereUp = stack->health().image;
        m_installedModels = stack->health().installedModels;
        connect(stack, &StackViewModel::healthChanged, this, [this, stack] {
            const bool bridgeUp = stack->health().kelvo;
            const bool imagesUp = stack->health().image;
            // A model pulled or removed (here or by another program) changes the chat's list too.
            const bool modelsChanged = stack->health().installedModels != m_installedModels;
            m_installedModels = stack->health().installedModels;
            if (bridgeUp != m_bridgeWasUp || modelsChanged) {
                m_bridgeWasUp = bridgeUp;
                startDetached(refreshAfterBridgeChange());
            }
            if (imagesUp != m_localImagesWereUp) {
                m_localImagesWereUp = imagesUp;
                startDetached(refreshAfterLocalImagesChange());
            }
        });
        connect(stack, &StackViewModel::localImageModelsRevisionChanged, this,
                [this] { startDetached(refreshAfterLocalImagesChange()); });
        // The image workspace follows the local stack: what it knows of the bridge and the
        // image runtime, and which local image download ended (or was replaced by another).
        connect(stack, &StackViewModel::healthChanged, this, &ContentView::updateLocalImageStackStatus);
        connect(stack, &StackViewModel::operationEnded, this, &ContentView::updateLocalImageStackStatus);
        m_imageDownloadModelID = stack->activeImageDownloadModelID();
        connect(stack, &StackViewModel::activeImageDownloadModelIDChanged, this, [this, stack] {
            const std::optional<QString> previous =
                std::exchange(m_imageDownloadModelID, stack->activeImageDownloadModelID());
            if (!previous || previous == m_imageDownloadModelID || !m_deps.imageModel)
                return;
            startDetached(
                [images = QPointer<ImageGenerationViewModel>(m_deps.imageModel), model = *previous]() -> QCoro::Task<> {
                    if (images)
                        co_await images->refreshAfterLocalDownload(model);
                });
        });
    }
    updateRuntimeStatus();
    if (m_deps.privateMode) {
        connect(m_deps.privateMode, &PrivateModeController::isActiveChanged, this, &ContentView::updateNotice);
        // Either story model may be a cloud model: the narrator or the illustrator.
        if (m_deps.storyModel)
            connect(m_deps.storyModel, &StoryWorkspaceCoordinating::changed, this, [this] {
                if (m_destination.kind == Kind::stories)
                    updateNotice();
            });
        connect(m_deps.privateMode, &PrivateModeController::isConfirmingExitChanged, this,
                &ContentView::presentLeavePrivateMode);
    }
    connect(m_deps.defaults, &UserDefaults::valueChanged, this, [this](const QString &key) {
        if (key == onboardingKey())
            updateOnboardingSheet();
    });

    m_clearConversations->setEnabled(!m_chatModel.conversations().isEmpty());
    updateDestinationViews();
    installEventFilter(this);
    centralWidget()->installEventFilter(this);

    // Where the window was left, as the desktop convention has it.
    if (m_deps.remembersGeometry && m_deps.defaults) {
        if (const std::optional<QByteArray> geometry = m_deps.defaults->dataForKey(geometryKey()))
            restoreGeometry(*geometry);
    }
}

ContentView::~ContentView()
{
    // Quitting destroys the window without closing it.
    saveGeometryIfShown();
}

void ContentView::saveGeometryIfShown()
{
    if (m_deps.remembersGeometry && m_deps.defaults && m_startedUp)
        m_deps.defaults->setData(geometryKey(), saveGeometry());
}

void ContentView::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ApplicationPaletteChange && m_clearConversations)
        styleClearConversations();
}

void ContentView::closeEvent(QCloseEvent *event)
{
    saveGeometryIfShown();
    QMainWindow::closeEvent(event);
}

void ContentView::setDestination(const WorkspaceDestination &destination)
{
    const bool changed = m_destination != destination;
    m_destination = destination;
    // Choosing a conversation makes it active; going back to "Chat" keeps it active.
    if (changed && destination.kind == Kind::conversation)
        m_chatModel.selectConversation(destination.conversationID);
    updateDestinationViews();
    if (changed)
        Q_EMIT destinationChanged();
}

QWidget *ContentView::currentDetail() const
{
    return m_details->currentWidget();
}

void ContentView::updateDestinationViews()
{
    for (QAbstractButton *button : m_workspaceButtons->buttons())
        button->setChecked(m_destination.kind != Kind::conversation
                           && m_workspaceButtons->id(button) == int(m_destination.kind));
    // Tab lands on the selected destination, or on Chat while a conversation is shown.
    for (QAbstractButton *button : m_workspaceButtons->buttons()) {
        const bool stop =
            button->isChecked()
            || (m_destination.kind == Kind::conversation && m_workspaceButtons->id(button) == int(Kind::chat));
        button->setFocusPolicy(stop ? Qt::StrongFocus : Qt::ClickFocus);
    }

    {
        const QSignalBlocker blocker(m_conversationList->selectionModel());
        const QModelIndex index = m_destination.kind == Kind::conversation
                                      ? m_conversationModel->indexOf(m_destination.conversationID)
                                      : QModelIndex();
        if (index.isValid())
            m_conversationList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        else
            m_conversationList->selectionModel()->clear();
        m_conversationList->viewport()->update();
    }

    // The Stories workspace starts afresh on every visit; the coordinator keeps its state.
    if (m_storiesPage && m_destination.kind != Kind::stories) {
        m_details->removeWidget(m_storiesPage);
        delete std::exchange(m_storiesPage, nullptr);
    }
    if (m_destination.isChatLike()) {
        m_details->setCurrentWidget(m_chatPage);
    } else {
        // Pages other than the chat are built on their first visit.
        if (m_destination.kind == Kind::speech && hasSpeech() && !m_speechPage)
            buildSpeechPage();
        if (m_destination.kind == Kind::images && m_deps.imageModel && !m_imagesPage)
            buildImagesPage();
        if (m_destination.kind == Kind::gallery && m_deps.imageModel && !m_galleryPage)
            buildGalleryPage();
        if (m_destination.kind == Kind::video && m_deps.videoModel && !m_videoPage)
            buildVideoPage();
        if (m_destination.kind == Kind::stories && m_deps.storyModel && !m_storiesPage)
            buildStoriesPage();
        QWidget *shown = nullptr;
        for (int page = 0; page < m_details->count() && !shown; ++page) {
            if (m_details->widget(page)->property("destinationKind").toInt() == int(m_destination.kind)
                && m_details->widget(page) != m_chatPage)
                shown = m_details->widget(page);
        }
        if (!shown) {
            if (const char *line = unavailableLine(m_destination.kind)) {
                shown = new UnavailablePage(QString::fromLatin1(line), m_details);
                shown->setProperty("destinationKind", int(m_destination.kind));
                m_details->addWidget(shown);
            }
        }
        if (shown)
            m_details->setCurrentWidget(shown);
    }
    m_pickerItem->setVisible(m_destination.isChatLike());
    m_inspectorToggleItem->setVisible(m_destination.isChatLike());
    updateInspector();
    updateNotice();
    updateWindowTitle();
}

void ContentView::updateWindowTitle()
{
    // The chat shows which conversation is open, as a navigation title would.
    const QString app = QStringLiteral("Tessary");
    if (m_destination.isChatLike())
        setWindowTitle(m_chatPage->navigationTitle() + QStringLiteral(" \u2014 ") + app);
    else if (m_destination.kind == Kind::speech && m_speechPage)
        setWindowTitle(SpeechView::navigationTitle() + QStringLiteral(" \u2014 ") + app);
    else if (m_destination.kind == Kind::images && m_imagesPage)
        setWindowTitle(ImageGenerationView::navigationTitle() + QStringLiteral(" \u2014 ") + app);
    else if (m_destination.kind == Kind::gallery && m_galleryPage)
        setWindowTitle(ImageGalleryWorkspace::navigationTitle() + QStringLiteral(" \u2014 ") + app);
    else if (m_destination.kind == Kind::stories && m_storiesPage)
        setWindowTitle(m_storiesPage->navigationTitle() + QStringLiteral(" \u2014 ") + app);
    else if (m_destination.kind == Kind::video && m_videoPage)
        setWindowTitle(VideoView::navigationTitle() + QStringLiteral(" \u2014 ") + app);
    else
        setWindowTitle(app);
}

bool ContentView::hasCompletedOnboarding() const
{
    return m_deps.defaults->boolForKey(onboardingKey());
}

void ContentView::setHasCompletedOnboarding(bool completed)
{
    m_deps.defaults->setBool(onboardingKey(), completed);
}

void ContentView::updateOnboardingSheet()
{
    if (hasCompletedOnboarding() || !isVisible()) {
        if (m_firstRunSheet && hasCompletedOnboarding())
            m_firstRunSheet->close();
        return;
    }
    if (m_firstRunSheet || !m_deps.makeOnboarding)
        return;
    QDialog *sheet = m_deps.makeOnboarding(this, [this] { setHasCompletedOnboarding(true); });
    m_firstRunSheet = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Finishing or dismissing it both count as done; it comes back only when asked for.
    connect(sheet, &QDialog::finished, this, [this] { setHasCompletedOnboarding(true); });
    sheet->open();
}

void ContentView::startUp()
{
    if (m_startedUp)
        return;
    m_startedUp = true;
    updateOnboardingSheet();
    // The image workspace knows the local stack from the first frame, whatever changes later.
    updateLocalImageStackStatus();
    if (m_deps.isRunningUnderTests)
        return;
    // Nothing in the first frame waits for the services: they start once it is painted. A
    // window that is not painted (shown minimised) starts them a moment later all the same.
    connect(this, &ContentView::firstPainted, this, &ContentView::startServices,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    QTimer::singleShot(std::chrono::seconds(2), this, &ContentView::startServices);
}

void ContentView::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    startUp();
}

} // namespace tessary
