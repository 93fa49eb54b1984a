/*
 * Presents the chat's conversations to Qt views as a flat list of copied ids and titles, in the
 * chat model's order. A change of the list rebuilds every row inside a model reset, while a change
 * within one conversation updates its row alone. Reads use the copy, so it must be refreshed
 * through those two signals.
 */
#include "ConversationListModel.h"

#include "ChatViewModel.h"

namespace tessary {

ConversationListModel::ConversationListModel(ChatViewModel &chatModel, QObject *parent)
    : QAbstractListModel(parent)
    , m_chatModel(chatModel)
{
    // No view can be attached yet, so this first fill needs no reset around it.
    reload();
    connect(&chatModel, &ChatViewModel::conversationsChanged, this, [this] {
        beginResetModel();
        reload();
        endResetModel();
    });
    connect(&chatModel, &ChatViewModel::conversationChanged, this, [this](const QUuid &id) {
        const QModelIndex index = indexOf(id);
        if (!index.isValid())
            return;
        for (const ChatConversation &conversation : m_chatModel.conversations()) {
            // A conversation also changes without a new title; comparing first spares the views
            // needless repaints.
            if (conversation.id == id && m_rows[index.row()].second != conversation.title) {
                m_rows[index.row()].second = conversation.title;
                Q_EMIT dataChanged(index, index);
            }
        }
    });
}

void ConversationListModel::reload()
{
    m_rows.clear();
    m_rows.reserve(m_chatModel.conversations().size());
    for (const ChatConversation &conversation : m_chatModel.conversations())
        m_rows.append({conversation.id, conversation.title});
}

int ConversationListModel::rowCount(const QModelIndex &parent) const
{
    // Rows have no children, so a valid parent has none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ConversationListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const auto &[id, title] = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
    case TitleRole:
        return title;
    case IdRole:
        return id;
    default:
        return {};
    }
}

QModelIndex ConversationListModel::indexOf(const QUuid &id) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).first == id)
            return index(row);
    }
    return {};
}

QUuid ConversationListModel::idAt(int row) const
{
    // A row out of range, such as -1 for no selection, gives a null id.
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).first : QUuid();
}

} // namespace tessary
