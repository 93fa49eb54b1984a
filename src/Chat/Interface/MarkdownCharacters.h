#pragma once

#include <QString>
#include <QStringView>

namespace tessary {

// Character classes and user-perceived character (grapheme) checks shared by the markdown
// block parser, the table reader and the inline reader.
class MarkdownCharacters {
public:
    MarkdownCharacters() = delete;

    // The code point at `index` (a surrogate pair read as one), and its length in code units.
    static char32_t codePointAt(QStringView text, qsizetype index, qsizetype *length = nullptr);
    // The code point that ends just before `index`, or 0 at the start.
    static char32_t codePointBefore(QStringView text, qsizetype index);

    // Horizontal whitespace: the Unicode space separators and the tab; never a line feed.
    static bool isHorizontalWhitespace(char32_t c);
    static QStringView trimmed(QStringView text);
    static bool isBlank(QStringView text);

    // A space a line may break at: any white space but the no-break ones.
    static bool isBreakingSpace(QChar character)
    {
        return character.isSpace() && character.decompositionTag() != QChar::NoBreak;
    }

    // Unicode whitespace of the inline grammar: space separators, tab, line feed, form feed, CR.
    static bool isUnicodeWhitespace(char32_t c);
    // ASCII punctuation or a Unicode punctuation category.
    static bool isPunctuation(char32_t c);
    static bool isAsciiPunctuation(char32_t c);
    // Has a Unicode numeric type (decimal, digit or numeric: also fractions, Roman numerals, CJK numerals).
    static bool isNumeric(char32_t c);

    // True when a user-perceived character boundary lies at `position`.
    static bool isCharacterBoundary(QStringView text, qsizetype position);
    // True when `text` begins with the characters of `prefix`, the prefix ending on a character boundary.
    static bool startsWithCharacters(QStringView text, QStringView prefix);

    // False when the text holds an unpaired surrogate, which is no Unicode text at all.
    static bool isWellFormed(QStringView text);
};

} // namespace tessary
