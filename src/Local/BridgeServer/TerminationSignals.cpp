#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace tessary {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

bool quitOnTerminationSignalsAfter(std::function<void(std::function<void()> quit)> stop,
                                   std::chrono::milliseconds patience)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return false;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [stop = std::move(stop), patience] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[0], &byte, 1);
        const auto quit = [] { QCoreApplication::quit(); };
        QTimer::singleShot(patience, QCoreApplication::instance(), quit);
        if (stop)
            stop(quit);
        else
            quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return true;
}

bool quitOnTerminationSignals(std::function<void()> stop)
{
    return quitOnTerminationSignalsAfter(
        [stop = std::move(stop)](const std::function<void()> &quit) {
            if (stop)
                stop();
            quit();
        },
        std::chrono::milliseconds(0));
}

} // namespace tessary
