#pragma once

#include <QString>

namespace tessary {

class ContentView;
class TessaryApp;

// One chat turn that a test asks of the real program under the harness: once the services are
// refreshed, `message` is typed into the composer of the chat page and sent to `model`, as a
// user would. When the turn ends, its outcome goes to stderr on one line:
//   tessary: chat reply: <the reply's text, line feeds as \n>
//   tessary: chat error: <the message the chat shows>
// The release smoke test drives the shipped program this way.
void runHarnessChatTurn(TessaryApp &app, ContentView &window, QString model, QString message);

} // namespace tessary
