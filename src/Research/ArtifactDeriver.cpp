#include "ArtifactDeriver.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace tessary {

namespace {

QString messagePrefix(const ChatMessage &message)
{
    return message.id.toString(QUuid::WithoutBraces).toUpper() + u':';
}

ResearchArtifact derived(const ChatMessage &message, const QString &key, ResearchArtifact::Kind kind)
{
    ResearchArtifact artifact;
    artifact.id = ArtifactDeriver::stableID(key);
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
    bool hasPortColon = false;
    QString rest; // path, query and fragment as written
    bool hasAuthority = false;
};

std::optional<UrlParts> splitUrl(const QString &text)
{
    static const QRegularExpression schemePattern(QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*):"));
    const auto match = schemePattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    UrlParts parts;
    parts.scheme = match.captured(1);
    QString remainder = text.mid(match.capturedLength(0));
    if (!remainder.startsWith(QStringLiteral("//"))) {
        parts.rest = remainder;
        return parts;
    }
    parts.hasAuthority = true;
    qsizetype end = 2;
    while (end < remainder.size() && remainder[end] != u'/' && remainder[end] != u'?' && remainder[end] != u'#')
        ++end;
    const QString authority = remainder.mid(2, end - 2);
    parts.rest = remainder.mid(end);
    const qsizetype at = authority.lastIndexOf(u'@');
    parts.beforeHost = QStringLiteral("//") + (at >= 0 ? authority.left(at + 1) : QString());
    QString hostPort = at >= 0 ? authority.mid(at + 1) : authority;
    qsizetype colon = -1;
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
            if (!c.isDigit() || c.unicode() > 127)
                return std::nullopt;
        }
    } else {
        parts.host = hostPort;
    }
    return parts;
}

void removeRanges(QString &text, QList<ArtifactDeriver::MarkdownReference> references)
{
    // Last to first, so earlier ranges keep their positions.
    std::sort(references.begin(), references.end(), [](const auto &a, const auto &b) { return a.start > b.start; });
    for (const auto &reference : references)
        text.remove(reference.start, reference.length);
}

} // namespace

QUuid ArtifactDeriver::stableID(const QString &key)
{
    QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).left(16);
    digest[6] = char((uchar(digest[6]) & 0x0F) | 0x50);
    digest[8] = char((uchar(digest[8]) & 0x3F) | 0x80);
    return QUuid::fromRfc4122(digest);
}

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
    static const QRegularExpression separators(QStringLiteral("[_.\\-]"));
    const QStringList pieces = lower.split(separators, Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QStringLiteral("tool") : pieces.first();
}

QString ArtifactDeriver::normalizedURL(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!QUrl(trimmed, QUrl::StrictMode).isValid())
        return trimmed;
    auto parts = splitUrl(trimmed);
    if (!parts)
        return trimmed;
    const QString scheme = parts->scheme.toLower();
    if (!parts->hasAuthority)
        return scheme + u':' + parts->rest;
    QString port = parts->port;
    bool hasPort = parts->hasPortColon && !port.isEmpty();
    if (hasPort) {
        bool ok = false;
        const int number = port.toInt(&ok);
        if (ok && ((scheme == u"https" && number == 443) || (scheme == u"http" && number == 80)))
            hasPort = false;
    }
    return scheme + u':' + parts->beforeHost + parts->host.toLower() + (hasPort ? u':' + port : QString())
           + parts->rest;
}

QList<ArtifactDeriver::MarkdownReference> ArtifactDeriver::markdownReferences(const QString &text, ReferenceKind kind)
{
    const QString token = kind == ReferenceKind::images ? QStringLiteral("![") : QStringLiteral("[");
    QList<MarkdownReference> references;
    qsizetype position = 0;
    for (;;) {
        const qsizetype open = text.indexOf(token, position);
        if (open < 0)
            break;
        const qsizetype afterToken = open + token.size();
        if (kind == ReferenceKind::links && open > 0 && text[open - 1] == u'!') {
            position = afterToken;
            continue;
        }
        const qsizetype close = text.indexOf(u']', afterToken);
        if (close < 0 || close + 1 >= text.size() || text[close + 1] != u'(') {
            position = afterToken;
            continue;
        }
        const qsizetype targetStart = close + 2;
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
        if (end >= text.size())
            break; // an unclosed "(" ends the scan
        const QString target = text.mid(targetStart, end - targetStart);
        if (target.startsWith(QStringLiteral("http://")) || target.startsWith(QStringLiteral("https://")))
            references.append({text.mid(afterToken, close - afterToken), target, open, end + 1 - open});
        position = end + 1;
    }
    return references;
}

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

QStringList ArtifactDeriver::detectedLinks(const QString &text)
{
    // Links with a web scheme, "www." hosts and e-mail addresses, as a reader would click them.
    static const QRegularExpression pattern(
        QStringLiteral("(?<![\\w@.])(?:(?<url>(?:[Hh][Tt][Tt][Pp][Ss]?|[Ff][Tt][Pp])://[^\\s<>\"]+)"
                       "|(?<www>[Ww][Ww][Ww]\\.[^\\s<>\"]+)"
                       "|(?<mail>[\\w.%+\\-]+@[\\w\\-]+(?:\\.[\\w\\-]+)*\\.[A-Za-z]{2,}))"),
        QRegularExpression::UseUnicodePropertiesOption);
    QStringList links;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        QString found = match.captured(0);
        if (!match.captured(u"mail").isEmpty()) {
            links.append(QStringLiteral("mailto:") + found);
            continue;
        }
        // Sentence punctuation and unbalanced closing brackets are not part of a link.
        for (;;) {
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
        if (!match.captured(u"www").isEmpty())
            found.prepend(QStringLiteral("http://"));
        const QUrl url(found, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            continue;
        links.append(found);
    }
    return links;
}

QList<ResearchArtifact> ArtifactDeriver::deriveArtifacts(const ChatMessage &message)
{
    using Kind = ResearchArtifact::Kind;
    QList<ResearchArtifact> artifacts;
    const QString prefix = messagePrefix(message);

    if (message.thinking) {
        const QString thinking = message.thinking->trimmed();
        if (!thinking.isEmpty()) {
            ResearchArtifact artifact = derived(message, prefix + QStringLiteral("thinking"), Kind::thinking);
            artifact.title = QStringLiteral("Thinking");
            artifact.payload = thinking;
            artifacts.append(std::move(artifact));
        }
    }

    for (const ToolCall &call : message.toolCalls) {
        ResearchArtifact artifact = derived(message, prefix + QStringLiteral("tool-call:") + call.id, Kind::toolCall);
        artifact.toolCategory = toolCategory(call.name);
        artifact.title = call.name;
        artifact.payload = call.arguments;
        artifact.status = ArtifactStatus::pending;
        artifacts.append(std::move(artifact));
    }

    for (const ToolResult &result : message.toolResults) {
        ResearchArtifact artifact =
            derived(message, QStringLiteral("tool-result:") + result.toolCallID, Kind::toolResult);
        artifact.toolCategory = toolCategory(result.name);
        artifact.title = result.name;
        artifact.payload = result.error ? *result.error : result.content;
        artifact.status = result.error ? ArtifactStatus::failed : ArtifactStatus::completed;
        artifacts.append(std::move(artifact));
    }

    QSet<QString> seen;
    if (message.grounding) {
        auto addSource = [&](const QString &url, const std::optional<QString> &title) {
            const QString normalized = normalizedURL(url);
            if (seen.contains(normalized))
                return;
            seen.insert(normalized);
            ResearchArtifact artifact =
                derived(message, prefix + QStringLiteral("grounding:") + normalized, Kind::link);
            artifact.toolCategory = QStringLiteral("sources");
            const QString trimmedTitle = title ? title->trimmed() : QString();
            if (!trimmedTitle.isEmpty()) {
                artifact.title = trimmedTitle;
            } else {
                const QString host = QUrl(normalized).host();
                artifact.title = host.isEmpty() ? QStringLiteral("Source") : host;
            }
            artifact.payload = normalized;
            artifacts.append(std::move(artifact));
        };
        for (const auto &result : message.grounding->searchResults())
            addSource(result.url, result.title);
        for (const QString &citation : message.grounding->citations())
            addSource(citation, std::nullopt);
    }

    const QList<MarkdownReference> images = markdownReferences(message.content, ReferenceKind::images);
    QHash<QString, int> imageCounter;
    for (const MarkdownReference &image : images) {
        ResearchArtifact artifact =
            derived(message, prefix + occurrenceKey(QStringLiteral("image"), image.url, imageCounter), Kind::image);
        artifact.title = image.label.isEmpty() ? QStringLiteral("Image") : image.label;
        artifact.payload = image.url;
        artifacts.append(std::move(artifact));
    }

    QString remaining = message.content;
    removeRanges(remaining, images);
    const QList<MarkdownReference> links = markdownReferences(remaining, ReferenceKind::links);
    removeRanges(remaining, links);
    QList<QPair<QString, QString>> candidates; // label, url
    for (const MarkdownReference &link : links)
        candidates.append({link.label, link.url});
    for (const QString &url : detectedLinks(remaining))
        candidates.append({QStringLiteral("Link"), url});

    QHash<QString, int> linkCounter;
    for (const auto &[label, url] : std::as_const(candidates)) {
        const QString normalized = normalizedURL(url);
        if (seen.contains(normalized))
            continue;
        seen.insert(normalized);
        ResearchArtifact artifact =
            derived(message, prefix + occurrenceKey(QStringLiteral("link"), url, linkCounter), Kind::link);
        artifact.title = label;
        artifact.payload = url;
        artifacts.append(std::move(artifact));
    }
    return artifacts;
}

} // namespace tessary
