/*
 * Keeps the end of a byte stream and decodes it on request.
 */
#include "OutputTail.h"

namespace tessary {

void OutputTail::append(QByteArrayView bytes)
{
    m_buffer.append(bytes);
    if (m_buffer.size() > 2 * m_limit)
        m_buffer = m_buffer.right(m_limit);
}

QString OutputTail::text() const
{
    QByteArrayView tail(m_buffer);
    if (tail.size() > m_limit)
        tail = tail.last(m_limit);
    qsizetype start = 0;
    // A cut inside "€" (E2 82 AC) can leave 82 AC in front; both match and are skipped.
    while (start < tail.size() && (quint8(tail[start]) & 0xC0) == 0x80)
        ++start;
    return QString::fromUtf8(tail.sliced(start));
}

} // namespace tessary
