#pragma once

#include "MarkdownAttributedString.h"

#include <QColor>
#include <QFont>
#include <QPalette>

class QTextDocument;

namespace tessary {

// Builds a QTextDocument from an attributed string through QTextCursor and QTextCharFormat, so
// model text is only ever inserted as characters and never read as HTML or markdown.
class MarkdownTextDocument {
public:
    MarkdownTextDocument() = delete;

    struct Options {
        // Runs without a font take this one; monospaced runs take the system's fixed font family.
        QFont baseFont;
        QPalette palette;
        // Extra space between lines, in device-independent pixels.
        qreal lineSpacing = 0;
        Qt::Alignment alignment = Qt::AlignLeading;
        bool wrap = true;
    };

    // Replaces the document's content.
    static void fill(QTextDocument &document, const MarkdownAttributedString &text, const Options &options);
    // Changes a document filled from a text whose first `from` characters and their attributes
    // are those of `text` into one of `text`, keeping the document's layout of the blocks before
    // character `from`. False (and nothing changed) when the text needs filling afresh: a very
    // long word has zero-width spaces put in so it wraps in linear time, and then document
    // positions are no longer text positions.
    [[nodiscard]] static bool replaceFrom(QTextDocument &document, const MarkdownAttributedString &text, qsizetype from,
                                          const Options &options);

    // The document positions of the zero-width spaces fill put in, ascending.
    static QList<int> insertedBreaks(const QTextDocument &document);
    // The document's text between two positions, line feeds for block breaks, without the
    // zero-width spaces put in.
    static QString textBetween(const QTextDocument &document, int from, int to);

    // Sizes are device-independent pixels: fonts are set by pixel size.
    static QFont font(const MarkdownFont &font, const QFont &baseFont);
    static QColor color(MarkdownColor color, const QPalette &palette);
};

} // namespace tessary
