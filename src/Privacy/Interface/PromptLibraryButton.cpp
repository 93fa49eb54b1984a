#include "PromptLibraryButton.h"

#include "ButtonKeyboardActivation.h"
#include "LibraryPopoverParts.h"
#include "PimbrelTheme.h"
#include "PopoverWindow.h"
#include "PromptLibraryStore.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>

namespace tessary {

namespace {

// A saved prompt's insert button: its name on one line, then up to two lines of its text in
// the caption style, both cut with an ellipsis.
class PromptInsertButton final : public QAbstractButton {
public:
    PromptInsertButton(const SavedPrompt &prompt, QWidget *parent)
        : QAbstractButton(parent)
        , m_name(prompt.name)
        , m_text(prompt.text)
    {
        setObjectName(QStringLiteral("prompt-library-insert"));
        setAccessibleName(prompt.name);
        setAccessibleDescription(QStringLiteral("Puts this prompt in place of the current text"));
        setToolTip(prompt.name);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        ScaledTextStyleFont::apply(*this, TextStyle::body);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics caption(captionFont());
        return QSize(200,
                     fontMetrics().height() + 2 + textLines(width() > 0 ? width() : 260).size() * caption.height());
    }
    QSize minimumSizeHint() const override { return QSize(80, sizeHint().height()); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return fontMetrics().height() + 2 + int(textLines(width).size()) * QFontMetrics(captionFont()).height();
    }

    QString shownText() const { return textLines(width()).join(u'\n'); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        const QFontMetrics metrics(font());
        painter.drawText(QRect(0, 0, width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(m_name, Qt::ElideRight, width()));
        painter.setFont(captionFont());
        painter.setPen(palette().color(QPalette::PlaceholderText));
        const int lineHeight = QFontMetrics(captionFont()).height();
        int top = metrics.height() + 2;
        for (const QString &line : textLines(width())) {
            painter.drawText(QRect(0, top, width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
            top += lineHeight;
        }
        if (hasFocus()) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
        }
    }

private:
    QFont captionFont() const
    {
        const double scale = double(font().pixelSize()) / ScaledTextStyleFont::baseSize(TextStyle::body);
        return ScaledTextStyleFont::font(TextStyle::caption, scale > 0 ? scale : 1.0);
    }

    // At most two lines, the second cut with an ellipsis when more would follow.
    QStringList textLines(int width) const
    {
        QString flat = m_text;
        flat.replace(u'\n', u' ');
        const QFont font = captionFont();
        QTextLayout layout(flat, font);
        layout.beginLayout();
        QStringList lines;
        while (lines.size() < 2) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(qMax(1, width));
            lines << flat.mid(line.textStart(), line.textLength()).trimmed();
            if (lines.size() == 2 && line.textStart() + line.textLength() < flat.size())
                lines.last() = QFontMetrics(font).elidedText(flat.mid(line.textStart()), Qt::ElideRight, width);
        }
        layout.endLayout();
        return lines;
    }

    QString m_name;
    QString m_text;
};

// One saved prompt: the insert button and the delete button on a rounded background.
class PromptRow final : public QWidget {
public:
    PromptRow(const SavedPrompt &prompt, bool readOnly, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("prompt-library-row"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        m_insert = new PromptInsertButton(prompt, this);
        layout->addWidget(m_insert, 1, Qt::AlignVCenter);
        m_delete = new QToolButton(this);
        m_delete->setObjectName(QStringLiteral("prompt-library-delete"));
        m_delete->setAutoRaise(true);
        m_delete->setIcon(symbolIcon(QStringLiteral("trash")));
        m_delete->setText(QStringLiteral("Delete ") + prompt.name);
        m_delete->setToolTip(m_delete->text());
        m_delete->setAccessibleName(m_delete->text());
        m_delete->setToolButtonStyle(Qt::ToolButtonIconOnly);
        m_delete->setEnabled(!readOnly);
        layout->addWidget(m_delete, 0, Qt::AlignVCenter);
    }

    QAbstractButton *insertButton() const { return m_insert; }
    QAbstractButton *deleteButton() const { return m_delete; }

protected:
    void paintEvent(QPaintEvent *) override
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

private:
    PromptInsertButton *m_insert;
    QToolButton *m_delete;
};

} // namespace

QString PromptLibraryButton::titleWord(PromptLibraryCategory category)
{
    switch (category) {
    case PromptLibraryCategory::chat:
        return QStringLiteral("Chat");
    case PromptLibraryCategory::image:
        return QStringLiteral("Images");
    case PromptLibraryCategory::story:
        return QStringLiteral("Stories");
    }
    return {};
}

PromptLibraryButton::PromptLibraryButton(PromptLibraryStore &library, PromptLibraryCategory category,
                                         PromptTextBinding text, QWidget *parent)
    : QToolButton(parent)
    , m_library(library)
    , m_category(category)
    , m_text(std::move(text))
{
    setObjectName(QStringLiteral("prompt-library-button"));
    ButtonKeyboardActivation::install();
    QToolButton::setText(QStringLiteral("Prompt Library"));
    setIcon(symbolIcon(QStringLiteral("text.book.closed")));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setAutoRaise(true);
    setToolTip(QStringLiteral("Prompt Library"));
    setAccessibleName(QStringLiteral("Prompt Library"));
    setAccessibleDescription(QStringLiteral("Save the current prompt or reuse a saved prompt"));
    connect(this, &QToolButton::clicked, this, [this] {
        if (PopoverWindow::takeDismissal(*this))
            return;
        // Closed from outside (Escape, another window) it is gone; the click opens it afresh.
        if (m_popover && !m_popover->isVisible())
            setPresented(false);
        setPresented(!isPresented());
    });
    // Private mode beginning or ending empties a half-typed name.
    connect(&library, &PromptLibraryStore::isReadOnlyChanged, this, [this] { setProposedName(QString()); });
}

PromptLibraryButton::~PromptLibraryButton()
{
    delete m_popover;
}

void PromptLibraryButton::setText(const QString &text)
{
    if (m_text.write)
        m_text.write(text);
}

void PromptLibraryButton::setProposedName(const QString &name)
{
    if (m_proposedName == name)
        return;
    m_proposedName = name;
    Q_EMIT proposedNameChanged();
}

void PromptLibraryButton::textChanged()
{
    if (m_popover)
        m_popover->refreshSave();
}

void PromptLibraryButton::setPresented(bool presented)
{
    if (presented == isPresented())
        return;
    if (!presented) {
        // Deleted later: the pop-up may be closing itself from inside its own event.
        PromptLibraryPopover *popover = m_popover;
        m_popover = nullptr;
        popover->hide();
        popover->deleteLater();
        return;
    }
    m_popover = new PromptLibraryPopover(*this);
    m_popover->adjustSize();
    placePopover();
    m_popover->nameField()->setFocus(Qt::PopupFocusReason);
    PopoverWindow::open(*m_popover);
}

void PromptLibraryButton::placePopover()
{
    if (!m_popover)
        return;
    // Below the button, its arrow's place on the button's bottom edge; above it when the
    // screen ends first (the composer sits at the foot of a tall window), and never past
    // the screen's sides.
    QRect frame(mapToGlobal(QPoint(width() / 2 - m_popover->width() / 2, height())), m_popover->size());
    if (const QScreen *shown = screen()) {
        const QRect available = shown->availableGeometry();
        if (frame.bottom() > available.bottom())
            frame.moveBottom(mapToGlobal(QPoint(0, 0)).y() - 1);
        frame.moveTop(std::max(frame.top(), available.top()));
        frame.moveLeft(
            std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() - frame.width())));
    }
    m_popover->move(frame.topLeft());
}

PromptLibraryPopover::PromptLibraryPopover(PromptLibraryButton &button)
    : QFrame(&button)
    , m_button(button)
{
    PopoverWindow::configure(*this, button,
                             PromptLibraryButton::titleWord(button.category()) + QStringLiteral(" Prompts"));
    setObjectName(QStringLiteral("prompt-library-popover"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(popoverWidth);
    setAccessibleName(PromptLibraryButton::titleWord(button.category()) + QStringLiteral(" Prompts"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    m_title = libraryPopover::plainText(PromptLibraryButton::titleWord(button.category()) + QStringLiteral(" Prompts"),
                                        TextStyle::headline, this);
    m_title->setObjectName(QStringLiteral("prompt-library-title"));
    layout->addWidget(m_title);

    m_readOnlyNote = libraryPopover::plainText(
        QStringLiteral("Private mode: reuse saved prompts without changing the library."), TextStyle::caption, this);
    m_readOnlyNote->setObjectName(QStringLiteral("prompt-library-read-only-note"));
    m_readOnlyNote->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_readOnlyNote);

    const libraryPopover::Parts parts =
        libraryPopover::addParts(*this, *layout, QStringLiteral("prompt-library"), QStringLiteral("Prompt name"),
                                 QStringLiteral("No saved prompts yet."));
    m_name = parts.name;
    m_name->setText(button.proposedName());
    m_save = parts.save;
    m_empty = parts.empty;
    m_list = parts.list;
    m_rows = parts.rows;
    m_rowsLayout = parts.rowsLayout;
    m_errorRow = parts.errorRow;
    m_errorIcon = parts.errorIcon;
    m_error = parts.error;

    connect(m_name, &QLineEdit::textEdited, &button, &PromptLibraryButton::setProposedName);
    connect(&button, &PromptLibraryButton::proposedNameChanged, this, [this] {
        if (m_name->text() != m_button.proposedName())
            m_name->setText(m_button.proposedName());
        refreshSave();
    });
    // Return in the name field does not save.
    connect(m_save, &QPushButton::clicked, this, &PromptLibraryPopover::save);
    PromptLibraryStore &library = button.library();
    connect(&library, &PromptLibraryStore::documentChanged, this, &PromptLibraryPopover::refresh);
    connect(&library, &PromptLibraryStore::isReadOnlyChanged, this, &PromptLibraryPopover::refresh);
    connect(&library, &PromptLibraryStore::errorMessageChanged, this, &PromptLibraryPopover::refresh);
    refresh();
}

QList<QAbstractButton *> PromptLibraryPopover::insertButtons() const
{
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        if (auto *row = dynamic_cast<PromptRow *>(m_rowsLayout->itemAt(i)->widget()))
            buttons << row->insertButton();
    }
    return buttons;
}

QList<QAbstractButton *> PromptLibraryPopover::deleteButtons() const
{
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        if (auto *row = dynamic_cast<PromptRow *>(m_rowsLayout->itemAt(i)->widget()))
            buttons << row->deleteButton();
    }
    return buttons;
}

void PromptLibraryPopover::save()
{
    if (!m_save->isEnabled())
        return;
    if (m_button.library().savePrompt(m_button.proposedName(), m_button.text(), m_button.category()))
        m_button.setProposedName(QString());
}

void PromptLibraryPopover::insert(const QUuid &id)
{
    const std::optional<QString> text = m_button.library().usePrompt(id);
    if (!text)
        return;
    m_button.setText(*text);
    m_button.setPresented(false);
}

void PromptLibraryPopover::refreshSave()
{
    m_save->setEnabled(!m_button.library().isReadOnly() && !m_button.proposedName().trimmed().isEmpty()
                       && !m_button.text().trimmed().isEmpty());
}

void PromptLibraryPopover::refresh()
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
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(QRect(QPoint(0, 0), symbol.size()), red);
        }
        m_errorIcon->setPixmap(symbol);
    }
    adjustSize();
    // A list that grew or shrank keeps the popover where it fits.
    m_button.placePopover();
}

void PromptLibraryPopover::rebuildRows()
{
    const QList<SavedPrompt> prompts = m_button.library().promptsInCategory(m_button.category());
    const bool readOnly = m_button.library().isReadOnly();
    // Later: the list may change from inside a click on one of its own rows.
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const SavedPrompt &prompt : prompts) {
        auto *row = new PromptRow(prompt, readOnly, m_rows);
        const QUuid id = prompt.id;
        connect(row->insertButton(), &QAbstractButton::clicked, this, [this, id] { insert(id); });
        connect(row->deleteButton(), &QAbstractButton::clicked, this,
                [this, id] { m_button.library().deletePrompt(id); });
        m_rowsLayout->addWidget(row);
        // Shown now, not when the layout gets to it: the list's height is measured below.
        row->show();
    }
    m_rowsLayout->addStretch(1);
    m_empty->setVisible(prompts.isEmpty());
    m_list->setVisible(!prompts.isEmpty());
    m_rows->adjustSize();
    m_list->setFixedHeight(qMin(maximumListHeight, m_rows->sizeHint().height()));
}

void PromptLibraryPopover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    // Closed by a click outside or Escape: the button is no longer presenting it.
    if (m_button.popover() == this)
        QMetaObject::invokeMethod(
            &m_button,
            [button = QPointer<PromptLibraryButton>(&m_button)] {
                if (button && button->popover() && !button->popover()->isVisible())
                    button->setPresented(false);
            },
            Qt::QueuedConnection);
}

} // namespace tessary
