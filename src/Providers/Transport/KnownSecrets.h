#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace tessary {

// The known secrets of a request (the API key, the credential of its Authorization header,
// ...) in every form an error text may echo them, prepared once for many texts. Each secret
// is found as it is, percent-encoded (any of its characters, either case of hex digits), and
// inside Base64 text (standard or URL-safe, at any byte offset, also percent-encoded) where
// it spans at least six Base64 characters, and as the hexadecimal text of its UTF-8 bytes
// (either case). Secrets go longest first (`redactionOrder`), so
// one that contains another goes whole.
class KnownSecrets {
public:
    KnownSecrets() = default;
    // Empty texts are ignored.
    explicit KnownSecrets(const QStringList &secrets);

    bool isEmpty() const { return m_forms.isEmpty(); }
    // The text with every occurrence of every form replaced with "<redacted>".
    QString redacted(QString text) const;

private:
    struct Form {
        QString text;
        QRegularExpression percentEncoded;
    };
    QList<Form> m_forms;
    QList<QRegularExpression> m_hexForms;
};

} // namespace tessary
