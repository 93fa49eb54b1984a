#include "SpeakableText.h"

#include "MarkdownRenderer.h"
#include "MarkdownTable.h"

#include <QStringList>

namespace tessary {

namespace {

// Inline markdown to its shown characters; text the reader rejects is spoken as written.
QString inlinePlainText(const QString &text)
{
    return MarkdownTable::plainCellText(text);
}

QString tablePiece(const MarkdownTable &table)
{
    QStringList header;
    header.reserve(table.header.size());
    for (const QString &cell : table.header)
        header.append(inlinePlainText(cell));

    if (table.rows.isEmpty()) {
        QStringList named;
        for (const QString &cell : header) {
            if (!cell.isEmpty())
                named.append(cell);
        }
        return named.join(QStringLiteral(", "));
    }

    QStringList sentences;
    for (const QStringList &row : table.rows) {
        QStringList parts;
        const qsizetype columns = std::min(header.size(), row.size());
        for (qsizetype position = 0; position < columns; ++position) {
            const QString cell = inlinePlainText(row.at(position));
            if (cell.isEmpty())
                continue;
            const QString &name = header.at(position);
            parts.append(name.isEmpty() ? cell : name + QStringLiteral(": ") + cell);
        }
        if (!parts.isEmpty())
            sentences.append(parts.join(QStringLiteral(", ")) + QLatin1Char('.'));
    }
    return sentences.join(QLatin1Char('\n'));
}

} // namespace

QString speakableTextFromMarkdown(QStringView markdown)
{
    QStringList pieces;
    for (const MarkdownRenderer::Block &block : MarkdownRenderer::parseBlocks(markdown)) {
        if (std::holds_alternative<MarkdownRenderer::Block::CodeBlock>(block.kind))
            continue;
        if (const auto *table = std::get_if<MarkdownRenderer::Block::Table>(&block.kind))
            pieces.append(tablePiece(table->table));
        else
            pieces.append(inlinePlainText(block.text));
    }
    return pieces.join(QStringLiteral("\n\n"));
}

} // namespace tessary
