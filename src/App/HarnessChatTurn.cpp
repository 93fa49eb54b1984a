#include <QCoro/QCoroTask>

#include "HarnessChatTurn.h"

#include "ChatView.h"
#include "ChatViewModel.h"
#include "Composer.h"
#include "ComposerTextField.h"
#include "ContentView.h"
#include "DetachedTask.h"
#include "TessaryApp.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

#include <cstdio>

namespace tessary {

namespace {

void report(const char *kind, QString text)
{
    text.replace(u'\\', QStringLiteral("\\\\")).replace(u'\n', QStringLiteral("\\n"));
    std::fprintf(stderr, "tessary: chat %s: %s\n", kind, text.toUtf8().constData());
    std::fflush(stderr);
}

void reportOutcome(const ChatViewModel &chat)
{
    if (const std::optional<QString> error = chat.errorMessage()) {
        report("error", *error);
        return;
    }
    const ChatConversation *conversation = chat.activeConversation();
    if (!conversation || conversation->messages.isEmpty() ||
        conversation->messages.last().role != ChatMessage::Role::assistant) {
        report("error", QStringLiteral("the turn ended without a reply"));
        return;
    }
    report("reply", conversation->messages.last().content);
}

QCoro::Task<> chatTurn(TessaryApp &app, QPointer<ContentView> window, QString model, QString message)
{
    co_await app.refreshServices();
    if (!window)
        co_return;
    ChatViewModel &chat = app.chatModel();
    chat.selectProviderModel(ModelID(model));
    ChatView *page = window->chatView();
    if (!page) {
        report("error", QStringLiteral("the chat page is not shown"));
        co_return;
    }
    auto *done = new QObject(&chat);
    QObject::connect(&chat, &ChatViewModel::isGeneratingChanged, done, [&chat, done] {
        if (chat.isGenerating())
            return;
        reportOutcome(chat);
        done->deleteLater();
    });
    ComposerTextField *field = page->composer()->textField();
    field->setFocus();
    field->setPlainText(message);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &press);
    QCoreApplication::sendEvent(field, &release);
    if (!chat.isGenerating()) {
        // Refused before it began (no such model, nothing to send).
        reportOutcome(chat);
        delete done;
    }
}

} // namespace

void runHarnessChatTurn(TessaryApp &app, ContentView &window, QString model, QString message)
{
    startDetached(chatTurn(app, QPointer<ContentView>(&window), std::move(model), std::move(message)));
}

} // namespace tessary
