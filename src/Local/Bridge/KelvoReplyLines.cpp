/*
 * Bytes gather in m_partial until a line ending arrives; append returns the lines completed so far
 * and keeps the rest for the next piece. Once the last piece is in, finish hands over what is
 * left.
 */
#include "KelvoReplyLines.h"

#include "InferenceError.h"

namespace tessary {

KelvoReplyLines::KelvoReplyLines(qsizetype maximumLineBytes, qint64 maximumReplyBytes)
    : m_maximumLineBytes(maximumLineBytes)
    , m_maximumReplyBytes(maximumReplyBytes)
{}

QList<QByteArray> KelvoReplyLines::append(QByteArrayView piece)
{
    // The total spans all pieces, endings included, and is checked before anything of this piece
    // is stored.
    m_replyBytes += piece.size();
    if (m_replyBytes > m_maximumReplyBytes)
        throw InferenceError::invalidResponse();
    QList<QByteArray> lines;
    const bool afterCarriageReturn = std::exchange(m_afterCarriageReturn, false);
    qsizetype start = 0;
    for (qsizetype i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        if (c != '\n' && c != '\r')
            continue;
        // The LF of a CR LF split across two pieces ends nothing.
        if (c == '\n' && i == 0 && afterCarriageReturn) {
            start = 1;
            continue;
        }
        m_partial.append(piece.data() + start, i - start);
        if (m_partial.size() > m_maximumLineBytes)
            throw InferenceError::invalidResponse();
        lines.append(std::exchange(m_partial, QByteArray()));
        const bool pair = c == '\r' && i + 1 < piece.size() && piece[i + 1] == '\n';
        if (pair)
            ++i;
        start = i + 1;
        // Set only when CR is the piece's last byte: "a\r" then "\nb" gives the line "a" and
        // leaves "b" waiting, with no empty line between.
        m_afterCarriageReturn = c == '\r' && !pair && start == piece.size();
    }
    if (start < piece.size()) {
        m_partial.append(piece.data() + start, piece.size() - start);
        if (m_partial.size() > m_maximumLineBytes)
            throw InferenceError::invalidResponse();
    }
    return lines;
}

QList<QByteArray> KelvoReplyLines::finish()
{
    // A reply that ended with a line ending leaves nothing here, so no extra empty line appears.
    if (m_partial.isEmpty())
        return {};
    return {std::exchange(m_partial, QByteArray())};
}

} // namespace tessary
