#pragma once

#include "TessaryError.h"

#include <QString>

#include <atomic>
#include <optional>

namespace tessary {

// What a store does while the local data cleanup empties its folder, from the cleanup's check
// until the store is cleared: it starts no work and writes nothing, so nothing reaches a folder
// on its way to the Trash and nothing of the old data is written back once it is gone. The
// refusal is the store's own sentence. Held and released on the main thread; asked anywhere.
class LocalDataStoreHold {
public:
    explicit LocalDataStoreHold(QString refusal)
        : m_refusal(std::move(refusal))
    {}

    void setHeld(bool held) { m_held.store(held); }
    bool isHeld() const { return m_held.load(); }
    const QString &refusalText() const { return m_refusal; }
    // The store's sentence while held.
    std::optional<QString> refusal() const;
    // Throws LocalDataStoreHeldError while held.
    void requireOpen() const;

private:
    const QString m_refusal;
    std::atomic<bool> m_held{false};
};

// A write or new work refused while the cleanup holds the store.
class LocalDataStoreHeldError final : public TessaryError {
public:
    explicit LocalDataStoreHeldError(QString message)
        : m_message(std::move(message))
    {}
    QString message() const override { return m_message; }

private:
    QString m_message;
};

inline std::optional<QString> LocalDataStoreHold::refusal() const
{
    if (!isHeld())
        return std::nullopt;
    return m_refusal;
}

inline void LocalDataStoreHold::requireOpen() const
{
    if (isHeld())
        throw LocalDataStoreHeldError(m_refusal);
}

} // namespace tessary
