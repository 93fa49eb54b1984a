/*
 * Classifies code points and finds character boundaries in UTF-16 text. Code point reading joins
 * surrogate pairs, while the class tests take a single code point and rest on Qt's Unicode
 * categories, with ICU consulted for numeric types. The boundary checks work on whole graphemes,
 * so a match can be refused when a combining mark attaches to its last character.
 */
#include "MarkdownCharacters.h"

#include <QChar>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

namespace tessary {

// The index must lie inside the text. An unpaired surrogate is returned as it stands with length
// 1, so a loop advancing by the length always moves on.
char32_t MarkdownCharacters::codePointAt(QStringView text, qsizetype index, qsizetype *length)
{
    const QChar first = text[index];
    if (first.isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate()) {
        if (length)
            *length = 2;
        return QChar::surrogateToUcs4(first, text[index + 1]);
    }
    if (length)
        *length = 1;
    return first.unicode();
}

char32_t MarkdownCharacters::codePointBefore(QStringView text, qsizetype index)
{
    if (index <= 0)
        return 0;
    const QChar last = text[index - 1];
    // Steps back over a pair only if both halves are there; at index 1 there is no room for one.
    if (last.isLowSurrogate() && index >= 2 && text[index - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[index - 2], last);
    return last.unicode();
}

bool MarkdownCharacters::isHorizontalWhitespace(char32_t c)
{
    // The space separator category includes the no-break space U+00A0, so that is trimmed and
    // counts as blank too.
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

QStringView MarkdownCharacters::trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Every space separator lies in the Basic Multilingual Plane, so code units suffice.
    while (begin < end && isHorizontalWhitespace(text[begin].unicode()))
        ++begin;
    while (end > begin && isHorizontalWhitespace(text[end - 1].unicode()))
        --end;
    // The result is a view into the same characters, valid only as long as they are; a text of
    // nothing but whitespace gives an empty view.
    return text.sliced(begin, end - begin);
}

bool MarkdownCharacters::isBlank(QStringView text)
{
    return trimmed(text).isEmpty();
}

bool MarkdownCharacters::isUnicodeWhitespace(char32_t c)
{
    return c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r' || QChar::category(c) == QChar::Separator_Space;
}

bool MarkdownCharacters::isAsciiPunctuation(char32_t c)
{
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool MarkdownCharacters::isPunctuation(char32_t c)
{
    // ASCII goes by its own ranges because Unicode files some of it under symbols: "$" and "+"
    // count as punctuation here, while a non-ASCII symbol such as the euro sign does not.
    if (c < 0x80)
        return isAsciiPunctuation(c);
    switch (QChar::category(c)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return false;
    }
}

bool MarkdownCharacters::isNumeric(char32_t c)
{
    // Digits are the only numeric characters in ASCII, so both early returns spare the ICU lookup
    // for common text.
    if (c >= U'0' && c <= U'9')
        return true;
    if (c < 0x80)
        return false;
    return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool MarkdownCharacters::isCharacterBoundary(QStringView text, qsizetype position)
{
    // The start and end are boundaries, also in an empty text where both are 0; positions outside
    // the text are not.
    if (position <= 0 || position >= text.size())
        return position == 0 || position == text.size();
    // A boundary depends on the characters before it (regional indicator pairs, emoji sequences)
    // and on the one or two code units after it.
    const qsizetype window = qMin(text.size(), position + 2);
    // The finder reads the given characters in place and sees none past the window, so the cost
    // depends on the position rather than on the length of the text. Two units after it are enough
    // to hold a surrogate pair whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), window);
    finder.setPosition(position);
    return finder.isAtBoundary();
}

bool MarkdownCharacters::startsWithCharacters(QStringView text, QStringView prefix)
{
    // With the prefix "```", a text whose third backtick is followed by a combining accent does
    // not match, because the accent belongs to that backtick's character.
    return text.startsWith(prefix) && isCharacterBoundary(text, prefix.size());
}

bool MarkdownCharacters::isWellFormed(QStringView text)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= size || !text[i + 1].isLowSurrogate())
                return false;
            // Skips the low half just checked; otherwise the next round would take it for an
            // unpaired one.
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

} // namespace tessary
