/*
 * Turns a stretch of inline Markdown into runs of decoded text, each carrying emphasis,
 * strikethrough and code flags and an optional link target. Each public entry point first asks
 * isWellFormed about the text, then builds a throwaway Parser, calls parse() once and either
 * measures the result or emits it. During the pass, brackets and delimiter runs wait as ordinary
 * visible nodes; a later match shrinks or empties those nodes, so anything unmatched shows as
 * typed without extra work. Nodes, delimiters and links refer to each other by index, because the
 * vectors that hold them grow while parsing.
 */
#include "InlineMarkdownReader.h"

#include "MarkdownCharacters.h"
#include "MarkdownEntities.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <vector>

// A single left-to-right pass in the manner of the CommonMark reference parser: text goes into
// one decoded buffer, constructs become nodes that point into it, emphasis is matched on a
// delimiter list with per-kind lower bounds (so matching stays linear), and the attributes
// are applied at the end from recorded node ranges.

namespace tessary {

namespace {

using MC = MarkdownCharacters;

// Deepest nesting of unescaped "(" in a destination written without angle brackets; the 33rd open
// level makes linkTail give up.
constexpr int maximumDestinationParentheses = 32;
constexpr char16_t replacementCharacter = 0xFFFD;

// Must list each character that has its own case in Parser::parse, because the default case there
// copies text up to the next character accepted here. A construct added to the switch but not here
// would be skipped whenever it follows plain text.
bool isSpecial(char16_t c)
{
    switch (c) {
    case u'\\':
    case u'`':
    case u'*':
    case u'_':
    case u'~':
    case u'[':
    case u']':
    case u'!':
    case u'<':
    case u'&':
    case u'h':
    case u'w':
    case 0:
        return true;
    default:
        return false;
    }
}

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiAlphanumeric(char16_t c)
{
    return isAsciiLetter(c) || isAsciiDigit(c);
}

void appendCodePoint(QString &target, char32_t c)
{
    // Zero, lone surrogate values and numbers past the Unicode range become U+FFFD, so a numeric
    // reference such as "&#0;" cannot put them into the output.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        target.append(QChar(replacementCharacter));
    } else if (QChar::requiresSurrogates(c)) {
        target.append(QChar(QChar::highSurrogate(c)));
        target.append(QChar(QChar::lowSurrogate(c)));
    } else {
        target.append(QChar(char16_t(c)));
    }
}

// A character reference at `index` (which holds "&"): its length, or 0 when there is none.
qsizetype readEntity(QStringView s, qsizetype index, QString &target)
{
    const qsizetype n = s.size();
    qsizetype k = index + 1;
    if (k < n && s[k] == u'#') {
        ++k;
        const bool hex = k < n && (s[k] == u'x' || s[k] == u'X');
        if (hex)
            ++k;
        const qsizetype digitsStart = k;
        char32_t value = 0;
        // The limits keep the value within 32 bits: at most 0xFFFFFF in hex and 9999999 in
        // decimal. A longer number leaves a digit where ";" is expected and is rejected. For
        // "&#x41;" the digits start at 3, the value becomes 4 * 16 + 1 = 65, k stops at 5 and the
        // length returned is 6.
        const qsizetype maximumDigits = hex ? 6 : 7;
        while (k < n && k - digitsStart < maximumDigits) {
            const char16_t c = s[k].unicode();
            int digit;
            if (isAsciiDigit(c))
                digit = c - u'0';
            else if (hex && c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (hex && c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else
                break;
            value = value * (hex ? 16 : 10) + char32_t(digit);
            ++k;
        }
        if (k == digitsStart || k >= n || s[k] != u';')
            return 0;
        appendCodePoint(target, value);
        return k + 1 - index;
    }
    const qsizetype nameStart = k;
    while (k < n && k - nameStart < 32 && isAsciiAlphanumeric(s[k].unicode()))
        ++k;
    if (k == nameStart || k >= n || s[k] != u';' || !isAsciiLetter(s[nameStart].unicode()))
        return 0;
    // Zero stands for an unknown name. Nothing has been appended to target on any path that
    // returns 0, so callers can still write the "&" themselves.
    const char32_t codePoint = MarkdownEntities::codePoint(s.sliced(nameStart, k - nameStart));
    if (codePoint == 0)
        return 0;
    appendCodePoint(target, codePoint);
    return k + 1 - index;
}

// A half-open range of the decoded buffer, plus an index into Parser::links or -1. Emphasis and
// links later narrow the range; the buffer itself is not edited, so the positions held by other
// nodes stay valid.
struct Node {
    qsizetype begin = 0;
    qsizetype end = 0;
    bool code = false;
    int link = -1;
};

// An entry in a doubly linked list threaded through Parser::delimiters by index. Entries are
// appended in text order, so comparing two indexes compares their positions. The length falls as
// characters are used, while originalLength stays fixed for the rule of three in processEmphasis.
struct Delimiter {
    int node = 0;
    char16_t character = 0;
    int originalLength = 0;
    int length = 0;
    bool canOpen = false;
    bool canClose = false;
    int previous = -1;
    int next = -1;
};

// An opening "[" or "![" waiting for its "]". delimiterTop is the last delimiter at the moment of
// opening, so emphasis inside the brackets can be resolved without touching what came before.
struct Bracket {
    int node = 0;
    bool image = false;
    int delimiterTop = -1;
    quint64 serial = 0;
};

// Node indexes, both ends included. The delimiter nodes themselves lie outside the range.
struct IntentRange {
    int first = 0;
    int last = 0;
    quint8 intent = 0;
};

struct LinkTail {
    QString destination;
    // Position in the source just after the closing ")".
    qsizetype end = 0;
};

// Per position of the text: parentheses balance (")" minus "(") and underscores before it,
// and the last period before it (-1 when none).
struct AddressIndex {
    std::vector<qsizetype> parenthesisBalance;
    std::vector<qsizetype> underscores;
    std::vector<qsizetype> periodBefore;
};

// The punctuation an address ending at `rawEnd` sheds: trailing "?!.,:*_~'\"" and
// character references go, and so do trailing ")" while more close than open. Listed are
// the ")" met from the end, and where shedding stops if every one of them goes.
struct TrailingPunctuation {
    qsizetype rawEnd = -1;
    std::vector<qsizetype> closingParentheses;
    qsizetype stop = 0;
};

// Single use: call parse() once, then measure() or emitRuns(). It holds a view of the text, not a
// copy, so the source must outlive it.
class Parser {
public:
    explicit Parser(QStringView text)
        : s(text)
        , n(text.size())
    {
        decoded.reserve(n);
    }

    // Reads the whole text into nodes; what they show is then handed over or measured.
    void parse()
    {
        qsizetype i = 0;
        // Each handler returns a position beyond the one it was given, even when it finds no
        // construct, which is what makes the loop end.
        while (i < n) {
            const char16_t c = s[i].unicode();
            switch (c) {
            case u'\\':
                i = backslash(i);
                break;
            case u'`':
                i = backticks(i);
                break;
            case u'*':
            case u'_':
            case u'~':
                i = delimiterRun(i, c);
                break;
            case u'[':
                pushBracket(addNode(u"["), false);
                ++i;
                break;
            case u'!':
                if (i + 1 < n && s[i + 1] == u'[') {
                    pushBracket(addNode(u"!["), true);
                    i += 2;
                } else {
                    decoded.append(u'!');
                    ++i;
                }
                break;
            case u']':
                i = closeBracket(i);
                break;
            case u'<':
                i = angleAutolink(i);
                break;
            case u'&': {
                // On success the decoded character goes straight into the pending text, so "&#42;"
                // yields a plain "*" that cannot open emphasis.
                const qsizetype length = readEntity(s, i, decoded);
                if (length == 0) {
                    decoded.append(u'&');
                    ++i;
                } else {
                    i += length;
                }
                break;
            }
            case u'h':
            case u'w':
                i = extendedAutolink(i);
                break;
            case 0:
                decoded.append(QChar(replacementCharacter));
                ++i;
                break;
            default: {
                qsizetype j = i + 1;
                while (j < n) {
                    const char16_t next = s[j].unicode();
                    // A web address only starts after a space or punctuation, never inside a word.
                    const bool insideWord = (next == u'h' || next == u'w') && isAsciiAlphanumeric(s[j - 1].unicode());
                    if (isSpecial(next) && !insideWord)
                        break;
                    ++j;
                }
                decoded.append(s.sliced(i, j - i));
                i = j;
                break;
            }
            }
        }
        // Text after the last construct has no node yet and would be lost without this. The bottom
        // of -1 then lets the matcher see the whole remaining delimiter list.
        closeText();
        processEmphasis(-1);
    }

private:
    QStringView s;
    qsizetype n;
    QString decoded;
    // Start of the decoded text that no node covers yet. Plain text is simply appended behind it
    // until closeText() wraps it up.
    qsizetype textStart = 0;
    std::vector<Node> nodes;
    std::vector<Delimiter> delimiters;
    int lastDelimiter = -1;
    std::vector<Bracket> brackets;
    // Serials start at 1 and the limit below at 0, so brackets are all active until the first link
    // is made.
    quint64 nextSerial = 1;
    quint64 inactiveBelowSerial = 0;
    std::vector<IntentRange> ranges;
    QStringList links;
    // Maximal runs of backticks by length, built on the first backtick; each list is in order.
    QHash<qsizetype, QList<qsizetype>> backtickRuns;
    bool backtickRunsBuilt = false;
    // What bare web addresses are checked against, built on the first candidate.
    AddressIndex address;
    bool addressIndexBuilt = false;
    TrailingPunctuation trailing;
    // Begin past end marks an empty cache, so the first lookup misses. The domain run cache below
    // starts the same way.
    qsizetype stretchBegin = 1;
    qsizetype stretchEnd = 0;
    qsizetype domainRunBegin = 1;
    qsizetype domainRun = 0;

    // Delimiters used up by emphasis and the brackets of links are left empty.
    static bool isShown(const Node &node) { return node.end > node.begin; }

    // Wraps the pending plain text in a node. Nothing is added when there is none, so calling it
    // twice in a row is harmless.
    void closeText()
    {
        if (decoded.size() > textStart)
            nodes.push_back(Node{textStart, decoded.size()});
        textStart = decoded.size();
    }

    // Pending text is closed first, which keeps nodes in the order of the buffer. Nodes are
    // appended and not removed, so the returned index stays good for the life of the parser.
    int addNode(QStringView text, bool code = false)
    {
        closeText();
        const qsizetype begin = decoded.size();
        decoded.append(text);
        nodes.push_back(Node{begin, decoded.size(), code});
        textStart = decoded.size();
        return int(nodes.size()) - 1;
    }

    void setLink(int node, const QString &destination)
    {
        nodes[size_t(node)].link = int(links.size());
        links.append(destination);
    }

    // The bracket's node must already exist. lastDelimiter is captured here because later runs
    // belong to the bracket's content.
    void pushBracket(int node, bool image) { brackets.push_back(Bracket{node, image, lastDelimiter, nextSerial++}); }

    qsizetype backslash(qsizetype i)
    {
        if (i + 1 < n) {
            const char16_t next = s[i + 1].unicode();
            // The escaped character joins the plain text and is not looked at again, so "\*"
            // cannot become a delimiter. Before any other character the backslash stays and that
            // character is read normally.
            if (MC::isAsciiPunctuation(next)) {
                decoded.append(QChar(next));
                return i + 2;
            }
            if (next == u'\n') {
                // A hard line break: whitespace is kept, so it shows as the line feed alone.
                decoded.append(u'\n');
                return i + 2;
            }
        }
        decoded.append(u'\\');
        return i + 1;
    }

    qsizetype closingBacktickRun(qsizetype from, qsizetype length)
    {
        // One scan files each run under its length, so later searches need no rescan of the text.
        // In "``a`b``" length 2 maps to starts 0 and 5 and length 1 to start 3; a search for
        // length 2 from position 2 gives 5.
        if (!backtickRunsBuilt) {
            backtickRunsBuilt = true;
            qsizetype k = 0;
            while (k < n) {
                if (s[k] != u'`') {
                    ++k;
                    continue;
                }
                const qsizetype start = k;
                while (k < n && s[k] == u'`')
                    ++k;
                backtickRuns[k - start].append(start);
            }
        }
        const auto found = backtickRuns.constFind(length);
        if (found == backtickRuns.constEnd())
            return -1;
        const QList<qsizetype> &starts = *found;
        const auto next = std::lower_bound(starts.begin(), starts.end(), from);
        return next == starts.end() ? -1 : *next;
    }

    qsizetype backticks(qsizetype i)
    {
        qsizetype runEnd = i;
        while (runEnd < n && s[runEnd] == u'`')
            ++runEnd;
        const qsizetype length = runEnd - i;
        const qsizetype closing = closingBacktickRun(runEnd, length);
        if (closing < 0) {
            // The whole run is written out at once. Retrying with fewer backticks would let part
            // of a run open a code span.
            decoded.append(s.sliced(i, length));
            return runEnd;
        }
        QString content = s.sliced(runEnd, closing - runEnd).toString();
        // Line feeds turn into spaces before the test below, so they count as padding too. One
        // space is taken from each side, which lets a span begin or end with a backtick; content
        // made of spaces alone is kept as it is.
        content.replace(u'\n', u' ');
        if (content.size() >= 2 && content.front() == u' ' && content.back() == u' '
            && content.count(u' ') != content.size()) {
            content = content.sliced(1, content.size() - 2);
        }
        addNode(content, true);
        return closing + length;
    }

    qsizetype delimiterRun(qsizetype i, char16_t character)
    {
        qsizetype end = i;
        while (end < n && s[end] == character)
            ++end;
        // Capped so that it fits an int. The node made below still holds the full run, so
        // characters beyond the cap remain visible.
        const int length = int(qMin<qsizetype>(end - i, 1 << 20));
        // The start and end of the text count as a line feed, that is, as white space. A run at
        // the very start can therefore open but not close.
        const char32_t before = i == 0 ? U'\n' : MC::codePointBefore(s, i);
        const char32_t after = end >= n ? U'\n' : MC::codePointAt(s, end);
        const bool beforeSpace = MC::isUnicodeWhitespace(before);
        const bool afterSpace = MC::isUnicodeWhitespace(after);
        const bool beforePunctuation = MC::isPunctuation(before);
        const bool afterPunctuation = MC::isPunctuation(after);
        const bool leftFlanking = !afterSpace && (!afterPunctuation || beforeSpace || beforePunctuation);
        const bool rightFlanking = !beforeSpace && (!beforePunctuation || afterSpace || afterPunctuation);

        bool canOpen = leftFlanking;
        bool canClose = rightFlanking;
        // Underscores inside words do nothing: in "a_b" the run is flanking on both sides with no
        // punctuation near it, so both flags end up false. With "*" both would be true.
        if (character == u'_') {
            canOpen = leftFlanking && (!rightFlanking || beforePunctuation);
            canClose = rightFlanking && (!leftFlanking || afterPunctuation);
        } else if (character == u'~' && length > 2) {
            canOpen = canClose = false;
        }
        // The run gets a node even when it can neither open nor close, since it must then show as
        // text.
        const int node = addNode(s.sliced(i, end - i));
        if (canOpen || canClose) {
            Delimiter delimiter;
            delimiter.node = node;
            delimiter.character = character;
            delimiter.originalLength = length;
            delimiter.length = length;
            delimiter.canOpen = canOpen;
            delimiter.canClose = canClose;
            delimiter.previous = lastDelimiter;
            delimiters.push_back(delimiter);
            const int index = int(delimiters.size()) - 1;
            if (lastDelimiter >= 0)
                delimiters[size_t(lastDelimiter)].next = index;
            lastDelimiter = index;
        }
        return end;
    }

    // Takes an entry out of the list but leaves it in the vector, so indexes stay valid. Its own
    // links are reset to -1, so a caller that walks on must read next or previous beforehand.
    void unlink(int index)
    {
        Delimiter &delimiter = delimiters[size_t(index)];
        if (delimiter.previous >= 0)
            delimiters[size_t(delimiter.previous)].next = delimiter.next;
        if (delimiter.next >= 0)
            delimiters[size_t(delimiter.next)].previous = delimiter.previous;
        else
            lastDelimiter = delimiter.previous;
        delimiter.previous = delimiter.next = -1;
    }

    // Sorts closers into 14 kinds that accept the same openers: 0 to 5 for "*", 6 to 11 for "_",
    // and 12 or 13 for "~". A "*" run of original length 4 that can also open gets 3 + 4 % 3 = 4.
    // The array in processEmphasis has to match this range.
    static int bottomKey(const Delimiter &closer)
    {
        switch (closer.character) {
        case u'*':
            return (closer.canOpen ? 3 : 0) + closer.originalLength % 3;
        case u'_':
            return 6 + (closer.canOpen ? 3 : 0) + closer.originalLength % 3;
        default:
            return 12 + (closer.length == 2 ? 1 : 0);
        }
    }

    // Pairs the delimiters whose index is above stackBottom and leaves none of them in the list.
    // The vector does not grow here, which is why references into it can be held across the loop.
    void processEmphasis(int stackBottom)
    {
        int closer = -1;
        // Walks back to the earliest delimiter above the bottom, because closers are tried from
        // left to right.
        for (int d = lastDelimiter; d > stackBottom; d = delimiters[size_t(d)].previous)
            closer = d;
        // For each kind of closer, the index at or below which a search has already failed.
        // Without it, many unmatched closers would each walk the same openers again.
        std::array<int, 14> openersBottom;
        openersBottom.fill(stackBottom);

        while (closer >= 0) {
            Delimiter &closing = delimiters[size_t(closer)];
            if (!closing.canClose) {
                closer = closing.next;
                continue;
            }
            const int key = bottomKey(closing);
            int opener = closing.previous;
            bool found = false;
            while (opener > stackBottom && opener > openersBottom[size_t(key)]) {
                const Delimiter &candidate = delimiters[size_t(opener)];
                if (candidate.character == closing.character && candidate.canOpen) {
                    if (closing.character == u'~') {
                        found = candidate.length == closing.length;
                    } else {
                        // The rule of three: if either run could both open and close, their
                        // original lengths must not add up to a multiple of 3 unless both are
                        // multiples of 3. In "*foo**bar*" the middle run fails against the first
                        // (1 + 2 = 3), so the outer pair matches and "**" stays as text.
                        const bool oddMatch =
                            (closing.canOpen || candidate.canClose)
                            && (candidate.originalLength + closing.originalLength) % 3 == 0
                            && !(candidate.originalLength % 3 == 0 && closing.originalLength % 3 == 0);
                        found = !oddMatch;
                    }
                    if (found)
                        break;
                }
                opener = candidate.previous;
            }

            if (!found) {
                // Both next and previous are read before unlink() clears them. A closer that can
                // also open stays in the list as a possible opener for later runs.
                const int next = closing.next;
                openersBottom[size_t(key)] = closing.previous;
                if (!closing.canOpen)
                    unlink(closer);
                closer = next;
                continue;
            }

            Delimiter &opening = delimiters[size_t(opener)];
            int used;
            quint8 intent;
            if (closing.character == u'~') {
                used = closing.length;
                // A strikethrough pair has equal lengths and is used up whole, while "*" and "_"
                // give up two characters at a time if both sides have them, otherwise one.
                intent = InlineMarkdownRun::strikethrough;
            } else if (closing.length >= 2 && opening.length >= 2) {
                used = 2;
                intent = InlineMarkdownRun::stronglyEmphasized;
            } else {
                used = 1;
                intent = InlineMarkdownRun::emphasized;
            }
            // The opener loses characters from its end and the closer from its beginning, so
            // leftovers stay outside the emphasis: "**a*" shows "*" and then an emphasized "a".
            opening.length -= used;
            closing.length -= used;
            nodes[size_t(opening.node)].end -= used;
            nodes[size_t(closing.node)].begin += used;
            if (opening.node + 1 <= closing.node - 1)
                ranges.push_back(IntentRange{opening.node + 1, closing.node - 1, intent});

            // Delimiters between the matched pair can no longer match, since a pair with something
            // outside would overlap this one. Their nodes stay visible as text.
            for (int d = opening.next; d >= 0 && d != closer;) {
                const int next = delimiters[size_t(d)].next;
                unlink(d);
                d = next;
            }
            if (opening.length == 0)
                unlink(opener);
            // A closer with characters left remains current and searches again. For "***a***" the
            // first round uses two and records strong, the second uses one and records emphasis
            // over the same nodes.
            if (closing.length == 0) {
                const int next = closing.next;
                unlink(closer);
                closer = next;
            }
        }
        // Whatever is left becomes plain text. For a link this also keeps delimiters inside it
        // from pairing with later ones outside.
        while (lastDelimiter > stackBottom)
            unlink(lastDelimiter);
    }

    // Stops at a second line feed, so a blank line between the parts of a link tail makes the tail
    // fail.
    qsizetype skipSpacesAndOneLineEnd(qsizetype k) const
    {
        bool lineEndSeen = false;
        while (k < n) {
            const char16_t c = s[k].unicode();
            if (c == u' ' || c == u'\t') {
                ++k;
            } else if (c == u'\n' && !lineEndSeen) {
                lineEndSeen = true;
                ++k;
            } else {
                break;
            }
        }
        return k;
    }

    // "(destination "title")" after a closing bracket at `i`.
    std::optional<LinkTail> linkTail(qsizetype i) const
    {
        if (i >= n || s[i] != u'(')
            return std::nullopt;
        // Nothing outside local variables changes in this method, so after a failure the same
        // characters can be read again as ordinary text.
        qsizetype k = skipSpacesAndOneLineEnd(i + 1);
        QString destination;
        // In angle brackets spaces and parentheses are allowed, while a line feed or an unescaped
        // "<" rules the tail out.
        if (k < n && s[k] == u'<') {
            ++k;
            while (true) {
                if (k >= n)
                    return std::nullopt;
                const char16_t c = s[k].unicode();
                if (c == u'>')
                    break;
                if (c == u'\n' || c == u'<')
                    return std::nullopt;
                if (c == u'\\' && k + 1 < n && MC::isAsciiPunctuation(s[k + 1].unicode())) {
                    destination.append(s[k + 1]);
                    k += 2;
                } else if (c == u'&') {
                    const qsizetype length = readEntity(s, k, destination);
                    if (length == 0)
                        destination.append(u'&');
                    k += qMax<qsizetype>(length, 1);
                } else {
                    destination.append(QChar(c));
                    ++k;
                }
            }
            ++k;
        } else {
            // Counts open parentheses so that a destination may contain balanced ones. In
            // "(a(b)c)" the inner pair takes the depth to 1 and back to 0, and the last ")" at
            // depth 0 ends the destination "a(b)c". An empty destination, as in "()", is accepted.
            int depth = 0;
            while (k < n) {
                const char16_t c = s[k].unicode();
                if (c == u'\\' && k + 1 < n && MC::isAsciiPunctuation(s[k + 1].unicode())) {
                    destination.append(s[k + 1]);
                    k += 2;
                    continue;
                }
                if (c == u'(') {
                    if (++depth > maximumDestinationParentheses)
                        return std::nullopt;
                } else if (c == u')') {
                    if (depth == 0)
                        break;
                    --depth;
                } else if (c <= 0x20 || c == 0x7F) {
                    break;
                }
                if (c == u'&') {
                    const qsizetype length = readEntity(s, k, destination);
                    if (length > 0) {
                        k += length;
                        continue;
                    }
                }
                destination.append(QChar(c));
                ++k;
            }
            if (depth != 0)
                return std::nullopt;
        }
        const qsizetype afterDestination = k;
        k = skipSpacesAndOneLineEnd(k);
        // A title needs white space between it and the destination. It is read just to find where
        // it ends; its text is not kept.
        if (k < n && k > afterDestination && (s[k] == u'"' || s[k] == u'\'' || s[k] == u'(')) {
            const char16_t closing = s[k] == u'(' ? u')' : s[k].unicode();
            const char16_t opening = s[k].unicode();
            qsizetype m = k + 1;
            while (m < n && s[m] != closing) {
                if (s[m] == u'\\' && m + 1 < n)
                    ++m;
                else if (opening == u'(' && s[m] == u'(')
                    return std::nullopt;
                ++m;
            }
            if (m >= n)
                return std::nullopt;
            k = skipSpacesAndOneLineEnd(m + 1);
        }
        if (k < n && s[k] == u')')
            return LinkTail{destination, k + 1};
        return std::nullopt;
    }

    // Resolves "]" against the innermost open bracket. Without a usable tail the bracket is
    // dropped, its node stays visible and its delimiters remain in the list for the surrounding
    // text.
    qsizetype closeBracket(qsizetype i)
    {
        if (brackets.empty()) {
            decoded.append(u']');
            return i + 1;
        }
        const Bracket opener = brackets.back();
        // Images stay usable inside a link, so the serial check is for links alone.
        const bool active = opener.image || opener.serial >= inactiveBelowSerial;
        std::optional<LinkTail> tail;
        if (active)
            tail = linkTail(i + 1);
        if (!tail) {
            brackets.pop_back();
            decoded.append(u']');
            return i + 1;
        }
        // The text before "]" must be a node before last is computed, or the end of the label
        // would be left out of the link.
        closeText();
        const int first = opener.node + 1;
        const int last = int(nodes.size()) - 1;
        Node &openerNode = nodes[size_t(opener.node)];
        // Hides the "[" or "![" now that it is part of a construct.
        openerNode.end = openerNode.begin;
        // Emphasis in the label is settled first, down to the delimiter noted when the bracket
        // opened, so it cannot reach across the bracket. An image gets no link: its label is shown
        // as text and its destination is dropped.
        processEmphasis(opener.delimiterTop);
        brackets.pop_back();
        if (!opener.image) {
            // Links never nest: every bracket opened before this one can no longer make one.
            inactiveBelowSerial = opener.serial;
            const int linkIndex = int(links.size());
            links.append(tail->destination);
            for (int k = first; k <= last; ++k) {
                // Nodes that already have a target, such as an angle autolink inside the label,
                // keep it.
                if (nodes[size_t(k)].link < 0)
                    nodes[size_t(k)].link = linkIndex;
            }
        }
        return tail->end;
    }

    qsizetype angleAutolink(qsizetype i)
    {
        qsizetype j = i + 1;
        // Scheme autolink: a scheme of 2 to 32 characters, a colon, then no spaces or angle brackets.
        if (j < n && isAsciiLetter(s[j].unicode())) {
            qsizetype k = j + 1;
            while (k < n) {
                const char16_t c = s[k].unicode();
                if (!(isAsciiAlphanumeric(c) || c == u'+' || c == u'.' || c == u'-'))
                    break;
                ++k;
            }
            const qsizetype schemeLength = k - j;
            if (schemeLength >= 2 && schemeLength <= 32 && k < n && s[k] == u':') {
                qsizetype m = k + 1;
                while (m < n) {
                    const char16_t c = s[m].unicode();
                    if (c == u'>' || c == u'<' || c <= 0x20 || c == 0x7F)
                        break;
                    ++m;
                }
                if (m < n && s[m] == u'>') {
                    // Taken from the source as typed, so backslashes and character references in
                    // the address are not decoded.
                    const QString uri = s.sliced(j, m - j).toString();
                    setLink(addNode(uri), uri);
                    return m + 1;
                }
            }
        }
        // Email autolink.
        qsizetype k = j;
        // Tried when the scheme form did not match. The local part must be non-empty and followed
        // by "@".
        while (k < n) {
            const char16_t c = s[k].unicode();
            if (!(isAsciiAlphanumeric(c) || QStringView(u".!#$%&'*+/=?^_`{|}~-").contains(QChar(c))))
                break;
            ++k;
        }
        if (k > j && k < n && s[k] == u'@') {
            qsizetype m = k + 1;
            bool valid = true;
            int labels = 0;
            while (valid) {
                const qsizetype labelStart = m;
                // A label holds at most 63 characters. A longer one stops the scan in mid-label,
                // where neither "." nor ">" follows, so the address is refused. A label may not
                // begin or end with a hyphen, and a single label is enough.
                while (m < n && (isAsciiAlphanumeric(s[m].unicode()) || s[m] == u'-') && m - labelStart < 63)
                    ++m;
                if (m == labelStart || s[labelStart] == u'-' || s[m - 1] == u'-')
                    valid = false;
                ++labels;
                if (valid && m < n && s[m] == u'.')
                    ++m;
                else
                    break;
            }
            if (valid && labels > 0 && m < n && s[m] == u'>') {
                const QString address = s.sliced(j, m - j).toString();
                setLink(addNode(address), QStringLiteral("mailto:") + address);
                return m + 1;
            }
        }
        // Consumes the "<" alone; what follows is then read as normal Markdown.
        decoded.append(u'<');
        return i + 1;
    }

    const AddressIndex &addressIndex()
    {
        if (!addressIndexBuilt) {
            addressIndexBuilt = true;
            // One entry more than the text has positions, so that a range ending at n can be
            // looked up. Subtracting the entries at two positions gives the amount between them.
            address.parenthesisBalance.resize(size_t(n) + 1);
            address.underscores.resize(size_t(n) + 1);
            address.periodBefore.resize(size_t(n) + 1);
            qsizetype balance = 0;
            qsizetype underscores = 0;
            qsizetype period = -1;
            for (qsizetype k = 0; k < n; ++k) {
                address.parenthesisBalance[size_t(k)] = balance;
                address.underscores[size_t(k)] = underscores;
                address.periodBefore[size_t(k)] = period;
                const char16_t c = s[k].unicode();
                balance += c == u')' ? 1 : c == u'(' ? -1 : 0;
                underscores += c == u'_' ? 1 : 0;
                if (c == u'.')
                    period = k;
            }
            address.parenthesisBalance[size_t(n)] = balance;
            address.underscores[size_t(n)] = underscores;
            address.periodBefore[size_t(n)] = period;
        }
        return address;
    }

    const TrailingPunctuation &trailingPunctuation(qsizetype rawEnd)
    {
        // The result depends on rawEnd alone, so candidates within the same stretch share it. The
        // initial -1 matches no real position.
        if (trailing.rawEnd == rawEnd)
            return trailing;
        trailing.rawEnd = rawEnd;
        trailing.closingParentheses.clear();
        qsizetype end = rawEnd;
        while (end > 0) {
            const char16_t c = s[end - 1].unicode();
            if (QStringView(u"?!.,:*_~'\"").contains(QChar(c))) {
                --end;
            } else if (c == u')') {
                trailing.closingParentheses.push_back(end - 1);
                --end;
            } else if (c == u';') {
                qsizetype k = end - 2;
                while (k >= 0 && isAsciiAlphanumeric(s[k].unicode()))
                    --k;
                // A ";" goes only together with a whole "&name" before it, with at least one
                // letter or digit in the name; otherwise shedding stops there.
                if (k >= 0 && k < end - 2 && s[k] == u'&')
                    end = k;
                else
                    break;
            } else {
                break;
            }
        }
        trailing.stop = end;
        return trailing;
    }

    // Where the run of domain characters (letters, digits, "-", "_", ".") from `start` ends.
    qsizetype domainRunEnd(qsizetype start)
    {
        // Any start within the last run found has the same end, so the scan is not repeated.
        if (start >= domainRunBegin && start <= domainRun)
            return domainRun;
        qsizetype end = start;
        while (end < n) {
            // Characters outside the basic plane take two code units, so the step comes from
            // codePointAt.
            qsizetype length = 1;
            const char32_t c = MC::codePointAt(s, end, &length);
            if (!(c == U'.' || c == U'_' || c == U'-' || QChar::isLetterOrNumber(c)))
                break;
            end += length;
        }
        domainRunBegin = start;
        domainRun = end;
        return end;
    }

    // Bare web addresses ("https://…", "http://…", "www.…") outside brackets.
    qsizetype extendedAutolink(qsizetype i)
    {
        auto literal = [&] {
            decoded.append(s[i]);
            return i + 1;
        };
        // While a bracket is open, the "h" or "w" is plain text, which keeps addresses out of
        // possible link labels.
        if (!brackets.empty())
            return literal();
        const QStringView rest = s.sliced(i);
        const bool web = rest.startsWith(u"www.");
        qsizetype domainStart = i;
        if (rest.startsWith(u"https://"))
            domainStart = i + 8;
        else if (rest.startsWith(u"http://"))
            domainStart = i + 7;
        else if (!web)
            return literal();
        if (i > 0) {
            // An address may follow white space, "*", "_", "~" or "(", or stand at the very start
            // of the text.
            const char32_t before = MC::codePointBefore(s, i);
            if (!MC::isUnicodeWhitespace(before) && before != U'*' && before != U'_' && before != U'~'
                && before != U'(')
                return literal();
        }

        // Every position of a stretch without white space is a candidate start, so what the
        // checks below need is looked up in indexes built once, keeping the reader linear.
        const AddressIndex &index = addressIndex();
        qsizetype rawEnd = domainStart;
        // Candidates in the same stretch, which ends at white space or "<", reuse its end.
        if (domainStart >= stretchBegin && domainStart <= stretchEnd) {
            rawEnd = stretchEnd;
        } else {
            while (rawEnd < n && !MC::isUnicodeWhitespace(s[rawEnd].unicode()) && s[rawEnd] != u'<')
                ++rawEnd;
            stretchBegin = domainStart;
            stretchEnd = rawEnd;
        }
        const TrailingPunctuation &trailing = trailingPunctuation(rawEnd);
        // More closing than opening parentheses from the start: that many trailing ")" go.
        const qsizetype surplus = index.parenthesisBalance[size_t(rawEnd)] - index.parenthesisBalance[size_t(i)];
        const size_t kept = size_t(std::max<qsizetype>(surplus, 0));
        qsizetype end =
            kept < trailing.closingParentheses.size() ? trailing.closingParentheses[kept] + 1 : trailing.stop;
        // Shedding can run back past the start of the domain; clamping gives an empty host, which
        // is refused below.
        end = std::max(end, domainStart);

        // The domain: letters, digits, hyphens and underscores in segments split by periods; no
        // underscore in the last two segments; "www." needs a name after it.
        const qsizetype domainEnd = std::min(end, domainRunEnd(domainStart));
        // Each lookup in periodBefore steps back one period, so the last two segments are found
        // without scanning. Periods before domainStart do not count, and the count stops at 2.
        const qsizetype lastPeriod = index.periodBefore[size_t(domainEnd)];
        const int periods =
            lastPeriod >= domainStart ? (index.periodBefore[size_t(lastPeriod)] >= domainStart ? 2 : 1) : 0;
        const qsizetype lastSegment = periods > 0 ? lastPeriod + 1 : domainStart;
        const qsizetype previousSegment = periods > 1 ? index.periodBefore[size_t(lastPeriod)] + 1 : domainStart;
        auto underscores = [&](qsizetype from, qsizetype to) {
            return index.underscores[size_t(to)] - index.underscores[size_t(from)];
        };
        const qsizetype underscoresLast = underscores(lastSegment, domainEnd);
        const qsizetype underscoresBeforeLast = periods > 0 ? underscores(previousSegment, lastPeriod) : 0;
        const qsizetype hostCharacters = domainEnd - domainStart - (web ? 4 : 0);
        if (hostCharacters <= 0 || underscoresLast > 0 || underscoresBeforeLast > 0 || (web && periods < 1))
            return literal();

        const QString text = s.sliced(i, end - i).toString();
        setLink(addNode(text), web ? QStringLiteral("http://") + text : text);
        return end;
    }

public:
    // Applies the same filter as emitRuns, so the totals match the text a handler would receive.
    // Characters are counted in UTF-16 code units.
    InlineMarkdownReader::Measure measure() const
    {
        InlineMarkdownReader::Measure measured;
        for (const Node &node : nodes) {
            if (!isShown(node))
                continue;
            const QStringView text = QStringView(decoded).sliced(node.begin, node.end - node.begin);
            measured.characters += text.size();
            measured.lineFeeds += text.count(u'\n');
        }
        return measured;
    }

    void emitRuns(const InlineMarkdownReader::RunHandler &handler)
    {
        const size_t count = nodes.size();
        // Difference arrays: a range over nodes 1 to 3 adds one at 1 and takes it off at 4, and
        // running sums give the depth at each node. The extra slot takes the decrement of a range
        // that ends at the last node. This avoids visiting each node once per nested range.
        std::vector<int> emphasized(count + 1, 0);
        std::vector<int> strong(count + 1, 0);
        std::vector<int> struck(count + 1, 0);
        for (const IntentRange &range : ranges) {
            std::vector<int> &counts = range.intent == InlineMarkdownRun::emphasized           ? emphasized
                                       : range.intent == InlineMarkdownRun::stronglyEmphasized ? strong
                                                                                               : struck;
            ++counts[size_t(range.first)];
            --counts[size_t(range.last) + 1];
        }

        int emphasisDepth = 0;
        int strongDepth = 0;
        int struckDepth = 0;
        for (size_t k = 0; k < count; ++k) {
            // The sums are updated before hidden nodes are skipped, because a range can begin or
            // end on one of those.
            emphasisDepth += emphasized[k];
            strongDepth += strong[k];
            struckDepth += struck[k];
            const Node &node = nodes[k];
            if (!isShown(node))
                continue;
            quint8 intents = 0;
            if (emphasisDepth > 0)
                intents |= InlineMarkdownRun::emphasized;
            if (strongDepth > 0)
                intents |= InlineMarkdownRun::stronglyEmphasized;
            if (struckDepth > 0)
                intents |= InlineMarkdownRun::strikethrough;
            if (node.code)
                intents |= InlineMarkdownRun::code;
            const QStringView link = node.link >= 0 ? QStringView(links.at(node.link)) : QStringView();
            // Both views point into this parser's own storage. In readRuns the parser is local, so
            // a handler has to copy whatever it wants to keep.
            handler(QStringView(decoded).sliced(node.begin, node.end - node.begin), link, intents);
        }
    }
};

} // namespace

// Returns false before the handler has been called, so a refused text delivers no partial output.
// True with no calls means there was nothing to show.
bool InlineMarkdownReader::readRuns(QStringView text, const RunHandler &handler)
{
    if (!MarkdownCharacters::isWellFormed(text))
        return false;
    Parser parser(text);
    parser.parse();
    parser.emitRuns(handler);
    return true;
}

// An empty optional means the text was refused, which differs from a measure of zero.
std::optional<InlineMarkdownReader::Measure> InlineMarkdownReader::measure(QStringView text)
{
    if (!MarkdownCharacters::isWellFormed(text))
        return std::nullopt;
    Parser parser(text);
    parser.parse();
    return parser.measure();
}

std::optional<QList<InlineMarkdownRun>> InlineMarkdownReader::read(QStringView text)
{
    QList<InlineMarkdownRun> runs;
    const bool readable = readRuns(text, [&runs](QStringView run, QStringView link, quint8 intents) {
        // Unmatched markers are separate nodes, so neighbours with the same flags and target are
        // joined: "a [b" arrives as three pieces and leaves as one run.
        if (!runs.isEmpty() && runs.back().intents == intents && runs.back().link == link)
            runs.back().text.append(run);
        else
            runs.append(InlineMarkdownRun{run.toString(), link.toString(), intents});
    });
    if (!readable)
        return std::nullopt;
    return runs;
}

} // namespace tessary
