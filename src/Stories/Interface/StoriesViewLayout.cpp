// The Stories workspace's reader column: the story commands, the reader header with its pane
// picker, model controls and continuation notice, the Read pane, and the operation error banners.
#include "StoriesView.h"

#include "FlowLayout.h"
#include "PimbrelTheme.h"
#include "ScaledTextStyleFont.h"
#include "StoriesViewParts.h"
#include "StoryModelControls.h"
#include "StoryReadPane.h"
#include "StoryToolbar.h"
#include "StoryWorkspaceCoordinating.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"
#include "WrappingPushButton.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>

using namespace Qt::StringLiterals;

namespace tessary {

using namespace storiesViewParts;

namespace {

// Blends a row colour once, from the parent's palette as it is when the row is made, and fills the
// row with it. The blend is opaque, so the labels on it sit on one plain colour.
QFrame *tintedRow(QWidget *parent)
{
    auto *row = new QFrame(parent);
    // Without this a plain frame does not paint its Window colour, and the tint set below would
    // not show.
    row->setAutoFillBackground(true);
    QPalette palette = row->palette();
    QColor tint = palette.color(QPalette::WindowText);
    tint.setAlphaF(0.08);
    QColor base = palette.color(QPalette::Window);
    // Each channel is 92% window colour and 8% text colour, so the row darkens on a light theme
    // and lightens on a dark one: black text on a white window gives 0.92 (about 235 of 255),
    // white on black gives 0.08 (about 20).
    palette.setColor(QPalette::Window, QColor::fromRgbF(base.redF() * 0.92 + tint.redF() * 0.08,
                                                        base.greenF() * 0.92 + tint.greenF() * 0.08,
                                                        base.blueF() * 0.92 + tint.blueF() * 0.08));
    row->setPalette(palette);
    return row;
}

// Only the page shown counts towards a stack's minimum size: a hidden page, wider at a large
// text size, would otherwise widen the reader.
void sizeByCurrentPage(QStackedWidget &stack)
{
    for (int index = 0; index < stack.count(); ++index) {
        QWidget *page = stack.widget(index);
        // Qt leaves the size hints of a page with the Ignored policy out of the stack's minimum
        // size; a minimum size set explicitly on a page would still count.
        const QSizePolicy::Policy policy =
            page == stack.currentWidget() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        // Setting two policies replaces the page's whole QSizePolicy, stretch factors and
        // height-for-width flag included. A page that already matches is therefore left untouched.
        if (page->sizePolicy().horizontalPolicy() != policy || page->sizePolicy().verticalPolicy() != policy)
            page->setSizePolicy(policy, policy);
    }
}

} // namespace

// Builds one banner, hidden and without text. It is called once for the empty page and once for
// the header, as a widget can sit in only one of them. `message` is set to the label, which the
// banner owns, and `name` is the prefix of the child object names, as in
// "story-operation-error-dismiss".
QWidget *StoriesView::makeOperationErrorBanner(const QString &name, QWidget *parent, QLabel *&message)
{
    QFrame *banner = tintedRow(parent);
    banner->setObjectName(name);
    auto *layout = new QHBoxLayout(banner);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(new SymbolLabel(u"exclamationmark.triangle"_s, 16, banner), 0, Qt::AlignTop);
    message = new QLabel(banner);
    message->setObjectName(name + u"-message"_s);
    // Error text may contain characters such as < or &; plain text shows them as they are instead
    // of reading them as markup.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message, 1, Qt::AlignTop);
    auto *dismiss = new QPushButton(u"Dismiss"_s, banner);
    dismiss->setObjectName(name + u"-dismiss"_s);
    dismiss->setAccessibleName(u"Dismiss error"_s);
    // The focus is read before the error is cleared, because hiding the banner takes the focus
    // away from its button and the answer would then be false. The widgets to focus next are
    // looked up at the click: when the banners are built, the pane picker and the create button do
    // not exist yet.
    connect(dismiss, &QPushButton::clicked, this, [this, dismiss] {
        const bool hadFocus = dismiss->hasFocus();
        setOperationError(std::nullopt);
        // The banner goes; the focus moves on to what is under it.
        if (!hadFocus)
            return;
        // With a story selected the reader header is up, so its pane picker takes the focus.
        // Otherwise it goes to the create button, or to the import button when creating is
        // disabled, since a disabled button cannot take it.
        QWidget *next = m_model.selectedLibraryItem() ? static_cast<QWidget *>(m_panePicker)
                        : m_createStory->isEnabled()  ? static_cast<QWidget *>(m_createStory)
                                                      : m_emptyState->findChild<QPushButton *>(u"story-empty-import"_s);
        if (next)
            next->setFocus(Qt::OtherFocusReason);
    });
    layout->addWidget(dismiss, 0, Qt::AlignTop);
    // An explicit hide keeps the banner out of sight when its page is shown later.
    banner->hide();
    return banner;
}

// Builds the toolbar above a stack of two pages, one for no selection and one for a selected
// story. The order matters: the header comes before the panes, and m_panes before the Cast and
// Ledger builders, which use it as parent and connect to it.
QWidget *StoriesView::buildReaderColumn()
{
    auto *column = new QWidget(this);
    column->setObjectName(u"story-reader"_s);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The toolbar receives this view while the stack, header and panes are still unbuilt, so their
    // accessors return null during its construction.
    m_toolbar = new StoryToolbar(*this, m_model, m_environment.speechModel, column);
    connect(m_toolbar, &StoryToolbar::undoLastTurnRequested, this, &StoriesView::undoLastTurn);
    connect(m_toolbar, &StoryToolbar::specialSettingsRequested, this, &StoriesView::presentSpecialSettings);
    connect(m_toolbar, &StoryToolbar::renameRequested, this, &StoriesView::presentRename);
    connect(m_toolbar, &StoryToolbar::exportRequested, this, &StoriesView::exportPlaythrough);
    connect(m_toolbar, &StoryToolbar::branchRequested, this, &StoriesView::requestBranch);
    connect(m_toolbar, &StoryToolbar::deleteRequested, this, &StoriesView::requestDelete);
    layout->addWidget(m_toolbar);
    m_readerStack = new QStackedWidget(column);
    layout->addWidget(m_readerStack);

    // No story selected: the error line, then the empty state.
    m_emptyPage = new QWidget(m_readerStack);
    auto *emptyLayout = new QVBoxLayout(m_emptyPage);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    emptyLayout->setSpacing(0);
    m_emptyErrorBanner = makeOperationErrorBanner(u"story-operation-error"_s, m_emptyPage, m_emptyErrorLabel);
    emptyLayout->addWidget(m_emptyErrorBanner);
    m_emptyState = new QWidget(m_emptyPage);
    m_emptyState->setObjectName(u"story-empty-state"_s);
    auto *stateLayout = new QVBoxLayout(m_emptyState);
    stateLayout->setContentsMargins(24, 24, 24, 24);
    stateLayout->setSpacing(10);
    stateLayout->addStretch(1);
    auto *symbol = new SymbolLabel(u"book.pages"_s, 40, m_emptyState);
    stateLayout->addWidget(symbol, 0, Qt::AlignHCenter);
    auto *label = new QLabel(u"Choose your next story"_s, m_emptyState);
    label->setObjectName(u"story-empty-title"_s);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    ScaledTextStyleFont::apply(*label, TextStyle::title2, QFont::Bold);
    stateLayout->addWidget(label);
    auto *description = new QLabel(u"Create a story or import a separate copy of a saved playthrough."_s, m_emptyState);
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignCenter);
    setSecondaryTextColor(description);
    stateLayout->addWidget(description);
    // A row that wraps where the column is too narrow for both, so neither is cut at large text.
    auto *buttonRow = new QWidget(m_emptyState);
    auto *buttons = new FlowLayout(buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    m_createStory = new QPushButton(u"Create a Story"_s, buttonRow);
    m_createStory->setObjectName(u"story-empty-create"_s);
    m_createStory->setDefault(true);
    connect(m_createStory, &QPushButton::clicked, this, &StoriesView::presentNewStorySetup);
    buttons->addWidget(m_createStory);
    auto *importStory = new QPushButton(u"Import Story…"_s, buttonRow);
    // The banner's dismiss handler finds this button by this name, since no member holds it;
    // change both together.
    importStory->setObjectName(u"story-empty-import"_s);
    connect(importStory, &QPushButton::clicked, this, &StoriesView::beginImport);
    buttons->addWidget(importStory);
    stateLayout->addWidget(buttonRow, 0, Qt::AlignHCenter);
    stateLayout->addStretch(1);
    emptyLayout->addWidget(m_emptyState, 1);
    m_readerStack->addWidget(m_emptyPage);

    // A story selected: the header in its viewport, then the pane.
    m_selectedPage = new QWidget(m_readerStack);
    auto *selectedLayout = new QVBoxLayout(m_selectedPage);
    selectedLayout->setContentsMargins(0, 0, 0, 0);
    selectedLayout->setSpacing(0);
    m_headerViewport = new QScrollArea(m_selectedPage);
    m_headerViewport->setObjectName(u"story-header-viewport"_s);
    // The header takes the viewport's width. With the horizontal bar off, anything that cannot
    // wrap to that width is cut, hence the wrapping labels and button in the header.
    m_headerViewport->setWidgetResizable(true);
    m_headerViewport->setFrameShape(QFrame::NoFrame);
    m_headerViewport->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps the scroll area itself out of the Tab order, so the keyboard goes straight to the
    // controls inside.
    m_headerViewport->setFocusPolicy(Qt::NoFocus);
    m_headerViewport->setWidget(buildHeader());
    // Starts closed: the header takes no room until another height is set.
    m_headerViewport->setFixedHeight(0);
    selectedLayout->addWidget(m_headerViewport);

    m_panes = new QStackedWidget(m_selectedPage);
    // Same order as the picker's tabs: Read 0, Cast 1, Ledger 2. The first page added becomes the
    // current one, so the refresh at the end of buildLedgerPane finds Read shown and fills neither
    // of the other panes.
    m_panes->addWidget(makeReadPane(m_panes));
    m_panes->addWidget(buildCastPane());
    m_panes->addWidget(buildLedgerPane());
    selectedLayout->addWidget(m_panes, 1);
    m_readerStack->addWidget(m_selectedPage);
    // The pages are already in, so each stack is sized once by hand and then at every switch. For
    // m_panes, the connection made in buildLedgerPane is older and runs first, so a pane is
    // refreshed before it is sized.
    for (QStackedWidget *stack : {m_readerStack, m_panes}) {
        sizeByCurrentPage(*stack);
        connect(stack, &QStackedWidget::currentChanged, this, [stack] { sizeByCurrentPage(*stack); });
    }
    return column;
}

// The pane keeps no copy of the follow and reveal state: it reads and writes this view's fields
// through the callbacks in `host`.
QWidget *StoriesView::makeReadPane(QWidget *parent)
{
    StoryReadPane::Host host;
    host.log.isFollowing = [this] { return m_following; };
    host.log.setFollowing = [this](bool following) { m_following = following; };
    host.log.sceneToReveal = [this] { return m_sceneToReveal; };
    // Clears the field without emitting sceneToRevealChanged, so finishing a reveal does not
    // announce a new one.
    host.log.clearSceneToReveal = [this] { m_sceneToReveal.reset(); };
    // The scene's sequence goes on unchanged as requestBranch's scene count: asking at sequence 3
    // requests a branch of 3 scenes.
    host.log.requestBranch = [this](qsizetype sequence) { requestBranch(sequence); };
    host.composer.speechModel = m_environment.speechModel;
    host.composer.makeRecognizer = m_environment.makeRecognizer;
    host.contentHeight = [this] { return readerContentHeight(); };
    // Captures the shared flag and not `this`: child widgets are deleted in the QWidget
    // destructor, after this class's own members are gone.
    host.composerFocusChanged = [flag = m_customActionFocused](bool focused) { *flag = focused; };
    auto *pane = new StoryReadPane(m_model, std::move(host), parent);
    m_readPane = pane;
    // The signal carries no scene; the value is available through host.log.sceneToReveal.
    connect(this, &StoriesView::sceneToRevealChanged, pane->sceneLog(), &StorySceneLog::sceneToRevealChanged);
    return pane;
}

QWidget *StoriesView::buildHeader()
{
    // Made without a parent, as QScrollArea::setWidget in buildReaderColumn takes ownership.
    m_header = new QWidget;
    m_header->setObjectName(u"story-reader-header"_s);
    m_header->installEventFilter(this);
    auto *layout = new QVBoxLayout(m_header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_headerErrorBanner = makeOperationErrorBanner(u"story-header-operation-error"_s, m_header, m_headerErrorLabel);
    layout->addWidget(m_headerErrorBanner);

    auto *pickerRow = new QWidget(m_header);
    auto *pickerLayout = new QHBoxLayout(pickerRow);
    pickerLayout->setContentsMargins(12, 12, 12, 12);
    m_panePicker = new QTabBar(pickerRow);
    m_panePicker->setObjectName(u"story-reader-navigation"_s);
    m_panePicker->setAccessibleName(u"Story pane"_s);
    m_panePicker->setDrawBase(false);
    m_panePicker->setExpanding(false);
    // A tab bar takes focus only by Tab by default; this adds focus by click.
    m_panePicker->setFocusPolicy(Qt::StrongFocus);
    // The tab's index is cast back to StoryReaderPane below, so this order must match the enum's
    // values: tab 1, Cast, comes back as StoryReaderPane(1).
    for (const StoryReaderPane pane : {StoryReaderPane::read, StoryReaderPane::cast, StoryReaderPane::ledger})
        m_panePicker->addTab(storyReaderPaneLabel(pane));
    // Connected only after the tabs are in. Adding the first tab already emits currentChanged,
    // which would call setPane before m_panes exists. An index of -1 means no tab is current.
    connect(m_panePicker, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0)
            setPane(StoryReaderPane(index));
    });
    pickerLayout->addStretch(1);
    pickerLayout->addWidget(m_panePicker);
    pickerLayout->addStretch(1);
    layout->addWidget(pickerRow);

    m_reviewSetup = new WrappingPushButton(m_header);
    m_reviewSetup->setText(u"Review setup and start…"_s);
    m_reviewSetup->setIcon(symbolIcon(u"square.and.pencil"_s));
    m_reviewSetup->setObjectName(u"story-review-setup"_s);
    ScaledTextStyleFont::apply(*m_reviewSetup, TextStyle::body);
    connect(m_reviewSetup, &QPushButton::clicked, this, &StoriesView::reviewSetup);
    auto *reviewRow = new QWidget(m_header);
    auto *reviewLayout = new QHBoxLayout(reviewRow);
    reviewLayout->setContentsMargins(14, 14, 14, 14);
    reviewLayout->addWidget(m_reviewSetup);
    // Lets code that has the button reach its row, which no member holds. Hiding the button alone
    // would leave the row's 14-point margins as an empty band.
    m_reviewSetup->setProperty("storyRow", QVariant::fromValue<QObject *>(reviewRow));
    layout->addWidget(reviewRow);

    m_modelControls = new StoryModelControls(m_model, m_header);
    layout->addWidget(m_modelControls);

    m_noticeRow = tintedRow(m_header);
    m_noticeRow->setObjectName(u"story-continuation-notice"_s);
    auto *noticeLayout = new QHBoxLayout(m_noticeRow);
    noticeLayout->setContentsMargins(14, 14, 14, 14);
    noticeLayout->setSpacing(8);
    noticeLayout->addWidget(new SymbolLabel(u"info.circle"_s, 16, m_noticeRow), 0, Qt::AlignTop);
    m_notice = new QLabel(m_noticeRow);
    m_notice->setObjectName(u"story-continuation-notice-text"_s);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    ScaledTextStyleFont::apply(*m_notice, TextStyle::callout);
    noticeLayout->addWidget(m_notice, 1);
    layout->addWidget(m_noticeRow);

    m_recheck = new QPushButton(u"Recheck Compatibility"_s, m_header);
    m_recheck->setObjectName(u"story-recheck-compatibility"_s);
    connect(m_recheck, &QPushButton::clicked, this, &StoriesView::recheck);
    layout->addWidget(m_recheck, 0, Qt::AlignHCenter);
    return m_header;
}

} // namespace tessary
