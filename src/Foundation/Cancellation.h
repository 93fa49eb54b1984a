#pragma once

#include "TessaryError.h"

#include <functional>
#include <memory>

namespace tessary {

// Thrown by awaits that were cancelled. Consumers treat it as a stop, never as a failure.
class CancelledError : public TessaryError {
public:
    QString message() const override;
};

namespace detail {
struct CancellationState;
}

// Keeps a cancellation callback registered; dropping it unregisters the callback.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(std::weak_ptr<detail::CancellationState> state, quint64 id);
    CancellationRegistration(CancellationRegistration &&other) noexcept;
    CancellationRegistration &operator=(CancellationRegistration &&other) noexcept;
    CancellationRegistration(const CancellationRegistration &) = delete;
    CancellationRegistration &operator=(const CancellationRegistration &) = delete;
    ~CancellationRegistration();

    void reset();

private:
    std::weak_ptr<detail::CancellationState> m_state;
    quint64 m_id = 0;
};

// The read side of a cancellation: a flag that goes from false to true once, and callbacks
// that fire once when it does. A default token is never cancelled.
class CancellationToken {
public:
    CancellationToken() = default;

    bool isCancelled() const;
    bool canBeCancelled() const { return bool(m_state); }
    void throwIfCancelled() const;

    // Runs `callback` once when the token is cancelled; at once when it already is.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state)
        : m_state(std::move(state))
    {}
    std::shared_ptr<detail::CancellationState> m_state;
};

// The write side. Copies share one flag. A source made from a parent token is cancelled
// when the parent is, but cancelling it never reaches the parent.
class CancellationSource {
public:
    CancellationSource();
    explicit CancellationSource(const CancellationToken &parent);

    CancellationToken token() const { return CancellationToken(m_state); }
    bool isCancelled() const;
    void cancel() const;

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

} // namespace tessary
