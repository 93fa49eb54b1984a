#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>

namespace tessary {

// Where errors of coroutines that nobody awaits end up. QCoro keeps such an error in the
// dropped task and loses it; every fire-and-forget start goes through startDetached so an
// unexpected throw is at least reported. The default reporter logs the error's message.
using UnhandledErrorReporter = std::function<void(std::exception_ptr)>;
void setUnhandledErrorReporter(UnhandledErrorReporter reporter);
void reportUnhandledError(std::exception_ptr error);

namespace detail {
QCoro::Task<> awaitReporting(QCoro::Task<> task);

template <class F>
QCoro::Task<> runReporting(F body)
{
    // `body` lives in this frame for as long as the coroutine it returns.
    co_await awaitReporting(body());
}
} // namespace detail

// Starts a coroutine nobody will await. CancelledError counts as a normal end.
inline void startDetached(QCoro::Task<> task)
{
    detail::awaitReporting(std::move(task));
}

// The same for a callable returning QCoro::Task<>; the callable (and its captures) is kept
// alive until the coroutine ends, so capturing lambdas are safe here.
template <class F>
requires std::is_invocable_r_v<QCoro::Task<>, F>
void startDetached(F body)
{
    detail::runReporting(std::move(body));
}

} // namespace tessary
