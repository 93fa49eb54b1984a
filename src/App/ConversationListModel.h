#pragma once

#include <QAbstractListModel>
#include <QUuid>

namespace tessary {

class ChatViewModel;

// The sidebar's saved conversations, in the chat's display order. Follows the chat view
// model: the list is reset when conversations come or go, and a single row is refreshed when
// one conversation changes in place (a streamed reply does not rebuild the list).
class ConversationListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole };

    explicit ConversationListModel(ChatViewModel &chatModel, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    QModelIndex indexOf(const QUuid &id) const;
    QUuid idAt(int row) const;

private:
    ChatViewModel &m_chatModel;
    // The titles as last published, so an in-place change can tell whether the row changed.
    QList<QPair<QUuid, QString>> m_rows;
    void reload();
};

} // namespace tessary
