// The sidebar's conversation actions: new, rename and delete, clearing them all, the row's
// menu, and the one confirmation shown at a time.
#include "ContentView.h"

#include "ChatView.h"
#include "ChatViewModel.h"
#include "Composer.h"
#include "ComposerTextField.h"
#include "ConversationListModel.h"
#include "ConversationRenameSheet.h"
#include "ConversationRowDelegate.h"
#include "MessageBoxTitle.h"
#include "SymbolIcon.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

namespace tessary {

namespace {

using Kind = WorkspaceDestination::Kind;

} // namespace

// The model call comes first, so the views that setDestination refreshes already read the model
// with its new conversation. When Chat is already the destination, setDestination still refreshes
// them but emits no destinationChanged.
void ContentView::createConversation()
{
    m_chatModel.createConversation();
    // Plain Chat, not a conversation destination: setDestination then leaves the active
    // conversation to the model, and no row is selected in the sidebar list.
    setDestination(WorkspaceDestination::of(Kind::chat));
    // Typing goes on in the new conversation's composer.
    if (m_chatPage && m_chatPage->composer())
        m_chatPage->composer()->textField()->setFocus(Qt::OtherFocusReason);
}

bool ContentView::renameConversation(const QUuid &id, const QString &title)
{
    return m_chatModel.renameConversation(id, title);
}

void ContentView::requestRename(const QUuid &id)
{
    const auto conversation = std::find_if(m_chatModel.conversations().cbegin(), m_chatModel.conversations().cend(),
                                           [&id](const ChatConversation &candidate) { return candidate.id == id; });
    // An id that is no longer in the list opens no sheet.
    if (conversation == m_chatModel.conversations().cend())
        return;
    // The sheet gets the title as it stands now, while its callback keeps the id by value. The
    // iterator must not be captured, because the list can change while the sheet is open.
    auto *sheet = new ConversationRenameSheet(
        conversation->title, [this, id](const QString &title) { return renameConversation(id, title); }, this);
    sheet->setObjectName(QStringLiteral("rename-conversation-sheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void ContentView::requestDeletion(const QUuid &id)
{
    const auto conversation = std::find_if(m_chatModel.conversations().cbegin(), m_chatModel.conversations().cend(),
                                           [&id](const ChatConversation &candidate) { return candidate.id == id; });
    if (conversation == m_chatModel.conversations().cend())
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete Conversation?"),
                                QStringLiteral("Delete Conversation?"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("delete-conversation-confirmation"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("“") + conversation->title
                            + QStringLiteral("” and its messages will be removed from this computer."));
    QPushButton *remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    // Return never confirms a destructive choice.
    box->setDefaultButton(box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
    // Nothing is deleted until this button is clicked, long after this method has returned, so the
    // lambda holds a copy of the id and not the reference or the iterator.
    connect(remove, &QPushButton::clicked, this, [this, id] {
        // Leaves the conversation before it is deleted, so that m_destination never names a
        // missing one when conversationsChanged refreshes the views. With A shown and B deleted,
        // the destination stays on A.
        if (m_destination == WorkspaceDestination::conversation(id))
            setDestination(WorkspaceDestination::of(Kind::chat));
        m_chatModel.deleteConversation(id);
    });
    presentConfirmation(box);
}

void ContentView::requestClearingConversations()
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Clear All Conversations?"),
                                QStringLiteral("Clear All Conversations?"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("clear-conversations-confirmation"));
    box->setInformativeText(
        QStringLiteral("Every conversation and message will be removed from this computer. This cannot be undone."));
    QPushButton *clear = box->addButton(QStringLiteral("Clear All"), QMessageBox::DestructiveRole);
    box->setDefaultButton(box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
    connect(clear, &QPushButton::clicked, this, [this] {
        // Unconditional, unlike a single deletion: clearing from Images, for example, also ends on
        // Chat.
        setDestination(WorkspaceDestination::of(Kind::chat));
        m_chatModel.deleteAllConversations();
    });
    presentConfirmation(box);
}

// Takes over a box whose buttons are already connected. Rejecting the earlier box clicks none of
// its buttons, so its deletion doesn't run.
void ContentView::presentConfirmation(QMessageBox *box)
{
    // One confirmation at a time; a sheet, never a blocking loop.
    if (m_confirmation)
        m_confirmation->reject();
    // Set only after the old box was rejected. The QPointer becomes null once the closed box
    // deletes itself, so openConfirmation() leaves no dangling pointer.
    m_confirmation = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    fitMessageBoxTitle(*box);
    box->open();
}

void ContentView::showConversationMenu(const QModelIndex &index, const QPoint &globalPosition)
{
    // The row is turned into an id at once, since rows can move while the menu is open. Both
    // actions look the id up again and do nothing if it has gone.
    const QUuid id = m_conversationModel->idAt(index.row());
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("conversation-actions"));
    menu->setAccessibleName(ConversationRowDelegate::actionsAccessibleName(index.data().toString()));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *rename = menu->addAction(QStringLiteral("Rename Conversation…"));
    connect(rename, &QAction::triggered, this, [this, id] { requestRename(id); });
    QAction *remove = menu->addAction(symbolIcon(QStringLiteral("trash")), QStringLiteral("Delete Conversation"));
    connect(remove, &QAction::triggered, this, [this, id] { requestDeletion(id); });
    // popup() returns immediately, so the menu has to live on the heap and delete itself on
    // closing.
    menu->popup(globalPosition);
}

} // namespace tessary
