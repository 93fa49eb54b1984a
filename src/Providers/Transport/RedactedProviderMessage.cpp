#include "RedactedProviderMessage.h"

#include "KnownSecrets.h"
#include "ProviderText.h"

#include <QRegularExpression>

namespace tessary {

namespace {

constexpr auto unicode = QRegularExpression::UseUnicodePropertiesOption;

// A quoted member whose name marks a secret: the name and colon stay, the value goes.
const QRegularExpression &quotedSecretMember()
{
    static const QRegularExpression pattern(
        QStringLiteral(
            R"re((?i)("(?:access[_-]?token|refresh[_-]?token|token|secret|password|api[_-]?key|x-api-key|x-goog-api-key)"\s*:\s*)"[^"]*")re"),
        unicode);
    return pattern;
}

// A header line "Authorization: <scheme> <credential>", header name included.
const QRegularExpression &authorizationLine()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"re((?i)authorization\s*:\s*(?:bearer|basic)?\s*[^\s,;]+)re"), unicode);
    return pattern;
}

const QRegularExpression &bearerCredential()
{
    static const QRegularExpression pattern(QStringLiteral(R"re((?i)\bbearer\s+[^\s,;]+)re"), unicode);
    return pattern;
}

// name=value or name: value in query strings and logs, name included.
const QRegularExpression &secretAssignment()
{
    static const QRegularExpression pattern(
        QStringLiteral(
            R"re((?i)\b(?:access[_-]?token|refresh[_-]?token|token|secret|password|api[_-]?key|x-api-key|x-goog-api-key)\s*[:=]\s*[^&\s,;}"']+)re"),
        unicode);
    return pattern;
}

// Keys that announce themselves by prefix ("sk-...", "key-...", "token-...").
const QRegularExpression &prefixedKey()
{
    static const QRegularExpression pattern(QStringLiteral(R"re(\b(?:sk|key|token)-[A-Za-z0-9_-]{12,}\b)re"), unicode);
    return pattern;
}

const QRegularExpression &whiteSpaceRun()
{
    static const QRegularExpression pattern(QStringLiteral(R"re(\s+)re"), unicode);
    return pattern;
}

const QString redactedMarker = QStringLiteral("<redacted>");

QString redact(QString text)
{
    text.replace(quotedSecretMember(), QStringLiteral("\\1\"<redacted>\""));
    text.replace(authorizationLine(), redactedMarker);
    text.replace(bearerCredential(), redactedMarker);
    text.replace(secretAssignment(), redactedMarker);
    text.replace(prefixedKey(), redactedMarker);
    text.replace(whiteSpaceRun(), QStringLiteral(" "));

    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).isSpace())
        ++begin;
    while (end > begin && text.at(end - 1).isSpace())
        --end;
    if (begin > 0 || end < text.size())
        text = text.sliced(begin, end - begin);

    if (providertext::utf8Length(text) <= RedactedProviderMessage::maximumBytes)
        return text;
    // Room for the three bytes of the ellipsis.
    return providertext::prefixWithinUtf8Bytes(text, RedactedProviderMessage::maximumBytes - 3) + QChar(0x2026);
}

} // namespace

bool redactionOrder(const QString &first, const QString &second)
{
    const qsizetype firstBytes = providertext::utf8Length(first);
    const qsizetype secondBytes = providertext::utf8Length(second);
    if (firstBytes != secondBytes)
        return firstBytes > secondBytes;
    return providertext::compareCodePoints(first, second) < 0;
}

QString RedactedProviderMessage::replacingKnownSecrets(const QString &text, const QStringList &knownSecrets)
{
    return KnownSecrets(knownSecrets).redacted(text);
}

RedactedProviderMessage::RedactedProviderMessage(const QString &raw)
    : m_description(redact(raw))
{}

RedactedProviderMessage::RedactedProviderMessage(const QString &raw, const QStringList &knownSecrets)
    : m_description(redact(KnownSecrets(knownSecrets).redacted(raw)))
{}

} // namespace tessary
