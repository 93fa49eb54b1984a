#pragma once

#include "ChatToolSettings.h"
#include "RemoteToolConfiguration.h"

#include <QPointer>

#include <functional>

namespace tessary {

class ToolSettingsStore;

// The chat's view of the tool settings store: a turn reads the tools switched on in
// Settings, whether web search can run, and network tools built on the endpoints and
// credential configured at that moment.
class ChatToolSettingsFromStore final : public ChatToolSettings {
public:
    // Builds a turn's network tools; null when none may reach the network.
    using ToolsFactory = std::function<std::shared_ptr<RemoteToolExecuting>(const RemoteToolConfiguration &)>;

    ChatToolSettingsFromStore(ToolSettingsStore &store, ToolsFactory makeTools);

    QSet<QString> enabledToolIDs() const override;
    std::optional<QString> webSearchIssue() const override;
    std::shared_ptr<RemoteToolExecuting> remoteTools() override;
    bool isSettled() const override;
    QCoro::Task<> settled() override;

private:
    QPointer<ToolSettingsStore> m_store;
    ToolsFactory m_makeTools;
};

} // namespace tessary
