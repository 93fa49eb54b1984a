// The Stories workspace's library column: the search, the rows with their delegate and texts,
// New Story and Import, and the rows' actions.
#include "StoriesView.h"

#include "AppTextSizeModifier.h"
#include "ItemViewFocusAccessibility.h"
#include "PimbrelTheme.h"
#include "ScaledTextStyleFont.h"
#include "StoriesViewParts.h"
#include "StoryWorkspaceCoordinating.h"
#include "SymbolIcon.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace tessary {

using namespace storiesViewParts;

namespace {

// Measuring and painting both take these gaps, in pixels, from here. A row showing only a title of
// height a and a counts line of height b is 5 + a + 4 + b + 5 high, since the gap after the last
// line is taken off again.
constexpr int storyRowSpacing = 4;
constexpr int storyRowVerticalPadding = 5;
constexpr int storyRowHorizontalPadding = 10;

// Lays `text` out `width` wide in at most `maxLines` lines, the last one elided when the text
// goes on; returns the height, and draws the lines at `origin` when given a painter.
int drawCappedText(QPainter *painter, const QFont &font, QString text, int width, int maxLines, QPoint origin)
{
    // With nothing to show the height is 0 and the painter stays untouched. The width can reach
    // zero or less once the row's horizontal padding is taken off a very narrow column.
    if (text.isEmpty() || width <= 0)
        return 0;
    // One character replaces one character, so the offsets the layout reports still fit `text`.
    // The string is a by-value copy, and the caller's stays as it was.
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
        // The line has no length until its width is set, so the start and length are read only
        // after this call.
        line.setLineWidth(width);
        lastStart = line.textStart();
        consumed = line.textStart() + line.textLength();
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    // Elides from the start of the last line to the end of the text, not just that line's own
    // piece, which would fit and get no ellipsis. With two lines at most and 100 characters, a
    // second line covering 40 to 77 leaves `consumed` at 78, so characters 40 to 99 are elided
    // into the width.
    if (consumed < text.size() && !lines.isEmpty())
        lines.last() = metrics.elidedText(text.mid(lastStart), Qt::ElideRight, width);
    if (painter) {
        painter->setFont(font);
        int y = origin.y();
        for (const QString &line : lines) {
            // Trimming drops the space a wrapped line can keep at its end, or one left at either
            // end by a replaced line break.
            painter->drawText(QRect(origin.x(), y, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              line.trimmed());
            y += metrics.lineSpacing();
        }
    }
    // The height depends only on the number of lines, so a call without a painter gives the same
    // result as the drawing call.
    return int(lines.size()) * metrics.lineSpacing();
}

// One library row: the title, the premise, the counts line and, for a shared title, the saved
// copy line, in the text size of the window.
class StoryLibraryRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Measures by running the paint layout without a painter, and keeps the result under
    // everything that can change it: the width, the text scale and the row's spoken text.
    // refreshLibrary() joins all the drawn texts into that spoken text, so a text newly drawn in
    // the row must be added there too, or rows differing only in it would share a height.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Rows come and go with every keystroke of a search; their heights are kept by content.
        const double scale = option.widget ? AppTextSizeModifier::textScale(*option.widget) : 1.0;
        // For a 280 pixel row at normal scale the key reads like "280|1|The Lake, 3 scenes · 2
        // days ago".
        const QString key = QString::number(option.rect.width()) + u'|' + QString::number(scale) + u'|'
                            + index.data(Qt::AccessibleTextRole).toString();
        auto found = m_heights.constFind(key);
        if (found == m_heights.cend()) {
            // Old counts lines and widths leave entries behind, so the whole cache is dropped once
            // it passes 20000 and fills again as rows are measured.
            if (m_heights.size() > 20000)
                m_heights.clear();
            found = m_heights.insert(key, layoutRow(nullptr, option, index));
        }
        return QSize(option.rect.width(), *found);
    }

    // The style paints the selection and hover background first, then layoutRow() draws the texts
    // over it.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // The item's display text is its title; left in, the style would draw it underneath the
        // delegate's own title.
        background.text.clear();
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
        // layoutRow() changes the pen and the font, and the view goes on to use the same painter
        // for the next row.
        painter->save();
        layoutRow(painter, option, index);
        painter->restore();
    }

private:
    // Does both the measuring and the drawing, so a row's height cannot drift from what is painted
    // in it. A null painter means measure only.
    int layoutRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
    {
        const double scale = option.widget ? AppTextSizeModifier::textScale(*option.widget) : 1.0;
        const int width = option.rect.width() - 2 * storyRowHorizontalPadding;
        const bool selected = option.state & QStyle::State_Selected;
        // On a selected row all texts take the highlighted text colour, because the placeholder
        // grey is meant for the normal background; the counts line then differs only by its alpha.
        const QColor primary = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        QColor secondary = selected ? primary : option.palette.color(QPalette::PlaceholderText);
        QColor tertiary = secondary;
        tertiary.setAlphaF(selected ? 0.85 : 0.7);
        const int x = option.rect.left() + storyRowHorizontalPadding;
        int y = option.rect.top() + storyRowVerticalPadding;
        // Adds one text below the previous one and moves `y` down. An empty text takes no height
        // and no gap, so a story without a premise or a saved copy line gets a shorter row.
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
        // Takes back the gap after the last line, adds the bottom padding and subtracts the row's
        // top, since `y` is in view coordinates while the result is a height.
        return y - storyRowSpacing + storyRowVerticalPadding - option.rect.top();
    }

    // Mutable because sizeHint() is const and still has to store the heights it works out.
    mutable QHash<QString, int> m_heights;
};

// Gives the age in the largest fitting unit, always rounded down: 119 seconds is "1 minute ago"
// and 13 days is "1 week ago". A date after `now` reads "in 2 hours". An invalid date counts as
// zero seconds apart and so reads "now".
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
    // Months are 30 days and years 365, so 364 days gives 364 / 30 = "12 months ago" and one day
    // more gives "1 year ago".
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
    // Replaces the whole of QPushButton's painting, which would centre the content. The bevel,
    // symbol, title and focus frame are therefore each drawn here, and a new visual state has to
    // be added here as well.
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
            // QRect::right() is the last pixel inside the rectangle, hence the 1. The gap is a
            // quarter of the style's button icon size, so 16 gives 4 pixels.
            area.setLeft(place.right() + 1 + style()->pixelMetric(QStyle::PM_ButtonIconSize, &option, this) / 4);
        }
        // The mnemonic flag makes an ampersand in the title underline the next letter, as on an
        // ordinary button.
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

} // namespace

// Builds the widgets and their connections but puts in no stories; refreshLibrary() fills them
// from the model and dereferences these members, so this has to run first.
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
    // textEdited fires for typing only, not for setText(), so refreshLibrary() can write the
    // model's search back without it returning here.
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
    // setItemDelegate() does not take ownership; the list as parent is what deletes the delegate.
    m_list->setItemDelegate(new StoryLibraryRowDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setUniformItemSizes(false);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->installEventFilter(this);
    tellCurrentItemOnFocus(*m_list);
    // Passes the user's choice to the model, then redraws from the model. If the model keeps
    // another story, refreshLibrary() moves the selection back to that one.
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
        // A position with no row under it, as a menu opened from the keyboard can have, falls back
        // to the current row. An empty list opens no menu.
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

std::optional<QString> StoriesView::savedCopyLine(const StoryLibraryPresentation &row,
                                                  const QList<StoryLibraryPresentation> &library)
{
    return savedCopyLine(row, titleCounts(library));
}

// Keys are case-folded, so "The Lake" and "the lake" count as one title used twice. Lookups must
// fold the title the same way.
QHash<QString, int> StoriesView::titleCounts(const QList<StoryLibraryPresentation> &library)
{
    QHash<QString, int> counts;
    for (const StoryLibraryPresentation &row : library)
        ++counts[row.title.toCaseFolded()];
    return counts;
}

// A line is given only when at least two stories share the title; the first eight characters of
// the id then tell them apart. The overload taking the list counts titles on each call, so a loop
// over rows should count once and use this one.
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

QString StoriesView::emptyLibraryText(const QString &search)
{
    return search.isEmpty() ? u"No saved stories"_s : u"No matching stories"_s;
}

// Brings the column in line with the model: search text, rows, selection, the empty note and New
// Story. The model decides throughout, and it can be called at any time, since each part is
// touched only where it differs or where setting it again changes nothing.
void StoriesView::refreshLibrary()
{
    const QString search = m_model.librarySearch();
    // Setting an equal text would still move the cursor to the end while the user types in the
    // middle.
    if (m_search->text() != search)
        m_search->setText(search);
    const QList<StoryLibraryPresentation> library = m_model.libraryPresentations();
    const QList<StoryLibraryPresentation> visible = filteredLibrary(library, search);
    // Clearing the list and setting the current row would otherwise emit itemSelectionChanged,
    // whose handler calls this method again and could select a story nobody chose.
    const QSignalBlocker blocker(m_list);
    if (visible != m_shownRows) {
        m_shownRows = visible;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Counted over the whole library, not the visible rows, so a copy keeps its mark when the
        // search hides its namesake.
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
            // Without this an empty premise would leave two commas in a row in what a screen
            // reader says.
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
    // When the search hides the selected story there is no matching row. The list then shows no
    // selection while the model keeps its story, and the row is selected again once it comes back.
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

// The library's row actions.

void StoriesView::performForLibraryItem(const QString &id, const std::function<void()> &action)
{
    // Rename and export work on the selected story, so the row's story is selected first.
    if (m_model.selectedStoryID() != id) {
        m_model.selectStory(id);
        // The new selection's resets happen now, so they cannot close what the action opens.
        refresh();
    }
    // Asked again because the model may not have taken the selection; the action must not then run
    // on a different story.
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
    // Exporting the selected story needs no change of selection and stays possible while the model
    // is busy; any other row has to wait until it is idle.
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
        // The actions are created as children of the view. Moving them to the menu deletes them
        // with it, instead of leaving two more behind each time a menu opens.
        action->setParent(menu);
        menu->addAction(action);
    }
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

} // namespace tessary
