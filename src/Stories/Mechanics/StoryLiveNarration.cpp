/*
 * Extracts the narration from a reply that is still incomplete, once over a whole text and once
 * piece by piece. Both ways cut the text into grapheme clusters, look for the quoted key, then a
 * colon, then an opening quote, and decode characters up to the closing quote, sharing one escape
 * reader. The stream keeps a committed scan and reads everything after it again with each piece,
 * so the two must take the same decision on every character to stay equal.
 */
#include "StoryLiveNarration.h"

#include <QTextBoundaryFinder>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// Nine letters and the two quotes; it must agree with the text in keyCharacter.
constexpr int keyLength = 11;
const QStringView quote = u"\"";
const QStringView backslash = u"\\";

// The view points into a static array, so it outlives the call. The index must lie between 0 and
// keyLength - 1.
QStringView keyCharacter(int index)
{
    static constexpr char16_t key[] = u"\"narration\"";
    return QStringView(key + index, 1);
}

// The grapheme boundaries of `text`, from 0 to its length.
void graphemeBoundaries(QStringView text, QList<qsizetype> &boundaries)
{
    boundaries.clear();
    boundaries.append(0);
    if (text.isEmpty())
        return;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype p = finder.toNextBoundary(); p != -1; p = finder.toNextBoundary())
        boundaries.append(p);
    // The list must end at the text's length: callers take the number of characters as the list's
    // size less one and cut each character at the following boundary.
    if (boundaries.last() != text.size())
        boundaries.append(text.size());
}

// The same for the streamed text, with a shortcut for plain ASCII, the bulk of a reply: there
// every character is a cluster of its own but for CR LF.
void streamBoundaries(QStringView text, QList<qsizetype> &boundaries)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            graphemeBoundaries(text, boundaries);
            return;
        }
    }
    boundaries.clear();
    boundaries.append(0);
    for (qsizetype i = 1; i <= text.size(); ++i) {
        // The end is tested first so that text[i] is never read past it. "a", CR, LF, "b" gives 0,
        // 1, 3, 4, with CR LF as one character.
        if (i == text.size() || text[i - 1] != u'\r' || text[i] != u'\n')
            boundaries.append(i);
    }
}

// A cluster is blank only if each of its units is: CR LF is, a space carrying a combining mark is
// not.
bool isBlank(QStringView character)
{
    for (QChar c : character) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// The digit's value from 0 to 15, or -1. A cluster of several units, such as a digit with a
// combining mark, is no digit.
int hexDigit(QStringView character)
{
    if (character.size() != 1)
        return -1;
    const char16_t c = character.front().unicode();
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The character a one-letter escape stands for, or none.
std::optional<QChar> simpleEscape(QStringView character)
{
    if (character.size() != 1)
        return std::nullopt;
    switch (character.front().unicode()) {
    case u'"':
    case u'\\':
    case u'/':
        return character.front();
    case u'b':
        return QChar(0x08);
    case u'f':
        return QChar(0x0C);
    case u'n':
        return QChar(0x0A);
    case u'r':
        return QChar(0x0D);
    case u't':
        return QChar(0x09);
    default:
        return std::nullopt;
    }
}

// Going through UCS-4 turns a scalar above U+FFFF into its surrogate pair.
void appendScalar(QString &out, char32_t scalar)
{
    const char32_t one[] = {scalar};
    out.append(QString::fromUcs4(one, 1));
}

// Reads the characters the way a JSON string escape is read; `at(i)` is the i-th character
// after the backslash's own, or none past the end of the text.
enum class Escape { decoded, incomplete, invalid };
struct EscapeResult {
    Escape outcome;
    int length = 0; // characters read, counting the backslash, up to and including the deciding one
    char32_t scalar = 0;
};

// The text is reached only through `at`, so both scanners can use their own boundaries. The
// characters are asked for in order and the first wrong one decides, so an escape is incomplete
// only while everything read so far could still become a valid one.
template <class At>
EscapeResult readEscape(const At &at)
{
    const std::optional<QStringView> letter = at(1);
    if (!letter)
        return {Escape::incomplete};
    if (const std::optional<QChar> simple = simpleEscape(*letter))
        return {Escape::decoded, 2, simple->unicode()};
    if (*letter != u"u")
        return {Escape::invalid, 2};
    const auto hex = [&at](int from, char32_t &value) -> EscapeResult {
        value = 0;
        for (int i = from; i < from + 4; ++i) {
            const std::optional<QStringView> c = at(i);
            if (!c)
                return {Escape::incomplete};
            const int digit = hexDigit(*c);
            if (digit < 0)
                return {Escape::invalid, i + 1};
            value = value * 16 + char32_t(digit);
        }
        return {Escape::decoded, from + 4};
    };
    char32_t high = 0;
    if (const EscapeResult r = hex(2, high); r.outcome != Escape::decoded)
        return r;
    if (high >= 0xDC00 && high <= 0xDFFF)
        return {Escape::invalid, 6};
    if (high < 0xD800 || high > 0xDBFF)
        return {Escape::decoded, 6, high};
    for (const auto &[index, expected] : {std::pair{6, backslash}, std::pair{7, QStringView(u"u")}}) {
        const std::optional<QStringView> c = at(index);
        if (!c)
            return {Escape::incomplete};
        if (*c != expected)
            return {Escape::invalid, index + 1};
    }
    char32_t low = 0;
    if (const EscapeResult r = hex(8, low); r.outcome != Escape::decoded)
        return r;
    if (low < 0xDC00 || low > 0xDFFF)
        return {Escape::invalid, 12};
    return {Escape::decoded, 12, 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00)};
}

} // namespace

QString partialNarration(QStringView text)
{
    QList<qsizetype> boundaries;
    graphemeBoundaries(text, boundaries);
    const qsizetype count = boundaries.size() - 1;
    const auto character = [&](qsizetype i) { return text.sliced(boundaries[i], boundaries[i + 1] - boundaries[i]); };

    qsizetype k = 0;
    for (;; ++k) {
        // Too few characters are left to hold the key, so it has not arrived yet.
        if (k + keyLength > count)
            return QString();
        int i = 0;
        while (i < keyLength && character(k + i) == keyCharacter(i))
            ++i;
        if (i == keyLength)
            break;
    }
    k += keyLength;
    // Whatever stands between the key and the colon is skipped unchecked; the stream's colon phase
    // does the same.
    while (k < count && character(k) != u":")
        ++k;
    if (k == count)
        return QString();
    ++k;
    while (k < count && isBlank(character(k)))
        ++k;
    // A value that is not a string gives no narration, and no later key is tried.
    if (k == count || character(k) != quote)
        return QString();
    ++k;

    QString out;
    while (k < count) {
        const QStringView c = character(k);
        if (c == quote)
            break;
        if (c != backslash) {
            out.append(c);
            ++k;
            continue;
        }
        const EscapeResult escape = readEscape([&](int i) -> std::optional<QStringView> {
            return k + i < count ? std::optional(character(k + i)) : std::nullopt;
        });
        // Incomplete and invalid escapes both end the reading here, keeping what was decoded
        // before the backslash.
        if (escape.outcome != Escape::decoded)
            break;
        appendScalar(out, escape.scalar);
        k += escape.length;
    }
    return out;
}

const QString &StoryNarrationStream::append(QStringView piece)
{
    // Once done is committed, further pieces are not even stored.
    if (m_committed.phase == Phase::done || piece.isEmpty())
        return m_narration;
    m_text.append(piece);
    rescan();
    return m_narration;
}

// Reads from the committed place to the end. The last character may still grow (a combining
// mark may follow it), so only what ends before it is committed; the rest is read again with
// the next piece.
void StoryNarrationStream::rescan()
{
    // The scan works on a copy, and m_committed changes only in commit, so the progress made on
    // the unsettled tail is forgotten on return.
    Scan s = m_committed;
    // Removes what the last call decoded beyond the committed place; those characters are read
    // again below and would otherwise appear twice.
    m_narration.truncate(m_committedLength);
    // The boundaries count from this start, so it stays fixed while commit moves s.position.
    const qsizetype base = s.position;
    streamBoundaries(QStringView(m_text).sliced(base), m_boundaries);
    const qsizetype count = m_boundaries.size() - 1;
    const auto character = [&](qsizetype i) {
        return QStringView(m_text).sliced(base + m_boundaries[i], m_boundaries[i + 1] - m_boundaries[i]);
    };
    // Characters [0, next) have been read; keep the scan when none of them is the last one.
    const auto commit = [&](qsizetype next) {
        // With 5 characters, 4 read ones can be committed but not 5, as the fifth may still grow.
        if (next > count - 1)
            return;
        s.position = base + m_boundaries[next];
        m_committed = s;
        m_committedLength = m_narration.size();
    };

    qsizetype k = 0;
    while (k < count) {
        const QStringView c = character(k);
        switch (s.phase) {
        case Phase::key:
            // A quote that breaks a match may itself open the key, so it counts as the first
            // character. No longer overlap is possible, since the key has quotes only at its ends.
            if (c == keyCharacter(s.matched))
                ++s.matched;
            else
                s.matched = c == quote ? 1 : 0;
            if (s.matched == keyLength)
                s.phase = Phase::colon;
            commit(++k);
            break;
        case Phase::colon:
            if (c == u":")
                s.phase = Phase::blank;
            commit(++k);
            break;
        case Phase::blank:
            if (c == quote) {
                s.phase = Phase::value;
            } else if (!isBlank(c)) {
                s.phase = Phase::done;
                commit(k + 1);
                return;
            }
            commit(++k);
            break;
        case Phase::value: {
            if (c == quote) {
                // If this quote is the last character, the commit is refused and finished() stays
                // false until more text arrives: a combining mark could still turn it into prose.
                s.phase = Phase::done;
                commit(k + 1);
                return;
            }
            if (c != backslash) {
                m_narration.append(c);
                commit(++k);
                break;
            }
            const EscapeResult escape = readEscape([&](int i) -> std::optional<QStringView> {
                return k + i < count ? std::optional(character(k + i)) : std::nullopt;
            });
            // Nothing is committed, so the next piece reads the escape again from its backslash.
            if (escape.outcome == Escape::incomplete)
                return;
            if (escape.outcome == Escape::invalid) {
                s.phase = Phase::done;
                commit(k + escape.length);
                return;
            }
            appendScalar(m_narration, escape.scalar);
            k += escape.length;
            // An escape is committed as a whole, never from its middle, where the rest would be
            // taken for prose.
            commit(k);
            break;
        }
        case Phase::done:
            return;
        }
    }
}

} // namespace tessary
