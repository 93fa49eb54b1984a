#pragma once

#include <chrono>
#include <functional>

namespace tessary {

// Makes SIGTERM and SIGINT end a server program cleanly: `stop` runs on the event loop, then
// the application quits. False when the signals cannot be watched. Call once, after the
// QCoreApplication exists.
bool quitOnTerminationSignals(std::function<void()> stop);
// The same for a stop that ends later: it is handed the quit to call once it is done, and the
// application quits after `patience` in any case.
bool quitOnTerminationSignalsAfter(std::function<void(std::function<void()> quit)> stop,
                                   std::chrono::milliseconds patience);

} // namespace tessary
