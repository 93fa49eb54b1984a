#pragma once

#include <QHash>
#include <QStringList>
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
    // The height of a row whose title takes one line.
    static int shortestRowHeight(const QFont &font);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // A title's lines at a width, as the row's height was measured with them: painting the
    // rows measured for the first frame lays none of them out again.
    const QStringList &titleLines(const QString &title, const QFont &font, int width) const;

    struct LinesKey {
        QString title;
        QString font;
        int width = 0;
        bool operator==(const LinesKey &) const = default;
    };
    friend size_t qHash(const LinesKey &key, size_t seed) { return qHashMulti(seed, key.title, key.font, key.width); }
    mutable QHash<LinesKey, QStringList> m_lines;
};

} // namespace tessary
