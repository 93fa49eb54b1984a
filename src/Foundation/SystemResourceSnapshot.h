#pragma once

#include "RawValueEnum.h"

#include <QHash>
#include <QString>

#include <functional>

namespace tessary {

// One reading of this computer's memory and thermal condition. Local admission takes a fresh
// one before every model load; nobody keeps one.
//
// On Linux: memory from /proc/meminfo (MemTotal, MemAvailable), narrowed to the tightest
// cgroup v2 limit on the way from the process's cgroup to the hierarchy's root; pressure
// from the kernel's pressure stall information (/proc/pressure/memory) and the share of
// memory still available, whichever is worse; thermal state from the trip points of
// /sys/class/thermal. Pressure is `unknown` only when neither source can be read, because
// admission refuses every local load at `unknown`.
struct SystemResourceSnapshot {
    enum class Pressure { normal, warning, critical, unknown };
    enum class ThermalState { nominal, fair, serious, critical, unknown };

    // Memory in use: total less what is available without swapping; at most the total, and 0
    // exactly when the statistics could not be read.
    quint64 activeMemoryBytes = 0;
    // Physical memory, or the cgroup's limit when that is lower.
    quint64 totalMemoryBytes = 0;
    Pressure pressure = Pressure::unknown;
    ThermalState thermalState = ThermalState::unknown;

    // A reading of this machine now. Holds no state; safe from any thread.
    static SystemResourceSnapshot current();
    // The same reading from a file tree laid out like "/" (proc, sys), for tests and tools.
    // Physical memory comes only from the tree here: 0 when its meminfo cannot be read.
    static SystemResourceSnapshot read(const QString &root);

    // "12.3 GB of 16 GB used (excluding reclaimable cache)".
    QString memoryDescription() const;
    // "Memory pressure normal · Thermal nominal".
    QString pressureDescription() const;

    friend bool operator==(const SystemResourceSnapshot &, const SystemResourceSnapshot &) = default;
};

// Where a caller gets its readings: SystemResourceSnapshot::current in the app, a fake in tests.
using SystemResourceSource = std::function<SystemResourceSnapshot()>;

template <>
struct RawValueEnum<SystemResourceSnapshot::Pressure> {
    static constexpr std::array values{
        std::pair{SystemResourceSnapshot::Pressure::normal, "normal"},
        std::pair{SystemResourceSnapshot::Pressure::warning, "warning"},
        std::pair{SystemResourceSnapshot::Pressure::critical, "critical"},
        std::pair{SystemResourceSnapshot::Pressure::unknown, "unknown"},
    };
};

inline size_t qHash(SystemResourceSnapshot::Pressure pressure, size_t seed = 0) noexcept
{
    return ::qHash(rawValue(pressure), seed);
}

} // namespace tessary
