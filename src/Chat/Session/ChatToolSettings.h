#pragma once

#include <QCoro/QCoroTask>

#include "RemoteToolExecuting.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace tessary {

// What a chat turn reads of the user's research tool settings when it starts: which tools
// are switched on, whether web search can run, and the network tools built on the
// endpoints configured now. Lives on the main thread.
class ChatToolSettings {
public:
    virtual ~ChatToolSettings() = default;

    // The tool identifiers the user switched on.
    virtual QSet<QString> enabledToolIDs() const = 0;
    // None when web search can run; otherwise what the user still has to set up.
    virtual std::optional<QString> webSearchIssue() const = 0;
    // The tools that reach the network, on the configured endpoints; null when none can be
    // built, and then no network tool is offered to the model.
    virtual std::shared_ptr<RemoteToolExecuting> remoteTools() = 0;
    // False while something the answers above depend on is still on its way (the keyring's
    // answer whether the web-search credential is stored); a turn then waits for `settled`.
    virtual bool isSettled() const { return true; }
    virtual QCoro::Task<> settled() { co_return; }
};

// The identifiers of `ids` that may run now: switched on, and for web search only while
// nothing is missing for it.
QSet<QString> usableToolIDs(const QSet<QString> &ids, const ChatToolSettings &settings);

} // namespace tessary
