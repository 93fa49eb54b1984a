/*
 * Forwards each question about tools to the settings store through a guarded pointer, with a
 * fallback answer once the store is destroyed.
 */
#include "ChatToolSettingsFromStore.h"

#include "ToolSettingsStore.h"

namespace tessary {

ChatToolSettingsFromStore::ChatToolSettingsFromStore(ToolSettingsStore &store, ToolsFactory makeTools)
    : m_store(&store)
    , m_makeTools(std::move(makeTools))
{}

QSet<QString> ChatToolSettingsFromStore::enabledToolIDs() const
{
    return m_store ? m_store->enabledToolIDs() : QSet<QString>();
}

std::optional<QString> ChatToolSettingsFromStore::webSearchIssue() const
{
    // Without a store the result is an optional that holds a string, not nullopt.
    return m_store ? m_store->webSearchIssue() : std::optional<QString>(QString());
}

std::shared_ptr<RemoteToolExecuting> ChatToolSettingsFromStore::remoteTools()
{
    if (!m_store || !m_makeTools)
        return nullptr;
    return m_makeTools(m_store->remoteToolConfiguration());
}

bool ChatToolSettingsFromStore::isSettled() const
{
    // A destroyed store counts as settled, so no caller waits for a check that cannot finish.
    return !m_store || !m_store->isCheckingCredential();
}

QCoro::Task<> ChatToolSettingsFromStore::settled()
{
    if (m_store)
        co_await m_store->credentialCheckFinished();
}

} // namespace tessary
