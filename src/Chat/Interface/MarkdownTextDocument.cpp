#include "MarkdownTextDocument.h"

#include "InlineMarkdownRun.h"

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

namespace tessary {

namespace {

// The quaternary label colour is the text colour at a tenth; code takes 16 % of that.
constexpr qreal quaternaryLabelAlpha = 0.10;
constexpr qreal codeBackgroundOpacity = 0.16;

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

void insertRuns(QTextCursor &cursor, const MarkdownAttributedString &text, qsizetype firstRun,
                const MarkdownTextDocument::Options &options)
{
    const QString &characters = text.text();
    const QList<MarkdownAttributedString::Run> &runs = text.runs();
    // insertText makes a new block at every line feed; the block format carries over.
    for (qsizetype i = firstRun; i < runs.size(); ++i)
        cursor.insertText(characters.sliced(runs[i].start, runs[i].length), runFormat(runs[i].attributes, options));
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
    insertRuns(cursor, text, 0, options);
    cursor.endEditBlock();
}

void MarkdownTextDocument::update(QTextDocument &document, const MarkdownAttributedString &previous,
                                  const MarkdownAttributedString &text, const Options &options)
{
    const QList<MarkdownAttributedString::Run> &oldRuns = previous.runs();
    const QList<MarkdownAttributedString::Run> &newRuns = text.runs();
    qsizetype common = 0;
    while (common < oldRuns.size() && common < newRuns.size() && oldRuns[common] == newRuns[common]) {
        const auto &run = newRuns[common];
        if (QStringView(previous.text()).sliced(run.start, run.length)
            != QStringView(text.text()).sliced(run.start, run.length))
            break;
        ++common;
    }
    // Each character is one document position (a line feed becomes a block break).
    const int from = common < oldRuns.size() ? int(oldRuns[common].start) : int(previous.text().size());
    if (from == 0 || document.characterCount() - 1 != previous.text().size()) {
        fill(document, text, options);
        return;
    }
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.setPosition(from);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    insertRuns(cursor, text, common, options);
    cursor.endEditBlock();
}

void MarkdownTextDocument::replaceTail(QTextDocument &document, qsizetype from, const MarkdownAttributedString &tail,
                                       const Options &options)
{
    if (from <= 0 || from > document.characterCount() - 1) {
        fill(document, tail, options);
        return;
    }
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.setPosition(int(from));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    insertRuns(cursor, tail, 0, options);
    cursor.endEditBlock();
}

} // namespace tessary
