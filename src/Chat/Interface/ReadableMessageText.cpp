#include "ReadableMessageText.h"

#include "MarkdownRenderer.h"
#include "MarkdownTableView.h"
#include "MessageRow.h"

#include <QStringList>

#include <algorithm>

namespace tessary {

QString ReadableMessageText::body(QStringView markdown)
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

QString ReadableMessageText::entry(const ChatMessage &message, qsizetype characterLimit)
{
    QString heading = MessageRow::accessibilitySummary(message);
    const QString writer = author(message);
    if (!writer.isEmpty())
        heading += QStringLiteral(", ") + writer;
    QStringView source = message.content;
    const bool cut = source.size() > characterLimit;
    if (cut) {
        // Only the part that is read is parsed: a reply of megabytes is never read whole.
        qsizetype end = std::max<qsizetype>(1, characterLimit);
        if (source[end - 1].isHighSurrogate() && end > 1)
            --end;
        for (qsizetype k = end; k > end / 2; --k) {
            if (source[k].isSpace()) {
                end = k;
                break;
            }
        }
        source = source.first(end);
    }
    QString text = body(source);
    if (cut) {
        text = QStringView(text).trimmed().toString();
        text.append(QChar(0x2026));
    }
    return text.isEmpty() ? heading : heading + QStringLiteral(":\n") + text;
}

} // namespace tessary
