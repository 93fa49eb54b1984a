#include "resolveProviderCredential.h"

#include <QTextBoundaryFinder>

namespace tessary {

namespace {

// The offset after the first `count` graphemes, or -1 when the text has fewer.
qsizetype offsetAfterGraphemes(const QString &text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype offset = 0;
    for (int i = 0; i < count; ++i) {
        offset = finder.toNextBoundary();
        if (offset < 0)
            return -1;
    }
    return offset;
}

qsizetype graphemeCountUpTo(const QString &text, int limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (count < limit && finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

} // namespace

std::optional<QString> cleanedProviderCredential(const std::optional<QString> &stored)
{
    if (!stored)
        return std::nullopt;
    const QString trimmed = stored->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;

    static const QString prefix = QStringLiteral("Bearer ");
    // The first seven characters must be exactly "Bearer " as graphemes: a blank that carries
    // a combining mark is not the prefix's blank.
    if (graphemeCountUpTo(trimmed, 8) >= 8 && offsetAfterGraphemes(trimmed, 7) == prefix.size()
        && trimmed.startsWith(prefix, Qt::CaseInsensitive)) {
        const QString rest = trimmed.mid(prefix.size()).trimmed();
        if (rest.isEmpty())
            return std::nullopt;
        return rest;
    }
    return trimmed;
}

QCoro::Task<std::optional<QString>> resolveProviderCredential(ProviderCredentialSource source)
{
    if (!source)
        co_return std::nullopt;
    const std::optional<QString> stored = co_await source();
    co_return cleanedProviderCredential(stored);
}

} // namespace tessary
