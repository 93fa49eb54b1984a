/*
 * Builds a flat button whose click puts the message's text on the clipboard, reading it through
 * content() at that moment, so a reply that is still streaming is copied as far as it has come.
 */
#include "MessageActions.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>

namespace tessary {

MessageActions::MessageActions(QString content, QWidget *parent)
    : QToolButton(parent)
    , m_content(std::move(content))
{
    const QString title = QStringLiteral("Copy response");
    setObjectName(QStringLiteral("message-copy"));
    setIcon(QIcon::fromTheme(QStringLiteral("edit-copy")));
    setText(title);
    // A theme without the icon leaves the button showing its words.
    setToolButtonStyle(icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    setAutoRaise(true);
    setToolTip(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QToolButton::clicked, this, [this] { copyResponse(this->content()); });
}

void MessageActions::copyResponse(const QString &content)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(content, QClipboard::Clipboard);
}

} // namespace tessary
