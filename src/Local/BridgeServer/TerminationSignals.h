#pragma once

#include <functional>

namespace tessary {

// Makes SIGTERM and SIGINT end a server program cleanly: `stop` runs on the event loop, then
// the application quits. False when the signals cannot be watched. Call once, after the
// QCoreApplication exists.
bool quitOnTerminationSignals(std::function<void()> stop);

} // namespace tessary
