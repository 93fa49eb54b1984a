#include "KnownSecrets.h"

#include "RedactedProviderMessage.h"

#include <algorithm>

namespace tessary {

namespace {

const QString redactedSecret = QStringLiteral("<redacted>");

// Shorter runs of Base64 would match unrelated text too often.
constexpr qsizetype minimumBase64RunLength = 6;

// The runs of Base64 text that a secret becomes wherever it sits in encoded data: at each of
// the three byte offsets, the characters that depend on the secret's bytes alone. Standard
// and URL-safe alphabets.
QStringList base64Runs(const QString &secret)
{
    const QByteArray bytes = secret.toUtf8();
    QStringList runs;
    for (int offset = 0; offset < 3; ++offset) {
        const QByteArray padded = QByteArray(offset, '\0') + bytes;
        // Characters wholly inside the secret's bits: from ceil(8·offset/6) to
        // floor(8·(offset+size)/6), exclusive.
        const qsizetype first = (8 * offset + 5) / 6;
        const qsizetype last = 8 * (offset + bytes.size()) / 6;
        if (last - first < minimumBase64RunLength)
            continue;
        for (const auto options : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
            const QString run = QString::fromLatin1(padded.toBase64(options).mid(first, last - first));
            if (!runs.contains(run))
                runs.append(run);
        }
    }
    return runs;
}

QString hexDigitPattern(int value)
{
    const char digit = "0123456789ABCDEF"[value];
    if (value < 10)
        return QString(QLatin1Char(digit));
    const char pattern[] = {'[', digit, char(digit - 'A' + 'a'), ']'};
    return QString::fromLatin1(pattern, 4);
}

// The text with any of its characters percent-encoded (either case of hex digits, "+" for a
// space as forms encode it), itself included.
QRegularExpression percentEncodedPattern(const QString &text)
{
    QString pattern;
    for (const char32_t codePoint : QStringView(text).toUcs4()) {
        const QString character = QString::fromUcs4(&codePoint, 1);
        QString encoded;
        for (const char byte : character.toUtf8()) {
            const auto value = static_cast<unsigned char>(byte);
            encoded += u'%' + hexDigitPattern(value >> 4) + hexDigitPattern(value & 0xF);
        }
        pattern += QStringLiteral("(?:") + QRegularExpression::escape(character) + u'|' + encoded;
        if (codePoint == U' ')
            pattern += QStringLiteral("|\\+");
        pattern += u')';
    }
    return QRegularExpression(pattern);
}

} // namespace

KnownSecrets::KnownSecrets(const QStringList &secrets)
{
    QStringList ordered;
    ordered.reserve(secrets.size());
    for (const QString &secret : secrets) {
        if (!secret.isEmpty() && !ordered.contains(secret))
            ordered.append(secret);
    }
    std::stable_sort(ordered.begin(), ordered.end(), redactionOrder);
    for (const QString &secret : std::as_const(ordered)) {
        m_forms.append({secret, percentEncodedPattern(secret)});
        m_hexForms.append(QRegularExpression(QString::fromLatin1(secret.toUtf8().toHex()),
                                             QRegularExpression::CaseInsensitiveOption));
        for (const QString &run : base64Runs(secret))
            m_forms.append({run, percentEncodedPattern(run)});
    }
}

QString KnownSecrets::redacted(QString text) const
{
    if (m_forms.isEmpty())
        return text;
    const bool mayHoldEscapes = text.contains(u'%');
    for (const Form &form : m_forms) {
        text.replace(form.text, redactedSecret, Qt::CaseSensitive);
        if (mayHoldEscapes)
            text.replace(form.percentEncoded, redactedSecret);
    }
    for (const QRegularExpression &hex : m_hexForms)
        text.replace(hex, redactedSecret);
    return text;
}

} // namespace tessary
