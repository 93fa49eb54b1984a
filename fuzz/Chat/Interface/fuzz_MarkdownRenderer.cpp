// Feeds arbitrary text to the markdown renderer, the inline reader and the table code, then
// builds a text document from every styled segment. The first byte picks the text scale, the
// length long blocks are cut at and whether the rest is read as UTF-8 or as raw UTF-16 (which
// can hold unpaired surrogates). Every input must render without a crash and keep the segment
// and run invariants; parsing again from a piece's start and state gives the same pieces, and
// a piece's source alone gives its block; a block and the inline text measure as long as
// their styled text and runs.
#include "FuzzText.h"
#include "InlineMarkdownReader.h"
#include "MarkdownRenderer.h"
#include "MarkdownTable.h"
#include "MarkdownTextDocument.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

using namespace tessary;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkRuns(const MarkdownAttributedString &text)
{
    qsizetype covered = 0;
    for (qsizetype i = 0; i < text.runs().size(); ++i) {
        const MarkdownAttributedString::Run &run = text.runs()[i];
        check(run.start == covered && run.length > 0);
        check(i == 0 || !(text.runs()[i - 1].attributes == run.attributes));
        covered += run.length;
    }
    check(covered == text.size());
}

bool samePiece(const MarkdownRenderer::Piece &a, const MarkdownRenderer::Piece &b)
{
    return a.block == b.block && a.start == b.start && a.end == b.end && a.resume == b.resume;
}

// Measured without styling, a block has the length and line feeds of its styled text.
void checkMeasure(const MarkdownRenderer::Block &block)
{
    MarkdownAttributedString styled;
    MarkdownRenderer::attributedBlock(block, styled, 1);
    const MarkdownRenderer::Measure measured = MarkdownRenderer::measuredBlock(block);
    check(measured.characters == styled.size());
    check(measured.lineFeeds == styled.text().count(u'\n'));
}

void checkPieces(const QString &text, qsizetype limit)
{
    const QList<MarkdownRenderer::Piece> pieces = MarkdownRenderer::parsePieces(text, 0, {}, limit);
    // Handed over one at a time, the same pieces.
    qsizetype handed = 0;
    MarkdownRenderer::parsePieces(text, 0, {}, limit, [&](MarkdownRenderer::Piece &&piece) {
        check(handed < pieces.size() && samePiece(piece, pieces[handed]));
        ++handed;
    });
    check(handed == pieces.size());
    for (qsizetype k = 0; k < pieces.size(); ++k) {
        const MarkdownRenderer::Piece &piece = pieces[k];
        check(piece.start < piece.end || (piece.start == piece.end && k == pieces.size() - 1));
        check(piece.end == (k + 1 < pieces.size() ? pieces[k + 1].start : text.size()));
        check(piece.block.continues == (piece.resume.inside != MarkdownRenderer::Resume::Inside::nothing));
        check(MarkdownRenderer::pieceBlock(text, piece.start, piece.end, piece.resume) == piece.block);
        checkMeasure(piece.block);
    }
    // A few resumption points, so that the check stays linear in the text.
    const qsizetype step = std::max<qsizetype>(1, pieces.size() / 8);
    for (qsizetype k = pieces.size() - 1; k > 0; k -= (k + 3 >= pieces.size() ? 1 : step)) {
        const QList<MarkdownRenderer::Piece> resumed =
            MarkdownRenderer::parsePieces(text, pieces[k].start, pieces[k].resume, limit);
        check(resumed.size() == pieces.size() - k);
        for (qsizetype i = 0; i < resumed.size(); ++i)
            check(samePiece(resumed[i], pieces[k + i]));
    }
}

void checkTable(const MarkdownTable &table)
{
    check(table.columnCount() >= 1);
    check(table.header.size() == table.columnCount());
    for (const QStringList &row : table.rows)
        check(row.size() == table.columnCount());
    const QString text = MarkdownTable::monospacedText(table);
    check(text.count(u'\n') >= table.rows.size() + 1);
    for (const QString &cell : table.header)
        check(MarkdownTable::displayWidth(MarkdownTable::plainCellText(cell)) >= 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const auto [mode, text] = tessary::fuzz::fuzzText(data, size);
    static const double scales[] = {
        1, 0.5, 0.85, 1.37, 2.5, 3, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()};
    const double scale = scales[(mode >> 1) % 8];

    for (const MarkdownRenderer::Block &block : MarkdownRenderer::parseBlocks(text)) {
        if (const auto *table = std::get_if<MarkdownRenderer::Block::Table>(&block.kind))
            checkTable(table->table);
    }
    static const qsizetype limits[] = {40, 200, 2000, MarkdownRenderer::noLimit};
    checkPieces(text, limits[mode >> 6]);

    const QList<MarkdownRenderer::Segment> segments = MarkdownRenderer::segments(text, scale);
    MarkdownTextDocument::Options options;
    options.lineSpacing = (mode & 0x10) ? 4 : 0;
    options.wrap = !(mode & 0x20);
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (const auto *styled = std::get_if<MarkdownAttributedString>(&segments[i])) {
            check(i == 0 || std::holds_alternative<MarkdownTable>(segments[i - 1]));
            checkRuns(*styled);
            QTextDocument document;
            MarkdownTextDocument::fill(document, *styled, options);
            document.setTextWidth(200);
            check(document.characterCount() >= 1);
        } else {
            checkTable(std::get<MarkdownTable>(segments[i]));
        }
    }

    const std::optional<QList<InlineMarkdownRun>> runs = InlineMarkdownReader::read(text);
    const std::optional<InlineMarkdownReader::Measure> measured = InlineMarkdownReader::measure(text);
    check(runs.has_value() == measured.has_value());
    if (runs) {
        InlineMarkdownReader::Measure counted;
        for (const InlineMarkdownRun &run : *runs) {
            counted.characters += run.text.size();
            counted.lineFeeds += run.text.count(u'\n');
        }
        check(counted.characters <= text.size());
        check(*measured == counted);
    }
    checkRuns(MarkdownRenderer::inlineAttributedString(text, scale));
    (void)MarkdownTable::splitCells(text);
    (void)MarkdownTable::parseAlignmentRow(text);
    (void)MarkdownTable::displayWidth(text);
    return 0;
}
