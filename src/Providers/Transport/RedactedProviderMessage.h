#pragma once

#include <QString>
#include <QStringList>

namespace tessary {

// Provider text that has been through redaction: known secrets and credential-looking
// patterns replaced with "<redacted>", white space collapsed, trimmed and capped at
// `maximumBytes` UTF-8 bytes. Holding one is the proof that the text is safe to show, so
// there is no other way to make one.
class RedactedProviderMessage {
public:
    static constexpr qsizetype maximumBytes = 512;

    // Applies the credential patterns, white space collapsing and the byte cap.
    explicit RedactedProviderMessage(const QString &raw);
    // First replaces every occurrence of each known secret (the API key, the credential of
    // the request's Authorization header, ...), longest first, then as above.
    RedactedProviderMessage(const QString &raw, const QStringList &knownSecrets);

    const QString &description() const { return m_description; }
    bool isEmpty() const { return m_description.isEmpty(); }

    friend bool operator==(const RedactedProviderMessage &, const RedactedProviderMessage &) = default;

    // Every occurrence of each non-empty secret, in each form KnownSecrets knows, replaced with
    // "<redacted>".
    static QString replacingKnownSecrets(const QString &text, const QStringList &knownSecrets);

private:
    QString m_description;
};

// True when `first` must be replaced before `second`: more UTF-8 bytes first; at equal
// length, the smaller in code point order first. Equal texts are not ordered.
bool redactionOrder(const QString &first, const QString &second);

} // namespace tessary
