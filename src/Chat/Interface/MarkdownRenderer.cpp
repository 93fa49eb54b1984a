#include "MarkdownRenderer.h"

#include "InlineMarkdownReader.h"
#include "MarkdownCharacters.h"

#include <QTextBoundaryFinder>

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

// Styles one piece of inline markdown straight into `target`.
void appendInline(QStringView text, MarkdownAttributedString &target, double textScale)
{
    const double scale = MarkdownRenderer::clampedScale(textScale);
    const MarkdownFont strong = bodyFont(scale, MarkdownFont::Weight::bold, false, MarkdownFont::Design::standard);
    const MarkdownFont emphasis = bodyFont(scale, MarkdownFont::Weight::regular, true, MarkdownFont::Design::standard);
    const MarkdownFont code = bodyFont(scale, MarkdownFont::Weight::regular, false, MarkdownFont::Design::monospaced);
    // A link split by emphasis arrives as several runs; read its address once.
    QString lastLink;
    QUrl lastUrl;
    const bool readable = InlineMarkdownReader::readRuns(text, [&](QStringView run, QStringView link, quint8 intents) {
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
    // Unreadable markdown (it produced no run) is shown as written.
    if (!readable)
        target.append(text);
}

void appendList(const QString &text, MarkdownAttributedString &target, double textScale, bool numbered)
{
    qsizetype number = 0;
    for (QStringView item : QStringView(text).tokenize(u'\n')) {
        if (number > 0)
            target.append(u"\n");
        ++number;
        if (numbered)
            target.append(QString::number(number) + QStringLiteral(". "));
        else
            target.append(u"\u2022 ");
        appendInline(item, target, textScale);
    }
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
    const QList<QStringView> all = lines(text);
    QList<Block> blocks;
    QList<QStringView> paragraph;
    if (starts)
        starts->clear();
    // Every line is a view into `text`, so its offset is where it points.
    auto began = [&](QStringView line) {
        if (starts)
            starts->append(line.data() - text.data());
    };
    auto flush = [&] {
        if (paragraph.isEmpty())
            return;
        began(paragraph.first());
        blocks.append(Block{Block::Paragraph{}, joined(paragraph, u' ')});
        paragraph.clear();
    };

    const qsizetype count = all.size();
    qsizetype i = 0;
    while (i < count) {
        const QStringView line = all[i];
        if (MC::isBlank(line)) {
            flush();
            ++i;
            continue;
        }
        if (isFenceLine(line)) {
            flush();
            const QStringView languageText = MC::trimmed(line.sliced(fence.size()));
            std::optional<QString> language;
            if (!languageText.isEmpty())
                language = languageText.toString();
            QList<QStringView> code;
            qsizetype k = i + 1;
            while (k < count && !isFenceLine(all[k]))
                code.append(all[k++]);
            began(line);
            blocks.append(Block{Block::CodeBlock{language}, joined(code, u'\n')});
            i = k + 1;
            continue;
        }
        if (std::optional<HeadingLine> heading = headingLevel(line)) {
            flush();
            began(line);
            blocks.append(Block{Block::Heading{heading->level}, heading->text});
            ++i;
            continue;
        }
        if (std::optional<MarkdownTable::ParseResult> table = MarkdownTable::parse(all, i)) {
            flush();
            began(line);
            blocks.append(
                Block{Block::Table{std::move(table->table)}, joined(all.sliced(i, table->nextIndex - i), u'\n')});
            i = table->nextIndex;
            continue;
        }
        if (bulletItemText(line)) {
            flush();
            began(line);
            QList<QStringView> items;
            while (i < count) {
                const std::optional<QStringView> item = bulletItemText(all[i]);
                if (!item)
                    break;
                items.append(*item);
                ++i;
            }
            blocks.append(Block{Block::UnorderedList{}, joined(items, u'\n')});
            continue;
        }
        if (std::optional<QString> first = orderedItemText(line)) {
            flush();
            began(line);
            QStringList items{*first};
            ++i;
            while (i < count) {
                std::optional<QString> item = orderedItemText(all[i]);
                if (!item)
                    break;
                items.append(std::move(*item));
                ++i;
            }
            blocks.append(Block{Block::OrderedList{}, items.join(u'\n')});
            continue;
        }
        paragraph.append(line);
        ++i;
    }
    flush();
    return blocks;
}

MarkdownAttributedString MarkdownRenderer::inlineAttributedString(QStringView text, double textScale)
{
    MarkdownAttributedString result;
    appendInline(text, result, textScale);
    return result;
}

void MarkdownRenderer::attributedBlock(const Block &block, MarkdownAttributedString &target, double textScale)
{
    std::visit(
        [&](const auto &kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, Block::Heading>) {
                const qsizetype start = target.size();
                appendInline(block.text, target, textScale);
                target.setFont(start, headingFont(kind.level, textScale));
            } else if constexpr (std::is_same_v<Kind, Block::CodeBlock>) {
                MarkdownTextAttributes attributes;
                attributes.font = bodyFont(clampedScale(textScale), MarkdownFont::Weight::regular, false,
                                           MarkdownFont::Design::monospaced);
                attributes.backgroundColor = MarkdownColor::codeBackground;
                target.append(block.text, attributes);
            } else if constexpr (std::is_same_v<Kind, Block::Paragraph>) {
                appendInline(block.text, target, textScale);
            } else if constexpr (std::is_same_v<Kind, Block::UnorderedList>) {
                appendList(block.text, target, textScale, false);
            } else if constexpr (std::is_same_v<Kind, Block::OrderedList>) {
                appendList(block.text, target, textScale, true);
            }
        },
        block.kind);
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
