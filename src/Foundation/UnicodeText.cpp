/*
 * Compares, searches and measures text as users see it rather than by code units. Searching
 * reduces both sides to one form with matchForm() and then looks for a plain substring, while
 * equivalence and map keys use NFC. A scan for characters from U+0300 up lets plain text skip the
 * normalising. The functions share no state.
 */
#include "UnicodeText.h"

#include <QTextBoundaryFinder>

namespace tessary::unicodetext {

namespace {

// Below U+0300 every text is already in NFC (combining marks start there), so two such texts
// are equivalent only when they are equal.
bool belowCombiningMarks(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x0300)
            return false;
    }
    return true;
}

} // namespace

QString matchForm(QStringView text, TextMatchOptions options)
{
    QString form;
    if (options.testFlag(TextMatch::diacriticInsensitive)) {
        const QString decomposed = text.toString().normalized(QString::NormalizationForm_D);
        form.reserve(decomposed.size());
        for (qsizetype i = 0; i < decomposed.size(); ++i) {
            char32_t scalar = decomposed.at(i).unicode();
            qsizetype units = 1;
            // A surrogate pair is read as one character so that its category is the real one; a
            // surrogate without its partner is looked up, and kept, alone.
            if (QChar::isHighSurrogate(scalar) && i + 1 < decomposed.size() && decomposed.at(i + 1).isLowSurrogate()) {
                scalar = QChar::surrogateToUcs4(decomposed.at(i), decomposed.at(i + 1));
                units = 2;
            }
            // Decomposed "é" is "e" and U+0301; the accent is dropped here and "e" stays.
            if (QChar::category(scalar) != QChar::Mark_NonSpacing)
                form.append(decomposed.mid(i, units));
            i += units - 1;
        }
    } else {
        form = canonicalKey(text.toString());
    }
    return options.testFlag(TextMatch::caseInsensitive) ? form.toCaseFolded() : form;
}

bool containsText(QStringView text, QStringView search, TextMatchOptions options)
{
    if (search.isEmpty())
        return true;
    return matchForm(text, options).contains(matchForm(search, options));
}

bool canonicallyEquivalent(QStringView a, QStringView b)
{
    if (a == b)
        return true;
    // Both texts must be below the limit: "e" with U+0301 is above it, yet equals "é", which is
    // below.
    if (belowCombiningMarks(a) && belowCombiningMarks(b))
        return false;
    return a.toString().normalized(QString::NormalizationForm_C)
           == b.toString().normalized(QString::NormalizationForm_C);
}

QString canonicalKey(const QString &key)
{
    return belowCombiningMarks(key) ? key : key.normalized(QString::NormalizationForm_C);
}

qsizetype graphemeCount(QStringView text, qsizetype stopAfter)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    // The count may go one past the limit, which tells "too long" from "just fits": ten characters
    // with a limit of 3 give 4.
    while (count <= stopAfter && finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool isBlank(QStringView text)
{
    // An empty text has nothing to fail on and counts as blank.
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

bool isLetterMarkOrNumber(char32_t scalar)
{
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

} // namespace tessary::unicodetext
