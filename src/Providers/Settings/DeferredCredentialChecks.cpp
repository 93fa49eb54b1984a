#include "DeferredCredentialChecks.h"

#include "EventLoop.h"

namespace tessary {

DeferredCredentialChecks::DeferredCredentialChecks(std::shared_ptr<CredentialStoring> store)
    : m_store(std::move(store))
{
    Q_ASSERT(m_store);
}

DeferredCredentialChecks::~DeferredCredentialChecks()
{
    release();
}

void DeferredCredentialChecks::release()
{
    if (m_gate->open)
        return;
    m_gate->open = true;
    for (const std::coroutine_handle<> handle : std::exchange(m_gate->waiting, {}))
        resumeFromEventLoop(handle);
}

bool DeferredCredentialChecks::isReleased() const
{
    return m_gate->open;
}

QCoro::Task<QSet<QString>> DeferredCredentialChecks::accountsWithCredentials(QStringList accounts)
{
    // Both outlive this object: a check let through by its destruction still has its store.
    const std::shared_ptr<CredentialStoring> store = m_store;
    const std::shared_ptr<Gate> gate = m_gate;
    struct Opened {
        std::shared_ptr<Gate> gate;
        bool await_ready() const noexcept { return gate->open; }
        void await_suspend(std::coroutine_handle<> handle) const { gate->waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };
    // Named, not temporaries of the co_await expressions: GCC 12 destroys those twice.
    Opened opened{gate};
    co_await opened;
    QCoro::Task<QSet<QString>> checking = store->accountsWithCredentials(std::move(accounts));
    const QSet<QString> found = co_await std::move(checking);
    co_return found;
}

} // namespace tessary
