#include "ReadableMessageText.h"

#include "MarkdownRenderer.h"
#include "MarkdownTableView.h"
#include "MessageRow.h"

#include <QStringList>

namespace tessary {

QString ReadableMessageText::body(const QString &markdown)
{
    QStringList parts;
    for (const MarkdownRenderer::Block &block : MarkdownRenderer::parseBlocks(markdown)) {
        if (const auto *table = std::get_if<MarkdownRenderer::Block::Table>(&block.kind)) {
            parts.append(MarkdownTableView::textFormAccessibilityTexts(table->table).join(u'\n'));
            continue;
        }
        MarkdownAttributedString styled;
        MarkdownRenderer::attributedBlock(block, styled, 1);
        QString text = styled.text();
        // A line separator or paragraph break inside a block reads as a line of its own.
        text.replace(QChar(QChar::LineSeparator), u'\n').replace(QChar(QChar::ParagraphSeparator), u'\n');
        if (!text.trimmed().isEmpty())
            parts.append(text);
    }
    return parts.join(u'\n');
}

QString ReadableMessageText::author(const ChatMessage &message)
{
    return message.role == ChatMessage::Role::user ? QString() : MessageRow::modelButtonLabel(message);
}

QString ReadableMessageText::entry(const ChatMessage &message)
{
    QString heading = MessageRow::accessibilitySummary(message);
    const QString writer = author(message);
    if (!writer.isEmpty())
        heading += QStringLiteral(", ") + writer;
    const QString text = body(message.content);
    return text.isEmpty() ? heading : heading + QStringLiteral(":\n") + text;
}

} // namespace tessary
