#include "ReadableMessageText.h"

#include "MarkdownRenderer.h"
#include "MarkdownTableView.h"
#include "MessageRow.h"

#include <QStringList>

namespace tessary {

QString ReadableMessageText::body(const QString &markdown)
{
    // Built into one text as the blocks are read, so a long reply is not held again as parts.
    QString result;
    for (const MarkdownRenderer::Block &block : MarkdownRenderer::parseBlocks(markdown)) {
        const qsizetype before = result.size();
        if (before > 0)
            result.append(u'\n');
        if (const auto *table = std::get_if<MarkdownRenderer::Block::Table>(&block.kind)) {
            result.append(MarkdownTableView::textFormAccessibilityTexts(table->table).join(u'\n'));
            continue;
        }
        MarkdownAttributedString styled;
        MarkdownRenderer::attributedBlock(block, styled, 1);
        const QString &text = styled.text();
        if (QStringView(text).trimmed().isEmpty()) {
            result.truncate(before);
            continue;
        }
        // A line separator or paragraph break inside a block reads as a line of its own.
        const qsizetype from = result.size();
        result.append(text);
        for (qsizetype k = from; k < result.size(); ++k) {
            if (result[k] == QChar::LineSeparator || result[k] == QChar::ParagraphSeparator)
                result[k] = u'\n';
        }
    }
    return result;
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
