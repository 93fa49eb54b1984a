#include "PromptLibraryButton.h"

#include "ButtonKeyboardActivation.h"
#include "LibraryPopoverParts.h"
#include "PromptLibraryStore.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>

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
        libraryPopover::paintFocusFrame(painter, *this);
    }

private:
    QFont captionFont() const { return libraryPopover::captionFont(*this); }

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
    : SavedItemButton(library, parent)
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
}

void PromptLibraryButton::setText(const QString &text)
{
    if (m_text.write)
        m_text.write(text);
}

PromptLibraryPopover *PromptLibraryButton::popover() const
{
    return static_cast<PromptLibraryPopover *>(presentedPopover());
}

void PromptLibraryButton::textChanged()
{
    if (SavedItemPopover *shown = presentedPopover())
        shown->refreshSave();
}

SavedItemPopover *PromptLibraryButton::makePopover()
{
    return new PromptLibraryPopover(*this);
}

PromptLibraryPopover::PromptLibraryPopover(PromptLibraryButton &button)
    : SavedItemPopover(button, QStringLiteral("prompt-library"),
                       PromptLibraryButton::titleWord(button.category()) + QStringLiteral(" Prompts"),
                       QStringLiteral("Private mode: reuse saved prompts without changing the library."), popoverWidth)
    , m_button(button)
{
    finish(QStringLiteral("Prompt name"), QStringLiteral("No saved prompts yet."));
}

void PromptLibraryPopover::save()
{
    if (!saveButton()->isEnabled())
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
    saveButton()->setEnabled(!m_button.library().isReadOnly() && !m_button.proposedName().trimmed().isEmpty()
                             && !m_button.text().trimmed().isEmpty());
}

void PromptLibraryPopover::rebuildRows()
{
    const QList<SavedPrompt> prompts = m_button.library().promptsInCategory(m_button.category());
    const bool readOnly = m_button.library().isReadOnly();
    clearRows();
    for (const SavedPrompt &prompt : prompts) {
        auto *row = new SavedItemRow(
            QStringLiteral("prompt-library"), prompt.name, readOnly,
            [&prompt](QWidget *parent) { return new PromptInsertButton(prompt, parent); }, rowsParent());
        const QUuid id = prompt.id;
        connect(row->itemButton(), &QAbstractButton::clicked, this, [this, id] { insert(id); });
        connect(row->deleteButton(), &QAbstractButton::clicked, this,
                [this, id] { m_button.library().deletePrompt(id); });
        addRow(row);
    }
    finishRows(prompts.isEmpty(), maximumListHeight);
}

} // namespace tessary
