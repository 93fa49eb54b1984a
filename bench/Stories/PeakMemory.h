#pragma once

// The process's resident memory from /proc: now, and its high-water mark since the last reset.
#include <QFile>

namespace tessary::bench {

inline qint64 procStatusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

inline qint64 residentBytes()
{
    return procStatusBytes("VmRSS");
}

inline qint64 peakResidentBytes()
{
    return procStatusBytes("VmHWM");
}

// The high-water mark starts again from what is resident now.
inline void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// What a step adds to the resident memory at its highest, in MiB.
class PeakMemoryMeter {
public:
    void start()
    {
        resetPeakResident();
        m_before = residentBytes();
    }
    double peakMiB() const { return double(peakResidentBytes() - m_before) / (1024.0 * 1024.0); }

private:
    qint64 m_before = 0;
};

} // namespace tessary::bench
