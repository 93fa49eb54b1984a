#include "MarkdownRenderer.h"

#include "InlineMarkdownReader.h"
#include "MarkdownCharacters.h"

#include <QTextBoundaryFinder>

#include <array>
#include <cmath>

namespace tessary {

namespace {

using MC = MarkdownCharacters;

constexpr QStringView fence = u"```";

bool isFenceLine(QStringView line)
{
    return MC::startsWithCharacters(line, fence);
}

// The item text of a bullet line ("- ", "* " or "+ " and nothing else before it).
std::optional<QStringView> bulletItemText(QStringView line)
{
    if (line.size() < 2 || line[1] != u' ')
        return std::nullopt;
    const QChar marker = line[0];
    if (marker != u'-' && marker != u'*' && marker != u'+')
        return std::nullopt;
    if (!MC::isCharacterBoundary(line, 2))
        return std::nullopt;
    return line.sliced(2);
}

QString joined(const QList<QStringView> &parts, QChar separator)
{
    qsizetype size = parts.size();
    for (QStringView part : parts)
        size += part.size();
    QString text;
    text.reserve(size);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text.append(separator);
        text.append(parts[i]);
    }
    return text;
}

MarkdownFont bodyFont(double scale, MarkdownFont::Weight weight, bool italic, MarkdownFont::Design design)
{
    return MarkdownFont{MarkdownRenderer::bodyPointSize * scale, weight, italic, design};
}

// Counts what styling would append, keeping neither the text nor its attributes.
class Measuring {
public:
    qsizetype size() const { return m_measure.characters; }
    const MarkdownRenderer::Measure &measure() const { return m_measure; }

    void append(QStringView text, const MarkdownTextAttributes & = {})
    {
        m_measure.characters += text.size();
        m_measure.lineFeeds += text.count(u'\n');
    }
    void append(const MarkdownRenderer::Measure &measure)
    {
        m_measure.characters += measure.characters;
        m_measure.lineFeeds += measure.lineFeeds;
    }
    void setFont(qsizetype, const MarkdownFont &) {}

private:
    MarkdownRenderer::Measure m_measure;
};

// Styles one piece of readable inline markdown straight into `target`; false when unreadable.
bool readInline(QStringView text, MarkdownAttributedString &target, double textScale)
{
    const double scale = MarkdownRenderer::clampedScale(textScale);
    const MarkdownFont strong = bodyFont(scale, MarkdownFont::Weight::bold, false, MarkdownFont::Design::standard);
    const MarkdownFont emphasis = bodyFont(scale, MarkdownFont::Weight::regular, true, MarkdownFont::Design::standard);
    const MarkdownFont code = bodyFont(scale, MarkdownFont::Weight::regular, false, MarkdownFont::Design::monospaced);
    // A link split by emphasis arrives as several runs; read its address once.
    QString lastLink;
    QUrl lastUrl;
    return InlineMarkdownReader::readRuns(text, [&](QStringView run, QStringView link, quint8 intents) {
        MarkdownTextAttributes attributes;
        attributes.inlineIntents = intents;
        if (!link.isEmpty()) {
            if (link != lastLink) {
                lastLink = link.toString();
                const QUrl url(lastLink, QUrl::StrictMode);
                const QString scheme = url.scheme().toLower();
                const bool web = url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
                lastUrl = web ? url : QUrl();
            }
            if (!lastUrl.isEmpty()) {
                attributes.link = lastUrl;
                attributes.foregroundColor = MarkdownColor::link;
                attributes.underline = true;
            }
        }
        // Later intents replace the font of earlier ones: strong, then emphasis, then code.
        if (intents & InlineMarkdownRun::stronglyEmphasized)
            attributes.font = strong;
        if (intents & InlineMarkdownRun::emphasized)
            attributes.font = emphasis;
        if (intents & InlineMarkdownRun::code)
            attributes.font = code;
        target.append(run, attributes);
    });
}

bool readInline(QStringView text, Measuring &target, double)
{
    const std::optional<MarkdownRenderer::Measure> measured = InlineMarkdownReader::measure(text);
    if (measured)
        target.append(*measured);
    return measured.has_value();
}

template <class Target>
void appendInline(QStringView text, Target &target, double textScale)
{
    // Unreadable markdown (it produced no run) is shown as written.
    if (!readInline(text, target, textScale))
        target.append(text);
}

// "12. " before a numbered item, in `buffer`; "• " before a bullet.
QStringView itemMarker(qsizetype number, bool numbered, std::array<char16_t, 24> &buffer)
{
    if (!numbered)
        return u"\u2022 ";
    size_t at = buffer.size();
    buffer[--at] = u' ';
    buffer[--at] = u'.';
    do {
        buffer[--at] = char16_t(u'0' + number % 10);
        number /= 10;
    } while (number > 0);
    return QStringView(buffer.data() + at, qsizetype(buffer.size() - at));
}

// Numbered from `first` unless `first` is zero.
template <class Target>
void appendList(const QString &text, Target &target, double textScale, int first)
{
    std::array<char16_t, 24> marker;
    qsizetype number = first;
    for (QStringView item : QStringView(text).tokenize(u'\n')) {
        if (number > first)
            target.append(u"\n");
        target.append(itemMarker(number, first > 0, marker));
        ++number;
        appendInline(item, target, textScale);
    }
}

template <class Target>
void appendBlock(const MarkdownRenderer::Block &block, Target &target, double textScale)
{
    using Block = MarkdownRenderer::Block;
    std::visit(
        [&](const auto &kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, Block::Heading>) {
                const qsizetype start = target.size();
                appendInline(block.text, target, textScale);
                target.setFont(start, MarkdownRenderer::headingFont(kind.level, textScale));
            } else if constexpr (std::is_same_v<Kind, Block::CodeBlock>) {
                MarkdownTextAttributes attributes;
                attributes.font = bodyFont(MarkdownRenderer::clampedScale(textScale), MarkdownFont::Weight::regular,
                                           false, MarkdownFont::Design::monospaced);
                attributes.backgroundColor = MarkdownColor::codeBackground;
                target.append(block.text, attributes);
            } else if constexpr (std::is_same_v<Kind, Block::Paragraph>) {
                appendInline(block.text, target, textScale);
            } else if constexpr (std::is_same_v<Kind, Block::UnorderedList>) {
                appendList(block.text, target, textScale, 0);
            } else if constexpr (std::is_same_v<Kind, Block::OrderedList>) {
                appendList(block.text, target, textScale, std::max(1, kind.first));
            }
        },
        block.kind);
}

} // namespace

double MarkdownRenderer::clampedScale(double textScale)
{
    if (!std::isfinite(textScale))
        return 1;
    if (textScale <= 0.85)
        return 0.85;
    return std::min(textScale, 2.5);
}

QList<QStringView> MarkdownRenderer::lines(QStringView text)
{
    QList<QStringView> result;
    for (QStringView line : text.tokenize(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        result.append(line);
    }
    return result;
}

std::optional<MarkdownRenderer::HeadingLine> MarkdownRenderer::headingLevel(QStringView line)
{
    qsizetype count = 0;
    while (count < line.size() && line[count] == u'#')
        ++count;
    if (count < 1 || count > 6 || count >= line.size() || line[count] != u' ')
        return std::nullopt;
    if (!MC::isCharacterBoundary(line, count) || !MC::isCharacterBoundary(line, count + 1))
        return std::nullopt;
    return HeadingLine{int(count), line.sliced(count + 1).toString()};
}

std::optional<QString> MarkdownRenderer::orderedItemText(QStringView line)
{
    // Everything before the first point must be numeric; stop at the first character that is not.
    qsizetype point = -1;
    for (qsizetype i = 0; i < line.size();) {
        qsizetype length = 1;
        const char32_t c = MC::codePointAt(line, i, &length);
        if (c == U'.') {
            point = i;
            break;
        }
        if (!MC::isNumeric(c)) {
            // A combining mark or joiner may still belong to the digit before it.
            const QChar::Category category = QChar::category(c);
            const bool extending = category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
                                   || category == QChar::Mark_Enclosing || category == QChar::Other_Format;
            if (!extending || i == 0)
                return std::nullopt;
        }
        i += length;
    }
    if (point < 1 || point + 1 >= line.size() || line[point + 1] != u' ')
        return std::nullopt;
    // Character by character: each character before the point starts with a numeric code point,
    // and the point and the space are characters of their own. One pass over the boundaries: a
    // check per position would read the whole prefix again each time.
    const qsizetype window = qMin(line.size(), point + 4);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line.constData(), window);
    qsizetype boundary = 0;
    while (boundary >= 0 && boundary < point) {
        if (!MC::isNumeric(MC::codePointAt(line, boundary)))
            return std::nullopt;
        boundary = finder.toNextBoundary();
    }
    if (boundary != point || finder.toNextBoundary() != point + 1 || finder.toNextBoundary() != point + 2)
        return std::nullopt;
    return line.sliced(point + 2).toString();
}

MarkdownFont MarkdownRenderer::headingFont(int level, double textScale)
{
    const double base = level <= 1 ? 17 : level == 2 ? 15 : 13;
    return MarkdownFont{base * clampedScale(textScale), MarkdownFont::Weight::bold, false,
                        MarkdownFont::Design::standard};
}

QList<MarkdownRenderer::Block> MarkdownRenderer::parseBlocks(QStringView text)
{
    return parseBlocks(text, nullptr);
}

QList<MarkdownRenderer::Block> MarkdownRenderer::parseBlocks(QStringView text, QList<qsizetype> *starts)
{
    QList<Piece> pieces = parsePieces(text);
    QList<Block> blocks;
    blocks.reserve(pieces.size());
    if (starts) {
        starts->clear();
        starts->reserve(pieces.size());
    }
    for (Piece &piece : pieces) {
        if (starts)
            starts->append(piece.start);
        blocks.append(std::move(piece.block));
    }
    return blocks;
}

namespace {

using Block = MarkdownRenderer::Block;
using Piece = MarkdownRenderer::Piece;
using Resume = MarkdownRenderer::Resume;
using Inside = Resume::Inside;

// A cut inside a line leaves at least this many characters after it: what arrives next can
// still join the characters just before the end into one.
constexpr qsizetype endMargin = 16;

// A line that goes on a table: the rows end at a blank line, a line without a pipe or a fence.
bool isTableRow(QStringView line)
{
    const QStringView trimmed = MC::trimmed(line);
    return !trimmed.isEmpty() && line.contains(u'|') && !isFenceLine(trimmed);
}

class PieceParser {
public:
    using Each = std::function<void(Piece &&)>;

    // With `each`, every piece goes there once its end is known instead of into the list.
    PieceParser(QStringView text, qsizetype from, const Resume &resume, qsizetype limit, Each each = {})
        : m_text(text)
        , m_all(MarkdownRenderer::lines(text.sliced(from)))
        , m_limit(std::max<qsizetype>(limit, 2 * endMargin))
        , m_resume(resume)
        , m_each(std::move(each))
    {}

    QList<Piece> run()
    {
        const qsizetype count = m_all.size();
        qsizetype i = 0;
        // The resumed state holds for the first line only; a cut inside a line forces it.
        if (count > 0 && m_resume.inside == Inside::code)
            i = code(0, m_resume.language, true, m_resume.midLine);
        else if (count > 0 && m_resume.inside == Inside::paragraph && m_resume.midLine)
            i = paragraph(0, true, true);
        else if (count > 0 && m_resume.inside == Inside::table && isTableRow(m_all[0]))
            i = table(0, m_resume.head, true);
        // A list goes on over any item line, even one that could start a table.
        else if (count > 0 && m_resume.inside == Inside::bullets && bulletItemText(m_all[0]))
            i = list(0, false, 0);
        else if (count > 0 && m_resume.inside == Inside::numbers && MarkdownRenderer::orderedItemText(m_all[0]))
            i = list(0, true, m_resume.nextNumber);
        while (i < count) {
            const QStringView line = m_all[i];
            const bool resumed = i == 0;
            if (MC::isBlank(line)) {
                ++i;
            } else if (isFenceLine(line)) {
                const QStringView languageText = MC::trimmed(line.sliced(fence.size()));
                i = code(i, languageText.isEmpty() ? std::nullopt : std::optional(languageText.toString()), false,
                         false);
            } else if (std::optional<MarkdownRenderer::HeadingLine> heading = MarkdownRenderer::headingLevel(line)) {
                add(Block{Block::Heading{heading->level}, heading->text}, line, {});
                ++i;
            } else if (std::optional<MarkdownTable::ParseResult> found = MarkdownTable::parse(m_all, i)) {
                MarkdownTable head = std::move(found->table);
                head.rows.clear();
                i = table(i, head, false);
            } else if (bulletItemText(line)) {
                i = list(i, false, -1);
            } else if (MarkdownRenderer::orderedItemText(line)) {
                i = list(i, true, -1);
            } else {
                i = paragraph(i, resumed && m_resume.inside == Inside::paragraph, false);
            }
        }
        if (m_each && m_pending)
            m_each(*std::exchange(m_pending, std::nullopt));
        return std::move(m_pieces);
    }

private:
    qsizetype offsetOf(QStringView part) const { return part.data() - m_text.data(); }

    void add(Block block, QStringView first, Resume resume)
    {
        const qsizetype start = offsetOf(first);
        if (m_each) {
            if (m_pending) {
                m_pending->end = start;
                m_each(*std::exchange(m_pending, std::nullopt));
            }
            m_pending = Piece{std::move(block), start, m_text.size(), std::move(resume)};
            return;
        }
        if (!m_pieces.isEmpty())
            m_pieces.last().end = start;
        m_pieces.append(Piece{std::move(block), start, m_text.size(), std::move(resume)});
    }

    bool isParagraphLine(qsizetype i) const
    {
        const QStringView line = m_all[i];
        return !MC::isBlank(line) && !isFenceLine(line) && !MarkdownRenderer::headingLevel(line)
               && !MarkdownTable::parse(m_all, i) && !bulletItemText(line) && !MarkdownRenderer::orderedItemText(line);
    }

    // The parts of a line longer than the limit: each cut after the last space of its first
    // `limit` characters, or else between two characters there.
    QList<QStringView> split(QStringView line) const
    {
        QList<QStringView> parts;
        while (line.size() > m_limit) {
            const qsizetype cut = MarkdownRenderer::lineCut(line, m_limit);
            if (cut < 0)
                break;
            // A line's first part read alone must read as that line does: not as a blank one.
            if (line.size() - cut < endMargin || (isLineStart(line) && MC::isBlank(line.first(cut))))
                break;
            parts.append(line.first(cut));
            line = line.sliced(cut);
        }
        parts.append(line);
        return parts;
    }

    // Gathers the parts of one block into pieces of at most the limit.
    struct Gathered {
        QList<QStringView> parts;
        QStringView first;
        qsizetype characters = 0;
        Resume resume;
        bool continues = false;
    };

    // Adds a part, first cutting off the piece gathered so far when it would grow past the
    // limit; `resumeAt` is the state a new piece starts in at `part`.
    template <class Make, class ResumeAt>
    void gather(Gathered &gathered, QStringView part, const Make &make, const ResumeAt &resumeAt)
    {
        // The empty line after a text's last line feed is no line yet: it stays with the piece
        // before, which then ends where the text does. The rest of a line cut in parts always
        // starts a piece: parts of one line in one piece would read as two lines.
        const bool trailing = part.isEmpty() && offsetOf(part) == m_text.size();
        const bool full = gathered.characters + part.size() + 1 > m_limit || !isLineStart(part);
        if (!gathered.parts.isEmpty() && full && !trailing) {
            add(make(gathered), gathered.first, std::move(gathered.resume));
            gathered = Gathered{{}, {}, 0, resumeAt(part), true};
        }
        if (gathered.parts.isEmpty() && gathered.first.isNull())
            gathered.first = part;
        gathered.parts.append(part);
        gathered.characters += part.size() + 1;
    }

    qsizetype paragraph(qsizetype i, bool continues, bool forced)
    {
        const auto make = [](const Gathered &g) {
            return Block{Block::Paragraph{}, joined(g.parts, u' '), g.continues};
        };
        const auto resumeAt = [this](QStringView part) {
            Resume resume;
            resume.inside = Inside::paragraph;
            resume.midLine = !isLineStart(part);
            return resume;
        };
        Gathered gathered{{}, {}, 0, continues ? m_resume : Resume{}, continues};
        const qsizetype count = m_all.size();
        for (; i < count && ((forced && i == 0) || isParagraphLine(i)); ++i) {
            for (QStringView part : split(m_all[i]))
                gather(gathered, part, make, resumeAt);
        }
        add(make(gathered), gathered.first, std::move(gathered.resume));
        return i;
    }

    qsizetype code(qsizetype i, const std::optional<QString> &language, bool continues, bool forced)
    {
        const auto make = [&language](const Gathered &g) {
            return Block{Block::CodeBlock{language}, joined(g.parts, u'\n'), g.continues};
        };
        const auto resumeAt = [this, &language](QStringView part) {
            Resume resume;
            resume.inside = Inside::code;
            resume.midLine = !isLineStart(part);
            resume.language = language;
            return resume;
        };
        Gathered gathered{{}, {}, 0, continues ? m_resume : Resume{}, continues};
        const qsizetype count = m_all.size();
        if (!continues) {
            // The fence line starts the block.
            gathered.first = m_all[i];
            ++i;
        }
        for (; i < count && ((forced && i == 0) || !isFenceLine(m_all[i])); ++i) {
            for (QStringView part : split(m_all[i]))
                gather(gathered, part, make, resumeAt);
        }
        // A resumed block that ends before any line of it adds nothing.
        if (!continues || !gathered.parts.isEmpty())
            add(make(gathered), gathered.first, std::move(gathered.resume));
        // Past the closing fence.
        return i + 1;
    }

    // Bullets, or numbered items when `numbered`; `first` is the number a resumed list goes
    // on from (or 0 for resumed bullets), negative for a new list.
    qsizetype list(qsizetype i, bool numbered, int first)
    {
        const bool continues = first >= 0;
        const int number = numbered && continues ? first : 1;
        const auto make = [numbered](const Gathered &g) {
            if (!numbered) {
                QList<QStringView> items;
                items.reserve(g.parts.size());
                for (QStringView part : g.parts)
                    items.append(*bulletItemText(part));
                return Block{Block::UnorderedList{}, joined(items, u'\n'), g.continues};
            }
            QStringList items;
            items.reserve(g.parts.size());
            for (QStringView part : g.parts)
                items.append(*MarkdownRenderer::orderedItemText(part));
            return Block{Block::OrderedList{g.resume.nextNumber}, items.join(u'\n'), g.continues};
        };
        int items = 0;
        const auto resumeAt = [numbered, number, &items](QStringView) {
            Resume resume;
            resume.inside = numbered ? Inside::numbers : Inside::bullets;
            if (numbered)
                resume.nextNumber = number + items;
            return resume;
        };
        Resume resume = continues ? m_resume : Resume{};
        resume.nextNumber = number;
        Gathered gathered{{}, {}, 0, std::move(resume), continues};
        const qsizetype count = m_all.size();
        for (; i < count; ++i) {
            const QStringView line = m_all[i];
            if (numbered ? !MarkdownRenderer::orderedItemText(line) : !bulletItemText(line))
                break;
            gather(gathered, line, make, resumeAt);
            ++items;
        }
        add(make(gathered), gathered.first, std::move(gathered.resume));
        return i;
    }

    // A table's rows from line `i`: after its header and alignment rows unless `continues`.
    qsizetype table(qsizetype i, const MarkdownTable &head, bool continues)
    {
        // A table's text is its source lines, the header and alignment rows in its first piece.
        QList<QStringView> headLines;
        if (!continues)
            headLines = {m_all[i], m_all[i + 1]};
        const auto make = [&head, &headLines](const Gathered &g) {
            QList<QStringList> rows;
            rows.reserve(g.parts.size());
            for (QStringView part : g.parts)
                rows.append(MarkdownTable::splitCells(part));
            const QList<QStringView> source = g.continues ? g.parts : headLines + g.parts;
            return Block{Block::Table{MarkdownTable(head.alignments, head.header, std::move(rows))},
                         joined(source, u'\n'), g.continues};
        };
        const auto resumeAt = [&head](QStringView) {
            Resume resume;
            resume.inside = Inside::table;
            resume.head = head;
            return resume;
        };
        Gathered gathered{{}, {}, 0, continues ? m_resume : Resume{}, continues};
        const qsizetype count = m_all.size();
        if (!continues) {
            gathered.first = m_all[i];
            i += 2;
        }
        for (; i < count && isTableRow(m_all[i]); ++i)
            gather(gathered, m_all[i], make, resumeAt);
        add(make(gathered), gathered.first, std::move(gathered.resume));
        return i;
    }

    // Whether a part begins a line of the text rather than going on with one.
    bool isLineStart(QStringView part) const
    {
        const qsizetype at = offsetOf(part);
        return at == 0 || m_text[at - 1] == u'\n';
    }

    QStringView m_text;
    QList<QStringView> m_all;
    qsizetype m_limit;
    Resume m_resume;
    QList<Piece> m_pieces;
    Each m_each;
    std::optional<Piece> m_pending;
};

} // namespace

MarkdownRenderer::Block MarkdownRenderer::pieceBlock(QStringView text, qsizetype start, qsizetype end,
                                                     const Resume &resume)
{
    end = std::clamp<qsizetype>(end, 0, text.size());
    start = std::clamp<qsizetype>(start, 0, end);
    // The line feed before the next piece ends this one's last line; left in, it would read as
    // one more, empty, line.
    if (end < text.size() && end > start && text[end - 1] == u'\n')
        --end;
    QList<Piece> pieces = parsePieces(text.first(end), start, resume, noLimit);
    return pieces.isEmpty() ? Block{Block::Paragraph{}, QString()} : std::move(pieces.first().block);
}

qsizetype MarkdownRenderer::lineCut(QStringView line, qsizetype limit)
{
    if (limit < 2 || line.size() <= limit)
        return -1;
    for (qsizetype k = limit; k > limit / 2; --k) {
        if (MarkdownCharacters::isBreakingSpace(line[k - 1]) && line[k - 1] != u'\r')
            return k;
    }
    // Between user-perceived characters, the nearest to the limit before it, else after it;
    // never after a carriage return, which would read as the line's end.
    const QStringView window = line.first(std::min(line.size(), 2 * limit));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window.data(), window.size());
    const auto allowed = [&](qsizetype at) { return at > 0 && window[at - 1] != u'\r'; };
    finder.setPosition(limit);
    qsizetype at = finder.isAtBoundary() ? limit : finder.toPreviousBoundary();
    while (at > 0 && !allowed(at))
        at = finder.toPreviousBoundary();
    if (at <= 0) {
        finder.setPosition(limit);
        at = finder.toNextBoundary();
        while (at > 0 && at < window.size() && !allowed(at))
            at = finder.toNextBoundary();
    }
    return at <= 0 || at >= window.size() ? -1 : at;
}

QList<MarkdownRenderer::Piece> MarkdownRenderer::parsePieces(QStringView text)
{
    return parsePieces(text, 0, Resume{}, noLimit);
}

QList<MarkdownRenderer::Piece> MarkdownRenderer::parsePieces(QStringView text, qsizetype from, const Resume &resume,
                                                             qsizetype limit)
{
    from = std::clamp<qsizetype>(from, 0, text.size());
    return PieceParser(text, from, resume, limit).run();
}

void MarkdownRenderer::parsePieces(QStringView text, qsizetype from, const Resume &resume, qsizetype limit,
                                   const std::function<void(Piece &&)> &each)
{
    from = std::clamp<qsizetype>(from, 0, text.size());
    PieceParser(text, from, resume, limit, each).run();
}

MarkdownAttributedString MarkdownRenderer::inlineAttributedString(QStringView text, double textScale)
{
    MarkdownAttributedString result;
    appendInline(text, result, textScale);
    return result;
}

void MarkdownRenderer::attributedBlock(const Block &block, MarkdownAttributedString &target, double textScale)
{
    appendBlock(block, target, textScale);
}

MarkdownRenderer::Measure MarkdownRenderer::measuredBlock(const Block &block)
{
    Measuring target;
    appendBlock(block, target, 1);
    return target.measure();
}

QList<MarkdownRenderer::Segment> MarkdownRenderer::segments(QStringView text, double textScale)
{
    const QList<Block> blocks = parseBlocks(text);
    QList<Segment> result;
    MarkdownAttributedString current;
    bool received = false;
    for (const Block &block : blocks) {
        if (const auto *table = std::get_if<Block::Table>(&block.kind)) {
            if (received)
                result.append(std::move(current));
            result.append(table->table);
            current = MarkdownAttributedString();
            received = false;
            continue;
        }
        if (received)
            current.append(u"\n\n");
        attributedBlock(block, current, textScale);
        received = true;
    }
    if (received)
        result.append(std::move(current));
    return result;
}

} // namespace tessary
