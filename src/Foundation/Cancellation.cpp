#include "Cancellation.h"

#include <map>
#include <mutex>
#include <vector>

namespace tessary {

QString CancelledError::message() const
{
    return QStringLiteral("The operation was cancelled.");
}

namespace detail {

struct CancellationState {
    std::mutex mutex;
    bool cancelled = false;
    quint64 nextID = 1;
    std::map<quint64, std::function<void()>> callbacks; // ordered: fired in registration order
    CancellationRegistration parentLink;

    void cancel()
    {
        std::map<quint64, std::function<void()>> toFire;
        {
            std::lock_guard lock(mutex);
            if (cancelled)
                return;
            cancelled = true;
            toFire.swap(callbacks);
        }
        // Outside the lock: a callback may register, unregister or cancel again.
        for (auto &[id, callback] : toFire)
            callback();
    }
};

} // namespace detail

CancellationRegistration::CancellationRegistration(std::weak_ptr<detail::CancellationState> state, quint64 id)
    : m_state(std::move(state))
    , m_id(id)
{}

CancellationRegistration::CancellationRegistration(CancellationRegistration &&other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(std::exchange(other.m_id, 0))
{}

CancellationRegistration &CancellationRegistration::operator=(CancellationRegistration &&other) noexcept
{
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration()
{
    reset();
}

void CancellationRegistration::reset()
{
    if (auto state = m_state.lock()) {
        std::function<void()> removed; // destroyed outside the lock
        {
            std::lock_guard lock(state->mutex);
            auto it = state->callbacks.find(m_id);
            if (it != state->callbacks.end()) {
                removed = std::move(it->second);
                state->callbacks.erase(it);
            }
        }
    }
    m_state.reset();
    m_id = 0;
}

bool CancellationToken::isCancelled() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancelledError();
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const
{
    if (!m_state)
        return {};
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled) {
            const quint64 id = m_state->nextID++;
            m_state->callbacks.emplace(id, std::move(callback));
            return CancellationRegistration(m_state, id);
        }
    }
    callback();
    return {};
}

CancellationSource::CancellationSource()
    : m_state(std::make_shared<detail::CancellationState>())
{}

CancellationSource::CancellationSource(const CancellationToken &parent)
    : CancellationSource()
{
    std::weak_ptr<detail::CancellationState> weak = m_state;
    m_state->parentLink = parent.onCancel([weak] {
        if (auto state = weak.lock())
            state->cancel();
    });
}

bool CancellationSource::isCancelled() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

void CancellationSource::cancel() const
{
    m_state->cancel();
}

} // namespace tessary
