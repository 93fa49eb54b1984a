#pragma once

#include "MarkdownTextAttributes.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace tessary {

// Text with attributes over consecutive runs. The runs cover the text without gaps or overlap
// and neighbouring runs never carry equal attributes, so two strings compare equal exactly when
// they show the same characters with the same attributes.
class MarkdownAttributedString {
public:
    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        MarkdownTextAttributes attributes;

        bool operator==(const Run &) const = default;
    };

    MarkdownAttributedString() = default;
    explicit MarkdownAttributedString(const QString &text, const MarkdownTextAttributes &attributes = {});

    const QString &text() const { return m_text; }
    const QList<Run> &runs() const { return m_runs; }
    bool isEmpty() const { return m_text.isEmpty(); }
    qsizetype size() const { return m_text.size(); }

    void append(QStringView text, const MarkdownTextAttributes &attributes = {});
    void append(const MarkdownAttributedString &other);
    // Sets the font of every character from `from` to the end, keeping the other attributes.
    void setFont(qsizetype from, const MarkdownFont &font);
    void reserve(qsizetype size) { m_text.reserve(size); }
    // Keeps the first `size` characters and their attributes.
    void truncate(qsizetype size);

    // The attributes of the character at `position`.
    const MarkdownTextAttributes &attributesAt(qsizetype position) const;
    // How many leading characters this string and `other` share, with their attributes; the
    // first `known` are taken to be shared and not compared.
    qsizetype sharedPrefix(const MarkdownAttributedString &other, qsizetype known = 0) const;

    bool operator==(const MarkdownAttributedString &) const = default;

private:
    QString m_text;
    QList<Run> m_runs;
};

} // namespace tessary

Q_DECLARE_TYPEINFO(tessary::MarkdownAttributedString::Run, Q_RELOCATABLE_TYPE);
