#include "BytesLeftOut.h"

namespace tessary {

void BytesLeftOut::add(qsizetype offset, qsizetype size)
{
    m_ranges.append({offset, size});
    m_bytes += size;
}

void BytesLeftOut::keepFirst(qsizetype count)
{
    while (m_ranges.size() > count)
        m_bytes -= m_ranges.takeLast().second;
}

std::optional<QByteArray> BytesLeftOut::from(QByteArrayView bytes) const
{
    if (m_ranges.isEmpty())
        return std::nullopt;
    QByteArray kept;
    kept.reserve(bytes.size() - m_bytes);
    qsizetype position = 0;
    for (const auto &[offset, size] : m_ranges) {
        kept.append(bytes.sliced(position, offset - position));
        position = offset + size;
    }
    kept.append(bytes.sliced(position));
    return kept;
}

} // namespace tessary
