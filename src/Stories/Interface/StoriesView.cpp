#include "StoriesView.h"

#include "AccessibilityAnnouncement.h"
#include "AccessibleText.h"
#include "AppTextSizeModifier.h"
#include "DetachedTask.h"
#include "PimbrelTheme.h"
#include "ScaledTextStyleFont.h"
#include "StoryImportPreviewPresentation.h"
#include "StoryCharacterEditView.h"
#include "StoryImportPreviewView.h"
#include "StoryModelControls.h"
#include "StoryReadPane.h"
#include "StorySetupView.h"
#include "StorySpecialEditView.h"
#include "StoryTabOrder.h"
#include "StoryTitleActionView.h"
#include "StoryToolbar.h"
#include "StoryWorkspaceCoordinating.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"
#include "TessaryError.h"
#include "WrappingPushButton.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

enum StoryRowRole {
    storyRowIDRole = Qt::UserRole,
    storyRowTitleRole,
    storyRowPremiseRole,
    storyRowCountsRole,
    storyRowSavedCopyRole,
};

constexpr int storyRowSpacing = 4;
constexpr int storyRowVerticalPadding = 5;
constexpr int storyRowHorizontalPadding = 10;

// Lays `text` out `width` wide in at most `maxLines` lines, the last one elided when the text
// goes on; returns the height, and draws the lines at `origin` when given a painter.
int drawCappedText(QPainter *painter, const QFont &font, QString text, int width, int maxLines, QPoint origin)
{
    if (text.isEmpty() || width <= 0)
        return 0;
    text.replace(u'\n', u' ');
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    QList<QString> lines;
    int lastStart = 0;
    int consumed = 0;
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        lastStart = line.textStart();
        consumed = line.textStart() + line.textLength();
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    if (consumed < text.size() && !lines.isEmpty())
        lines.last() = metrics.elidedText(text.mid(lastStart), Qt::ElideRight, width);
    if (painter) {
        painter->setFont(font);
        int y = origin.y();
        for (const QString &line : lines) {
            painter->drawText(QRect(origin.x(), y, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              line.trimmed());
            y += metrics.lineSpacing();
        }
    }
    return int(lines.size()) * metrics.lineSpacing();
}

// One library row: the title, the premise, the counts line and, for a shared title, the saved
// copy line, in the text size of the window.
class StoryLibraryRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Rows come and go with every keystroke of a search; their heights are kept by content.
        const double scale = option.widget ? AppTextSizeModifier::textScale(*option.widget) : 1.0;
        const QString key = QString::number(option.rect.width()) + u'|' + QString::number(scale) + u'|'
                            + index.data(Qt::AccessibleTextRole).toString();
        auto found = m_heights.constFind(key);
        if (found == m_heights.cend()) {
            if (m_heights.size() > 20000)
                m_heights.clear();
            found = m_heights.insert(key, layoutRow(nullptr, option, index));
        }
        return QSize(option.rect.width(), *found);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
        painter->save();
        layoutRow(painter, option, index);
        painter->restore();
    }

private:
    int layoutRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
    {
        const double scale = option.widget ? AppTextSizeModifier::textScale(*option.widget) : 1.0;
        const int width = option.rect.width() - 2 * storyRowHorizontalPadding;
        const bool selected = option.state & QStyle::State_Selected;
        const QColor primary = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        QColor secondary = selected ? primary : option.palette.color(QPalette::PlaceholderText);
        QColor tertiary = secondary;
        tertiary.setAlphaF(selected ? 0.85 : 0.7);
        const int x = option.rect.left() + storyRowHorizontalPadding;
        int y = option.rect.top() + storyRowVerticalPadding;
        const auto line = [&](const QString &text, TextStyle style, const QColor &color, int maxLines) {
            if (text.isEmpty())
                return;
            if (painter)
                painter->setPen(color);
            const int height =
                drawCappedText(painter, ScaledTextStyleFont::font(style, scale), text, width, maxLines, QPoint(x, y));
            y += height + storyRowSpacing;
        };
        line(index.data(storyRowTitleRole).toString(), TextStyle::headline, primary, 2);
        line(index.data(storyRowPremiseRole).toString(), TextStyle::caption, secondary, 2);
        line(index.data(storyRowCountsRole).toString(), TextStyle::caption2, tertiary, 1);
        line(index.data(storyRowSavedCopyRole).toString(), TextStyle::caption, secondary, 1);
        return y - storyRowSpacing + storyRowVerticalPadding - option.rect.top();
    }

    mutable QHash<QString, int> m_heights;
};

QString relativeDateText(const QDateTime &date, const QDateTime &now)
{
    const qint64 seconds = date.secsTo(now);
    const bool future = seconds < 0;
    const qint64 span = std::llabs(seconds);
    const auto phrase = [future](qint64 count, const char *unit) {
        const QString amount =
            QString::number(count) + u' ' + QString::fromLatin1(unit) + (count == 1 ? QString() : u"s"_s);
        return future ? u"in "_s + amount : amount + u" ago"_s;
    };
    if (span < 60)
        return u"now"_s;
    if (span < 3600)
        return phrase(span / 60, "minute");
    if (span < 86400)
        return phrase(span / 3600, "hour");
    if (span < 7 * 86400)
        return phrase(span / 86400, "day");
    if (span < 30 * 86400)
        return phrase(span / (7 * 86400), "week");
    if (span < 365 * 86400)
        return phrase(span / (30 * 86400), "month");
    return phrase(span / (365 * 86400), "year");
}

// A flat button whose symbol and title start at its leading edge. Drawn here rather than through
// a style sheet, which would keep the palette of the moment when the desktop turns dark.
class LeadingButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        painter.drawControl(QStyle::CE_PushButtonBevel, option);
        QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
        if (!icon().isNull()) {
            const QSize size = iconSize();
            const QRect place(area.left(), area.center().y() - size.height() / 2, size.width(), size.height());
            icon().paint(&painter, place, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
            area.setLeft(place.right() + 1 + style()->pixelMetric(QStyle::PM_ButtonIconSize, &option, this) / 4);
        }
        style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, palette(),
                              isEnabled(), text(), QPalette::ButtonText);
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
            painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    }
};

QPushButton *leadingButton(const QString &title, const QString &symbol, QWidget *parent)
{
    auto *button = new LeadingButton(symbolIcon(symbol), title, parent);
    button->setFlat(true);
    ScaledTextStyleFont::apply(*button, TextStyle::body);
    return button;
}

QFrame *tintedRow(QWidget *parent)
{
    auto *row = new QFrame(parent);
    row->setAutoFillBackground(true);
    QPalette palette = row->palette();
    QColor tint = palette.color(QPalette::WindowText);
    tint.setAlphaF(0.08);
    QColor base = palette.color(QPalette::Window);
    palette.setColor(QPalette::Window, QColor::fromRgbF(base.redF() * 0.92 + tint.redF() * 0.08,
                                                        base.greenF() * 0.92 + tint.greenF() * 0.08,
                                                        base.blueF() * 0.92 + tint.blueF() * 0.08));
    row->setPalette(palette);
    return row;
}

QCoro::Task<bool> renameTask(QPointer<StoryWorkspaceCoordinating> model, QString title, QUuid revision,
                             QPointer<StoriesView> announcer)
{
    if (!model)
        co_return false;
    model->renameStory(title, revision);
    if (announcer)
        announcer->announceOutcome(u"Story renamed."_s);
    co_return true;
}

QCoro::Task<bool> branchTask(QPointer<StoryWorkspaceCoordinating> model, qsizetype sceneCount, QString title,
                             QUuid revision, QPointer<StoriesView> announcer)
{
    if (!model)
        co_return false;
    const QString named = title.trimmed();
    const bool made = co_await model->branchStory(sceneCount, std::move(title), revision);
    if (made && announcer) {
        // The branch is the story shown now; its latest scene is where it goes on.
        announcer->announceOutcome(u"Branch created: "_s + named + u"."_s);
        announcer->focusNextAction();
    }
    co_return made;
}

// Only the page shown counts towards a stack's minimum size: a hidden page, wider at a large
// text size, would otherwise widen the reader.
void sizeByCurrentPage(QStackedWidget &stack)
{
    for (int index = 0; index < stack.count(); ++index) {
        QWidget *page = stack.widget(index);
        const QSizePolicy::Policy policy =
            page == stack.currentWidget() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        if (page->sizePolicy().horizontalPolicy() != policy || page->sizePolicy().verticalPolicy() != policy)
            page->setSizePolicy(policy, policy);
    }
}

// A save panel's message, above everything else in the panel.
void showPanelMessage(QFileDialog &panel, const QString &text)
{
    auto *message = new QLabel(text, &panel);
    message->setObjectName(u"story-export-message"_s);
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    auto *grid = qobject_cast<QGridLayout *>(panel.layout());
    if (!grid) {
        if (auto *box = qobject_cast<QBoxLayout *>(panel.layout()))
            box->insertWidget(0, message);
        return;
    }
    struct Placed {
        QLayoutItem *item;
        int row, column, rowSpan, columnSpan;
    };
    QList<Placed> placed;
    for (int index = 0; index < grid->count(); ++index) {
        Placed entry{grid->itemAt(index), 0, 0, 1, 1};
        grid->getItemPosition(index, &entry.row, &entry.column, &entry.rowSpan, &entry.columnSpan);
        placed.append(entry);
    }
    while (grid->takeAt(0)) {
    }
    for (int row = grid->rowCount() - 1; row >= 0; --row)
        grid->setRowStretch(row + 1, grid->rowStretch(row));
    grid->setRowStretch(0, 0);
    for (const Placed &entry : std::as_const(placed))
        grid->addItem(entry.item, entry.row + 1, entry.column, entry.rowSpan, entry.columnSpan);
    grid->addWidget(message, 0, 0, 1, std::max(1, grid->columnCount()));
}

// Stores the prepared import; its result and its errors go to the preview unchanged.
QCoro::Task<bool> importTask(QPointer<StoryWorkspaceCoordinating> model, QString title, QPointer<StoriesView> announcer)
{
    if (!model)
        co_return false;
    const bool imported = co_await model->commitImport();
    if (imported && announcer)
        announcer->announceOutcome(u"Story imported: "_s + title + u"."_s);
    co_return imported;
}

QCoro::Task<bool> saveCharacterTask(QPointer<StoryWorkspaceCoordinating> model, StoryCharacterEditDraft draft,
                                    QUuid revision, QPointer<StoriesView> announcer)
{
    if (!model)
        co_return false;
    const bool saved = co_await model->saveCharacterEdit(draft, revision);
    if (saved && announcer)
        announcer->announceOutcome(u"Character saved."_s);
    co_return saved;
}

QCoro::Task<bool> saveSpecialTask(QPointer<StoryWorkspaceCoordinating> model, StorySpecialEditDraft draft,
                                  QUuid revision, QPointer<StoriesView> announcer)
{
    if (!model)
        co_return false;
    const bool saved = co_await model->saveSpecialSettings(draft, revision);
    // A blank name removes the Special.
    if (saved && announcer)
        announcer->announceOutcome(draft.label.trimmed().isEmpty() ? u"Special removed."_s : u"Special saved."_s);
    co_return saved;
}

StoryWorkspaceSheet newWorkspaceSheet(StoryWorkspaceSheet::Kind kind, const QUuid &revision)
{
    StoryWorkspaceSheet sheet;
    sheet.kind = kind;
    sheet.revision = revision;
    return sheet;
}

} // namespace

QString storyReaderPaneLabel(StoryReaderPane pane)
{
    switch (pane) {
    case StoryReaderPane::read:
        return u"Read"_s;
    case StoryReaderPane::cast:
        return u"Cast"_s;
    case StoryReaderPane::ledger:
        return u"Ledger"_s;
    }
    return {};
}

StoriesView::StoriesView(StoryWorkspaceCoordinating &model, Environment environment, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_modelGuard(&model)
    , m_environment(std::move(environment))
{
    setObjectName(u"workspace-detail-stories"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_libraryColumn = buildLibraryColumn();
    m_libraryColumn->installEventFilter(this);
    m_readerColumn = buildReaderColumn();
    if (m_environment.makeSplit) {
        QWidget *split = m_environment.makeSplit(m_libraryColumn, m_readerColumn, this);
        layout->addWidget(split);
        // The split's divider is made after both columns; Tab meets it between them, as it sits.
        for (QWidget *stop : storyTabStops(split)) {
            if (!m_libraryColumn->isAncestorOf(stop) && !m_readerColumn->isAncestorOf(stop) && stop != split)
                QWidget::setTabOrder(m_import, stop);
        }
    } else {
        auto *row = new QHBoxLayout;
        row->setSpacing(0);
        m_libraryColumn->setFixedWidth(int(libraryPreferredWidth));
        row->addWidget(m_libraryColumn);
        row->addWidget(m_readerColumn, 1);
        layout->addLayout(row);
    }

    // Ctrl+Shift+N, the new-story command, while the focus is anywhere in the workspace.
    auto *newStory = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), this);
    newStory->setContext(Qt::WidgetWithChildrenShortcut);
    connect(newStory, &QShortcut::activated, this, &StoriesView::presentNewStorySetup);

    m_seenRevision = m_model.workspaceRevision();
    m_seenSelection = m_model.selectedStoryID();
    connect(&m_model, &StoryWorkspaceCoordinating::changed, this, &StoriesView::refresh);
    refresh();
}

StoriesView::~StoriesView()
{
    if (m_modelGuard)
        leaveWorkspace();
    // The sheets are windows of their own; they go with the workspace.
    delete m_sheetDialog.data();
    delete m_importer.data();
    delete m_exportPanel.data();
    delete m_deleteConfirmation.data();
}

QWidget *StoriesView::buildLibraryColumn()
{
    auto *column = new QWidget(this);
    column->setObjectName(u"story-library"_s);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_search = new QLineEdit(column);
    m_search->setObjectName(u"story-library-search"_s);
    m_search->setPlaceholderText(u"Search stories"_s);
    m_search->setAccessibleName(u"Search stories"_s);
    m_search->setClearButtonEnabled(true);
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.setLibrarySearch(text); });
    auto *searchRow = new QWidget(column);
    auto *searchLayout = new QVBoxLayout(searchRow);
    searchLayout->setContentsMargins(10, 10, 10, 10);
    searchLayout->addWidget(m_search);
    layout->addWidget(searchRow);

    m_list = new QListWidget(column);
    m_list->setObjectName(u"story-library-list"_s);
    m_list->setAccessibleName(u"Stories"_s);
    m_list->setAccessibleDescription(u"Menu key or Shift+F10: story actions. F2: rename. Delete: delete."_s);
    m_list->setItemDelegate(new StoryLibraryRowDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setUniformItemSizes(false);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->installEventFilter(this);
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem *> selected = m_list->selectedItems();
        // An emptied selection keeps the current story.
        if (selected.isEmpty()) {
            refreshLibrary();
            return;
        }
        const QString id = selected.first()->data(storyRowIDRole).toString();
        if (m_model.selectedStoryID() != id)
            m_model.selectStory(id);
        refreshLibrary();
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &position) {
        QListWidgetItem *item = m_list->itemAt(position);
        if (!item)
            item = m_list->currentItem();
        if (item)
            showLibraryMenu(item->data(storyRowIDRole).toString(), m_list->viewport()->mapToGlobal(position));
    });
    layout->addWidget(m_list, 1);

    m_emptyLibrary = new QLabel(column);
    m_emptyLibrary->setObjectName(u"story-library-empty"_s);
    m_emptyLibrary->setTextFormat(Qt::PlainText);
    m_emptyLibrary->setWordWrap(true);
    m_emptyLibrary->setContentsMargins(10, 10, 10, 10);
    ScaledTextStyleFont::apply(*m_emptyLibrary, TextStyle::caption);
    setSecondaryTextColor(m_emptyLibrary);
    layout->addWidget(m_emptyLibrary);

    auto *divider = new QFrame(column);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto *actions = new QWidget(column);
    auto *actionsLayout = new QVBoxLayout(actions);
    actionsLayout->setContentsMargins(14, 14, 14, 14);
    actionsLayout->setSpacing(12);
    m_newStory = leadingButton(u"New Story"_s, u"plus"_s, actions);
    m_newStory->setObjectName(u"story-new"_s);
    m_newStory->setToolTip(u"New Story (Ctrl+Shift+N)"_s);
    connect(m_newStory, &QPushButton::clicked, this, &StoriesView::presentNewStorySetup);
    actionsLayout->addWidget(m_newStory);
    m_import = leadingButton(u"Import Story…"_s, u"square.and.arrow.down"_s, actions);
    m_import->setObjectName(u"story-import-open"_s);
    connect(m_import, &QPushButton::clicked, this, &StoriesView::beginImport);
    actionsLayout->addWidget(m_import);
    layout->addWidget(actions);
    return column;
}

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
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message, 1, Qt::AlignTop);
    auto *dismiss = new QPushButton(u"Dismiss"_s, banner);
    dismiss->setObjectName(name + u"-dismiss"_s);
    dismiss->setAccessibleName(u"Dismiss error"_s);
    connect(dismiss, &QPushButton::clicked, this, [this, dismiss] {
        const bool hadFocus = dismiss->hasFocus();
        setOperationError(std::nullopt);
        // The banner goes; the focus moves on to what is under it.
        if (!hadFocus)
            return;
        QWidget *next = m_model.selectedLibraryItem() ? static_cast<QWidget *>(m_panePicker)
                        : m_createStory->isEnabled()  ? static_cast<QWidget *>(m_createStory)
                                                      : m_emptyState->findChild<QPushButton *>(u"story-empty-import"_s);
        if (next)
            next->setFocus(Qt::OtherFocusReason);
    });
    layout->addWidget(dismiss, 0, Qt::AlignTop);
    banner->hide();
    return banner;
}

QWidget *StoriesView::buildReaderColumn()
{
    auto *column = new QWidget(this);
    column->setObjectName(u"story-reader"_s);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_toolbar = new StoryToolbar(*this, m_model, m_environment.speechModel, column);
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
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_createStory = new QPushButton(u"Create a Story"_s, m_emptyState);
    m_createStory->setObjectName(u"story-empty-create"_s);
    m_createStory->setDefault(true);
    connect(m_createStory, &QPushButton::clicked, this, &StoriesView::presentNewStorySetup);
    buttons->addWidget(m_createStory);
    auto *importStory = new QPushButton(u"Import Story…"_s, m_emptyState);
    importStory->setObjectName(u"story-empty-import"_s);
    connect(importStory, &QPushButton::clicked, this, &StoriesView::beginImport);
    buttons->addWidget(importStory);
    buttons->addStretch(1);
    stateLayout->addLayout(buttons);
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
    m_headerViewport->setWidgetResizable(true);
    m_headerViewport->setFrameShape(QFrame::NoFrame);
    m_headerViewport->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_headerViewport->setFocusPolicy(Qt::NoFocus);
    m_headerViewport->setWidget(buildHeader());
    m_headerViewport->setFixedHeight(0);
    selectedLayout->addWidget(m_headerViewport);

    m_panes = new QStackedWidget(m_selectedPage);
    m_panes->addWidget(makeReadPane(m_panes));
    m_panes->addWidget(buildCastPane());
    m_panes->addWidget(buildLedgerPane());
    selectedLayout->addWidget(m_panes, 1);
    m_readerStack->addWidget(m_selectedPage);
    for (QStackedWidget *stack : {m_readerStack, m_panes}) {
        sizeByCurrentPage(*stack);
        connect(stack, &QStackedWidget::currentChanged, this, [stack] { sizeByCurrentPage(*stack); });
    }
    return column;
}

QWidget *StoriesView::makeReadPane(QWidget *parent)
{
    StoryReadPane::Host host;
    host.log.isFollowing = [this] { return m_following; };
    host.log.setFollowing = [this](bool following) { m_following = following; };
    host.log.sceneToReveal = [this] { return m_sceneToReveal; };
    host.log.clearSceneToReveal = [this] { m_sceneToReveal.reset(); };
    host.log.requestBranch = [this](qsizetype sequence) { requestBranch(sequence); };
    host.composer.speechModel = m_environment.speechModel;
    host.composer.makeRecognizer = m_environment.makeRecognizer;
    host.contentHeight = [this] { return readerContentHeight(); };
    host.composerFocusChanged = [flag = m_customActionFocused](bool focused) { *flag = focused; };
    auto *pane = new StoryReadPane(m_model, std::move(host), parent);
    m_readPane = pane;
    connect(this, &StoriesView::sceneToRevealChanged, pane->sceneLog(), &StorySceneLog::sceneToRevealChanged);
    return pane;
}

QWidget *StoriesView::buildHeader()
{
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
    m_panePicker->setFocusPolicy(Qt::StrongFocus);
    for (const StoryReaderPane pane : {StoryReaderPane::read, StoryReaderPane::cast, StoryReaderPane::ledger})
        m_panePicker->addTab(storyReaderPaneLabel(pane));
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

QString StoriesView::navigationTitle() const
{
    const auto item = m_model.selectedLibraryItem();
    return item ? item->title : u"Stories"_s;
}

double StoriesView::headerViewportLimit(double height)
{
    const double reserved = std::max(0.3 * height, 100.0);
    return std::max(0.0, height - reserved) * 0.4;
}

QString StoriesView::castEditUnavailableReason() const
{
    return m_model.continuationBlockReason().value_or(u"Wait for current generation or cleanup to finish."_s);
}

std::optional<QString> StoriesView::savedCopyLine(const StoryLibraryPresentation &row,
                                                  const QList<StoryLibraryPresentation> &library)
{
    return savedCopyLine(row, titleCounts(library));
}

QHash<QString, int> StoriesView::titleCounts(const QList<StoryLibraryPresentation> &library)
{
    QHash<QString, int> counts;
    for (const StoryLibraryPresentation &row : library)
        ++counts[row.title.toCaseFolded()];
    return counts;
}

std::optional<QString> StoriesView::savedCopyLine(const StoryLibraryPresentation &row,
                                                  const QHash<QString, int> &titleCounts)
{
    if (titleCounts.value(row.title.toCaseFolded()) < 2)
        return std::nullopt;
    return u"Saved copy "_s + row.id.left(8);
}

QString StoriesView::countsLine(const StoryLibraryPresentation &row, const QDateTime &now)
{
    // "1 scenes" would read as a slip.
    const QString scenes = row.sceneCount == 1 ? u" scene · "_s : u" scenes · "_s;
    return QString::number(row.sceneCount) + scenes + relativeDateText(row.updatedAt, now);
}

bool StoriesView::characterSheetEditsStartingSetup(const std::optional<StoryDocument> &story)
{
    return story && story->scenes.isEmpty();
}

bool StoriesView::specialSheetNeedsObservedUpgrade(const std::optional<StoryDocument> &story)
{
    return story && !story->extensions.contains(u"narvex.editHistory.v1"_s) && !story->scenes.isEmpty();
}

QString StoriesView::emptyLibraryText(const QString &search)
{
    return search.isEmpty() ? u"No saved stories"_s : u"No matching stories"_s;
}

QWidget *StoriesView::operationErrorBanner() const
{
    return m_model.selectedLibraryItem() ? m_headerErrorBanner : m_emptyErrorBanner;
}

QLabel *StoriesView::operationErrorLabel() const
{
    return m_model.selectedLibraryItem() ? m_headerErrorLabel : m_emptyErrorLabel;
}

QDialog *StoriesView::sheetDialog() const
{
    return m_sheetDialog;
}

bool StoriesView::showsImporter() const
{
    return m_importer != nullptr;
}

QFileDialog *StoriesView::importer() const
{
    return m_importer;
}

QFileDialog *StoriesView::exportPanel() const
{
    return m_exportPanel;
}

QMessageBox *StoriesView::deleteConfirmation() const
{
    return m_deleteConfirmation;
}

QWidget *StoriesView::currentPane() const
{
    return m_readerStack->currentWidget() == m_selectedPage ? m_panes->currentWidget() : nullptr;
}

void StoriesView::setPane(StoryReaderPane pane)
{
    if (m_pane == pane && m_panePicker->currentIndex() == int(pane))
        return;
    m_pane = pane;
    {
        const QSignalBlocker blocker(m_panePicker);
        m_panePicker->setCurrentIndex(int(pane));
    }
    m_panes->setCurrentIndex(int(pane));
}

void StoriesView::announceOutcome(const QString &text)
{
    if (!m_outcomeTimer) {
        m_outcomeTimer = new QTimer(this);
        m_outcomeTimer->setSingleShot(true);
        m_outcomeTimer->setInterval(outcomeAnnouncementDelayMS);
        connect(m_outcomeTimer, &QTimer::timeout, this,
                [this] { AccessibilityAnnouncement::post(*this, std::exchange(m_pendingOutcome, QString())); });
    }
    m_pendingOutcome = text;
    m_outcomeTimer->start();
}

void StoriesView::undoLastTurn()
{
    const auto story = m_model.selectedStory();
    if (!story)
        return;
    m_undoWatch = UndoWatch{story->id, story->scenes.size()};
    m_model.undoLastTurn();
    noteUndone();
}

void StoriesView::noteUndone()
{
    if (!m_undoWatch)
        return;
    const auto story = m_model.selectedStory();
    if (!story || story->id != m_undoWatch->storyID) {
        m_undoWatch.reset();
        return;
    }
    // A refused undo changes nothing and says why in the log.
    if (story->scenes.size() >= m_undoWatch->scenes) {
        if (m_model.errorMessage())
            m_undoWatch.reset();
        return;
    }
    m_undoWatch.reset();
    const qsizetype count = story->scenes.size();
    announceOutcome(u"Turn undone. "_s + QString::number(count) + (count == 1 ? u" scene."_s : u" scenes."_s));
}

void StoriesView::focusNextAction()
{
    if (m_readPane)
        m_readPane->sceneLog()->focusNextAction();
}

void StoriesView::setOperationError(const std::optional<QString> &error)
{
    if (m_operationError == error)
        return;
    m_operationError = error;
    if (error)
        AccessibilityAnnouncement::post(*this, *error);
    refreshReader();
}

void StoriesView::refresh()
{
    // A waiting outcome waits for the workspace to be quiet again.
    if (m_outcomeTimer && m_outcomeTimer->isActive())
        m_outcomeTimer->start();
    noteUndone();
    const QUuid revision = m_model.workspaceRevision();
    const std::optional<QString> selection = m_model.selectedStoryID();
    if (selection != m_seenSelection) {
        m_seenSelection = selection;
        resetForSelection();
    }
    if (revision != m_seenRevision) {
        m_seenRevision = revision;
        resetForRevision();
    }
    refreshLibrary();
    refreshReader();
    refreshSheet();
    const QString title = navigationTitle();
    if (title != m_shownTitle) {
        m_shownTitle = title;
        Q_EMIT navigationTitleChanged();
    }
}

void StoriesView::refreshLibrary()
{
    const QString search = m_model.librarySearch();
    if (m_search->text() != search)
        m_search->setText(search);
    const QList<StoryLibraryPresentation> library = m_model.libraryPresentations();
    const QList<StoryLibraryPresentation> visible = filteredLibrary(library, search);
    const QSignalBlocker blocker(m_list);
    if (visible != m_shownRows) {
        m_shownRows = visible;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QHash<QString, int> sharedTitles = titleCounts(library);
        m_list->clear();
        for (const StoryLibraryPresentation &row : visible) {
            // Filled before it joins the list, so the list hears of each row once.
            auto *item = new QListWidgetItem;
            item->setData(storyRowIDRole, row.id);
            item->setData(storyRowTitleRole, row.title);
            item->setData(storyRowPremiseRole, row.premise);
            const QString counts = countsLine(row, now);
            item->setData(storyRowCountsRole, counts);
            const std::optional<QString> copy = savedCopyLine(row, sharedTitles);
            if (copy)
                item->setData(storyRowSavedCopyRole, *copy);
            QStringList spoken{row.title, row.premise, counts};
            if (copy)
                spoken.append(*copy);
            spoken.removeAll(QString());
            item->setData(Qt::AccessibleTextRole, spoken.join(u", "_s));
            item->setData(Qt::DisplayRole, row.title);
            m_list->addItem(item);
        }
    }
    const std::optional<QString> selected = m_model.selectedStoryID();
    QListWidgetItem *current = nullptr;
    for (int i = 0; i < m_list->count() && selected; ++i) {
        if (m_list->item(i)->data(storyRowIDRole).toString() == *selected)
            current = m_list->item(i);
    }
    if (current) {
        if (!current->isSelected() || m_list->currentItem() != current)
            m_list->setCurrentItem(current, QItemSelectionModel::ClearAndSelect);
    } else if (!m_list->selectedItems().isEmpty()) {
        m_list->clearSelection();
    }
    m_emptyLibrary->setVisible(visible.isEmpty());
    const QString empty = emptyLibraryText(search);
    if (m_emptyLibrary->text() != empty)
        m_emptyLibrary->setText(empty);
    m_newStory->setEnabled(m_model.isIdle());
}

void StoriesView::refreshReader()
{
    const auto item = m_model.selectedLibraryItem();
    m_readerStack->setCurrentWidget(item ? m_selectedPage : m_emptyPage);
    const QString error = m_operationError.value_or(QString());
    for (auto [banner, label] :
         {std::pair{m_emptyErrorBanner, m_emptyErrorLabel}, std::pair{m_headerErrorBanner, m_headerErrorLabel}}) {
        if (label->text() != error)
            label->setText(error);
        banner->setVisible(m_operationError.has_value());
    }
    // Controls out of sight are left as they are: each change is an event for a screen reader,
    // and every turn would send them. They are set again when they come back.
    if (!item) {
        m_createStory->setEnabled(m_model.isIdle());
        return;
    }

    const auto story = m_model.selectedStory();
    auto *reviewRow = qobject_cast<QWidget *>(m_reviewSetup->property("storyRow").value<QObject *>());
    reviewRow->setVisible(story && story->draft);
    if (story && story->draft)
        m_reviewSetup->setEnabled(m_model.isIdle());
    const std::optional<QString> reason = m_model.continuationBlockReason();
    m_noticeRow->setVisible(reason.has_value());
    if (reason && m_notice->text() != *reason)
        m_notice->setText(*reason);
    m_recheck->setVisible(m_model.canRecheckCompatibility());
    setPane(m_pane);
    updateHeaderViewport();
}

void StoriesView::updateHeaderViewport()
{
    const int natural = m_header->layout()->heightForWidth(std::max(1, m_headerViewport->viewport()->width()));
    m_readerHeaderHeight = natural > 0 ? natural : m_header->sizeHint().height();
    const double limit = headerViewportLimit(readerContentHeight());
    m_headerViewport->setFixedHeight(int(std::floor(std::min(m_readerHeaderHeight, limit))));
}

void StoriesView::setCustomActionFocused(bool focused)
{
    // Without a composer there is nothing to focus, and the flag stays false.
    *m_customActionFocused = m_readPane && m_readPane->setComposerFocused(focused) && focused;
}

double StoriesView::readerContentHeight() const
{
    // What the reader has below the story commands.
    return m_readerStack ? double(m_readerStack->height()) : 0.0;
}

void StoriesView::resetForSelection()
{
    setPane(StoryReaderPane::read);
    m_selectedCharacterID.reset();
    m_following = true;
}

void StoriesView::resetForRevision()
{
    cancelImportRead();
    m_model.cancelImport();
    m_importOwner.reset();
    if (QFileDialog *panel = m_exportPanel) {
        m_exportPanel = nullptr;
        panel->reject();
        panel->deleteLater();
    }
    closeSheet();
    if (QFileDialog *importer = m_importer) {
        m_importer = nullptr;
        importer->reject();
        importer->deleteLater();
    }
    m_operationError.reset();
}

void StoriesView::leaveWorkspace()
{
    cancelImportRead();
    m_model.cancelImport();
}

void StoriesView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loaded) {
        m_loaded = true;
        startDetached(m_model.loadLibrary());
    }
    updateHeaderViewport();
}

void StoriesView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitReaderColumn();
    updateHeaderViewport();
}

void StoriesView::fitReaderColumn()
{
    // The split keeps the reader at least readerMinimumWidth wide. Where the workspace is too
    // narrow for that beside the library column (a large text size in the smallest window), the
    // reader gives way instead of running past the window's edge.
    if (!m_environment.makeSplit || !m_readerColumn->parentWidget())
        return;
    const int left = m_readerColumn->mapTo(this, QPoint(0, 0)).x();
    const int wanted = std::clamp(width() - left, 0, int(std::ceil(readerMinimumWidth)));
    if (m_readerColumn->minimumWidth() != wanted)
        m_readerColumn->setMinimumWidth(wanted);
}

bool StoriesView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_header && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, &StoriesView::updateHeaderViewport, Qt::QueuedConnection);
    // The split sets the library column's width (and the reader's minimum) when it is dragged.
    if (watched == m_libraryColumn && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        QMetaObject::invokeMethod(this, &StoriesView::fitReaderColumn, Qt::QueuedConnection);
    // A list coming into focus tells screen readers of the list alone; the story it is on is
    // told after that, so that it is what they read.
    if (watched == m_list && event->type() == QEvent::FocusIn && QAccessible::isActive()) {
        QMetaObject::invokeMethod(
            m_list,
            [list = m_list] {
                if (!list->hasFocus() || !list->currentItem())
                    return;
                QAccessibleEvent focus(list, QAccessible::Focus);
                focus.setChild(list->currentRow());
                QAccessible::updateAccessibility(&focus);
            },
            Qt::QueuedConnection);
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_F2 && key->modifiers() == Qt::NoModifier) {
            presentRename();
            return true;
        }
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier && m_model.selectedLibraryItem()) {
            requestDelete();
            return true;
        }
        // The desktop's other key for a context menu, beside the Menu key Qt already turns into one.
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
            if (QListWidgetItem *item = m_list->currentItem()) {
                const QRect row = m_list->visualItemRect(item);
                showLibraryMenu(item->data(storyRowIDRole).toString(), m_list->viewport()->mapToGlobal(row.center()));
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Sheets.

void StoriesView::presentSheet(std::optional<StoryWorkspaceSheet> sheet)
{
    QPointer<QDialog> previous = m_sheetDialog;
    const std::optional<StoryWorkspaceSheet> replaced = m_activeSheet;
    m_activeSheet = std::move(sheet);
    m_sheetDialog = nullptr;
    if (previous) {
        // Hidden, not closed: closing would run the old sheet's own cancel.
        previous->disconnect(this);
        previous->hide();
        previous->deleteLater();
        // Whatever ends a sheet ends a prepared import. A sheet replaced by another ends it only
        // when it was the import's preview and no newer preview takes its place.
        const auto isPreview = [](const std::optional<StoryWorkspaceSheet> &shown) {
            return shown && shown->kind == StoryWorkspaceSheet::Kind::importPreview;
        };
        if (!m_activeSheet || (isPreview(replaced) && !isPreview(m_activeSheet)))
            m_model.cancelImport();
    }
    if (!m_activeSheet) {
        // The keyboard comes back to the workspace, also where no window manager gives it back.
        if (previous && isVisible())
            window()->activateWindow();
        return;
    }
    m_sheetDialog = makeSheetDialog(*m_activeSheet);
    const QUuid id = m_activeSheet->id;
    connect(m_sheetDialog, &QDialog::finished, this, [this, id] { sheetFinished(id); });
    m_sheetDialog->open();
    // Typing goes to the sheet at once, whatever the window manager decides.
    m_sheetDialog->activateWindow();
}

void StoriesView::closeSheet()
{
    presentSheet(std::nullopt);
}

void StoriesView::sheetFinished(const QUuid &id)
{
    if (!m_activeSheet || m_activeSheet->id != id)
        return;
    presentSheet(std::nullopt);
}

QDialog *StoriesView::makeSheetDialog(const StoryWorkspaceSheet &sheet)
{
    using Kind = StoryWorkspaceSheet::Kind;
    QPointer<StoryWorkspaceCoordinating> model(&m_model);
    const QUuid revision = sheet.revision;
    switch (sheet.kind) {
    case Kind::setup:
        return new StorySetupView(m_model, m_environment.promptLibrary, sheet.startsDraft, this);
    case Kind::rename:
        return new StoryTitleActionView(
            {u"Rename story"_s, u"Save Name"_s,
             u"Changes the library title and story title together. Scenes and media stay attached to this copy."_s},
            sheet.title, m_model.isIdle() && m_model.workspaceRevision() == revision,
            [model, revision, self = QPointer<StoriesView>(this)](QString title) {
                return renameTask(model, std::move(title), revision, self);
            },
            [this, id = sheet.id] { sheetFinished(id); }, this);
    case Kind::branch: {
        const qsizetype sceneCount = sheet.sceneCount;
        return new StoryTitleActionView(
            {u"Branch from scene "_s + QString::number(sceneCount), u"Create Branch"_s,
             u"Creates a separate sandbox from this recorded prefix. The source story stays unchanged. No generation "
             "starts until you choose an action."_s},
            sheet.title, m_model.canBranch() && m_model.workspaceRevision() == revision,
            [model, sceneCount, revision, self = QPointer<StoriesView>(this)](QString title) {
                return branchTask(model, sceneCount, std::move(title), revision, self);
            },
            [this, id = sheet.id] { sheetFinished(id); }, this);
    }
    case Kind::importPreview:
        if (!sheet.preview)
            return new QDialog(this);
        // Cancel ends the prepared import through the sheet's closing, and only while this
        // preview is the one shown: a newer preview keeps its own.
        return new StoryImportPreviewView(
            *sheet.preview, m_model.isIdle() && m_model.workspaceRevision() == revision,
            [model, title = sheet.preview->title, self = QPointer<StoriesView>(this)] {
                return importTask(model, title, self);
            },
            [this, id = sheet.id] { sheetFinished(id); }, this);
    case Kind::character:
        if (!sheet.character)
            return new QDialog(this);
        return new StoryCharacterEditView(
            *sheet.character, m_model.canEditSelectedStory() && m_model.workspaceRevision() == revision,
            characterSheetEditsStartingSetup(m_model.selectedStory()),
            [model, revision, self = QPointer<StoriesView>(this)](StoryCharacterEditDraft draft) {
                return saveCharacterTask(model, std::move(draft), revision, self);
            },
            [this, id = sheet.id] { sheetFinished(id); }, this);
    case Kind::special:
        return new StorySpecialEditView(
            m_model.canEditSelectedStory() && m_model.workspaceRevision() == revision,
            specialSheetNeedsObservedUpgrade(m_model.selectedStory()),
            [model, revision, self = QPointer<StoriesView>(this)](StorySpecialEditDraft draft) {
                return saveSpecialTask(model, std::move(draft), revision, self);
            },
            StorySpecialEditDraft(m_model.specialRecord()), this);
    }
    // Every kind of sheet returned above.
    Q_UNREACHABLE();
    return nullptr;
}

void StoriesView::refreshSheet()
{
    if (!m_activeSheet)
        return;
    const bool current = m_model.workspaceRevision() == m_activeSheet->revision;
    if (auto *characterSheet = qobject_cast<StoryCharacterEditView *>(m_sheetDialog.data())) {
        characterSheet->setCanSave(m_model.canEditSelectedStory() && current);
        return;
    }
    if (auto *preview = qobject_cast<StoryImportPreviewView *>(m_sheetDialog.data())) {
        preview->setCanImport(m_model.isIdle() && current);
        return;
    }
    auto *titleSheet = qobject_cast<StoryTitleActionView *>(m_sheetDialog.data());
    if (!titleSheet)
        return;
    const bool allowed =
        m_activeSheet->kind == StoryWorkspaceSheet::Kind::branch ? m_model.canBranch() : m_model.isIdle();
    titleSheet->setCanSave(allowed && current);
}

void StoriesView::presentNewStorySetup()
{
    if (!m_model.isIdle())
        return;
    m_model.startNewStory();
    presentSheet(newWorkspaceSheet(StoryWorkspaceSheet::Kind::setup, m_model.workspaceRevision()));
}

void StoriesView::reviewSetup()
{
    m_model.reviewDraftSetup();
    StoryWorkspaceSheet sheet = newWorkspaceSheet(StoryWorkspaceSheet::Kind::setup, m_model.workspaceRevision());
    sheet.startsDraft = true;
    presentSheet(std::move(sheet));
}

void StoriesView::presentRename()
{
    if (!m_model.isIdle())
        return;
    const auto item = m_model.selectedLibraryItem();
    if (!item)
        return;
    StoryWorkspaceSheet sheet = newWorkspaceSheet(StoryWorkspaceSheet::Kind::rename, m_model.workspaceRevision());
    sheet.title = item->title;
    presentSheet(std::move(sheet));
}

void StoriesView::requestBranch(qsizetype sceneCount)
{
    if (!m_model.canBranch())
        return;
    const auto item = m_model.selectedLibraryItem();
    if (!item)
        return;
    StoryWorkspaceSheet sheet = newWorkspaceSheet(StoryWorkspaceSheet::Kind::branch, m_model.workspaceRevision());
    sheet.title = item->title + u" (branch)"_s;
    sheet.sceneCount = sceneCount;
    presentSheet(std::move(sheet));
}

void StoriesView::editCharacter(const StoryCharacterPresentation &character)
{
    StoryWorkspaceSheet sheet = newWorkspaceSheet(StoryWorkspaceSheet::Kind::character, m_model.workspaceRevision());
    sheet.character = character;
    presentSheet(std::move(sheet));
}

void StoriesView::presentSpecialSettings()
{
    presentSheet(newWorkspaceSheet(StoryWorkspaceSheet::Kind::special, m_model.workspaceRevision()));
}

void StoriesView::revealScene(qsizetype sequence)
{
    setPane(StoryReaderPane::read);
    m_sceneToReveal = sequence;
    Q_EMIT sceneToRevealChanged();
}

void StoriesView::recheck()
{
    try {
        m_model.recheckCompatibility(m_model.workspaceRevision());
    } catch (const TessaryError &error) {
        setOperationError(error.message());
    }
}

void StoriesView::requestDelete()
{
    if (m_deleteConfirmation)
        return;
    auto *box = new QMessageBox(this);
    box->setObjectName(u"story-delete-confirmation"_s);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(u"Delete this story and its saved illustrations?"_s);
    box->setText(u"Delete this story and its saved illustrations?"_s);
    box->setWindowModality(Qt::WindowModal);
    QPushButton *remove = box->addButton(u"Delete Story"_s, QMessageBox::DestructiveRole);
    remove->setObjectName(u"story-delete-confirm"_s);
    QPushButton *cancel = box->addButton(u"Cancel"_s, QMessageBox::RejectRole);
    cancel->setObjectName(u"story-delete-cancel"_s);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton *button) {
        if (button != remove)
            return;
        const std::optional<QString> deleted = m_model.selectedStoryID();
        m_model.deleteSelectedStory();
        // A refused delete keeps the story selected and says why in the log.
        if (deleted && m_model.selectedStoryID() != deleted)
            announceOutcome(u"Story deleted."_s);
    });
    connect(box, &QMessageBox::finished, box, &QObject::deleteLater);
    m_deleteConfirmation = box;
    box->open();
    box->activateWindow();
}

// Import and export.

void StoriesView::beginImport()
{
    m_importOwner = m_model.workspaceRevision();
    if (m_importer)
        return;
    auto *importer = new QFileDialog(this, u"Import Story"_s);
    importer->setObjectName(u"story-importer"_s);
    importer->setOption(QFileDialog::DontUseNativeDialog);
    importer->setFileMode(QFileDialog::ExistingFile);
    importer->setAcceptMode(QFileDialog::AcceptOpen);
    importer->setNameFilters({u"Story files (*.json *.html *.htm)"_s});
    // A link is handed on as the link, so the reader can refuse it.
    importer->setOption(QFileDialog::DontResolveSymlinks);
    connect(importer, &QFileDialog::finished, this, [this, importer](int result) {
        if (m_importer == importer)
            m_importer = nullptr;
        importer->deleteLater();
        window()->activateWindow();
        const QList<QUrl> files = importer->selectedUrls();
        if (result == QDialog::Accepted && !files.isEmpty())
            importChosen(files.first());
        else
            importFailed(std::nullopt);
    });
    m_importer = importer;
    importer->open();
}

void StoriesView::importFailed(const std::optional<QString> &error)
{
    // A cancelled importer is silent.
    if (error)
        setOperationError(*error);
}

void StoriesView::importChosen(const QUrl &file)
{
    if (!m_importOwner || *m_importOwner != m_model.workspaceRevision())
        return;
    cancelImportRead();
    setOperationError(std::nullopt);
    startDetached(importRead(file, *m_importOwner, m_importReadGeneration));
}

QCoro::Task<> StoriesView::importRead(QUrl file, QUuid owner, quint64 generation)
{
    QPointer<StoriesView> self(this);
    QPointer<StoryWorkspaceCoordinating> model(&m_model);
    std::optional<StoryImportPreviewPresentation> preview;
    std::optional<QString> error;
    try {
        preview = co_await model->prepareImport(file);
    } catch (const TessaryError &failure) {
        error = failure.message();
    }
    // A read that was replaced, cancelled or outlived its revision leaves no trace.
    if (!self || !model || generation != self->m_importReadGeneration || model->workspaceRevision() != owner)
        co_return;
    if (preview) {
        StoryWorkspaceSheet sheet = newWorkspaceSheet(StoryWorkspaceSheet::Kind::importPreview, owner);
        sheet.preview = std::move(preview);
        self->presentSheet(std::move(sheet));
    } else if (error) {
        self->setOperationError(error);
    }
}

void StoriesView::exportPlaythrough()
{
    const auto item = m_model.selectedLibraryItem();
    if (!item)
        return;
    const QUuid revision = m_model.workspaceRevision();
    auto *panel = new QFileDialog(this, u"Export Playthrough"_s);
    panel->setObjectName(u"story-export-panel"_s);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setNameFilters({u"JSON (*.json)"_s});
    panel->setDefaultSuffix(u"json"_s);
    // The title as it stands, blanks and all.
    panel->selectFile(item->title + u".story.json"_s);
    showPanelMessage(*panel, m_model.compatibilityNotice().value_or(u"Export preserves the recorded story."_s));
    connect(panel, &QFileDialog::finished, this, [this, panel, revision](int result) {
        if (m_exportPanel == panel)
            m_exportPanel = nullptr;
        panel->deleteLater();
        window()->activateWindow();
        const QList<QUrl> files = panel->selectedUrls();
        if (result == QDialog::Accepted && !files.isEmpty() && m_model.workspaceRevision() == revision)
            startDetached(writeExport(files.first(), revision));
    });
    delete m_exportPanel.data();
    m_exportPanel = panel;
    panel->open();
}

QCoro::Task<> StoriesView::writeExport(QUrl file, QUuid revision)
{
    QPointer<StoriesView> self(this);
    QPointer<StoryWorkspaceCoordinating> model(&m_model);
    std::optional<QString> error;
    try {
        co_await model->exportPlaythrough(file, revision);
    } catch (const TessaryError &failure) {
        error = failure.message();
    }
    if (!self || !model || model->workspaceRevision() != revision)
        co_return;
    if (error)
        self->setOperationError(error);
    else
        self->announceOutcome(u"Playthrough exported to "_s + file.fileName() + u"."_s);
}

// The library's row actions.

void StoriesView::performForLibraryItem(const QString &id, const std::function<void()> &action)
{
    if (m_model.selectedStoryID() != id) {
        m_model.selectStory(id);
        // The new selection's resets happen now, so they cannot close what the action opens.
        refresh();
    }
    if (m_model.selectedStoryID() == id)
        action();
}

QList<QAction *> StoriesView::libraryMenuActions(const QString &id)
{
    auto *rename = new QAction(u"Rename…"_s, this);
    rename->setObjectName(u"story-library-rename"_s);
    rename->setEnabled(m_model.isIdle());
    connect(rename, &QAction::triggered, this, [this, id] { performForLibraryItem(id, [this] { presentRename(); }); });
    auto *exportItem = new QAction(u"Export Playthrough…"_s, this);
    exportItem->setObjectName(u"story-library-export"_s);
    exportItem->setEnabled(m_model.selectedStoryID() == id || m_model.isIdle());
    connect(exportItem, &QAction::triggered, this,
            [this, id] { performForLibraryItem(id, [this] { exportPlaythrough(); }); });
    return {rename, exportItem};
}

void StoriesView::showLibraryMenu(const QString &id, const QPoint &globalPosition)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(u"story-library-menu"_s);
    for (QAction *action : libraryMenuActions(id)) {
        action->setParent(menu);
        menu->addAction(action);
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

} // namespace tessary
