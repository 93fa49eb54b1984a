#pragma once

#include <QByteArray>
#include <QString>

namespace tessary {

// The end of a process's output: only the last `limit` bytes reach the caller, and between
// two appends the buffer never holds more than twice the limit, so a chatty installer
// cannot exhaust memory.
class OutputTail {
public:
    static constexpr qsizetype defaultLimit = 65536;

    explicit OutputTail(qsizetype limit = defaultLimit)
        : m_limit(limit)
    {}

    qsizetype limit() const { return m_limit; }
    qsizetype bufferedBytes() const { return m_buffer.size(); }

    void append(QByteArrayView bytes);

    // The last `limit` bytes as UTF-8, starting at the first whole character (continuation
    // bytes of a character cut at the start are dropped); invalid sequences become U+FFFD.
    QString text() const;

private:
    qsizetype m_limit;
    QByteArray m_buffer;
};

} // namespace tessary
