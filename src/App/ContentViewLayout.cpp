// The window's parts: the sidebar with the workspace list, the conversations and the local
// runtime panel; the detail area with the chat and the research column; and the toolbar.
#include "ContentView.h"

#include "AppIdentity.h"
#include "ChatInspectorColumn.h"
#include "ChatProviderToolbarPicker.h"
#include "ChatView.h"
#include "ChatViewModel.h"
#include "Composer.h"
#include "ConversationListModel.h"
#include "ConversationRowDelegate.h"
#include "ItemViewFocusAccessibility.h"
#include "PimbrelTheme.h"
#include "PrivateModeController.h"
#include "PrivateModeToolbarControl.h"
#include "ScaledTextStyleFont.h"
#include "ServiceControls.h"
#include "StackViewModel.h"
#include "SymbolIcon.h"
#include "WorkspaceDestinationRow.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QEvent>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

namespace tessary {

namespace {

using Kind = WorkspaceDestination::Kind;

// One row of the sidebar's destination list. The two texts are read with QString::fromLatin1, so
// they have to stay Latin-1 literals. The kind doubles as the button's id in m_workspaceButtons,
// so no two rows may share one.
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

// The label belongs to the given parent. Plain text is forced so that a text with "<" or "&" in it
// shows as written; left alone, QLabel would guess and might render it as rich text.
QLabel *textLabel(const QString &text, TextStyle style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    ScaledTextStyleFont::apply(*label, style);
    return label;
}

// Button has to offer QToolButton's interface and a constructor that takes the parent.
// buildSidebar uses the default for New Conversation and WorkspaceDestinationRow for the
// destinations.
template <typename Button = QToolButton>
Button *sidebarButton(const QString &title, const QString &symbol, QWidget *parent)
{
    auto *button = new Button(parent);
    button->setText(title);
    button->setIcon(symbolIcon(symbol));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    // The button takes the full width of the column, so the whole row can be clicked and not just
    // its text. A caller that wants a narrower button sets another policy afterwards, as New
    // Conversation does.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The row's symbol grows with its title.
    button->setProperty("tessaryIconFollowsText", true);
    ScaledTextStyleFont::apply(*button, TextStyle::body);
    return button;
}

// Shared by buildSidebar, which gives this object name to the list, and
// destinationAccessibleFactory, which knows the list by it. If the two differed, the list would
// fall back to Qt's plain widget interface.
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

// Presents a checkable button as a list item. The checked state is what the program sets;
// assistive technology hears it as "selected", and a press goes through the same click as the
// mouse.
class DestinationRowAccessible final : public QAccessibleWidget {
public:
    explicit DestinationRowAccessible(WorkspaceDestinationRow *row)
        : QAccessibleWidget(row, QAccessible::ListItem)
    {
        // Registers the signal by which the row controls other objects, so Qt can report whatever
        // is connected to it as controlled by this row.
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
        // Starts from the widget's own state, so focus, visibility and the disabled state stay
        // right. The checkable and checked flags are then cleared, because otherwise a row would
        // be announced as a check box as well as a selected item.
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = row()->isChecked();
        state.checkable = false;
        state.checked = false;
        return state;
    }
    // Press is carried out by doAction below; setting the focus is left to QAccessibleWidget. A
    // further name added here needs a branch in doAction unless the base class already handles it.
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

// Qt asks this for any object that needs an accessible interface, so it must turn down what it
// does not know: a null result lets Qt go on to its other factories. Rows are recognised by type,
// the list by its object name. Qt keeps the interface it gets, so the list's name has to be set
// before anything asks for it.
QAccessibleInterface *destinationAccessibleFactory(const QString &, QObject *object)
{
    if (auto *row = qobject_cast<WorkspaceDestinationRow *>(object))
        return new DestinationRowAccessible(row);
    auto *widget = qobject_cast<QWidget *>(object);
    if (widget && widget->objectName() == QLatin1String(destinationListName))
        return new DestinationListAccessible(widget);
    return nullptr;
}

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

    // Sets the sidebar's limits from what the content needs plus the width of the vertical scroll
    // bar, which is counted even while the bar is hidden. With 200 needed the limits stay 220 to
    // 280, with 250 they become 250 to 280, and with 300 both become 300, which fixes the width.
    // The horizontal bar is off, so anything wider than the sidebar could not be reached.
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
        // QScrollArea installs itself as an event filter on the widget it is given, so the
        // content's events arrive here without further set-up. A layout request means a child's
        // size hint may have changed, for instance after a change of text size.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            fitSidebarWidth();
        return QScrollArea::eventFilter(watched, event);
    }

private:
    QWidget *m_sidebar;
};

} // namespace

// Reads the window's palette at the moment of the call, so a switch between light and dark needs
// another call. m_clearConversations must exist by then.
void ContentView::styleClearConversations()
{
    // Destructive: red while it can be pressed, the usual dimmed text while disabled. A
    // lighter red on a dark palette, where the light one's dark red is hard to read.
    const QColor red = PimbrelTheme::isDark(palette()) ? QColor(0xff, 0x69, 0x61) : QColor(0xc0, 0x1c, 0x28);
    QPalette destructive = m_clearConversations->palette();
    // The Disabled group is left out on purpose: it keeps the palette's own dimmed colour, so the
    // button does not look pressable when it is not.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        destructive.setColor(group, QPalette::ButtonText, red);
    m_clearConversations->setPalette(destructive);
}

// Builds the sidebar and returns it as a child of the window; placing it is up to the caller.
// m_workspaceButtons, m_newConversation and m_chatModel are used here and must be set before.
// Clicks on destinations and conversations both end in setDestination, while the keys are handled
// in eventFilter.
QWidget *ContentView::buildSidebar()
{
    auto *sidebar = new QWidget(this);
    // tabStops climbs from a widget to a parent with exactly this name to tell that it lies in the
    // sidebar. With another name the sidebar's controls would count as part of the workspace and
    // lose their place in the Tab order.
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
        // The static initialiser runs once per process, however many windows are built, and before
        // the first row exists.
        QAccessible::installFactory(destinationAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    m_destinationList = new QWidget(content);
    m_destinationList->setObjectName(QLatin1String(destinationListName));
    auto *listLayout = new QVBoxLayout(m_destinationList);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(2);
    // An exclusive group would not let its checked button be unchecked, yet no row may be checked
    // while a conversation is the destination. The price is that a click only toggles the row
    // clicked: the group does not uncheck the others, so the checked states have to be set from
    // the current destination.
    m_workspaceButtons->setExclusive(false);
    for (const WorkspaceRow &row : workspaceRows) {
        const QString title = QString::fromLatin1(row.title);
        auto *button =
            sidebarButton<WorkspaceDestinationRow>(title, QString::fromLatin1(row.symbol), m_destinationList);
        // The title is lowered for the identifier: "Images" gives "workspace-navigation-images".
        button->setObjectName(QStringLiteral("workspace-navigation-") + title.toLower());
        button->setCheckable(true);
        // eventFilter takes key presses from objects whose direct parent is m_destinationList, so
        // a row must stay a direct child of it. Arrow keys, Home and End then move the focus, and
        // Return clicks the row.
        button->installEventFilter(this);
        // The group returns its buttons in the order they were added, and eventFilter steps
        // through that order for Up and Down. Adding them in the order of the layout keeps the
        // keys in step with the screen. The id is turned back into a Kind when a row is clicked.
        m_workspaceButtons->addButton(button, int(row.kind));
        listLayout->addWidget(button);
    }
    layout->addWidget(m_destinationList);
    connect(m_workspaceButtons, &QButtonGroup::idClicked, this,
            [this](int id) { setDestination(WorkspaceDestination::of(Kind(id))); });

    auto *newConversation = sidebarButton(m_newConversation->text(), QStringLiteral("square.and.pencil"), content);
    newConversation->setObjectName(QStringLiteral("sidebar-new-conversation"));
    newConversation->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // The button only triggers the window's action, so there is one implementation, and a disabled
    // action makes the click do nothing. The text was copied once above and does not follow later
    // changes to the action.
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
    // Setting the model also creates the view's selection model. The connection to currentChanged
    // below therefore has to come after this line, and would be lost if another model were set
    // later.
    m_conversationList->setModel(m_conversationModel);
    m_conversationList->setItemDelegate(new ConversationRowDelegate(m_conversationList));
    tellCurrentItemOnFocus(*m_conversationList);
    m_conversationList->setFrameShape(QFrame::NoFrame);
    m_conversationList->setMouseTracking(true);
    m_conversationList->setSelectionMode(QAbstractItemView::SingleSelection);
    // The view never opens an editor of its own: F2 is caught in eventFilter and goes to
    // requestRename.
    m_conversationList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_conversationList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_conversationList->setContextMenuPolicy(Qt::CustomContextMenu);
    // Rows are measured a batch per turn of the event loop: the first batch fills the list (its
    // size follows the list's height), the rest follow the first paint.
    m_conversationList->setLayoutMode(QListView::Batched);
    m_conversationList->setAutoFillBackground(false);
    m_conversationList->viewport()->setAutoFillBackground(false);
    // Both filters are needed: resizes and mouse events go to the viewport, key presses and the
    // keyboard's context menu event to the list itself. eventFilter tells the two apart by the
    // watched object.
    m_conversationList->viewport()->installEventFilter(this);
    m_conversationList->installEventFilter(this);
    m_conversationList->setAccessibleDescription(
        QStringLiteral("Menu key or Shift+F10: conversation actions. F2: rename. Delete: delete."));
    ScaledTextStyleFont::apply(*m_conversationList, TextStyle::body);
    // The position is in the viewport's coordinates, so it suits indexAt as it is and must be
    // mapped through the viewport, not the list. Over empty space the index is invalid and no menu
    // opens.
    connect(m_conversationList, &QListView::customContextMenuRequested, this, [this](const QPoint &position) {
        const QModelIndex index = m_conversationList->indexAt(position);
        if (index.isValid())
            showConversationMenu(index, m_conversationList->viewport()->mapToGlobal(position));
    });
    connect(m_conversationList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                // The current row can change without being selected: a view that gains the focus
                // with no current row makes one current and leaves the selection alone. Without
                // this test, tabbing into the list could open a conversation nobody chose.
                if (current.isValid() && m_conversationList->selectionModel()->isSelected(current))
                    setDestination(WorkspaceDestination::conversation(m_conversationModel->idAt(current.row())));
            });
    // A click on the row that is still current does not emit currentChanged, so without this a
    // conversation could not be reopened after a visit to Images, say. A click on another row runs
    // both handlers with the same id, so setDestination has to cope with being called twice in a
    // row. Presses on the "…" button are swallowed in eventFilter and do not get here.
    connect(m_conversationList, &QListView::clicked, this, [this](const QModelIndex &index) {
        setDestination(WorkspaceDestination::conversation(m_conversationModel->idAt(index.row())));
    });
    // A reset clears the view's current row and selection. The view made its own connection in
    // setModel above, so it has already reset itself when updateDestinationViews runs.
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
        // With a stack the panel sits in the column above the inset, and m_serviceControls is set
        // in this branch only. Its callback marks onboarding as not completed, the same call the
        // toolbar's walkthrough button makes.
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
    // Has to follow setWidget, which switches the content's background filling on. Set earlier, it
    // would be undone. The inset fills its own background and so still stands out.
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // Before setWidget this would return without doing anything. Calling it now gives the sidebar
    // its limits before the first layout request arrives.
    scroll->fitSidebarWidth();
    return sidebar;
}

// Builds the area beside the sidebar: the notice on top, and below it the stacked pages with the
// inspector at their right. The pages and the inspector share one row, so showing the inspector
// takes width from the pages.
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
    // An alpha of 26 out of 255 is about a tenth, which leaves a light tint over what lies behind.
    // The colour shows only because background filling was switched on above.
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
    // Without a stack, setUp stays an empty function, so whoever calls it must test it first. With
    // one, the lambda holds the bare pointer, and the stack must live as long as the function can
    // be called.
    if (StackViewModel *stack = m_deps.stack)
        setUp = [stack] { stack->setUpLocalRuntime(); };
    // The null test comes first, so health() is not called without a stack. The value is the one
    // at this moment; a later change in health has to be passed on to the page separately.
    m_chatPage = new ChatView(m_chatModel, m_deps.stack && m_deps.stack->health().kelvo, std::move(setUp), m_details);
    if (m_deps.promptLibrary)
        m_chatPage->composer()->setPromptLibrary(*m_deps.promptLibrary);
    connect(m_chatPage, &ChatView::navigationTitleChanged, this, &ContentView::updateWindowTitle);
    // The first page added to a QStackedWidget becomes the current one, so adding the chat before
    // buildSpeech runs makes it the page shown at the start.
    m_details->addWidget(m_chatPage);
    buildSpeech();

    row->addWidget(m_details, 1);

    // The inspector itself is built when it is first shown.
    m_inspector = new ChatInspectorColumn(nullptr);
    // Hidden explicitly, so it stays hidden when the window and its children are shown.
    m_inspector->hide();
    row->addWidget(m_inspector);
    // The inspector was made without a parent. Adding the row to the detail's layout makes the
    // detail widget its parent and owner.
    layout->addLayout(row, 1);
    return detail;
}

// Adds the items from left to right in the order of the calls, so moving a block moves its
// control. m_reveals must be set before this when there is a private mode.
void ContentView::buildToolbar()
{
    QToolBar *toolBar = addToolBar(QStringLiteral("Workspace"));
    toolBar->setObjectName(QStringLiteral("workspace-toolbar"));
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolBar->toggleViewAction()->setVisible(false);
    // By default a main window answers a right-click with a menu for showing and hiding its
    // toolbars, which would let the user lose this one.
    setContextMenuPolicy(Qt::NoContextMenu);

    // Each call adds an empty widget that stretches. The two around the picker share the spare
    // width, so with 600 pixels to spare the picker gets 300 on either side. It is centred in the
    // room left by the controls after it, not in the whole window.
    const auto spacer = [toolBar] {
        auto *space = new QWidget(toolBar);
        space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        toolBar->addWidget(space);
    };
    spacer();
    m_picker = new ChatProviderToolbarPicker(m_chatModel, m_deps.pullOllamaModel, toolBar);
    // The action is kept because a widget in a toolbar is shown and hidden through its action;
    // calling setVisible on the widget itself does not work there. The same holds for the
    // inspector toggle and the busy indicator below.
    m_pickerItem = toolBar->addWidget(m_picker);
    spacer();

    if (m_deps.privateMode) {
        m_privateModeControl = new PrivateModeToolbarControl(*m_deps.privateMode, *m_reveals, toolBar);
        toolBar->addWidget(m_privateModeControl);
    }

    // The button and its badge share one container, so a single action shows or hides both.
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
    // Connected to clicked and not to toggled, so code can call setChecked to match the
    // inspector's state without setting off toggleInspector again.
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
    // An equal minimum and maximum of 0 makes QProgressBar show movement without a percentage.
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
        // Looked up when the action is triggered, not when it is connected. Where no callback was
        // given, the button does nothing.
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
        // The toolbar makes a button for each action when it is added, so this lookup works only
        // after the addAction calls above. The button's name is derived from the action's, for
        // example "toolbar-settings-button".
        QWidget *button = toolBar->widgetForAction(action);
        button->setObjectName(action->objectName() + QStringLiteral("-button"));
        // tabStops takes only widgets that accept Tab focus. This policy gives them that, while a
        // mouse click still leaves the focus where it was.
        button->setFocusPolicy(Qt::TabFocus);
        button->setAccessibleName(action->text());
        button->setAccessibleDescription(action->toolTip());
    }
    // The toggle is a button inside its own container, not one made for an action, so the loop
    // above cannot reach it. tabStops still finds the toolbar by climbing through the container.
    m_inspectorToggle->setFocusPolicy(Qt::TabFocus);
}

} // namespace tessary
