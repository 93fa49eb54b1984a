/*
 * Derives the artifacts of a chat message (thinking, tool calls, tool results, sources, images,
 * links) with ids that stay the same each time they are derived. Text is first read into
 * candidates by textCandidates(), in the order images, markdown links, free links, each pass
 * working on what the earlier ones left. derivedArtifacts() then builds the artifacts, using
 * normalised addresses to recognise repeats. For a growing text, settledLength() tells how much
 * can be read for good, and headArtifacts(), appendImages() and appendLinks() build the same list
 * in steps, with the caller holding the counters and seen sets.
 */
#include "ArtifactDeriver.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace tessary {

namespace {

// Part of the keys that ids are hashed from, so a change in case, braces or the colon would change
// the ids of those artifacts.
QString messagePrefix(const ChatMessage &message)
{
    return message.id.toString(QUuid::WithoutBraces).toUpper() + u':';
}

// Fills the fields the kinds have in common; the caller adds title and payload, and overrides the
// status where `completed` does not fit.
ResearchArtifact derived(const ChatMessage &message, const QString &key, ResearchArtifact::Kind kind,
                         ArtifactDeriver::IDCache *ids = nullptr)
{
    // Copied from one made once: a new artifact draws a random id and reads the clock, for
    // nothing here.
    static const ResearchArtifact blank;
    // The copy carries the id and time of `blank`, so both must be overwritten below or artifacts
    // would share them.
    ResearchArtifact artifact = blank;
    // The cache maps the full key to its hash, so it changes the cost and not the id. Without one
    // the hash is computed on each call.
    if (ids) {
        auto cached = ids->constFind(key);
        if (cached == ids->cend())
            cached = ids->insert(key, ArtifactDeriver::stableID(key));
        artifact.id = *cached;
    } else {
        artifact.id = ArtifactDeriver::stableID(key);
    }
    artifact.kind = kind;
    artifact.sourceMessageID = message.id;
    artifact.createdAt = message.createdAt;
    artifact.isPinned = false;
    artifact.isDismissed = false;
    artifact.provenance = ResearchArtifact::Provenance::derived;
    artifact.status = ArtifactStatus::completed;
    return artifact;
}

// The pieces of a URL text that normalising touches; the rest is kept byte for byte.
struct UrlParts {
    QString scheme;
    QString beforeHost; // "//" and any user information with its "@"
    QString host;
    QString port; // without ":"; empty when none is given
    // Tells a bare trailing ":" from no port at all; both leave `port` empty.
    bool hasPortColon = false;
    QString rest; // path, query and fragment as written
    // False for an address such as a "mailto:" one: all that follows the scheme's colon is then in
    // `rest`, and the host and port fields stay empty.
    bool hasAuthority = false;
};

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The length of the scheme the text begins with, before its ":"; 0 when none.
qsizetype schemeLength(QStringView text)
{
    if (text.isEmpty() || !isAsciiLetter(text.front()))
        return 0;
    qsizetype end = 1;
    while (end < text.size()
           && (isAsciiLetter(text[end]) || (text[end] >= u'0' && text[end] <= u'9') || text[end] == u'+'
               || text[end] == u'.' || text[end] == u'-'))
        ++end;
    // The run has to end at a ":". "https:" gives 5, while "a b:" stops at the space and gives 0.
    return end < text.size() && text[end] == u':' ? end : 0;
}

std::optional<UrlParts> splitUrl(const QString &text)
{
    const qsizetype scheme = schemeLength(text);
    if (scheme == 0)
        return std::nullopt;
    UrlParts parts;
    parts.scheme = text.first(scheme);
    QString remainder = text.mid(scheme + 1);
    if (!remainder.startsWith(QStringLiteral("//"))) {
        parts.rest = remainder;
        return parts;
    }
    parts.hasAuthority = true;
    // Starts past the "//", whose slashes would otherwise end the authority at once.
    qsizetype end = 2;
    while (end < remainder.size() && remainder[end] != u'/' && remainder[end] != u'?' && remainder[end] != u'#')
        ++end;
    const QString authority = remainder.mid(2, end - 2);
    parts.rest = remainder.mid(end);
    // The last "@" separates the host, so an earlier one stays within the user information.
    const qsizetype at = authority.lastIndexOf(u'@');
    parts.beforeHost = QStringLiteral("//") + (at >= 0 ? authority.left(at + 1) : QString());
    QString hostPort = at >= 0 ? authority.mid(at + 1) : authority;
    qsizetype colon = -1;
    // A bracketed IPv6 host holds colons of its own, so the port's colon is accepted only directly
    // after the "]".
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        if (close + 1 < hostPort.size()) {
            if (hostPort[close + 1] != u':')
                return std::nullopt;
            colon = close + 1;
        }
    } else {
        colon = hostPort.lastIndexOf(u':');
    }
    if (colon >= 0) {
        parts.host = hostPort.left(colon);
        parts.port = hostPort.mid(colon + 1);
        parts.hasPortColon = true;
        for (QChar c : parts.port) {
            // isDigit() also accepts digits of other scripts; the second test limits the port to
            // ASCII.
            if (!c.isDigit() || c.unicode() > 127)
                return std::nullopt;
        }
    } else {
        parts.host = hostPort;
    }
    return parts;
}

// The text without the references' ranges, which are in order and apart, held in `left`; the
// text itself when there are none (a long reply without images is not copied to read it).
QStringView removeRanges(QStringView text, const QList<ArtifactDeriver::MarkdownReference> &references, QString &left)
{
    if (references.isEmpty())
        return text;
    // The returned view points into `left`, so the caller must keep that string alive and
    // unchanged while using the view.
    left = QString();
    left.reserve(text.size());
    qsizetype from = 0;
    for (const auto &reference : references) {
        left.append(text.sliced(from, reference.start - from));
        from = reference.start + reference.length;
    }
    left.append(text.sliced(from));
    return left;
}

// Where the character at `position` of a text with `removed` taken out was in the text; a
// position where a range was taken out stands for the range's start.
qsizetype beforeRemoval(qsizetype position, const QList<ArtifactDeriver::MarkdownReference> &removed)
{
    qsizetype shift = 0;
    for (const auto &reference : removed) {
        // `start - shift` is where the range sat in the shortened text. With ranges of length 5 at
        // 10 and length 4 at 20, position 10 stays 10, position 12 becomes 17 (the second range
        // sat at 15, so the loop stops), and position 16 becomes 25.
        if (reference.start - shift >= position)
            break;
        shift += reference.length;
    }
    return position + shift;
}

// The references of a text, with where the first one more text could still change begins
// and, in `jumped`, every stretch the scan passed over as one (references and targets that
// are no address alike).
QList<ArtifactDeriver::MarkdownReference> scanReferences(QStringView text, ArtifactDeriver::ReferenceKind kind,
                                                         qsizetype *undecided,
                                                         QList<std::pair<qsizetype, qsizetype>> *jumped)
{
    using ReferenceKind = ArtifactDeriver::ReferenceKind;
    const QStringView token = kind == ReferenceKind::images ? u"![" : u"[";
    QList<ArtifactDeriver::MarkdownReference> references;
    // The text's size means that nothing is open; undecide() only ever lowers it.
    qsizetype firstUndecided = text.size();
    const auto undecide = [&](qsizetype at) { firstUndecided = std::min(firstUndecided, at); };
    qsizetype position = 0;
    for (;;) {
        const qsizetype open = text.indexOf(token, position);
        if (open < 0)
            break;
        const qsizetype afterToken = open + token.size();
        // This "[" belongs to an image. Only the token is skipped, so the scan goes on within the
        // label.
        if (kind == ReferenceKind::links && open > 0 && text[open - 1] == u'!') {
            position = afterToken;
            continue;
        }
        const qsizetype close = text.indexOf(u']', afterToken);
        if (close < 0 || close + 1 >= text.size() || text[close + 1] != u'(') {
            // A "]" or "(" still to come may make it one.
            if (close < 0 || close + 1 >= text.size())
                undecide(open);
            // The search resumes right after the token, not after the "]", so a "[" inside the
            // rejected stretch still gets its turn.
            position = afterToken;
            continue;
        }
        const qsizetype targetStart = close + 2;
        // Brackets are counted so that a target may hold balanced pairs: in "(b_(c))" the depth
        // goes 1, 2, 1, 0 and the target is "b_(c)".
        qsizetype depth = 1;
        qsizetype end = targetStart;
        for (; end < text.size(); ++end) {
            if (text[end] == u'(') {
                ++depth;
            } else if (text[end] == u')') {
                if (--depth == 0)
                    break;
            }
        }
        if (end >= text.size()) {
            undecide(open);
            break; // an unclosed "(" ends the scan
        }
        // Recorded before the target is checked, since the scan skips the stretch either way and
        // settledLength() must not cut inside it.
        if (jumped)
            jumped->append({open, end + 1});
        const QStringView target = text.sliced(targetStart, end - targetStart);
        // The comparison is case-sensitive. A target with another beginning gives no reference, so
        // removeRanges() leaves it in the text for the later passes.
        if (target.startsWith(u"http://") || target.startsWith(u"https://"))
            references.append(
                {text.sliced(afterToken, close - afterToken).toString(), target.toString(), open, end + 1 - open});
        position = end + 1;
    }
    if (undecided)
        *undecided = firstUndecided;
    return references;
}

// A link found in free text, and whether its text was parsed strictly as a valid URL.
struct FoundLink {
    QString text;
    bool parsed = false;
};

QList<FoundLink> foundLinks(QStringView text)
{
    // Links with a web scheme, "www." hosts and e-mail addresses, as a reader would click them.
    static const QRegularExpression pattern(
        QStringLiteral("(?<![\\w@.])(?:(?<url>(?:[Hh][Tt][Tt][Pp][Ss]?|[Ff][Tt][Pp])://[^\\s<>\"]+)"
                       "|(?<www>[Ww][Ww][Ww]\\.[^\\s<>\"]+)"
                       "|(?<mail>[\\w.%+\\-]+@[\\w\\-]+(?:\\.[\\w\\-]+)*\\.[A-Za-z]{2,}))"),
        QRegularExpression::UseUnicodePropertiesOption);
    // The expression reads no text that is not valid UTF-16, so a lone surrogate anywhere would
    // hide every link; it is read as the space it is to a link (none holds one), which keeps the
    // links of each line those of the line alone.
    QString valid;
    // `valid` lives as long as the function because `text`, and with it the matches, may point
    // into it.
    if (!text.isValidUtf16()) {
        valid = text.toString();
        for (qsizetype i = 0; i < valid.size(); ++i) {
            const char16_t unit = valid[i].unicode();
            // A proper surrogate pair is stepped over as one, so characters outside the basic
            // plane are kept.
            if (QChar::isHighSurrogate(unit) && i + 1 < valid.size() && QChar::isLowSurrogate(valid[i + 1].unicode()))
                ++i;
            else if (QChar::isSurrogate(unit))
                valid[i] = u' ';
        }
        text = valid;
    }
    QList<FoundLink> links;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        QString found = match.captured(0);
        if (!match.capturedView(u"mail").isEmpty()) {
            // No trimming is needed, as the expression ends an e-mail match on a letter. The link
            // is marked unparsed, so textCandidates() sends it through the full normalisation.
            links.append({QStringLiteral("mailto:") + found, false});
            continue;
        }
        // Sentence punctuation and unbalanced closing brackets are not part of a link.
        for (;;) {
            // One character goes per round, and the rules apply again to the new end: "b_(c))."
            // loses the ".", then one ")" because there are two against one "(", and stops at
            // "b_(c)".
            if (found.isEmpty())
                break;
            const QChar last = found.back();
            if (QStringLiteral(".,;:!?'").contains(last)) {
                found.chop(1);
                continue;
            }
            if (last == u')' && found.count(u'(') < found.count(u')')) {
                found.chop(1);
                continue;
            }
            if (last == u']' && found.count(u'[') < found.count(u']')) {
                found.chop(1);
                continue;
            }
            break;
        }
        // Without a scheme the strict parse below would read the text as a relative path and find
        // no host.
        if (!match.capturedView(u"www").isEmpty())
            found.prepend(QStringLiteral("http://"));
        const QUrl url(found, QUrl::StrictMode);
        // Trimming can leave too little for an address, such as a scheme alone; such matches are
        // dropped.
        if (!url.isValid() || url.host().isEmpty())
            continue;
        links.append({std::move(found), true});
    }
    return links;
}

ArtifactDeriver::Candidate candidate(QString label, QString url)
{
    // Computed before `url` is moved from in the next statement.
    QString normalized = ArtifactDeriver::normalizedURL(url);
    return {std::move(label), std::move(url), std::move(normalized)};
}

} // namespace

// Makes a UUID from the first 16 bytes of the key's SHA-256, so equal keys give equal ids in any
// run.
QUuid ArtifactDeriver::stableID(const QString &key)
{
    QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).left(16);
    // The high bits are overwritten with version 5 and the RFC variant: a byte 6 of 0xAB becomes
    // 0x5B, and a byte 8 of 0xFF becomes 0xBF.
    digest[6] = char((uchar(digest[6]) & 0x0F) | 0x50);
    digest[8] = char((uchar(digest[8]) & 0x3F) | 0x80);
    return QUuid::fromRfc4122(digest);
}

// The first matching rule wins, so the order matters: "image_search" is "web" and "image_file" is
// "image". These are substring tests, so "read_profile" counts as "file".
QString ArtifactDeriver::toolCategory(const QString &name)
{
    const QString lower = name.toLower();
    if (lower.contains(QStringLiteral("search")) || lower.contains(QStringLiteral("browser"))
        || lower.startsWith(QStringLiteral("web")))
        return QStringLiteral("web");
    if (lower.contains(QStringLiteral("image")))
        return QStringLiteral("image");
    if (lower.contains(QStringLiteral("file")))
        return QStringLiteral("file");
    if (lower.contains(QStringLiteral("code")) || lower.contains(QStringLiteral("shell"))
        || lower.contains(QStringLiteral("terminal")))
        return QStringLiteral("code");
    // Other names are grouped by their first piece: "calendar.create" gives "calendar". A name
    // that is empty or only separators gives "tool".
    static const QRegularExpression separators(QStringLiteral("[_.\\-]"));
    const QStringList pieces = lower.split(separators, Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QStringLiteral("tool") : pieces.first();
}

// Gives the form in which addresses are compared. Text that is not a valid URL is only trimmed, so
// it still equals an identical copy of itself.
QString ArtifactDeriver::normalizedURL(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!QUrl(trimmed, QUrl::StrictMode).isValid())
        return trimmed;
    return normalizedValidURL(trimmed);
}

// Expects text that is already trimmed and known to be a valid URL; it does not check again. Only
// the scheme, host and port are touched, so addresses that differ in path case or a final "/" stay
// distinct.
QString ArtifactDeriver::normalizedValidURL(const QString &trimmed)
{
    auto parts = splitUrl(trimmed);
    if (!parts)
        return trimmed;
    const QString scheme = parts->scheme.toLower();
    if (!parts->hasAuthority)
        return scheme + u':' + parts->rest;
    QString port = parts->port;
    // A ":" with no digits after it is dropped, like a default port.
    bool hasPort = parts->hasPortColon && !port.isEmpty();
    if (hasPort) {
        bool ok = false;
        const int number = port.toInt(&ok);
        // The default depends on the scheme: 443 is dropped for https but kept for http. The
        // comparison is by number, so leading zeros make no difference.
        if (ok && ((scheme == u"https" && number == 443) || (scheme == u"http" && number == 80)))
            hasPort = false;
    }
    return scheme + u':' + parts->beforeHost + parts->host.toLower() + (hasPort ? u':' + port : QString())
           + parts->rest;
}

QList<ArtifactDeriver::MarkdownReference> ArtifactDeriver::markdownReferences(QStringView text, ReferenceKind kind,
                                                                              qsizetype *undecided)
{
    return scanReferences(text, kind, undecided, nullptr);
}

// Counts by normalised address, so two spellings of one address share a count. The first key has
// no suffix, the second ends in "#2"; `counter` must be kept between calls for this to hold.
QString ArtifactDeriver::occurrenceKey(const QString &prefix, const QString &url, QHash<QString, int> &counter)
{
    const QString normalized = normalizedURL(url);
    const int seen = counter.value(normalized, 0);
    counter.insert(normalized, seen + 1);
    QString key = prefix + u':' + normalized;
    if (seen >= 1)
        key += u'#' + QString::number(seen + 1);
    return key;
}

QStringList ArtifactDeriver::detectedLinks(QStringView text)
{
    QStringList links;
    for (const FoundLink &link : foundLinks(text))
        links.append(link.text);
    return links;
}

// Joins the lists in text order without removing repeats; those are dealt with when the artifacts
// are built, which is what lets a text be read in pieces.
void ArtifactDeriver::TextCandidates::append(const TextCandidates &later)
{
    images.append(later.images);
    markdownLinks.append(later.markdownLinks);
    freeLinks.append(later.freeLinks);
}

ArtifactDeriver::TextCandidates ArtifactDeriver::textCandidates(QStringView text)
{
    TextCandidates candidates;
    // Images go first and are cut out, then the markdown links, so an address inside a reference
    // is not found again as a free link.
    const QList<MarkdownReference> images = markdownReferences(text, ReferenceKind::images);
    for (const MarkdownReference &image : images)
        candidates.images.append(candidate(image.label, image.url));
    QString withoutImages;
    const QStringView remaining = removeRanges(text, images, withoutImages);
    // These positions refer to `remaining`, not to `text`, so only `remaining` may be cut with
    // them.
    const QList<MarkdownReference> links = markdownReferences(remaining, ReferenceKind::links);
    for (const MarkdownReference &link : links)
        candidates.markdownLinks.append(candidate(link.label, link.url));
    QString withoutLinks;
    for (FoundLink &link : foundLinks(removeRanges(remaining, links, withoutLinks))) {
        // A link parsed already, with no space to trim, is normalised without parsing it again.
        if (link.parsed && !link.text.front().isSpace() && !link.text.back().isSpace()) {
            // Normalised before the text is moved into the candidate.
            QString normalized = normalizedValidURL(link.text);
            candidates.freeLinks.append({QStringLiteral("Link"), std::move(link.text), std::move(normalized)});
        } else {
            candidates.freeLinks.append(candidate(QStringLiteral("Link"), std::move(link.text)));
        }
    }
    return candidates;
}

// Returns the length of the leading part that later text cannot change, always a line start, and 0
// when nothing is settled. For "a\n[b\nc" the last line starts at 5, but the "[" at 2 is still
// open, so the result is 2.
qsizetype ArtifactDeriver::settledLength(QStringView text)
{
    // Links in free text hold no space, so each line but the last is complete; a reference
    // stays open until its "]" and its ")" have come, and may span lines.
    QList<std::pair<qsizetype, qsizetype>> spans; // start, end, in the text
    qsizetype undecidedImage = 0;
    const QList<MarkdownReference> images = scanReferences(text, ReferenceKind::images, &undecidedImage, &spans);
    QString withoutImages;
    const QStringView remaining = removeRanges(text, images, withoutImages);
    qsizetype undecidedLink = 0;
    QList<std::pair<qsizetype, qsizetype>> linkSpans;
    scanReferences(remaining, ReferenceKind::links, &undecidedLink, &linkSpans);
    // The link scan ran on the text without images, so its stretches are mapped back before being
    // compared with positions in `text`.
    for (const auto &[start, end] : std::as_const(linkSpans))
        spans.append({beforeRemoval(start, images), beforeRemoval(end, images)});
    const auto lineStartAtOrBefore = [&](qsizetype at) {
        if (at <= 0)
            return qsizetype(0);
        return text[at - 1] == u'\n' ? at : text.lastIndexOf(u'\n', at - 1) + 1;
    };
    // The earliest of three limits: the first open image, the first open link and the start of the
    // last line, which may still grow. It is then moved back to a line start so that no line is
    // read in two parts.
    qsizetype cut = lineStartAtOrBefore(
        std::min({undecidedImage, beforeRemoval(undecidedLink, images), text.lastIndexOf(u'\n') + 1}));
    // Not inside a reference: its pieces would be read apart.
    for (bool moved = true; moved && cut > 0;) {
        moved = false;
        for (const auto &[start, end] : std::as_const(spans)) {
            if (start < cut && cut < end) {
                cut = lineStartAtOrBefore(start);
                moved = true;
            }
        }
    }
    return cut;
}

QList<ResearchArtifact> ArtifactDeriver::deriveArtifacts(const ChatMessage &message)
{
    return deriveArtifacts(message, textCandidates(message.content));
}

// Takes candidates read earlier, which must come from this message's content, and does not read
// the text again.
QList<ResearchArtifact> ArtifactDeriver::deriveArtifacts(const ChatMessage &message, const TextCandidates &candidates,
                                                         IDCache *ids)
{
    return derivedArtifacts(message, &candidates, ids);
}

// Gives the artifacts that do not depend on the text. `seen` is replaced by the source addresses;
// passing it on to appendLinks() keeps a cited source from getting a second card.
QList<ResearchArtifact> ArtifactDeriver::headArtifacts(const ChatMessage &message, QSet<QString> &seen, IDCache *ids)
{
    return derivedArtifacts(message, nullptr, ids, &seen);
}

// Unlike links, repeated images are all kept. `counter` belongs to the caller: begun empty and
// passed to each call for one message, it continues the numbering across pieces of text.
void ArtifactDeriver::appendImages(const ChatMessage &message, const QList<Candidate> &images,
                                   QHash<QString, int> &counter, QList<ResearchArtifact> &artifacts, IDCache *ids)
{
    // The key of an address's occurrence: "#n" from its second on.
    const QString prefix = messagePrefix(message) + QStringLiteral("image:");
    for (const Candidate &image : images) {
        const int seenBefore = counter.value(image.normalized, 0);
        counter.insert(image.normalized, seenBefore + 1);
        QString key = prefix + image.normalized;
        if (seenBefore >= 1)
            key += u'#' + QString::number(seenBefore + 1);
        ResearchArtifact artifact = derived(message, key, ResearchArtifact::Kind::image, ids);
        artifact.title = image.label.isEmpty() ? QStringLiteral("Image") : image.label;
        // The payload is the address as written; only the key uses the normalised form.
        artifact.payload = image.url;
        artifacts.append(std::move(artifact));
    }
}

// The first call to see an address decides its title, so markdown links go before free ones: a
// written label then wins over the plain "Link". `seen` must be kept between the calls.
void ArtifactDeriver::appendLinks(const ChatMessage &message, const QList<Candidate> &links, QSet<QString> &seen,
                                  QList<ResearchArtifact> &artifacts, IDCache *ids)
{
    // An address is a card once: the seen ones are left out, so each key is its first occurrence.
    const QString prefix = messagePrefix(message) + QStringLiteral("link:");
    for (const Candidate &link : links) {
        if (seen.contains(link.normalized))
            continue;
        seen.insert(link.normalized);
        ResearchArtifact artifact = derived(message, prefix + link.normalized, ResearchArtifact::Kind::link, ids);
        artifact.title = link.label;
        artifact.payload = link.url;
        artifacts.append(std::move(artifact));
    }
}

// The order of the blocks is the order of the result. Without `candidates` it stops after the
// sources; `sources`, when given, receives their normalised addresses.
QList<ResearchArtifact> ArtifactDeriver::derivedArtifacts(const ChatMessage &message, const TextCandidates *candidates,
                                                          IDCache *ids, QSet<QString> *sources)
{
    using Kind = ResearchArtifact::Kind;
    QList<ResearchArtifact> artifacts;
    const QString prefix = messagePrefix(message);

    if (message.thinking) {
        const QString thinking = message.thinking->trimmed();
        // Thinking that is only whitespace gives no artifact.
        if (!thinking.isEmpty()) {
            ResearchArtifact artifact = derived(message, prefix + QStringLiteral("thinking"), Kind::thinking, ids);
            artifact.title = QStringLiteral("Thinking");
            artifact.payload = thinking;
            artifacts.append(std::move(artifact));
        }
    }

    for (const ToolCall &call : message.toolCalls) {
        ResearchArtifact artifact =
            derived(message, prefix + QStringLiteral("tool-call:") + call.id, Kind::toolCall, ids);
        artifact.toolCategory = toolCategory(call.name);
        artifact.title = call.name;
        artifact.payload = call.arguments;
        // A call stays pending here even when its result is present, as the result is an artifact
        // of its own.
        artifact.status = ArtifactStatus::pending;
        artifacts.append(std::move(artifact));
    }

    for (const ToolResult &result : message.toolResults) {
        // This key has no message prefix, so the id depends on the tool call's id alone.
        ResearchArtifact artifact =
            derived(message, QStringLiteral("tool-result:") + result.toolCallID, Kind::toolResult, ids);
        artifact.toolCategory = toolCategory(result.name);
        artifact.title = result.name;
        // An error takes the place of the content, even when the result has both.
        artifact.payload = result.error ? *result.error : result.content;
        artifact.status = result.error ? ArtifactStatus::failed : ArtifactStatus::completed;
        artifacts.append(std::move(artifact));
    }

    // Shared by the sources and the links below, so an address among the sources is not repeated
    // as a link.
    QSet<QString> seen;
    if (message.grounding) {
        auto addSource = [&](const QString &url, const std::optional<QString> &title) {
            const QString normalized = normalizedURL(url);
            if (seen.contains(normalized))
                return;
            seen.insert(normalized);
            ResearchArtifact artifact =
                derived(message, prefix + QStringLiteral("grounding:") + normalized, Kind::link, ids);
            artifact.toolCategory = QStringLiteral("sources");
            const QString trimmedTitle = title ? title->trimmed() : QString();
            if (!trimmedTitle.isEmpty()) {
                artifact.title = trimmedTitle;
            } else {
                // Untitled sources are named by host; text from which no host can be read becomes
                // "Source".
                const QString host = QUrl(normalized).host();
                artifact.title = host.isEmpty() ? QStringLiteral("Source") : host;
            }
            artifact.payload = normalized;
            artifacts.append(std::move(artifact));
        };
        // Search results go before citations because they can bring a title; a citation of the
        // same address is then skipped.
        for (const auto &result : message.grounding->searchResults())
            addSource(result.url, result.title);
        for (const QString &citation : message.grounding->citations())
            addSource(citation, std::nullopt);
    }
    // Copied before the links add their own addresses, so the caller gets the sources alone.
    if (sources)
        *sources = seen;
    if (!candidates)
        return artifacts;

    QHash<QString, int> imageCounter;
    appendImages(message, candidates->images, imageCounter, artifacts, ids);
    appendLinks(message, candidates->markdownLinks, seen, artifacts, ids);
    appendLinks(message, candidates->freeLinks, seen, artifacts, ids);
    return artifacts;
}

} // namespace tessary
