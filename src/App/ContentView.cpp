#include "ContentView.h"

#include "AppIdentity.h"
#include "AppTextSizeModifier.h"
#include "ChatInspectorColumn.h"
#include "ChatProviderToolbarPicker.h"
#include "Composer.h"
#include "ComposerTextField.h"
#include "ChatView.h"
#include "ColumnSplit.h"
#include "ConversationRenameSheet.h"
#include "GalleryDestinationView.h"
#include "ImageGalleryLightbox.h"
#include "ImageGenerationView.h"
#include "ImageGenerationViewModel.h"
#include "ChatViewModel.h"
#include "ConversationListModel.h"
#include "ConversationRowDelegate.h"
#include "Composer.h"
#include "DictationControls.h"
#include "DictationSession.h"
#include "DetachedTask.h"
#include "ApplicationActivitySource.h"
#include "MessageBoxTitle.h"
#include "PrivateImageReveals.h"
#include "PrivateImageVisibility.h"
#include "MagicInspectorView.h"
#include "PrivateModeController.h"
#include "PimbrelTheme.h"
#include "PrivateModeToolbarControl.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsStore.h"
#include "ResearchViewModel.h"
#include "ScaledTextStyleFont.h"
#include "ServiceControls.h"
#include "StackViewModel.h"
#include "StoriesView.h"
#include "StoryWorkspaceCoordinating.h"
#include "SpeakableText.h"
#include "SpeechView.h"
#include "SpeechViewModel.h"
#include "SymbolIcon.h"
#include "TranscriptView.h"
#include "UnavailablePage.h"
#include "ProviderDataSharingAuthorization.h"
#include "UserDefaults.h"
#include "VideoGalleryView.h"
#include "VideoView.h"
#include "VideoViewModel.h"
#include "WorkspaceDestinationRow.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace tessary {

namespace {

using Kind = WorkspaceDestination::Kind;

struct WorkspaceRow {
    const char *title;
    const char *symbol;
    Kind kind;
};

// The sidebar's workspace rows, in order; identifiers are "workspace-navigation-" + title.
constexpr std::array<WorkspaceRow, 6> workspaceRows{{
    {"Chat", "bubble.left.and.bubble.right", Kind::chat},
    {"Images", "photo.on.rectangle.angled", Kind::images},
    {"Video", "video", Kind::video},
    {"Gallery", "photo.stack", Kind::gallery},
    {"Stories", "book.pages", Kind::stories},
    {"Speech", "waveform", Kind::speech},
}};

QLabel *textLabel(const QString &text, TextStyle style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    ScaledTextStyleFont::apply(*label, style);
    return label;
}

template <typename Button = QToolButton>
Button *sidebarButton(const QString &title, const QString &symbol, QWidget *parent)
{
    auto *button = new Button(parent);
    button->setText(title);
    button->setIcon(symbolIcon(symbol));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The row's symbol grows with its title.
    button->setProperty("tessaryIconFollowsText", true);
    ScaledTextStyleFont::apply(*button, TextStyle::body);
    return button;
}

constexpr auto destinationListName = "workspace-navigation";

// The workspace destinations read as one list of selectable items: the list is named by
// its heading, each row is an item that is selected while its destination is shown.
class DestinationListAccessible final : public QAccessibleWidget {
public:
    explicit DestinationListAccessible(QWidget *list)
        : QAccessibleWidget(list, QAccessible::List)
    {}
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return QStringLiteral("Workspace");
        return QAccessibleWidget::text(t);
    }
};

class DestinationRowAccessible final : public QAccessibleWidget {
public:
    explicit DestinationRowAccessible(WorkspaceDestinationRow *row)
        : QAccessibleWidget(row, QAccessible::ListItem)
    {
        addControllingSignal(QStringLiteral("toggled(bool)"));
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return row()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = row()->isChecked();
        state.checkable = false;
        state.checked = false;
        return state;
    }
    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    void doAction(const QString &name) override
    {
        if (name == pressAction())
            row()->click();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    WorkspaceDestinationRow *row() const { return static_cast<WorkspaceDestinationRow *>(widget()); }
};

QAccessibleInterface *destinationAccessibleFactory(const QString &, QObject *object)
{
    if (auto *row = qobject_cast<WorkspaceDestinationRow *>(object))
        return new DestinationRowAccessible(row);
    auto *widget = qobject_cast<QWidget *>(object);
    if (widget && widget->objectName() == QLatin1String(destinationListName))
        return new DestinationListAccessible(widget);
    return nullptr;
}

// Which part of the window a widget lies in, in the order Tab visits them.
enum class WindowRegion { toolbar, sidebar, workspace, inspector };

// The sidebar's scrolling column. At large text sizes its controls can need more than the
// sidebar's usual width: the sidebar widens to them rather than cutting them off.
class SidebarScroll final : public QScrollArea {
public:
    static constexpr int minimumWidth = 220;
    static constexpr int maximumWidth = 280;

    explicit SidebarScroll(QWidget *sidebar)
        : QScrollArea(sidebar)
        , m_sidebar(sidebar)
    {}

    void fitSidebarWidth()
    {
        if (!widget())
            return;
        const int needed = widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width();
        m_sidebar->setMinimumWidth(std::max(minimumWidth, needed));
        m_sidebar->setMaximumWidth(std::max(maximumWidth, needed));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            fitSidebarWidth();
        return QScrollArea::eventFilter(watched, event);
    }

private:
    QWidget *m_sidebar;
};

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

void ContentView::styleClearConversations()
{
    // Destructive: red while it can be pressed, the usual dimmed text while disabled. A
    // lighter red on a dark palette, where the light one's dark red is hard to read.
    const QColor red = PimbrelTheme::isDark(palette()) ? QColor(0xff, 0x69, 0x61) : QColor(0xc0, 0x1c, 0x28);
    QPalette destructive = m_clearConversations->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        destructive.setColor(group, QPalette::ButtonText, red);
    m_clearConversations->setPalette(destructive);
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

QWidget *ContentView::buildSidebar()
{
    auto *sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    // Where the controls need more height than the window has (large text, a short window),
    // the sidebar scrolls rather than squeezing them over each other.
    auto *outer = new QVBoxLayout(sidebar);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new SidebarScroll(sidebar);
    scroll->setObjectName(QStringLiteral("sidebar-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(8, 8, 8, 0);
    layout->setSpacing(2);

    QLabel *workspace = textLabel(QStringLiteral("Workspace"), TextStyle::subheadline, content);
    workspace->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(workspace);
    // One list and one Tab stop: the arrow keys move between the destinations and open them.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(destinationAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    m_destinationList = new QWidget(content);
    m_destinationList->setObjectName(QLatin1String(destinationListName));
    auto *listLayout = new QVBoxLayout(m_destinationList);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(2);
    m_workspaceButtons->setExclusive(false);
    for (const WorkspaceRow &row : workspaceRows) {
        const QString title = QString::fromLatin1(row.title);
        auto *button =
            sidebarButton<WorkspaceDestinationRow>(title, QString::fromLatin1(row.symbol), m_destinationList);
        button->setObjectName(QStringLiteral("workspace-navigation-") + title.toLower());
        button->setCheckable(true);
        button->installEventFilter(this);
        m_workspaceButtons->addButton(button, int(row.kind));
        listLayout->addWidget(button);
    }
    layout->addWidget(m_destinationList);
    connect(m_workspaceButtons, &QButtonGroup::idClicked, this,
            [this](int id) { setDestination(WorkspaceDestination::of(Kind(id))); });

    auto *newConversation = sidebarButton(m_newConversation->text(), QStringLiteral("square.and.pencil"), content);
    newConversation->setObjectName(QStringLiteral("sidebar-new-conversation"));
    newConversation->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(newConversation, &QToolButton::clicked, m_newConversation, &QAction::trigger);
    layout->addWidget(newConversation);

    layout->addSpacing(10);
    QLabel *conversations = textLabel(QStringLiteral("Conversations"), TextStyle::subheadline, content);
    conversations->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(conversations);

    m_conversationModel = new ConversationListModel(m_chatModel, this);
    m_conversationList = new QListView(content);
    m_conversationList->setObjectName(QStringLiteral("conversation-list"));
    m_conversationList->setAccessibleName(QStringLiteral("Conversations"));
    m_conversationList->setModel(m_conversationModel);
    m_conversationList->setItemDelegate(new ConversationRowDelegate(m_conversationList));
    m_conversationList->setFrameShape(QFrame::NoFrame);
    m_conversationList->setMouseTracking(true);
    m_conversationList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_conversationList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_conversationList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_conversationList->setContextMenuPolicy(Qt::CustomContextMenu);
    // Rows are measured a batch per turn of the event loop: the first batch fills the list (its
    // size follows the list's height), the rest follow the first paint.
    m_conversationList->setLayoutMode(QListView::Batched);
    m_conversationList->setAutoFillBackground(false);
    m_conversationList->viewport()->setAutoFillBackground(false);
    m_conversationList->viewport()->installEventFilter(this);
    m_conversationList->installEventFilter(this);
    m_conversationList->setAccessibleDescription(
        QStringLiteral("Menu key or Shift+F10: conversation actions. F2: rename. Delete: delete."));
    ScaledTextStyleFont::apply(*m_conversationList, TextStyle::body);
    connect(m_conversationList, &QListView::customContextMenuRequested, this, [this](const QPoint &position) {
        const QModelIndex index = m_conversationList->indexAt(position);
        if (index.isValid())
            showConversationMenu(index, m_conversationList->viewport()->mapToGlobal(position));
    });
    connect(m_conversationList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid() && m_conversationList->selectionModel()->isSelected(current))
                    setDestination(WorkspaceDestination::conversation(m_conversationModel->idAt(current.row())));
            });
    connect(m_conversationList, &QListView::clicked, this, [this](const QModelIndex &index) {
        setDestination(WorkspaceDestination::conversation(m_conversationModel->idAt(index.row())));
    });
    connect(m_conversationModel, &QAbstractItemModel::modelReset, this, &ContentView::updateDestinationViews);
    layout->addWidget(m_conversationList, 1);

    m_clearConversations =
        new QPushButton(symbolIcon(QStringLiteral("trash")), QStringLiteral("Clear Conversations…"), content);
    m_clearConversations->setObjectName(QStringLiteral("clear-conversations"));
    m_clearConversations->setFlat(true);
    m_clearConversations->setAccessibleDescription(
        QStringLiteral("Asks for confirmation before deleting saved conversations"));
    m_clearConversations->setToolTip(m_clearConversations->accessibleDescription());
    m_clearConversations->setStyleSheet(QStringLiteral("text-align: left;"));
    styleClearConversations();
    ScaledTextStyleFont::apply(*m_clearConversations, TextStyle::body);
    connect(m_clearConversations, &QPushButton::clicked, this, &ContentView::requestClearingConversations);
    layout->addWidget(m_clearConversations);

    // The bottom inset: the local runtime's status, then the version line.
    auto *inset = new QWidget(content);
    inset->setObjectName(QStringLiteral("sidebar-inset"));
    inset->setAutoFillBackground(true);
    inset->setBackgroundRole(QPalette::AlternateBase);
    auto *insetLayout = new QVBoxLayout(inset);
    insetLayout->setContentsMargins(8, 8, 8, 8);
    insetLayout->setSpacing(8);
    // The local runtime panel: its summary, details, memory line and status message.
    if (m_deps.stack) {
        m_serviceControls = new ServiceControls(
            *m_deps.stack, [this] { setHasCompletedOnboarding(false); }, &SystemResourceSnapshot::current,
            LocalRuntimeAvailability::thisPlatform(), content);
        layout->addWidget(m_serviceControls);
    } else {
        QLabel *runtime =
            textLabel(QStringLiteral("Local runtime controls are not available yet."), TextStyle::caption, inset);
        runtime->setObjectName(QStringLiteral("service-controls-unavailable"));
        runtime->setWordWrap(true);
        runtime->setForegroundRole(QPalette::PlaceholderText);
        insetLayout->addWidget(runtime);
    }
    const AppIdentity identity = AppIdentity::current();
    QLabel *version = textLabel(identity.versionLine(), TextStyle::caption2, inset);
    version->setObjectName(QStringLiteral("app-edition-build-identity"));
    version->setAccessibleName(identity.accessibilityLabel());
    version->setForegroundRole(QPalette::PlaceholderText);
    version->setContentsMargins(8, 0, 8, 0);
    insetLayout->addWidget(version);
    layout->addWidget(inset);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->fitSidebarWidth();
    return sidebar;
}

QWidget *ContentView::buildDetail()
{
    auto *detail = new QWidget(this);
    auto *layout = new QVBoxLayout(detail);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_notice = textLabel(QString(), TextStyle::caption, detail);
    m_notice->setObjectName(QStringLiteral("private-mode-cloud-notice"));
    m_notice->setWordWrap(true);
    m_notice->setContentsMargins(16, 6, 16, 6);
    m_notice->setAutoFillBackground(true);
    QPalette noticePalette = m_notice->palette();
    noticePalette.setColor(QPalette::Window, QColor(175, 82, 222, 26));
    m_notice->setPalette(noticePalette);
    m_notice->setForegroundRole(QPalette::PlaceholderText);
    m_notice->hide();
    layout->addWidget(m_notice);

    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    m_details = new QStackedWidget(detail);
    m_details->setObjectName(QStringLiteral("detail"));

    // The chat destination: the conversation list lives in the sidebar. Local models can be
    // sent to while the bridge answers; its offline notice offers the set-up.
    std::function<void()> setUp;
    if (StackViewModel *stack = m_deps.stack)
        setUp = [stack] { stack->setUpLocalRuntime(); };
    m_chatPage = new ChatView(m_chatModel, m_deps.stack && m_deps.stack->health().kelvo, std::move(setUp), m_details);
    if (m_deps.promptLibrary)
        m_chatPage->composer()->setPromptLibrary(*m_deps.promptLibrary);
    connect(m_chatPage, &ChatView::navigationTitleChanged, this, &ContentView::updateWindowTitle);
    m_details->addWidget(m_chatPage);
    buildSpeech();

    row->addWidget(m_details, 1);

    // The inspector itself is built when it is first shown.
    m_inspector = new ChatInspectorColumn(nullptr);
    m_inspector->hide();
    row->addWidget(m_inspector);
    layout->addLayout(row, 1);
    return detail;
}

namespace {

// Consent first, so the model lists the view model loads next include the provider. A plain
// function, not a capturing coroutine lambda: the task outlives the lambda that starts it.
QCoro::Task<> allowVisionProviderFor(ProviderSettingsStore *settings, QPointer<ImageGenerationViewModel> model,
                                     ProviderID provider)
{
    settings->allowDataSharing(provider);
    if (model)
        co_await model->allowVisionProvider(provider);
}

} // namespace

namespace {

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

bool ContentView::hasSpeech() const
{
    return m_deps.speechModel && m_deps.speechRuntime;
}

void ContentView::buildSpeechPage()
{
    const auto openSettings = m_deps.openSettings;
    m_speechPage = new SpeechView(
        *m_deps.speechModel, *m_deps.speechRuntime,
        [openSettings] {
            if (openSettings)
                openSettings(SettingsTab::local);
        },
        m_details);
    m_speechPage->setProperty("destinationKind", int(Kind::speech));
    m_details->addWidget(m_speechPage);
}

bool ContentView::runwareIsReady() const
{
    const ProviderSettingsStore *settings = m_deps.providerSettings;
    return settings && settings->enabledProviders().contains(ProviderID::runware)
           && settings->credentialProviders().contains(ProviderID::runware)
           && settings->authorization(ProviderID::runware) == ProviderDataSharingAuthorization::granted;
}

VideoInterfaceEnvironment ContentView::videoEnvironment() const
{
    VideoInterfaceEnvironment environment;
    environment.reveals = m_reveals;
    environment.defaults = m_deps.defaults;
    return environment;
}

void ContentView::buildStoriesPage()
{
    StoriesView::Environment environment;
    environment.promptLibrary = m_deps.promptLibrary;
    environment.speechModel = m_deps.speechModel;
    environment.imageReveals = m_reveals;
    environment.imageVisibility = m_visibility;
    environment.makeRecognizer = m_deps.dictationRecognizer;
    environment.makeSplit = [](QWidget *library, QWidget *reader, QWidget *parent) -> QWidget * {
        return new ColumnSplit(ColumnSplitEdge::leading, StoriesView::libraryPreferredWidth,
                               StoriesView::libraryMinimumWidth, StoriesView::libraryMaximumWidth,
                               StoriesView::readerMinimumWidth, QStringLiteral("Resize story library"), library, reader,
                               parent);
    };
    m_storiesPage = new StoriesView(*m_deps.storyModel, std::move(environment), m_details);
    m_storiesPage->setProperty("destinationKind", int(Kind::stories));
    connect(m_storiesPage, &StoriesView::navigationTitleChanged, this, &ContentView::updateWindowTitle);
    m_details->addWidget(m_storiesPage);
}

void ContentView::buildVideoPage()
{
    const auto openSettings = m_deps.openSettings;
    m_videoPage = new VideoView(
        *m_deps.videoModel, videoEnvironment(),
        [openSettings] {
            if (openSettings)
                openSettings(SettingsTab::providers);
        },
        m_details);
    m_videoPage->setProperty("destinationKind", int(Kind::video));
    m_details->addWidget(m_videoPage);
    if (ProviderSettingsStore *settings = m_deps.providerSettings) {
        for (auto signal :
             {&ProviderSettingsStore::enabledProvidersChanged, &ProviderSettingsStore::credentialProvidersChanged,
              &ProviderSettingsStore::dataSharingRecordsChanged})
            connect(settings, signal, m_videoPage, [this] { updateVideoPage(); });
    }
    connect(m_visibility, &PrivateImageVisibility::masksImagesChanged, m_videoPage, [this] { updateVideoPage(); });
    updateVideoPage();
}

void ContentView::updateVideoPage()
{
    if (!m_videoPage)
        return;
    m_videoPage->setRunwareIsReady(runwareIsReady());
    m_videoPage->setMasksImages(m_visibility->masksImages());
}

void ContentView::makeVideoDraft(const GeneratedImage &image)
{
    if (!m_deps.videoModel)
        return;
    m_deps.videoModel->prepareStartingImage(image);
    setDestination(WorkspaceDestination::of(Kind::video));
}

QWidget *ContentView::makeVideoGalleryPage(QWidget *parent)
{
    if (!m_deps.videoModel)
        return nullptr;
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *page = new QWidget(scroll);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *gallery = new VideoGalleryView(*m_deps.videoModel, videoEnvironment(), page);
    layout->addWidget(gallery);
    scroll->setWidget(page);
    connect(m_visibility, &PrivateImageVisibility::masksImagesChanged, gallery,
            [gallery, this] { gallery->setMasksImages(m_visibility->masksImages()); });
    gallery->setMasksImages(m_visibility->masksImages());
    return scroll;
}

void ContentView::buildImagesPage()
{
    ImageGenerationView::Environment env;
    env.promptLibrary = m_deps.promptLibrary;
    env.defaults = m_deps.defaults;
    env.modelSearch = m_deps.imageModelSearch;
    env.reveals = m_reveals;
    if (ProviderSettingsStore *settings = m_deps.providerSettings) {
        const QPointer<ImageGenerationViewModel> model(m_deps.imageModel);
        env.allowVisionProvider = [settings, model](ProviderID provider) {
            return allowVisionProviderFor(settings, model, provider);
        };
    }
    if (StackViewModel *stack = m_deps.stack) {
        const QPointer<StackViewModel> local(stack);
        env.downloadLocalImageModel = [local](const QString &id, const QString &name) {
            if (local)
                local->downloadImageModel(id, name);
        };
        env.startLocalBridge = [local] {
            if (local)
                local->setUpLocalRuntime();
        };
        env.restartLocalBridge = [local] {
            if (local)
                local->restartBridge();
        };
        // The runtime of the selected model: its own id, or the bridge model's without a provider model.
        env.installLocalImageRuntime = [local, images = QPointer<ImageGenerationViewModel>(m_deps.imageModel)] {
            if (!local || !images)
                return;
            const std::optional<ModelID> &selected = images->selectedProviderModelID();
            local->installLocalImageRuntime(selected ? selected->modelIdentifier() : images->selectedModelID());
        };
    }
    const auto openSettings = m_deps.openSettings;
    env.openGenerationSettings = [openSettings] {
        if (openSettings)
            openSettings(SettingsTab::generation);
    };
    env.openGallery = [this] { setDestination(WorkspaceDestination::of(Kind::gallery)); };
    env.reuseRecipe = [images = QPointer<ImageGenerationViewModel>(m_deps.imageModel)](const QUuid &imageID) {
        return images && images->reuseRecipe(imageID);
    };
    if (m_deps.videoModel)
        env.makeVideoDraft = [this](const GeneratedImage &image) { makeVideoDraft(image); };
    env.makeSplit = [](QWidget *preview, QWidget *controls, QWidget *parent) -> QWidget * {
        auto *split = new ColumnSplit(ColumnSplitEdge::trailing, 300, 240, 360, 280,
                                      QStringLiteral("Resize image controls"), preview, controls, parent);
        return split;
    };
    m_imagesPage = new ImageGenerationView(*m_deps.imageModel, std::move(env), m_details);
    m_imagesPage->setProperty("destinationKind", int(Kind::images));
    connect(m_deps.imageModel, &ImageGenerationViewModel::fieldChanged, this, [this](ImageWorkspaceField field) {
        if (field == ImageWorkspaceField::selectedProviderModelID)
            updateNotice();
    });
    m_details->addWidget(m_imagesPage);
    if (StackViewModel *stack = m_deps.stack) {
        for (auto signal :
             {&StackViewModel::healthChanged, &StackViewModel::isWorkingChanged, &StackViewModel::messageChanged,
              &StackViewModel::activeImageDownloadModelIDChanged, &StackViewModel::imageDownloadFailureChanged})
            connect(stack, signal, m_imagesPage, [this] { updateImagesPage(); });
    }
    connect(m_visibility, &PrivateImageVisibility::masksImagesChanged, m_imagesPage, [this] { updateImagesPage(); });
    updateImagesPage();
}

void ContentView::buildGalleryPage()
{
    ImageGalleryWorkspace::Environment env;
    env.defaults = m_deps.defaults;
    env.onReuse = [this] { setDestination(WorkspaceDestination::of(Kind::images)); };
    GalleryDestinationView::Videos videos;
    if (VideoViewModel *video = m_deps.videoModel) {
        videos.makeGallery = [this](QWidget *parent) { return makeVideoGalleryPage(parent); };
        videos.count = [video] { return video->library().clips.size(); };
    }
    m_galleryPage =
        new GalleryDestinationView(*m_deps.imageModel, *m_reveals, std::move(env), std::move(videos), m_details);
    if (VideoViewModel *video = m_deps.videoModel)
        connect(video, &VideoViewModel::libraryChanged, m_galleryPage, &GalleryDestinationView::refreshCounts);
    m_galleryPage->setProperty("destinationKind", int(Kind::gallery));
    m_galleryPage->setShowsVideos(m_galleryShowsVideos);
    m_galleryPage->setMasksImages(m_visibility->masksImages());
    connect(m_visibility, &PrivateImageVisibility::masksImagesChanged, m_galleryPage,
            [this] { m_galleryPage->setMasksImages(m_visibility->masksImages()); });
    connect(m_galleryPage, &GalleryDestinationView::showsVideosChanged, this, [this](bool videos) {
        m_galleryShowsVideos = videos;
        updateNotice();
    });
    connect(m_galleryPage, &GalleryDestinationView::lightboxRequested, this,
            [this](const LightboxPresentation &presentation, const QList<QUuid> &order) {
                // The lightbox pages through the browser's list as it stood, filtered and sorted.
                LightboxPresentation shown = presentation;
                shown.item.galleryIDs = order;
                ImageGalleryLightbox::Environment environment;
                environment.model = m_deps.imageModel;
                environment.reveals = m_reveals;
                environment.masksImages = m_visibility->masksImages();
                const QPointer<GalleryDestinationView> gallery(m_galleryPage);
                environment.reuse = [gallery](const QUuid &id) {
                    if (gallery && gallery->imageWorkspace())
                        gallery->imageWorkspace()->reuseFromLightbox(id);
                };
                if (m_deps.videoModel)
                    environment.makeVideoDraft = [this](const GeneratedImage &image) { makeVideoDraft(image); };
                const QPointer<ImageGenerationViewModel> model(m_deps.imageModel);
                environment.privateImageSaved = [model](const QUuid &id) {
                    if (model)
                        model->notePrivateImage(id);
                };
                ImageGalleryLightbox::open(*this, shown, std::move(environment), QStringLiteral("gallery-lightbox"));
            });
    m_details->addWidget(m_galleryPage);
}

void ContentView::updateImagesPage()
{
    if (!m_imagesPage)
        return;
    LocalImageDownloadStatus status;
    if (StackViewModel *stack = m_deps.stack) {
        status.activeModelID = stack->activeImageDownloadModelID();
        status.message = stack->message();
        status.isWorking = stack->isWorking();
        status.failure = stack->imageDownloadFailure();
    }
    m_imagesPage->setKelvoIsAvailable(m_deps.stack && m_deps.stack->health().kelvo);
    m_imagesPage->setLocalImageDownload(status);
    m_imagesPage->setMasksImages(m_visibility->masksImages());
}

void ContentView::buildSpeech()
{
    SpeechViewModel *speech = m_deps.speechModel;
    if (hasSpeech()) {
        const QPointer<SpeechViewModel> model(speech);
        m_chatPage->setOnSpeak([model](const QString &content) {
            if (model)
                model->generate(speakableTextFromMarkdown(content), QStringLiteral("Chat reply"), true);
        });
    }

    if (!m_deps.dictationRecognizer)
        return;
    Composer *composer = m_chatPage->composer();
    m_dictation = new DictationSession(m_deps.dictationRecognizer(), {}, this);
    DictationControls::Composer hooks;
    hooks.currentOwner = [composer] { return composer->dictationOwner(); };
    hooks.draft = [this] { return m_chatModel.draft(); };
    hooks.setDraft = [this](const QString &draft) { m_chatModel.setDraft(draft); };
    const QPointer<SpeechViewModel> model(speech);
    hooks.stopSpeech = [model]() -> QCoro::Task<bool> { co_return !model || model->stopForDictation(); };
    hooks.restoreFocus = [composer] { composer->focusField(); };
    m_dictationControls = new DictationControls(*m_dictation, composer->dictationOwner(), std::move(hooks));
    composer->setDictationControls(m_dictationControls);
    connect(composer, &Composer::dictationOwnerChanged, m_dictationControls, &DictationControls::setOwner);
    connect(m_dictation, &DictationSession::stateChanged, composer, [composer](DictationSession::State state) {
        using Session = DictationSession::State;
        using Strip = Composer::DictationState;
        switch (state) {
        case Session::idle:
            return composer->setDictationState(Strip::idle);
        case Session::requestingPermission:
            return composer->setDictationState(Strip::requestingPermission);
        case Session::capturing:
            return composer->setDictationState(Strip::capturing);
        case Session::readyToFinish:
            return composer->setDictationState(Strip::readyToFinish);
        case Session::finalizing:
            return composer->setDictationState(Strip::finalizing);
        }
    });
}

void ContentView::buildToolbar()
{
    QToolBar *toolBar = addToolBar(QStringLiteral("Workspace"));
    toolBar->setObjectName(QStringLiteral("workspace-toolbar"));
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolBar->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);

    const auto spacer = [toolBar] {
        auto *space = new QWidget(toolBar);
        space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        toolBar->addWidget(space);
    };
    spacer();
    m_picker = new ChatProviderToolbarPicker(m_chatModel, m_deps.pullOllamaModel, toolBar);
    m_pickerItem = toolBar->addWidget(m_picker);
    spacer();

    if (m_deps.privateMode) {
        m_privateModeControl = new PrivateModeToolbarControl(*m_deps.privateMode, *m_reveals, toolBar);
        toolBar->addWidget(m_privateModeControl);
    }

    auto *toggle = new QWidget(toolBar);
    auto *toggleLayout = new QHBoxLayout(toggle);
    toggleLayout->setContentsMargins(0, 0, 0, 0);
    toggleLayout->setSpacing(5);
    m_inspectorToggle = new QToolButton(toggle);
    m_inspectorToggle->setObjectName(QStringLiteral("inspector-toggle"));
    m_inspectorToggle->setIcon(symbolIcon(QStringLiteral("sparkles.rectangle.stack")));
    m_inspectorToggle->setText(QStringLiteral("Rurer Evedudedo"));
    m_inspectorToggle->setCheckable(true);
    m_inspectorToggle->setAutoRaise(true);
    connect(m_inspectorToggle, &QToolButton::clicked, this, &ContentView::toggleInspector);
    toggleLayout->addWidget(m_inspectorToggle);
    m_inspectorBadge = textLabel(QStringLiteral("0"), TextStyle::caption2, toggle);
    m_inspectorBadge->setObjectName(QStringLiteral("inspector-toggle-badge"));
    ScaledTextStyleFont::apply(*m_inspectorBadge, TextStyle::caption2, QFont::DemiBold);
    m_inspectorBadge->setContentsMargins(6, 2, 6, 2);
    m_inspectorBadge->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 46); border-radius: 8px;"));
    m_inspectorBadge->setAccessibleName(QString());
    toggleLayout->addWidget(m_inspectorBadge);
    m_inspectorToggleItem = toolBar->addWidget(toggle);

    // A small busy indicator while a local runtime operation runs.
    auto *working = new QProgressBar(toolBar);
    working->setObjectName(QStringLiteral("local-runtime-working"));
    working->setRange(0, 0);
    working->setTextVisible(false);
    working->setFixedWidth(48);
    working->setAccessibleName(QStringLiteral("Local runtime working"));
    m_runtimeWorkingItem = toolBar->addWidget(working);
    m_runtimeWorkingItem->setVisible(false);

    QAction *refresh =
        toolBar->addAction(symbolIcon(QStringLiteral("arrow.clockwise")), QStringLiteral("Refresh Services"));
    refresh->setObjectName(QStringLiteral("toolbar-refresh-services"));
    refresh->setToolTip(QStringLiteral("Refresh service status and models"));
    connect(refresh, &QAction::triggered, this, [this] {
        if (m_deps.refreshServices)
            m_deps.refreshServices();
    });

    QAction *walkthrough =
        toolBar->addAction(symbolIcon(QStringLiteral("checklist")), QStringLiteral("Local Setup Walkthrough"));
    walkthrough->setObjectName(QStringLiteral("toolbar-local-setup-walkthrough"));
    walkthrough->setToolTip(QStringLiteral("Open the local setup walkthrough"));
    connect(walkthrough, &QAction::triggered, this, [this] { setHasCompletedOnboarding(false); });

    QAction *settings = toolBar->addAction(symbolIcon(QStringLiteral("gearshape")), QStringLiteral("Settings"));
    settings->setObjectName(QStringLiteral("toolbar-settings"));
    settings->setToolTip(QStringLiteral("Open Settings"));
    connect(settings, &QAction::triggered, this, [this] {
        if (m_deps.openSettings)
            m_deps.openSettings(std::nullopt);
    });

    // A tool bar keeps its buttons out of the Tab order; these are Tab stops named by their action.
    for (QAction *action : {refresh, walkthrough, settings}) {
        QWidget *button = toolBar->widgetForAction(action);
        button->setObjectName(action->objectName() + QStringLiteral("-button"));
        button->setFocusPolicy(Qt::TabFocus);
        button->setAccessibleName(action->text());
        button->setAccessibleDescription(action->toolTip());
    }
    m_inspectorToggle->setFocusPolicy(Qt::TabFocus);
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

bool ContentView::inspectorIsShown() const
{
    const ChatConversation *active = m_chatModel.activeConversation();
    return active && active->isInspectorPresented;
}

void ContentView::toggleInspector()
{
    // The flag of the active conversation, which the chat saves. No conversation, no flag.
    if (m_deps.research)
        m_deps.research->setInspectorPresented(!inspectorIsShown());
    else if (const std::optional<QUuid> active = m_chatModel.activeConversationID())
        m_chatModel.setInspectorPresented(*active, true, !inspectorIsShown());
    updateInspector();
}

void ContentView::scheduleResearchSync()
{
    if (!m_deps.research)
        return;
    if (!m_researchSync) {
        m_researchSync = new QTimer(this);
        m_researchSync->setSingleShot(true);
        connect(m_researchSync, &QTimer::timeout, this, [this] {
            QElapsedTimer took;
            took.start();
            m_deps.research->syncArtifacts();
            m_lastResearchSyncMs = took.elapsed();
            m_sinceResearchSync.start();
        });
        connect(&m_chatModel, &ChatViewModel::isGeneratingChanged, this, [this] {
            if (!m_chatModel.isGenerating() && m_researchSync->isActive())
                m_researchSync->start(0);
        });
    }
    if (m_researchSync->isActive())
        return;
    // A reply's every token changes its conversation, and a long reply's cards take longer to
    // sync than a token takes to come: they follow it every so often, the stream keeping at
    // least three quarters of the time.
    qint64 delay = 0;
    if (m_chatModel.isGenerating() && m_sinceResearchSync.isValid()) {
        const qint64 interval = std::max<qint64>(researchSyncInterval.count(), 3 * m_lastResearchSyncMs);
        delay = std::clamp<qint64>(interval - m_sinceResearchSync.elapsed(), 0, interval);
    }
    m_researchSync->start(int(delay));
}

void ContentView::updateInspector()
{
    const bool shown = inspectorIsShown();
    qsizetype artifacts = 0;
    if (const ChatConversation *active = m_chatModel.activeConversation()) {
        artifacts = std::count_if(active->artifacts.cbegin(), active->artifacts.cend(),
                                  [](const ResearchArtifact &artifact) { return !artifact.isDismissed; });
    }
    m_inspectorToggle->setChecked(shown);
    m_inspectorToggle->setAccessibleName(inspectorToggleLabel(shown, artifacts));
    m_inspectorToggle->setAccessibleDescription(inspectorToggleValue(shown));
    m_inspectorToggle->setToolTip(inspectorToggleToolTip(shown));
    m_inspectorBadge->setText(QLocale().toString(qlonglong(artifacts)));

    const bool visible = m_destination.isChatLike() && shown;
    if (visible && !m_inspector->inspector()) {
        m_inspector->setInspector(
            m_deps.research ? static_cast<QWidget *>(new MagicInspectorView(*m_deps.research, m_deps.imageLoader))
                            : new UnavailablePage(QStringLiteral("Rurer Evedudedo is not available yet.")));
    }
    if (visible && m_inspector->isHidden())
        m_inspector->reset();
    // Closed from within (Close Inspector), the focus returns to the toggle that opens it.
    const bool focusInside =
        !visible && m_inspector->isVisible() && m_inspector->isAncestorOf(QApplication::focusWidget());
    m_inspector->setVisible(visible);
    if (focusInside && m_inspectorToggle->isVisible())
        m_inspectorToggle->setFocus(Qt::OtherFocusReason);
}

QList<ProviderID> ContentView::noticeProviders(const WorkspaceDestination &destination,
                                               const std::optional<ModelID> &chatModel,
                                               const std::optional<ModelID> &imageModel, bool galleryShowsVideos,
                                               const std::optional<ModelID> &storyTextModel,
                                               const std::optional<ModelID> &storyIllustrationModel)
{
    QList<ProviderID> providers;
    const auto addCloud = [&providers](const std::optional<ModelID> &model) {
        if (model && !isOnDevice(model->providerID()) && !providers.contains(model->providerID()))
            providers.append(model->providerID());
    };
    switch (destination.kind) {
    case Kind::chat:
    case Kind::conversation:
        addCloud(chatModel);
        break;
    case Kind::images:
        addCloud(imageModel);
        break;
    case Kind::gallery:
        if (galleryShowsVideos)
            providers.append(ProviderID::runware);
        else
            addCloud(imageModel);
        break;
    case Kind::stories:
        addCloud(storyTextModel);
        addCloud(storyIllustrationModel);
        break;
    case Kind::video:
        providers.append(ProviderID::runware);
        break;
    case Kind::speech:
        break;
    }
    return providers;
}

QString ContentView::noticeText(const QList<ProviderID> &providers)
{
    QStringList names;
    for (const ProviderID provider : providers)
        names.append(displayName(provider));
    const bool several = names.size() > 1;
    const QString last = several ? names.takeLast() : QString();
    const QString named = several ? names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last : names.value(0);
    return QStringLiteral("Private mode keeps nothing on this computer, but ") + named
           + (several ? QStringLiteral(" receive") : QStringLiteral(" receives"))
           + QStringLiteral(" what you send under ")
           + (several ? QStringLiteral("their own terms.") : QStringLiteral("its own terms."));
}

QString ContentView::inspectorToggleLabel(bool shown, qsizetype artifacts, const QLocale &locale)
{
    return (shown ? QStringLiteral("Hide") : QStringLiteral("Show")) + QStringLiteral(" Rurer Evedudedo, ")
           + locale.toString(qlonglong(artifacts)) + QStringLiteral(" artifacts");
}

QString ContentView::inspectorToggleValue(bool shown)
{
    return shown ? QStringLiteral("Shown") : QStringLiteral("Hidden");
}

QString ContentView::inspectorToggleToolTip(bool shown)
{
    return shown ? QStringLiteral("Hide Rurer Evedudedo") : QStringLiteral("Show Rurer Evedudedo");
}

void ContentView::updateNotice()
{
    QList<ProviderID> providers;
    if (m_deps.privateMode && m_deps.privateMode->isActive()) {
        const std::optional<ModelID> imageModel =
            m_deps.imageModel ? m_deps.imageModel->selectedProviderModelID() : std::nullopt;
        StoryWorkspaceCoordinating *stories = m_deps.storyModel;
        providers = noticeProviders(m_destination, m_chatModel.selectedProviderModelID(), imageModel,
                                    m_galleryShowsVideos, stories ? stories->selectedTextModelID() : std::nullopt,
                                    stories ? stories->selectedImageModelID() : std::nullopt);
    }
    if (!providers.isEmpty())
        m_notice->setText(noticeText(providers));
    m_notice->setVisible(!providers.isEmpty());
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

void ContentView::createConversation()
{
    m_chatModel.createConversation();
    setDestination(WorkspaceDestination::of(Kind::chat));
    // Typing goes on in the new conversation's composer.
    if (m_chatPage && m_chatPage->composer())
        m_chatPage->composer()->textField()->setFocus(Qt::OtherFocusReason);
}

bool ContentView::renameConversation(const QUuid &id, const QString &title)
{
    return m_chatModel.renameConversation(id, title);
}

void ContentView::requestRename(const QUuid &id)
{
    const auto conversation = std::find_if(m_chatModel.conversations().cbegin(), m_chatModel.conversations().cend(),
                                           [&id](const ChatConversation &candidate) { return candidate.id == id; });
    if (conversation == m_chatModel.conversations().cend())
        return;
    auto *sheet = new ConversationRenameSheet(
        conversation->title, [this, id](const QString &title) { return renameConversation(id, title); }, this);
    sheet->setObjectName(QStringLiteral("rename-conversation-sheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void ContentView::requestDeletion(const QUuid &id)
{
    const auto conversation = std::find_if(m_chatModel.conversations().cbegin(), m_chatModel.conversations().cend(),
                                           [&id](const ChatConversation &candidate) { return candidate.id == id; });
    if (conversation == m_chatModel.conversations().cend())
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete Conversation?"),
                                QStringLiteral("Delete Conversation?"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("delete-conversation-confirmation"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("“") + conversation->title
                            + QStringLiteral("” and its messages will be removed from this computer."));
    QPushButton *remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    // Return never confirms a destructive choice.
    box->setDefaultButton(box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
    connect(remove, &QPushButton::clicked, this, [this, id] {
        if (m_destination == WorkspaceDestination::conversation(id))
            setDestination(WorkspaceDestination::of(Kind::chat));
        m_chatModel.deleteConversation(id);
    });
    presentConfirmation(box);
}

void ContentView::requestClearingConversations()
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Clear All Conversations?"),
                                QStringLiteral("Clear All Conversations?"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("clear-conversations-confirmation"));
    box->setInformativeText(
        QStringLiteral("Every conversation and message will be removed from this computer. This cannot be undone."));
    QPushButton *clear = box->addButton(QStringLiteral("Clear All"), QMessageBox::DestructiveRole);
    box->setDefaultButton(box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
    connect(clear, &QPushButton::clicked, this, [this] {
        setDestination(WorkspaceDestination::of(Kind::chat));
        m_chatModel.deleteAllConversations();
    });
    presentConfirmation(box);
}

void ContentView::presentConfirmation(QMessageBox *box)
{
    // One confirmation at a time; a sheet, never a blocking loop.
    if (m_confirmation)
        m_confirmation->reject();
    m_confirmation = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    fitMessageBoxTitle(*box);
    box->open();
}

void ContentView::presentLeavePrivateMode()
{
    PrivateModeController *privateMode = m_deps.privateMode;
    if (!privateMode || !privateMode->isConfirmingExit() || m_leavePrivateMode)
        return;
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Leave Private Mode?"),
                                QStringLiteral("Leave Private Mode?"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("leave-private-mode-confirmation"));
    box->setInformativeText(privateMode->discardSummary().value_or(QString()));
    QPushButton *discard = box->addButton(QStringLiteral("Discard and Leave"), QMessageBox::DestructiveRole);
    box->setDefaultButton(box->addButton(QStringLiteral("Stay Private"), QMessageBox::RejectRole));
    connect(discard, &QPushButton::clicked, this, [privateMode] {
        privateMode->setConfirmingExit(false);
        privateMode->leave();
    });
    // However the dialog goes away, the request is over.
    connect(box, &QMessageBox::finished, this, [privateMode] { privateMode->setConfirmingExit(false); });
    m_leavePrivateMode = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    fitMessageBoxTitle(*box);
    box->open();
}

void ContentView::showConversationMenu(const QModelIndex &index, const QPoint &globalPosition)
{
    const QUuid id = m_conversationModel->idAt(index.row());
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("conversation-actions"));
    menu->setAccessibleName(ConversationRowDelegate::actionsAccessibleName(index.data().toString()));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *rename = menu->addAction(QStringLiteral("Rename Conversation…"));
    connect(rename, &QAction::triggered, this, [this, id] { requestRename(id); });
    QAction *remove = menu->addAction(symbolIcon(QStringLiteral("trash")), QStringLiteral("Delete Conversation"));
    connect(remove, &QAction::triggered, this, [this, id] { requestDeletion(id); });
    menu->popup(globalPosition);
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

QCoro::Task<QList<ModelDescriptor>> ContentView::refreshProviderCatalog(std::shared_ptr<ProviderRegistry> registry,
                                                                        ProviderID provider)
{
    // The user's own server may have moved: always discover it from an emptied catalogue.
    if (provider == ProviderID::openAICompatible)
        registry->invalidate(ProviderID::openAICompatible);
    co_return co_await registry->refreshModels(provider);
}

QCoro::Task<> ContentView::refreshLocalCatalog()
{
    // The window may close while the registry works; only the registry is used after the await.
    std::shared_ptr<ProviderRegistry> registry = m_deps.providerRegistry;
    if (!registry)
        co_return;
    try {
        co_await registry->refreshModels(ProviderID::localKelvo);
    } catch (...) {
        // A local catalogue that cannot be read leaves the lists as they are; nothing to show.
    }
}

QCoro::Task<> ContentView::refreshAfterBridgeChange()
{
    QPointer<ContentView> self(this);
    co_await refreshLocalCatalog();
    if (!self)
        co_return;
    co_await self->m_chatModel.refreshModels(false);
    if (!self)
        co_return;
    if (QPointer<ImageGenerationViewModel> images = self->m_deps.imageModel)
        co_await images->refreshModels();
    if (self && self->m_deps.refreshStoryModels)
        co_await self->m_deps.refreshStoryModels(false);
}

QCoro::Task<> ContentView::refreshAfterLocalImagesChange()
{
    QPointer<ContentView> self(this);
    co_await refreshLocalCatalog();
    if (!self)
        co_return;
    if (QPointer<ImageGenerationViewModel> images = self->m_deps.imageModel)
        co_await images->refreshModels();
    if (self && self->m_deps.refreshStoryModels)
        co_await self->m_deps.refreshStoryModels(false);
}

QCoro::Task<> ContentView::refreshModelLists()
{
    QPointer<ContentView> self(this);
    co_await m_chatModel.refreshModels(false);
    if (!self)
        co_return;
    if (QPointer<ImageGenerationViewModel> images = self->m_deps.imageModel)
        co_await images->refreshModels();
    if (self && self->m_deps.refreshStoryModels)
        co_await self->m_deps.refreshStoryModels(false);
}

void ContentView::updateLocalImageStackStatus()
{
    StackViewModel *stack = m_deps.stack;
    if (!stack || !m_deps.imageModel)
        return;
    m_deps.imageModel->setLocalStackStatus(
        LocalImageStackStatus{stack->health().kelvo, stack->bridgeIsOutdated(), stack->hasLocalImageRuntime()});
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

void ContentView::startServices()
{
    if (m_servicesStarted)
        return;
    m_servicesStarted = true;
    Q_EMIT servicesStarting();
    // The local runtime's health alongside the chat's start.
    if (m_deps.stack)
        startDetached(m_deps.stack->refresh());
    // The chat's start and the image model lists run alongside each other.
    startDetached([chat = QPointer<ChatViewModel>(&m_chatModel),
                   images = QPointer<ImageGenerationViewModel>(m_deps.imageModel),
                   self = QPointer<ContentView>(this)]() -> QCoro::Task<> {
        std::optional<QCoro::Task<>> imageRefresh;
        if (images)
            imageRefresh.emplace(images->refreshModels());
        if (chat)
            co_await chat->start();
        if (imageRefresh)
            co_await std::move(*imageRefresh);
        if (self && self->m_deps.research)
            self->m_deps.research->syncArtifacts();
    });
}

void ContentView::updateRuntimeStatus()
{
    const StackViewModel *stack = m_deps.stack;
    if (!stack)
        return;
    const bool bridgeUp = stack->health().kelvo;
    m_chatPage->setStackIsAvailable(bridgeUp);
    m_picker->setLocalIsAvailable(bridgeUp);
    m_runtimeWorkingItem->setVisible(stack->isWorking());
}

void ContentView::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    startUp();
}

QList<QWidget *> ContentView::tabStops() const
{
    const auto regionOf = [this](const QWidget *widget) {
        for (const QWidget *at = widget; at && at != this; at = at->parentWidget()) {
            if (qobject_cast<const QToolBar *>(at))
                return WindowRegion::toolbar;
            if (at->objectName() == QLatin1String("sidebar"))
                return WindowRegion::sidebar;
            if (at == m_inspector)
                return WindowRegion::inspector;
        }
        return WindowRegion::workspace;
    };
    std::array<QList<QWidget *>, 4> regions;
    // The focus chain is circular; start after the window itself and go once around.
    for (QWidget *widget = nextInFocusChain(); widget && widget != this; widget = widget->nextInFocusChain()) {
        if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)
            && widget->window() == this && !widget->focusProxy())
            regions[size_t(regionOf(widget))].append(widget);
    }
    // Rows of a transcript are made as they scroll into view, so their controls join the chain
    // late; they follow the transcript in the order of the messages instead.
    QList<QWidget *> &workspace = regions[size_t(WindowRegion::workspace)];
    for (qsizetype at = 0; at < workspace.size(); ++at) {
        const auto *transcript = qobject_cast<const TranscriptView *>(workspace[at]);
        if (!transcript)
            continue;
        QHash<const QWidget *, int> rowIndex;
        for (int index = 0; index < transcript->messages().size(); ++index)
            if (const QWidget *row = transcript->rowWidget(transcript->messages()[index].id))
                rowIndex.insert(row, index);
        const auto indexOf = [&rowIndex](const QWidget *widget) {
            for (; widget; widget = widget->parentWidget())
                if (const auto found = rowIndex.constFind(widget); found != rowIndex.cend())
                    return *found;
            return -1;
        };
        QList<QWidget *> inRows;
        for (qsizetype other = workspace.size() - 1; other >= 0; --other)
            if (indexOf(workspace[other]) >= 0)
                inRows.prepend(workspace.takeAt(other));
        std::stable_sort(inRows.begin(), inRows.end(),
                         [&indexOf](const QWidget *a, const QWidget *b) { return indexOf(a) < indexOf(b); });
        at = workspace.indexOf(const_cast<TranscriptView *>(transcript));
        for (qsizetype index = 0; index < inRows.size(); ++index)
            workspace.insert(at + 1 + index, inRows[index]);
        break;
    }
    QList<QWidget *> stops;
    for (const QList<QWidget *> &region : regions)
        stops.append(region);
    return stops;
}

bool ContentView::focusNextPrevChild(bool next)
{
    // Qt's chain follows the order widgets were made; Tab follows the screen instead.
    const QList<QWidget *> stops = tabStops();
    if (stops.isEmpty())
        return QMainWindow::focusNextPrevChild(next);
    QWidget *current = focusWidget();
    while (current && !stops.contains(current) && current != this)
        current = current->parentWidget();
    const qsizetype at = current ? stops.indexOf(current) : -1;
    qsizetype target = 0;
    if (at < 0)
        target = next ? 0 : stops.size() - 1;
    else
        target = (at + (next ? 1 : stops.size() - 1)) % stops.size();
    stops[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool ContentView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && watched->parent() == m_destinationList) {
        // Up and Down (Home and End) move through the destinations; Return or Space opens the
        // one reached, and the focus stays on it: no page takes it on its own.
        const QList<QAbstractButton *> rows = m_workspaceButtons->buttons();
        const qsizetype at = rows.indexOf(static_cast<QAbstractButton *>(watched));
        qsizetype target = -1;
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Up:
            target = std::max<qsizetype>(0, at - 1);
            break;
        case Qt::Key_Down:
            target = std::min<qsizetype>(rows.size() - 1, at + 1);
            break;
        case Qt::Key_Home:
            target = 0;
            break;
        case Qt::Key_End:
            target = rows.size() - 1;
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (at >= 0 && !static_cast<QKeyEvent *>(event)->isAutoRepeat())
                rows[at]->click();
            return at >= 0;
        default:
            break;
        }
        if (at >= 0 && target >= 0) {
            rows[target]->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    if (!m_painted && event->type() == QEvent::Paint && (watched == this || watched == centralWidget())) {
        m_painted = true;
        Q_EMIT firstPainted();
    }
    if (watched == m_conversationList->viewport() && event->type() == QEvent::Resize) {
        // Rows are measured a batch per turn of the event loop; a batch is what the list shows
        // at most, so the first frame measures only that.
        const int shortest = ConversationRowDelegate::shortestRowHeight(m_conversationList->font());
        m_conversationList->setBatchSize(m_conversationList->viewport()->height() / shortest + 1);
    }
    if (watched == m_conversationList->viewport()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        // A right-click or the "…" button opens a row's actions without selecting the row: the
        // highlight stays on the conversation that is shown.
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex index = m_conversationList->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::RightButton
            || (index.isValid()
                && ConversationRowDelegate::actionsButtonRect(m_conversationList->visualRect(index))
                       .contains(mouse->position().toPoint())))
            return true;
    }
    if (watched == m_conversationList && event->type() == QEvent::KeyPress) {
        // The keyboard reaches a conversation's actions: the Menu key or Shift+F10 opens its
        // menu, F2 renames it and Delete deletes it.
        const auto *key = static_cast<QKeyEvent *>(event);
        const QModelIndex index = m_conversationList->currentIndex();
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (index.isValid() && modifiers == Qt::NoModifier && key->key() == Qt::Key_F2) {
            requestRename(m_conversationModel->idAt(index.row()));
            return true;
        }
        if (index.isValid() && modifiers == Qt::NoModifier && key->key() == Qt::Key_Delete) {
            requestDeletion(m_conversationModel->idAt(index.row()));
            return true;
        }
        if (index.isValid()
            && ((modifiers == Qt::NoModifier && key->key() == Qt::Key_Menu)
                || (modifiers == Qt::ShiftModifier && key->key() == Qt::Key_F10))) {
            const QRect row = m_conversationList->visualRect(index);
            showConversationMenu(index, m_conversationList->viewport()->mapToGlobal(row.bottomLeft()));
            return true;
        }
    }
    if (watched == m_conversationList && event->type() == QEvent::ContextMenu
        && static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard) {
        const QModelIndex index = m_conversationList->currentIndex();
        if (index.isValid()) {
            const QRect row = m_conversationList->visualRect(index);
            showConversationMenu(index, m_conversationList->viewport()->mapToGlobal(row.bottomLeft()));
        }
        return true;
    }
    if (watched == m_conversationList->viewport() && event->type() == QEvent::MouseButtonRelease) {
        // The "…" button of a row opens the row's actions.
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex index = m_conversationList->indexAt(mouse->position().toPoint());
        if (index.isValid()
            && ConversationRowDelegate::actionsButtonRect(m_conversationList->visualRect(index))
                   .contains(mouse->position().toPoint())) {
            showConversationMenu(index, mouse->globalPosition().toPoint());
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace tessary
