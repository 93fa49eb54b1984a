#pragma once

#include <QUrl>

#include <optional>

namespace tessary {

// How a managed process runs: attached (the caller waits and gets its output) or detached
// (a server whose output is appended to a log; the call returns once it has started).
class ManagedProcessMode {
public:
    static ManagedProcessMode attached() { return ManagedProcessMode(std::nullopt); }
    static ManagedProcessMode detached(QUrl log) { return ManagedProcessMode(std::move(log)); }

    bool isDetached() const { return m_log.has_value(); }
    // The log file of a detached process; empty for an attached one.
    QUrl log() const { return m_log.value_or(QUrl()); }

    bool operator==(const ManagedProcessMode &other) const = default;

private:
    explicit ManagedProcessMode(std::optional<QUrl> log)
        : m_log(std::move(log))
    {}
    std::optional<QUrl> m_log;
};

} // namespace tessary
