#pragma once

#include "EventLoop.h"

#include <QString>

#include <coroutine>

// What more than one of the chat view model's files needs: the texts they share, the model's
// own name in a model identifier, and a task's wait for the next turn of the event loop.
namespace tessary::chatViewModel {

inline const QString noReplyContent = QStringLiteral("No reply was returned.");
inline const QString modelUnavailableError =
    QStringLiteral("The selected model is unavailable. Choose a replacement before sending.");

// The model's own identifier: the text after the first ":".
inline QString ownModelName(const QString &modelIDText)
{
    const qsizetype colon = modelIDText.indexOf(u':');
    return colon < 0 ? modelIDText : modelIDText.mid(colon + 1);
}

// Suspends until the event loop comes round again, so a task never changes state inside
// the call that started it.
struct NextEventLoopTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { resumeFromEventLoop(handle); }
    void await_resume() const noexcept {}
};

} // namespace tessary::chatViewModel
