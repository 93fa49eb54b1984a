#include "MarkdownTextDocument.h"

#include "InlineMarkdownRun.h"
#include "MarkdownCharacters.h"

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>

namespace tessary {

namespace {

// The quaternary label colour is the text colour at a tenth; code takes 16 % of that.
constexpr qreal quaternaryLabelAlpha = 0.10;
constexpr qreal codeBackgroundOpacity = 0.16;

// Qt's line breaker scans a word to its end for every line it fills, so a word that wraps over
// many lines costs its length squared. Past this many characters without a break opportunity,
// each grapheme cluster is followed by a zero-width space: the word then wraps exactly as it
// would have (anywhere, filling each line) at the cost of its own lines only.
constexpr qsizetype longestUnbrokenRun = 256;
constexpr QChar zeroWidthSpace(0x200B);
// The document positions of the zero-width spaces put in, ascending.
const char insertedBreaksProperty[] = "insertedBreaks";

// Where zero-width spaces go in `word` (which holds no breaking space), offset by `offset`.
void addBreaks(QStringView word, qsizetype offset, QList<qsizetype> &breaks)
{
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, word.data(), word.size());
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, word.data(), word.size());
    qsizetype gapStart = 0;
    while (gapStart < word.size()) {
        qsizetype next = lines.toNextBoundary();
        if (next < 0)
            next = word.size();
        if (next - gapStart > longestUnbrokenRun) {
            graphemes.setPosition(gapStart + longestUnbrokenRun);
            qsizetype position = graphemes.isAtBoundary() ? graphemes.position() : graphemes.toNextBoundary();
            for (; position >= 0 && position < next; position = graphemes.toNextBoundary())
                breaks.append(offset + position);
        }
        gapStart = next;
    }
}

// The text positions before which a zero-width space goes; none for ordinary text.
QList<qsizetype> breaksFor(QStringView text)
{
    QList<qsizetype> breaks;
    qsizetype wordStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !MarkdownCharacters::isBreakingSpace(text[i]))
            continue;
        if (i - wordStart > longestUnbrokenRun)
            addBreaks(text.sliced(wordStart, i - wordStart), wordStart, breaks);
        wordStart = i + 1;
    }
    return breaks;
}

} // namespace

QFont MarkdownTextDocument::font(const MarkdownFont &font, const QFont &baseFont)
{
    QFont result = baseFont;
    if (font.design == MarkdownFont::Design::monospaced) {
        const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        result.setFamilies(fixed.families().isEmpty() ? QStringList{fixed.family()} : fixed.families());
        result.setStyleHint(QFont::Monospace);
        result.setFixedPitch(true);
    }
    result.setPixelSize(qMax(1, qRound(font.pointSize)));
    switch (font.weight) {
    case MarkdownFont::Weight::regular:
        result.setWeight(QFont::Normal);
        break;
    case MarkdownFont::Weight::semibold:
        result.setWeight(QFont::DemiBold);
        break;
    case MarkdownFont::Weight::bold:
        result.setWeight(QFont::Bold);
        break;
    }
    result.setItalic(font.italic);
    result.setUnderline(false);
    result.setStrikeOut(false);
    return result;
}

QColor MarkdownTextDocument::color(MarkdownColor color, const QPalette &palette)
{
    switch (color) {
    case MarkdownColor::link:
        return palette.color(QPalette::Link);
    case MarkdownColor::codeBackground: {
        QColor shade = palette.color(QPalette::WindowText);
        shade.setAlphaF(float(quaternaryLabelAlpha * codeBackgroundOpacity));
        return shade;
    }
    }
    return {};
}

namespace {

QTextCharFormat runFormat(const MarkdownTextAttributes &attributes, const MarkdownTextDocument::Options &options)
{
    QTextCharFormat format;
    if (attributes.font)
        format.setFont(MarkdownTextDocument::font(*attributes.font, options.baseFont),
                       QTextCharFormat::FontPropertiesAll);
    if (attributes.foregroundColor)
        format.setForeground(MarkdownTextDocument::color(*attributes.foregroundColor, options.palette));
    if (attributes.backgroundColor)
        format.setBackground(MarkdownTextDocument::color(*attributes.backgroundColor, options.palette));
    if (attributes.underline)
        format.setFontUnderline(true);
    if (attributes.inlineIntents & InlineMarkdownRun::strikethrough)
        format.setFontStrikeOut(true);
    if (attributes.link.isValid()) {
        format.setAnchor(true);
        format.setAnchorHref(attributes.link.toString(QUrl::FullyEncoded));
    }
    return format;
}

// Inserts the characters from text position `from` on; `breaks` are text positions (see
// breaksFor). Returns the document positions the breaks took.
QList<int> insertRuns(QTextCursor &cursor, const MarkdownAttributedString &text, qsizetype from,
                      const MarkdownTextDocument::Options &options, const QList<qsizetype> &breaks = {})
{
    const QString &characters = text.text();
    const QList<MarkdownAttributedString::Run> &runs = text.runs();
    QList<int> inserted;
    inserted.reserve(breaks.size());
    auto nextBreak = breaks.cbegin();
    QString piece;
    // insertText makes a new block at every line feed; the block format carries over.
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const qsizetype end = runs[i].start + runs[i].length;
        if (end <= from)
            continue;
        const qsizetype start = std::max(runs[i].start, from);
        if (nextBreak == breaks.cend() || *nextBreak >= end) {
            cursor.insertText(characters.sliced(start, end - start), runFormat(runs[i].attributes, options));
            continue;
        }
        piece.clear();
        const int pieceStart = cursor.position();
        for (qsizetype at = start; at < end;) {
            const qsizetype to = nextBreak != breaks.cend() && *nextBreak < end ? *nextBreak : end;
            piece += QStringView(characters).sliced(at, to - at);
            if (to < end) {
                inserted.append(pieceStart + int(piece.size()));
                piece += zeroWidthSpace;
                ++nextBreak;
            }
            at = to;
        }
        cursor.insertText(piece, runFormat(runs[i].attributes, options));
    }
    return inserted;
}

} // namespace

void MarkdownTextDocument::fill(QTextDocument &document, const MarkdownAttributedString &text, const Options &options)
{
    document.setUndoRedoEnabled(false);
    document.clear();
    document.setDocumentMargin(0);
    document.setDefaultFont(options.baseFont);
    QTextOption option = document.defaultTextOption();
    option.setAlignment(options.alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(options.wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    document.setDefaultTextOption(option);

    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    if (options.lineSpacing > 0) {
        QTextBlockFormat blockFormat;
        blockFormat.setLineHeight(options.lineSpacing, QTextBlockFormat::LineDistanceHeight);
        cursor.setBlockFormat(blockFormat);
    }
    const QList<int> inserted = insertRuns(cursor, text, 0, options, breaksFor(text.text()));
    cursor.endEditBlock();
    document.setProperty(insertedBreaksProperty, inserted.isEmpty() ? QVariant() : QVariant::fromValue(inserted));
}

QList<int> MarkdownTextDocument::insertedBreaks(const QTextDocument &document)
{
    return document.property(insertedBreaksProperty).value<QList<int>>();
}

QString MarkdownTextDocument::textBetween(const QTextDocument &document, int from, int to)
{
    QTextCursor cursor(const_cast<QTextDocument *>(&document));
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    const QList<int> inserted = insertedBreaks(document);
    // Zero-width spaces put in for wrapping are not the text's own.
    const int start = std::min(from, to);
    for (auto it = std::upper_bound(inserted.crbegin(), inserted.crend(), std::max(from, to), std::greater<>());
         it != inserted.crend() && *it >= start; ++it)
        text.remove(*it - start, 1);
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

bool MarkdownTextDocument::replaceFrom(QTextDocument &document, const MarkdownAttributedString &text, qsizetype from,
                                       const Options &options)
{
    if (from <= 0 || from > document.characterCount() - 1 || from > text.size()) {
        fill(document, text, options);
        return true;
    }
    if (!insertedBreaks(document).isEmpty())
        return false;
    // The new text can lengthen the word it starts in.
    qsizetype wordStart = from;
    while (wordStart > 0 && !MarkdownCharacters::isBreakingSpace(text.text()[wordStart - 1]))
        --wordStart;
    if (!breaksFor(QStringView(text.text()).sliced(wordStart)).isEmpty())
        return false;
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.setPosition(int(from));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    insertRuns(cursor, text, from, options);
    cursor.endEditBlock();
    return true;
}

} // namespace tessary
