#include "SystemResourceSnapshot.h"

#include <QDir>
#include <QLocale>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

namespace tessary {

namespace {

using Pressure = SystemResourceSnapshot::Pressure;
using ThermalState = SystemResourceSnapshot::ThermalState;

// Stall shares (percent of the last 10 seconds) that map to the pressure levels. Tasks
// stalled some of the time show memory is getting tight; all tasks stalled at once, or a
// large share of partial stalls, means the system is thrashing.
constexpr double criticalFullStallPercent = 5.0;
constexpr double criticalSomeStallPercent = 40.0;
constexpr double warningSomeStallPercent = 10.0;
// Shares of memory still available that map to the pressure levels.
constexpr double criticalAvailableFraction = 0.05;
constexpr double warningAvailableFraction = 0.12;

// procfs and sysfs files are small; anything larger than this is not what we expect.
constexpr qint64 maximumFileBytes = 256 * 1024;
// The cgroup walk never goes deeper than this (the kernel's own limit is far lower in use).
constexpr int maximumCgroupDepth = 64;

// Reads a whole small file. procfs reports a size of 0, so read until the end.
std::optional<QByteArray> readSmallFile(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    QByteArray data;
    char buffer[4096];
    bool failed = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        if (n == 0)
            break;
        data.append(buffer, n);
        if (data.size() > maximumFileBytes) {
            failed = true;
            break;
        }
    }
    ::close(fd);
    if (failed)
        return std::nullopt;
    return data;
}

std::optional<quint64> parseUnsigned(QByteArrayView text)
{
    bool ok = false;
    const quint64 value = text.trimmed().toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

struct MemInfo {
    std::optional<quint64> totalBytes;
    std::optional<quint64> availableBytes;
};

// "MemTotal:       16318480 kB": a key, a colon, a decimal number, and "kB" or nothing.
std::optional<quint64> meminfoBytes(QByteArrayView rest)
{
    const QList<QByteArray> parts = rest.toByteArray().simplified().split(' ');
    if (parts.isEmpty() || parts.size() > 2)
        return std::nullopt;
    const auto number = parseUnsigned(parts[0]);
    if (!number)
        return std::nullopt;
    if (parts.size() == 1)
        return number;
    if (parts[1] != "kB")
        return std::nullopt;
    if (*number > std::numeric_limits<quint64>::max() / 1024)
        return std::nullopt;
    return *number * 1024;
}

MemInfo readMeminfo(const QString &root)
{
    MemInfo info;
    const auto data = readSmallFile(root + QStringLiteral("/proc/meminfo"));
    if (!data)
        return info;
    int totalLines = 0;
    int availableLines = 0;
    for (const QByteArray &line : data->split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArrayView key = QByteArrayView(line).first(colon);
        const QByteArrayView rest = QByteArrayView(line).sliced(colon + 1);
        if (key == "MemTotal") {
            ++totalLines;
            info.totalBytes = meminfoBytes(rest);
        } else if (key == "MemAvailable") {
            ++availableLines;
            info.availableBytes = meminfoBytes(rest);
        }
    }
    // A figure given twice makes the file ambiguous: treat it as unreadable.
    if (totalLines != 1 || (info.totalBytes && *info.totalBytes == 0))
        info.totalBytes.reset();
    if (availableLines != 1)
        info.availableBytes.reset();
    return info;
}

// The "avg10" of the "some" and "full" lines of a pressure file.
struct StallShares {
    double some = 0;
    double full = 0;
};

std::optional<double> avg10(const QByteArray &line)
{
    for (const QByteArray &field : line.split(' ')) {
        if (!field.startsWith("avg10="))
            continue;
        bool ok = false;
        const double value = field.sliced(6).toDouble(&ok);
        if (!ok || !(value >= 0.0) || value > 100.0)
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<StallShares> readStallShares(const QString &root)
{
    const auto data = readSmallFile(root + QStringLiteral("/proc/pressure/memory"));
    if (!data)
        return std::nullopt;
    std::optional<double> some;
    std::optional<double> full;
    for (const QByteArray &line : data->split('\n')) {
        if (line.startsWith("some "))
            some = avg10(line);
        else if (line.startsWith("full "))
            full = avg10(line);
    }
    // "some" is always there when the file is real; older kernels had no "full" line.
    if (!some)
        return std::nullopt;
    return StallShares{*some, full.value_or(0.0)};
}

Pressure pressureFromStalls(const StallShares &stalls)
{
    if (stalls.full >= criticalFullStallPercent || stalls.some >= criticalSomeStallPercent)
        return Pressure::critical;
    if (stalls.some >= warningSomeStallPercent)
        return Pressure::warning;
    return Pressure::normal;
}

Pressure pressureFromAvailable(quint64 availableBytes, quint64 totalBytes)
{
    const double fraction = double(availableBytes) / double(totalBytes);
    if (fraction < criticalAvailableFraction)
        return Pressure::critical;
    if (fraction < warningAvailableFraction)
        return Pressure::warning;
    return Pressure::normal;
}

// Undoes the octal escapes (\040 for a space) of /proc/self/mountinfo paths.
QByteArray unescapeMountPath(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int code = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3 && code < 256) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return out;
}

struct CgroupMount {
    QByteArray root;       // the part of the hierarchy the mount shows
    QByteArray mountPoint; // where it is mounted
};

// Where the unified (v2) hierarchy is mounted, as this process sees it: the usual
// /sys/fs/cgroup when mountinfo cannot be read, none when it lists no cgroup2 mount.
std::optional<CgroupMount> unifiedMount(const QString &root)
{
    const auto data = readSmallFile(root + QStringLiteral("/proc/self/mountinfo"));
    if (!data)
        return CgroupMount{"/", "/sys/fs/cgroup"};
    for (const QByteArray &line : data->split('\n')) {
        // "<id> <parent> <dev> <root> <mount point> <options> [optional...] - <type> <source> <options>"
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (separator < 6 || separator + 1 >= fields.size())
            continue;
        if (fields[separator + 1] != "cgroup2")
            continue;
        return CgroupMount{unescapeMountPath(fields[3]), unescapeMountPath(fields[4])};
    }
    return std::nullopt;
}

// The process's cgroup in the unified hierarchy: the "0::<path>" line of /proc/self/cgroup.
std::optional<QByteArray> unifiedCgroupPath(const QString &root)
{
    const auto data = readSmallFile(root + QStringLiteral("/proc/self/cgroup"));
    if (!data)
        return std::nullopt;
    for (const QByteArray &line : data->split('\n')) {
        if (line.startsWith("0::/"))
            return line.sliced(3).trimmed();
    }
    return std::nullopt;
}

std::optional<quint64> statValue(const QByteArray &stat, QByteArrayView key)
{
    for (const QByteArray &line : stat.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0 && QByteArrayView(line).first(space) == key)
            return parseUnsigned(QByteArrayView(line).sliced(space + 1));
    }
    return std::nullopt;
}

struct CgroupMemory {
    quint64 limitBytes = 0;
    // What is still free under the tightest level: its limit less its usage without the
    // page cache the kernel would drop first.
    quint64 availableBytes = 0;
};

// The tightest memory limit between the process's cgroup and the root of the hierarchy.
// Absent when no level sets one (or cgroup v2 is not in use).
std::optional<CgroupMemory> readCgroupLimit(const QString &root)
{
    const auto mount = unifiedMount(root);
    const auto path = unifiedCgroupPath(root);
    if (!mount || !path)
        return std::nullopt;
    QByteArray relative = *path;
    if (mount->root != "/") {
        if (relative != mount->root && !relative.startsWith(mount->root + '/'))
            return std::nullopt; // our cgroup lies outside what is mounted
        relative = relative.sliced(mount->root.size());
    }
    QStringList components;
    for (const QByteArray &part : relative.split('/')) {
        if (part.isEmpty())
            continue;
        if (part == "." || part == "..")
            return std::nullopt;
        components.append(QFile::decodeName(part));
    }
    if (components.size() > maximumCgroupDepth)
        return std::nullopt;

    std::optional<CgroupMemory> tightest;
    const QString base = root + QFile::decodeName(mount->mountPoint);
    for (qsizetype depth = components.size(); depth >= 0; --depth) {
        QString directory = base;
        for (qsizetype i = 0; i < depth; ++i)
            directory += u'/' + components[i];
        const auto maxText = readSmallFile(directory + QStringLiteral("/memory.max"));
        if (!maxText)
            continue; // the root cgroup has no limit file; "max" below means no limit
        const auto limit = parseUnsigned(*maxText);
        if (!limit || *limit == 0)
            continue;
        CgroupMemory level{*limit, *limit};
        if (const auto currentText = readSmallFile(directory + QStringLiteral("/memory.current"))) {
            if (const auto current = parseUnsigned(*currentText)) {
                quint64 used = *current;
                if (const auto stat = readSmallFile(directory + QStringLiteral("/memory.stat"))) {
                    const quint64 inactiveFile = statValue(*stat, "inactive_file").value_or(0);
                    used = used > inactiveFile ? used - inactiveFile : 0;
                }
                level.availableBytes = used < *limit ? *limit - used : 0;
            }
        }
        // Every level's limit applies; the smallest limit and the least free memory bind.
        if (tightest) {
            tightest->limitBytes = std::min(tightest->limitBytes, level.limitBytes);
            tightest->availableBytes = std::min(tightest->availableBytes, level.availableBytes);
        } else {
            tightest = level;
        }
    }
    return tightest;
}

ThermalState readThermalState(const QString &root)
{
    const QDir thermal(root + QStringLiteral("/sys/class/thermal"));
    const QStringList zones =
        thermal.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    std::optional<ThermalState> worst;
    for (const QString &zone : zones) {
        const QString directory = thermal.filePath(zone);
        const auto tempText = readSmallFile(directory + QStringLiteral("/temp"));
        bool ok = false;
        const qint64 temperature = tempText ? tempText->trimmed().toLongLong(&ok) : 0;
        if (!ok)
            continue;
        ThermalState state = ThermalState::nominal;
        for (int trip = 0; trip < 64; ++trip) {
            const QString prefix = directory + QStringLiteral("/trip_point_%1_").arg(trip);
            const auto type = readSmallFile(prefix + QStringLiteral("type"));
            const auto tripText = readSmallFile(prefix + QStringLiteral("temp"));
            if (!type || !tripText)
                break;
            bool tripOK = false;
            const qint64 tripTemperature = tripText->trimmed().toLongLong(&tripOK);
            if (!tripOK || tripTemperature <= 0 || temperature < tripTemperature)
                continue;
            const QByteArray kind = type->trimmed();
            ThermalState reached = ThermalState::nominal;
            if (kind == "critical")
                reached = ThermalState::critical;
            else if (kind == "hot")
                reached = ThermalState::serious;
            else if (kind == "passive")
                reached = ThermalState::fair;
            state = std::max(state, reached);
        }
        worst = worst ? std::max(*worst, state) : state;
    }
    return worst.value_or(ThermalState::unknown);
}

// Bytes as gigabytes with up to two decimals, trailing zeros dropped: "16 GB", "12.3 GB".
QString gigabytes(quint64 bytes)
{
    const double value = double(bytes) / double(quint64(1) << 30);
    const QLocale locale;
    QString text = locale.toString(value, 'f', 2);
    const QString point = locale.decimalPoint();
    if (text.contains(point)) {
        while (text.endsWith(locale.zeroDigit()))
            text.chop(locale.zeroDigit().size());
        if (text.endsWith(point))
            text.chop(point.size());
    }
    return text + QStringLiteral(" GB");
}

QString thermalWord(ThermalState state)
{
    switch (state) {
    case ThermalState::nominal:
        return QStringLiteral("nominal");
    case ThermalState::fair:
        return QStringLiteral("fair");
    case ThermalState::serious:
        return QStringLiteral("serious");
    case ThermalState::critical:
        return QStringLiteral("critical");
    case ThermalState::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace

SystemResourceSnapshot SystemResourceSnapshot::read(const QString &root)
{
    SystemResourceSnapshot snapshot;
    const MemInfo meminfo = readMeminfo(root);
    const auto stalls = readStallShares(root);

    std::optional<quint64> available;
    if (meminfo.totalBytes) {
        snapshot.totalMemoryBytes = *meminfo.totalBytes;
        // More available than installed means the figures cannot be trusted.
        if (meminfo.availableBytes && *meminfo.availableBytes <= *meminfo.totalBytes)
            available = *meminfo.availableBytes;
        if (const auto cgroup = readCgroupLimit(root)) {
            snapshot.totalMemoryBytes = std::min(snapshot.totalMemoryBytes, cgroup->limitBytes);
            if (available)
                available = std::min({*available, cgroup->availableBytes, snapshot.totalMemoryBytes});
        }
        if (available && *available < snapshot.totalMemoryBytes)
            snapshot.activeMemoryBytes = snapshot.totalMemoryBytes - *available;
        else
            available.reset(); // nothing in use is no reading we can believe either
    }

    std::optional<Pressure> pressure;
    if (stalls)
        pressure = pressureFromStalls(*stalls);
    if (available) {
        const Pressure fromAvailable = pressureFromAvailable(*available, snapshot.totalMemoryBytes);
        pressure = pressure ? std::max(*pressure, fromAvailable) : fromAvailable;
    }
    snapshot.pressure = pressure.value_or(Pressure::unknown);
    snapshot.thermalState = readThermalState(root);
    return snapshot;
}

SystemResourceSnapshot SystemResourceSnapshot::current()
{
    SystemResourceSnapshot snapshot = read(QStringLiteral(""));
    if (snapshot.totalMemoryBytes == 0) {
        // No meminfo: the installed memory is still known to the C library.
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0)
            snapshot.totalMemoryBytes = quint64(pages) * quint64(pageSize);
        snapshot.activeMemoryBytes = 0;
    }
    return snapshot;
}

QString SystemResourceSnapshot::memoryDescription() const
{
    return gigabytes(activeMemoryBytes) + QStringLiteral(" of ") + gigabytes(totalMemoryBytes)
           + QStringLiteral(" used (excluding reclaimable cache)");
}

QString SystemResourceSnapshot::pressureDescription() const
{
    return QStringLiteral("Memory pressure ") + rawValue(pressure) + QStringLiteral(" · Thermal ")
           + thermalWord(thermalState);
}

} // namespace tessary
