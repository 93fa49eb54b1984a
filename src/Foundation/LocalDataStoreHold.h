#pragma once

#include "TessaryError.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace tessary {

// What a store does while the local data cleanup empties its folder, from the cleanup's check
// until the store is cleared: it starts no work and writes nothing, so nothing reaches a folder
// on its way to the Trash and nothing of the old data is written back once it is gone. The
// refusal is the store's own sentence. Held and released on the main thread; asked anywhere.
//
// Every write into the store's folder goes through a Writer taken from the hold at the write's
// entry, on the main thread, and kept until the write has ended, wherever it runs: taken
// while the hold is off, it marks a write under way, which the cleanup's check finds (the
// store then refuses to be cleared and its folder stays); asked for while the hold is on, it
// is refused with the store's sentence. Copies are the same hold: the layer that writes a
// store's files is handed one.
class LocalDataStoreHold {
public:
    class Writer;

    explicit LocalDataStoreHold(QString refusal)
        : m_state(std::make_shared<State>(std::move(refusal)))
    {}

    void setHeld(bool held);
    bool isHeld() const { return m_state->word.load() & heldBit; }
    const QString &refusalText() const { return m_state->refusal; }
    // The store's sentence while held.
    std::optional<QString> refusal() const;
    // Throws LocalDataStoreHeldError while held.
    void requireOpen() const;

    // A write under way until the writer is dropped; throws LocalDataStoreHeldError while held.
    Writer beginWrite() const;
    // Whether a write taken before the hold has not ended yet.
    bool hasWriters() const { return (m_state->word.load() & ~heldBit) != 0; }

private:
    struct State {
        explicit State(QString text)
            : refusal(std::move(text))
        {}
        const QString refusal;
        // The held bit and, above it, the count of writers.
        std::atomic<quint64> word{0};
    };
    static constexpr quint64 heldBit = 1;
    static constexpr quint64 oneWriter = 2;

    std::shared_ptr<State> m_state;
};

// One write into a held store's folder, from its start to its end. Move-only; any thread.
class LocalDataStoreHold::Writer {
public:
    Writer(Writer &&other) noexcept
        : m_state(std::move(other.m_state))
    {}
    Writer &operator=(Writer &&other) noexcept
    {
        if (this != &other) {
            end();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    ~Writer() { end(); }

private:
    friend class LocalDataStoreHold;
    explicit Writer(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {}
    void end()
    {
        if (m_state)
            m_state->word.fetch_sub(oneWriter);
        m_state.reset();
    }

    std::shared_ptr<State> m_state;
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

inline void LocalDataStoreHold::setHeld(bool held)
{
    if (held)
        m_state->word.fetch_or(heldBit);
    else
        m_state->word.fetch_and(~heldBit);
}

inline std::optional<QString> LocalDataStoreHold::refusal() const
{
    if (!isHeld())
        return std::nullopt;
    return m_state->refusal;
}

inline void LocalDataStoreHold::requireOpen() const
{
    if (isHeld())
        throw LocalDataStoreHeldError(m_state->refusal);
}

inline LocalDataStoreHold::Writer LocalDataStoreHold::beginWrite() const
{
    quint64 word = m_state->word.load();
    do {
        if (word & heldBit)
            throw LocalDataStoreHeldError(m_state->refusal);
    } while (!m_state->word.compare_exchange_weak(word, word + oneWriter));
    return Writer(m_state);
}

} // namespace tessary
