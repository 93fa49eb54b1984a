/*
 * Drives the life of a popover of saved items, from the click that opens it to its deferred
 * deletion. The button owns the half-typed name and a guarded pointer to the popover, and that
 * pointer being set is what counts as presented. The popover is built in two stages: its
 * constructor makes the title and read-only note, then finish() adds the remaining parts and
 * connects them. Changes in the library's document, read-only state or error lead to refresh(),
 * which has the subclass rebuild the rows and then resizes and places the window again.
 */
#include "SavedItemPopover.h"

#include "LibraryPopoverParts.h"
#include "PopoverWindow.h"
#include "PromptLibraryStore.h"
#include "SymbolIcon.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>

#include <algorithm>

namespace tessary {

SavedItemButton::SavedItemButton(PromptLibraryStore &library, QWidget *parent)
    : QToolButton(parent)
    , m_library(library)
{
    connect(this, &QToolButton::clicked, this, [this] {
        if (PopoverWindow::takeDismissal(*this))
            return;
        // Closed from outside (Escape, another window) it is gone; the click opens it afresh.
        if (m_popover && !m_popover->isVisible())
            setPresented(false);
        // A popover that was already hidden has just been dropped, so this reads false and a
        // single click opens a new one.
        setPresented(!isPresented());
    });
    // Private mode beginning or ending empties a half-typed name.
    connect(&library, &PromptLibraryStore::isReadOnlyChanged, this, [this] { setProposedName(QString()); });
}

SavedItemButton::~SavedItemButton()
{
    // Deleted here, while this class's members still exist, because the popover's hideEvent()
    // reads m_popover through its button reference. Leaving it to the base class's child cleanup
    // would come too late for that.
    delete m_popover;
}

void SavedItemButton::setProposedName(const QString &name)
{
    if (m_proposedName == name)
        return;
    m_proposedName = name;
    Q_EMIT proposedNameChanged();
}

void SavedItemButton::setPresented(bool presented)
{
    if (presented == isPresented())
        return;
    if (!presented) {
        // Deleted later: the pop-up may be closing itself from inside its own event.
        SavedItemPopover *popover = m_popover;
        // Cleared before hide(), so hideEvent() no longer finds itself presented and queues no
        // second dismissal.
        m_popover = nullptr;
        popover->hide();
        popover->deleteLater();
        return;
    }
    // Until this assignment m_popover is null, so a refresh() during construction reaches
    // placePopover() and returns there. Size comes next, because placement is computed from it.
    m_popover = makePopover();
    m_popover->adjustSize();
    placePopover();
    m_popover->nameField()->setFocus(Qt::PopupFocusReason);
    PopoverWindow::open(*m_popover);
}

void SavedItemButton::placePopover()
{
    if (!m_popover)
        return;
    // Below the button, its arrow's place on the button's bottom edge; above it when the
    // screen ends first (the composer sits at the foot of a tall window), and never past
    // the screen's sides.
    QRect frame(mapToGlobal(QPoint(width() / 2 - m_popover->width() / 2, height())), m_popover->size());
    if (const QScreen *shown = screen()) {
        const QRect available = shown->availableGeometry();
        // With a screen ending at 1079, a button from 1000 to 1030 and a popover 300 high, the
        // frame would span 1030 to 1329. Its bottom moves to 999, just over the button, and its
        // top to 700.
        if (frame.bottom() > available.bottom())
            frame.moveBottom(mapToGlobal(QPoint(0, 0)).y() - 1);
        // Applied after the flip: a popover too tall for the space above the button keeps its
        // title on screen and covers the button instead.
        frame.moveTop(std::max(frame.top(), available.top()));
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow. A popover wider than the screen therefore starts at the left edge.
        frame.moveLeft(
            std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() - frame.width())));
    }
    m_popover->move(frame.topLeft());
}

SavedItemRow::SavedItemRow(const QString &prefix, const QString &name, bool readOnly,
                           const std::function<QAbstractButton *(QWidget *row)> &makeButton, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(prefix + QStringLiteral("-row"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    m_item = makeButton(this);
    layout->addWidget(m_item, 1, Qt::AlignVCenter);
    m_delete = new QToolButton(this);
    m_delete->setObjectName(prefix + QStringLiteral("-delete"));
    m_delete->setAutoRaise(true);
    m_delete->setIcon(symbolIcon(QStringLiteral("trash")));
    // The icon-only style hides this text, but the tooltip and the accessible name are taken from
    // it, so each row's button names its item.
    m_delete->setText(QStringLiteral("Delete ") + name);
    m_delete->setToolTip(m_delete->text());
    m_delete->setAccessibleName(m_delete->text());
    m_delete->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_delete->setEnabled(!readOnly);
    layout->addWidget(m_delete, 0, Qt::AlignVCenter);
}

void SavedItemRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    QColor fill = palette().color(QPalette::WindowText);
    // The quaternary tint of the text colour, at 45 %.
    fill.setAlphaF(0.1 * 0.45 * 2);
    painter.fillPath(path, fill);
}

SavedItemPopover::SavedItemPopover(SavedItemButton &button, const QString &prefix, const QString &title,
                                   const QString &readOnlyText, int width)
    : QFrame(&button)
    , m_button(button)
    , m_prefix(prefix)
{
    PopoverWindow::configure(*this, button, title);
    setObjectName(prefix + QStringLiteral("-popover"));
    // Closing must only hide the window; deletion belongs to SavedItemButton::setPresented().
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(width);
    setAccessibleName(title);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(12);

    m_title = libraryPopover::plainText(title, TextStyle::headline, this);
    m_title->setObjectName(prefix + QStringLiteral("-title"));
    m_column->addWidget(m_title);

    m_readOnlyNote = libraryPopover::plainText(readOnlyText, TextStyle::caption, this);
    m_readOnlyNote->setObjectName(prefix + QStringLiteral("-read-only-note"));
    m_readOnlyNote->setForegroundRole(QPalette::PlaceholderText);
    m_column->addWidget(m_readOnlyNote);
}

// Ends in refresh(), which calls the pure virtual refreshSave() and rebuildRows(). It therefore
// cannot run in this class's constructor and has to be called from the subclass once the members
// those overrides use are ready.
void SavedItemPopover::finish(const QString &nameLabel, const QString &emptyText)
{
    const libraryPopover::Parts parts = libraryPopover::addParts(*this, *m_column, m_prefix, nameLabel, emptyText);
    m_name = parts.name;
    // The name lives in the button, so one typed before the popover was closed comes back when it
    // is reopened.
    m_name->setText(m_button.proposedName());
    m_save = parts.save;
    m_empty = parts.empty;
    m_list = parts.list;
    m_rows = parts.rows;
    m_rowsLayout = parts.rowsLayout;
    m_errorRow = parts.errorRow;
    m_errorIcon = parts.errorIcon;
    m_error = parts.error;

    // textEdited reports typing but not setText(), so a name written back into the field does not
    // return here.
    connect(m_name, &QLineEdit::textEdited, &m_button, &SavedItemButton::setProposedName);
    connect(&m_button, &SavedItemButton::proposedNameChanged, this, [this] {
        // Setting equal text would still move the cursor to the end, disturbing someone typing in
        // the middle of the name.
        if (m_name->text() != m_button.proposedName())
            m_name->setText(m_button.proposedName());
        refreshSave();
    });
    // Return in the name field does not save.
    connect(m_save, &QPushButton::clicked, this, &SavedItemPopover::save);
    PromptLibraryStore &library = m_button.library();
    connect(&library, &PromptLibraryStore::documentChanged, this, &SavedItemPopover::refresh);
    connect(&library, &PromptLibraryStore::isReadOnlyChanged, this, &SavedItemPopover::refresh);
    connect(&library, &PromptLibraryStore::errorMessageChanged, this, &SavedItemPopover::refresh);
    refresh();
}

void SavedItemPopover::refresh()
{
    PromptLibraryStore &library = m_button.library();
    const bool readOnly = library.isReadOnly();
    m_readOnlyNote->setVisible(readOnly);
    m_name->setEnabled(!readOnly);
    refreshSave();
    rebuildRows();
    const std::optional<QString> &error = library.errorMessage();
    m_errorRow->setVisible(error.has_value());
    if (error) {
        const QColor red = libraryPopover::errorRed(palette());
        QPalette errorPalette = m_error->palette();
        errorPalette.setColor(QPalette::WindowText, red);
        m_error->setPalette(errorPalette);
        m_error->setText(*error);
        const int side = m_error->fontMetrics().height();
        QPixmap symbol =
            symbolIcon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(QSize(side, side), devicePixelRatioF());
        if (!symbol.isNull()) {
            QPainter tint(&symbol);
            // SourceIn keeps the symbol's alpha and replaces its colour, giving a red icon of the
            // same shape. The filled size is in device pixels: at ratio 2, a 16-unit icon is
            // filled with 32 units and the excess is clipped.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(QRect(QPoint(0, 0), symbol.size()), red);
        }
        m_errorIcon->setPixmap(symbol);
    }
    adjustSize();
    // A list that grew or shrank keeps the popover where it fits.
    m_button.placePopover();
}

void SavedItemPopover::clearRows()
{
    // takeAt() hands over the layout item, hence the delete below; the widget is a separate
    // object. It is hidden at once because, until its deferred deletion, it would still show among
    // the new rows. The stretch from finishRows() has no widget.
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

void SavedItemPopover::addRow(SavedItemRow *row)
{
    m_rowsLayout->addWidget(row);
    // Shown now, not when the layout gets to it: the list's height is measured below.
    row->show();
}

void SavedItemPopover::finishRows(bool empty, int maximumListHeight)
{
    m_rowsLayout->addStretch(1);
    m_empty->setVisible(empty);
    m_list->setVisible(!empty);
    m_rows->adjustSize();
    // With a maximum of 280, rows needing 120 give a list 120 high, while rows needing 500 give
    // 280 and scroll.
    m_list->setFixedHeight(qMin(maximumListHeight, m_rows->sizeHint().height()));
}

QList<QAbstractButton *> SavedItemPopover::rowButtons(bool deleteButtons) const
{
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        // The trailing stretch has a null widget, which the cast turns into null, so it is
        // skipped.
        if (auto *row = dynamic_cast<SavedItemRow *>(m_rowsLayout->itemAt(i)->widget()))
            buttons << (deleteButtons ? row->deleteButton() : row->itemButton());
    }
    return buttons;
}

void SavedItemPopover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    // Closed by a click outside or Escape: the button is no longer presenting it.
    if (m_button.presentedPopover() == this)
        QMetaObject::invokeMethod(
            &m_button,
            [button = QPointer<SavedItemButton>(&m_button)] {
                // Checked again because this runs later: the popover may have been dismissed,
                // replaced or shown again meanwhile, and setPresented(false) would discard
                // whichever one is current.
                if (button && button->presentedPopover() && !button->presentedPopover()->isVisible())
                    button->setPresented(false);
            },
            Qt::QueuedConnection);
}

} // namespace tessary
