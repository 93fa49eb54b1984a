#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <utility>

namespace tessary {

// Ranges of a buffer to leave out, found in ascending order by a walk over its parts, and the
// buffer without them, built once at its final size.
class BytesLeftOut {
public:
    void add(qsizetype offset, qsizetype size);
    qsizetype count() const { return m_ranges.size(); }
    // Takes back the ranges added after the first `count`.
    void keepFirst(qsizetype count);
    // Nothing when no range was added.
    std::optional<QByteArray> from(QByteArrayView bytes) const;

private:
    QList<std::pair<qsizetype, qsizetype>> m_ranges; // offset and size
    qsizetype m_bytes = 0;
};

} // namespace tessary
