#pragma once

#include "InlineMarkdownReader.h"
#include "MarkdownAttributedString.h"
#include "MarkdownTable.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <limits>
#include <optional>
#include <variant>

namespace tessary {

// Turns assistant markdown into what a message shows: styled text segments and pipe tables.
// A line-based block parser (fenced code, headings 1 to 6, pipe tables, bullet and numbered
// lists, paragraphs) with the inline reader inside blocks. Everything else is paragraph text.
// Pure functions; safe on any thread.
class MarkdownRenderer {
public:
    MarkdownRenderer() = delete;

    struct Block {
        struct Heading {
            int level = 1;
            bool operator==(const Heading &) const = default;
        };
        struct CodeBlock {
            std::optional<QString> language;
            bool operator==(const CodeBlock &) const = default;
        };
        struct Table {
            MarkdownTable table;
            bool operator==(const Table &) const = default;
        };
        struct Paragraph {
            bool operator==(const Paragraph &) const = default;
        };
        struct UnorderedList {
            bool operator==(const UnorderedList &) const = default;
        };
        struct OrderedList {
            // The number shown before the first item.
            int first = 1;
            bool operator==(const OrderedList &) const = default;
        };
        using Kind = std::variant<Heading, CodeBlock, Table, Paragraph, UnorderedList, OrderedList>;

        Kind kind;
        QString text;
        // A piece after the first of a block cut for its length: it goes on from the piece before.
        bool continues = false;

        bool operator==(const Block &) const = default;
    };

    // Where parsing stands at the start of a piece of a block that was cut for its length.
    struct Resume {
        enum class Inside : quint8 { nothing, paragraph, code, bullets, numbers, table };
        Inside inside = Inside::nothing;
        // The cut fell inside a line: the text goes on with the rest of that line.
        bool midLine = false;
        int nextNumber = 1;
        std::optional<QString> language;
        // A table's header and alignments; no rows.
        MarkdownTable head;

        bool operator==(const Resume &) const = default;
    };

    // A block, or a piece of one, with where its source lies in the text (up to the next piece's
    // start) and the state parsing is in where it starts.
    struct Piece {
        Block block;
        qsizetype start = 0;
        qsizetype end = 0;
        Resume resume;
    };
    static constexpr qsizetype noLimit = std::numeric_limits<qsizetype>::max();

    // A run of styled text, or one table.
    using Segment = std::variant<MarkdownAttributedString, MarkdownTable>;

    struct HeadingLine {
        int level = 1;
        QString text;
        bool operator==(const HeadingLine &) const = default;
    };

    // The text scale kept within 0.85 and 2.5; 1 when it is not a finite number.
    static double clampedScale(double textScale);
    static constexpr double bodyPointSize = 13;

    // The text's lines: split at line feeds, empty lines kept, one carriage return before each
    // line feed dropped so that CRLF text reads like LF text.
    static QList<QStringView> lines(QStringView text);

    static QList<Block> parseBlocks(QStringView text);
    // The same, with the offset in `text` of each block's first line in `starts`. Parsing is by
    // lines and keeps no state across a block's start, so parsing from any block's first line
    // gives the blocks from there on.
    static QList<Block> parseBlocks(QStringView text, QList<qsizetype> *starts);
    // The blocks of `text` from `from` on, parsing from the state `resume`: a piece's start and
    // state give that piece and every one after it again. A block whose source is longer than
    // `limit` characters is cut into pieces between its lines; a line of a paragraph or a code
    // block longer than that is cut after a space, or else between characters, and never within
    // the last characters of the text, which more text can still change.
    static QList<Piece> parsePieces(QStringView text, qsizetype from, const Resume &resume, qsizetype limit);
    // The same pieces one at a time, each once its end is known, so that a long text is never
    // held as pieces all at once.
    static void parsePieces(QStringView text, qsizetype from, const Resume &resume, qsizetype limit,
                            const std::function<void(Piece &&)> &each);
    // Where a line longer than `limit` is cut: after the last space of its first `limit`
    // characters, else between user-perceived characters nearest the limit; -1 when nowhere.
    // Laying out a line without breaks costs more than its length, so long lines are shown cut.
    static qsizetype lineCut(QStringView line, qsizetype limit);
    static QList<Piece> parsePieces(QStringView text);
    // The block of the piece whose source is `text` from `start` to `end`, parsed again from it
    // alone (a piece's end is where the next one begins).
    static Block pieceBlock(QStringView text, qsizetype start, qsizetype end, const Resume &resume);
    static QList<Segment> segments(QStringView text, double textScale);
    static MarkdownAttributedString inlineAttributedString(QStringView text, double textScale);
    // Appends the styled form of a block of any kind but a table.
    static void attributedBlock(const Block &block, MarkdownAttributedString &target, double textScale);
    // The characters and line feeds attributedBlock appends for `block`, counted by the same
    // steps without building the styled text.
    using Measure = InlineMarkdownReader::Measure;
    static Measure measuredBlock(const Block &block);

    static std::optional<HeadingLine> headingLevel(QStringView line);
    static std::optional<QString> orderedItemText(QStringView line);
    static MarkdownFont headingFont(int level, double textScale);
};

} // namespace tessary
