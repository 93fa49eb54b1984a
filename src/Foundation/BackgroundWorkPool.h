#pragma once

// Whole, so that QtConcurrent::run(backgroundWorkPool(), …) picks the pool overload.
#include <QThreadPool>

namespace tessary {

// The pool for the app's long work (a story's replay and checks, a turn's preparation, an import,
// decoding pictures). Qt's own drawing hands parts of large fills and of image scaling to the
// global pool and waits for them: work that held the global pool's threads would hold every such
// paint until it ended. As many threads as processors; drained while the application still
// stands, as workers may need it.
QThreadPool *backgroundWorkPool();

} // namespace tessary
