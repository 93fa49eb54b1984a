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
    // Changes a document filled from `previous` with the same options into one of `text`: only the
    // runs after the common leading ones are replaced, so the document's layout redoes only the
    // blocks that changed (a streamed reply grows at its end).
    static void update(QTextDocument &document, const MarkdownAttributedString &previous,
                       const MarkdownAttributedString &text, const Options &options);

    // Replaces everything from character `from` on with `tail`, keeping the document's layout of
    // the blocks before it. False (and nothing changed) when the text needs filling afresh: a
    // very long word has zero-width spaces put in so it wraps in linear time, and then document
    // positions are no longer text positions.
    [[nodiscard]] static bool replaceTail(QTextDocument &document, qsizetype from, const MarkdownAttributedString &tail,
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
