#pragma once

#include <QByteArray>
#include <QList>

namespace tessary {

// Splits the bridge's chat reply, arriving in pieces of any size, into lines ended by LF, CR
// or CR LF (the ending removed). A line or a whole reply beyond its limit fails with
// InferenceError::invalidResponse: a server on the bridge's port cannot make the app hold
// an endless reply.
class KelvoReplyLines {
public:
    static constexpr qsizetype defaultMaximumLineBytes = 1'048'576;
    static constexpr qint64 defaultMaximumReplyBytes = 16'777'216;

    explicit KelvoReplyLines(qsizetype maximumLineBytes = defaultMaximumLineBytes,
                             qint64 maximumReplyBytes = defaultMaximumReplyBytes);

    // The lines this piece completes, in order.
    QList<QByteArray> append(QByteArrayView piece);
    // The unfinished last line at the end of the reply, when there is one.
    QList<QByteArray> finish();

private:
    QByteArray m_partial;
    qint64 m_replyBytes = 0;
    bool m_afterCarriageReturn = false;
    qsizetype m_maximumLineBytes;
    qint64 m_maximumReplyBytes;
};

} // namespace tessary
