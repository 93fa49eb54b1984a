#pragma once

#include <QStyledItemDelegate>

namespace tessary {

// Draws one sidebar conversation: the chat symbol, the title in at most two lines, and the
// actions button ("…") at the trailing edge, which the sidebar opens as the row's menu.
class ConversationRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int maximumTitleLines = 2;

    using QStyledItemDelegate::QStyledItemDelegate;

    // "Actions for <title>": the actions menu's accessible name.
    static QString actionsAccessibleName(const QString &title);
    // Where the actions button sits in a row's rectangle.
    static QRect actionsButtonRect(const QRect &row);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace tessary
