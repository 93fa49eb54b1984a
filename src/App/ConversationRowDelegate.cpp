#include "ConversationRowDelegate.h"

#include "LineCappedLabel.h"
#include "SymbolIcon.h"

#include <QApplication>
#include <QPainter>

namespace tessary {

namespace {

constexpr int padding = 6;
constexpr int iconSize = 16;
constexpr int buttonSize = 22;

int textWidth(const QRect &row)
{
    return row.width() - 3 * padding - iconSize - buttonSize - padding;
}

} // namespace

QString ConversationRowDelegate::actionsAccessibleName(const QString &title)
{
    return QStringLiteral("Actions for ") + title;
}

int ConversationRowDelegate::shortestRowHeight(const QFont &font)
{
    return std::max(buttonSize, QFontMetrics(font).lineSpacing()) + 2 * padding;
}

// The title laid out in at most two lines, the second elided.
const QStringList &ConversationRowDelegate::titleLines(const QString &title, const QFont &font, int width) const
{
    // Bounded: a long list measured at many widths would keep them all.
    if (m_lines.size() >= 1024)
        m_lines.clear();
    LinesKey key{title, font.key(), width};
    const auto found = m_lines.constFind(key);
    if (found != m_lines.cend())
        return *found;
    return *m_lines.insert(std::move(key), cappedTextLines(title, font, width, maximumTitleLines));
}

QRect ConversationRowDelegate::actionsButtonRect(const QRect &row)
{
    return QRect(row.right() - padding - buttonSize + 1, row.center().y() - buttonSize / 2, buttonSize, buttonSize);
}

void ConversationRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    const QRect row = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QIcon::Mode mode = selected ? QIcon::Selected : QIcon::Normal;
    symbolIcon(QStringLiteral("bubble.left"))
        .paint(painter, QRect(row.left() + padding, row.center().y() - iconSize / 2, iconSize, iconSize),
               Qt::AlignCenter, mode);

    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const QStringList lines = titleLines(index.data().toString(), option.font, textWidth(row));
    const int lineHeight = QFontMetrics(option.font).lineSpacing();
    int y = row.center().y() - int(lines.size()) * lineHeight / 2;
    for (const QString &line : lines) {
        painter->drawText(QRect(row.left() + 2 * padding + iconSize, y, textWidth(row), lineHeight),
                          Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
    painter->restore();

    // The actions button shows where the pointer or the selection is.
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected))
        symbolIcon(QStringLiteral("ellipsis"))
            .paint(painter, actionsButtonRect(row).adjusted(3, 3, -3, -3), Qt::AlignCenter, mode);
}

QSize ConversationRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int width = option.rect.width() > 0 ? option.rect.width() : 240;
    const int lines =
        std::max(1, int(titleLines(index.data().toString(), option.font, textWidth(QRect(0, 0, width, 1))).size()));
    const int lineHeight = QFontMetrics(option.font).lineSpacing();
    return QSize(width, std::max(buttonSize, lines * lineHeight) + 2 * padding);
}

} // namespace tessary
