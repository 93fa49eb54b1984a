/*
 * Turns raw text into conversation titles: both functions first collapse whitespace runs to single
 * spaces, and only the automatic one shortens the result.
 */
#include "ConversationTitles.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace tessary {

namespace {

QString joinedWords(const QString &text)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.split(whitespace, Qt::SkipEmptyParts).join(u' ');
}

} // namespace

std::optional<QString> normalizedConversationTitle(const QString &title)
{
    QString joined = joinedWords(title);
    if (joined.isEmpty())
        return std::nullopt;
    return joined;
}

QString automaticConversationTitle(const QString &text)
{
    constexpr int titleCharacters = 44;
    const QString joined = joinedWords(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, joined);
    for (int taken = 0; taken < titleCharacters; ++taken) {
        // Steps are whole graphemes, so an emoji made of several code units counts once and is
        // never split; empty text has no next boundary and comes back empty.
        if (finder.toNextBoundary() < 0 || finder.position() >= joined.size())
            return joined; // 44 characters or fewer
    }
    // 45 characters or more: the first 44 and an ellipsis.
    return joined.left(finder.position()) + QChar(0x2026);
}

} // namespace tessary
