#pragma once

#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessary {

// Abandoned speech requests whose stop the bridge has not confirmed yet, each with the
// admission lease it still holds. Lives on the main thread.
class SpeechPendingStops {
public:
    void record(const QString &requestID, const QUuid &lease) { m_leases.insert(requestID, lease); }
    // The lease of a confirmed request, absent when another stop took it already.
    std::optional<QUuid> remove(const QString &requestID)
    {
        const auto found = m_leases.find(requestID);
        if (found == m_leases.end())
            return std::nullopt;
        const QUuid lease = found.value();
        m_leases.erase(found);
        return lease;
    }
    QMap<QString, QUuid> leases() const { return m_leases; }
    bool isEmpty() const { return m_leases.isEmpty(); }

private:
    QMap<QString, QUuid> m_leases;
};

} // namespace tessary
