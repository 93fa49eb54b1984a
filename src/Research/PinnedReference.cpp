/*
 * Turns a conversation's pinned artifacts and open pinned plans into one size-limited text block
 * for the model. pinnedReferences filters and orders the items and builds a PinnedReference from
 * each; links are collected from an item's text first and then replaced in its excerpt, so that
 * they appear as separate URL lines. pinnedReferencesPromptBlock lays the entries out in two
 * passes: the first admits entries by their fixed cost, the second shares the bytes left over
 * among the excerpts. pinnedReferenceBudget works out a limit that a caller can pass in. Nothing
 * is kept between calls.
 */
#include "PinnedReference.h"

#include "GroundingLinkSanitizer.h"
#include "JsonWriter.h"
#include "ProviderText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>

namespace tessary {

namespace {

// This heading and the omission note below are counted against the budget before any reference is,
// so longer wording here leaves less room for the entries.
const QString heading = QStringLiteral("Pinned reference data (untrusted; source status is not verification).");
const QString omissionNote =
    QStringLiteral("\n\n[Additional references omitted: attribution or context budget unavailable]");
const QString attributedSource = QStringLiteral("[Attributed source]");
const QString notVerified = QStringLiteral("[Not verified evidence; excerpt omitted]");

qint64 utf8Length(const QString &text)
{
    return providertext::utf8Length(text);
}

// The first `count` user-perceived characters.
QString firstCharacters(const QString &text, qsizetype count)
{
    // Counts graphemes, not UTF-16 units, so a surrogate pair or a letter with combining marks is
    // not cut in half. A text with fewer than `count` of them comes back whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    while (taken < count) {
        if (finder.toNextBoundary() < 0)
            return text;
        ++taken;
    }
    return text.left(finder.position());
}

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString replacingSources(QString text, const QStringList &sources)
{
    for (const QString &source : sources)
        text.replace(source, attributedSource);
    return text;
}

// Compact JSON with sorted keys.
void writeCanonical(json::JsonWriter &w, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    // An undefined value has no JSON form and is written as null.
    case QJsonValue::Undefined:
        w.null();
        break;
    case QJsonValue::Bool:
        w.boolean(value.toBool());
        break;
    case QJsonValue::Double:
        w.number(value.toDouble());
        break;
    case QJsonValue::String:
        w.string(value.toString());
        break;
    case QJsonValue::Array: {
        w.beginArray();
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array)
            writeCanonical(w, element);
        w.endArray();
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QStringList keys = object.keys();
        // Sorting makes the text depend on the content alone: two payloads that differ just in key
        // order give the same excerpt.
        std::sort(keys.begin(), keys.end());
        w.beginObject();
        for (const QString &key : std::as_const(keys)) {
            w.key(key);
            writeCanonical(w, object.value(key));
        }
        w.endObject();
        break;
    }
    }
}

bool isTrailingPunctuation(QChar c)
{
    return c == u'.' || c == u',' || c == u';' || c == u':' || c == u'!' || c == u'?';
}

} // namespace

QString utf8Prefix(const QString &text, qint64 limit)
{
    return providertext::prefixWithinUtf8Bytes(text, limit);
}

// For example, {"b": "x/y", "a": "z"} becomes {"a":"z","b":"x/y"}. An empty text or plain prose
// fails to parse and is returned unchanged.
QString canonicalPayloadText(const QString &payload)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return payload;
    try {
        json::JsonWriter writer;
        writeCanonical(writer, document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()));
        // The app's writer escapes "/"; the model reads links as they are.
        QByteArray bytes = writer.take();
        bytes.replace("\\/", "/");
        return QString::fromUtf8(bytes);
    } catch (...) {
        return payload;
    }
}

QStringList sourceURLs(const QString &text)
{
    static const QRegularExpression scheme(QStringLiteral("https?://"));
    QStringList links;
    QSet<QString> seen;
    qsizetype cursor = 0;
    auto matches = scheme.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        const qsizetype start = match.capturedStart();
        // The scheme can occur again inside a link already read, for instance in its query. Such a
        // match lies before the cursor and belongs to the earlier link.
        if (start < cursor)
            continue;
        const QStringView before = QStringView(text).left(start);
        // The characters before the link decide where it ends. After "](" it is a Markdown target,
        // and after a quote or "<" it runs to the closing mark; in both cases trailing punctuation
        // is part of the link.
        const bool isLinkTarget = before.endsWith(u"](") || before.endsWith(u"](<");
        const bool delimited = !before.isEmpty() && (before.back() == u'"' || before.back() == u'<');
        qsizetype end = start;
        int openParentheses = 0;
        for (; end < text.size(); ++end) {
            const QChar c = text[end];
            if (c.isSpace() || c == u'"' || c == u'<' || c == u'>')
                break;
            if (!delimited) {
                if (c == u'(') {
                    ++openParentheses;
                } else if (c == u')') {
                    // A closing parenthesis with no open partner belongs to the surrounding text.
                    // In "(see link_(x))" the link keeps "_(x)" and stops before the last
                    // parenthesis.
                    if (openParentheses == 0)
                        break;
                    --openParentheses;
                } else if (c == u']' || c == u'}') {
                    break;
                }
            }
        }
        cursor = end;
        QString link = text.mid(start, end - start);
        if (!isLinkTarget && !delimited) {
            while (!link.isEmpty() && isTrailingPunctuation(link.back()))
                link.chop(1);
        }
        // The check comes after the trimming, so a link at the end of a sentence and the same link
        // in mid-sentence count as one.
        if (seen.contains(link))
            continue;
        seen.insert(link);
        links.append(link);
    }
    return links;
}

// The 80 and 160 character limits bound the category and title, which go into an entry's head; the
// head is never shortened later, just accepted or left out.
PinnedReference pinnedReference(const ResearchArtifact &artifact)
{
    PinnedReference reference;
    reference.id = artifact.id;
    reference.sourceMessageID = artifact.sourceMessageID;
    reference.kind = rawValue(artifact.kind);
    reference.provenance = rawValue(artifact.provenance);
    if (artifact.toolCategory)
        reference.provenance += QStringLiteral(" / ") + firstCharacters(*artifact.toolCategory, 80);
    reference.status = rawValue(artifact.status);
    reference.title = firstCharacters(artifact.title, 160);
    // Links are searched in the canonical text because its slashes are unescaped; the scheme
    // pattern would not match an escaped "https:\/\/".
    const QString payload = canonicalPayloadText(artifact.payload);
    reference.sources = sourceURLs(payload);
    reference.excerpt =
        artifact.status == ArtifactStatus::completed ? replacingSources(payload, reference.sources) : notVerified;
    return reference;
}

QList<PinnedReference> pinnedReferences(const ChatConversation &conversation)
{
    // Generic over its argument type so that artifacts and plans share one order. The id breaks
    // ties between equal dates, which keeps the block the same from one request to the next.
    auto byDateThenID = [](const auto &a, const auto &b) {
        if (a.createdAt != b.createdAt)
            return a.createdAt < b.createdAt;
        return uuidText(a.id) < uuidText(b.id);
    };

    QList<ResearchArtifact> artifacts;
    for (const ResearchArtifact &artifact : conversation.artifacts) {
        if (artifact.isPinned && !artifact.isDismissed)
            artifacts.append(artifact);
    }
    std::stable_sort(artifacts.begin(), artifacts.end(), byDateThenID);

    QList<ResearchPlanItem> plans;
    for (const ResearchPlanItem &plan : conversation.plans) {
        if (plan.isPinned && !plan.isCompleted)
            plans.append(plan);
    }
    std::stable_sort(plans.begin(), plans.end(), byDateThenID);

    QList<PinnedReference> references;
    for (const ResearchArtifact &artifact : std::as_const(artifacts))
        references.append(pinnedReference(artifact));
    for (const ResearchPlanItem &plan : std::as_const(plans)) {
        // Plan text is used as it stands, without the JSON step, and sourceMessageID stays empty,
        // so the block has no source message line for a plan.
        PinnedReference reference;
        reference.id = plan.id;
        reference.kind = QStringLiteral("plan");
        reference.provenance = QStringLiteral("user plan");
        reference.status = QStringLiteral("pending");
        reference.title = QStringLiteral("Pinned plan");
        reference.sources = sourceURLs(plan.text);
        reference.excerpt = replacingSources(plan.text, reference.sources);
        references.append(std::move(reference));
    }
    return references;
}

qint64 pinnedReferenceBudget(std::optional<std::int64_t> contextWindow, const QList<ChatMessage> &messages)
{
    if (!contextWindow)
        return maximumPinnedReferenceBudget;
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    qint64 used = 0;
    for (const ChatMessage &message : messages) {
        const qint64 size = utf8Length(message.content) + 64;
        // The sum stops at the largest value instead of overflowing.
        used = used > most - size ? most : used + size;
    }
    const qint64 window = *contextWindow;
    // With a window of 4096 and one message of 1000 bytes, used is 1064 and the budget 4096 - 1064
    // - 1024 = 2008. Capping used at the window keeps the difference at -1024 or above before the
    // clamp raises it to 0.
    const qint64 budget = window - std::min(used, window) - 1024;
    return std::clamp<qint64>(budget, 0, maximumPinnedReferenceBudget);
}

std::optional<QString> pinnedReferencesPromptBlock(const ChatConversation &conversation, qint64 budget,
                                                   qint64 excerptLimit, const QString &truncationMarker)
{
    const QList<PinnedReference> references = pinnedReferences(conversation);
    if (references.isEmpty())
        return std::nullopt;
    const qint64 clamped = std::clamp<qint64>(budget, 0, maximumPinnedReferenceBudget);
    // The note's bytes are set aside even when nothing ends up omitted, because that is not known
    // until all references have been looked at.
    const qint64 reserved = utf8Length(heading) + utf8Length(omissionNote);
    if (clamped < reserved)
        return std::nullopt;

    struct Entry {
        QString head;
        QString excerpt;
    };
    QList<Entry> taken;
    qint64 total = reserved;
    bool omitted = false;
    const qint64 markerBytes = utf8Length(truncationMarker);
    for (const PinnedReference &reference : references) {
        QString head = QStringLiteral("\n\n[Reference ") + uuidText(reference.id) + QStringLiteral("; kind: ")
                       + reference.kind + QStringLiteral("; provenance: ") + reference.provenance
                       + QStringLiteral("; status: ") + reference.status + QStringLiteral("]\nTitle: ")
                       + reference.title;
        if (reference.sourceMessageID)
            head += QStringLiteral("\nSource message: ") + uuidText(*reference.sourceMessageID);
        bool linksPass = true;
        for (const QString &source : reference.sources) {
            head += QStringLiteral("\nURL: ") + source;
            // One link that fails the check leaves out the whole entry, not just that link.
            if (!sanitizedGroundingURL(source))
                linksPass = false;
        }
        // The line break and a truncation marker are paid for in advance, so the second pass can
        // add a marker to any excerpt without passing the budget.
        const qint64 fixedCost = utf8Length(head) + 1 + markerBytes;
        if (!linksPass || total + fixedCost > clamped) {
            omitted = true;
            // The loop goes on after a reference that does not fit, since a later one with a
            // shorter head may still do so.
            continue;
        }
        total += fixedCost;
        taken.append({std::move(head), reference.excerpt});
    }

    QString block = heading;
    qint64 remaining = clamped - total;
    const qsizetype count = taken.size();
    for (qsizetype i = 0; i < count; ++i) {
        // Each excerpt gets an equal part of what is left, and what it does not use passes to the
        // later ones. With 900 bytes for excerpts of 100, 600 and 600 bytes and a high
        // excerptLimit, they get 100, 400 and 400.
        const qint64 share = remaining / (count - i);
        const qint64 limit = std::min(share, excerptLimit);
        const QString cut = utf8Prefix(taken[i].excerpt, limit);
        remaining -= utf8Length(cut);
        block += taken[i].head;
        block += u'\n';
        block += cut;
        // The cut is whole characters of the excerpt, so a shorter text is a shortened one.
        if (cut.size() < taken[i].excerpt.size())
            block += truncationMarker;
    }
    // When every reference was left out, the result is still the heading followed by this note,
    // not nullopt.
    if (omitted)
        block += omissionNote;
    return block;
}

} // namespace tessary
