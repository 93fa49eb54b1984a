// The research workspace on the path of every chat change: merging the artifacts of a long
// conversation after one new tool result (each message is derived again only when it changed),
// and opening the inspector over a conversation with many artifacts (only the newest 100 are
// grouped, and cards are built only inside open groups).
#include <QCoro/QCoroTask>

#include "ChatViewModel.h"
#include "InMemoryChatConversationStore.h"
#include "MagicInspectorView.h"
#include "ResearchViewModel.h"
#include "UserDefaults.h"

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace tessary;

namespace {

// A chat model with its own temporary settings and an in-memory store. The model is given a raw
// pointer to `defaults`, so `defaults` is declared first and therefore destroyed last.
struct Chat {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    std::unique_ptr<ChatViewModel> model;

    Chat()
    {
        // Stored before the model is constructed, so the selection is there from the model's first
        // read of its settings.
        defaults->setString(ChatViewModel::selectedModelKey(), QStringLiteral("bench"));
        ChatViewModel::Configuration configuration;
        configuration.defaults = defaults.get();
        configuration.conversationStore = std::make_shared<InMemoryChatConversationStore>();
        model = std::make_unique<ChatViewModel>(configuration);
        model->createConversation();
    }
    // Dereferences without a check: it relies on the conversation created in the constructor still
    // being active.
    QUuid id() const { return *model->activeConversationID(); }
};

// One `arg` call fills every %1, so title, URL and snippet all carry the same number. The call ID
// matches the one `conversation` gives the assistant's tool call for the same i, which ties answer
// to call.
ChatMessage toolMessage(int i)
{
    const QString callID = QStringLiteral("call_%1").arg(i);
    ChatMessage message(ChatMessage::Role::tool,
                        QStringLiteral("{\"provider\":\"web\",\"results\":[{\"title\":\"Result %1\",\"url\":"
                                       "\"https://example.com/%1\",\"snippet\":\"Some text about %1.\"}],"
                                       "\"type\":\"search\"}")
                            .arg(i));
    ToolResult result;
    result.toolCallID = callID;
    result.name = QStringLiteral("web_search");
    result.content = message.content;
    message.toolResults = {result};
    return message;
}

// A conversation of `count` messages: questions, replies with a link and a tool call, and
// the tools' answers.
QList<ChatMessage> conversation(int count)
{
    QList<ChatMessage> messages;
    // Each round adds three messages, so the list can overshoot and is cut at the end. For 1000,
    // 334 rounds make 1002 messages; the cut drops the last reply and its tool answer, leaving
    // question 333 at the end.
    for (int i = 0; messages.size() < count; ++i) {
        messages.append(ChatMessage(ChatMessage::Role::user, QStringLiteral("Question %1 about a topic?").arg(i)));
        // Repeated before `arg`, so one call fills all six markers. The reply then holds the same
        // two links three times over, which gives the merge duplicates within one message.
        ChatMessage reply(ChatMessage::Role::assistant,
                          QStringLiteral("Here is what I found, see [the source](https://example.org/%1) and "
                                         "www.example.net/page%1 for more. ")
                              .repeated(3)
                              .arg(i));
        ToolCall call;
        call.id = QStringLiteral("call_%1").arg(i);
        call.name = QStringLiteral("web_search");
        call.arguments = QStringLiteral("{\"query\":\"topic %1\"}").arg(i);
        reply.toolCalls = {call};
        messages.append(reply);
        messages.append(toolMessage(i));
    }
    return messages.first(count);
}

void syncAfterOneToolResult(benchmark::State &state)
{
    Chat chat;
    ResearchViewModel research(chat.model.get());
    const QList<ChatMessage> messages = conversation(int(state.range(0)));
    chat.model->updateConversation(chat.id(), false, [&](ChatConversation &c) { c.messages = messages; });
    // The first sync handles the whole conversation outside the timed loop, so the loop measures
    // only the step after one more message.
    research.syncArtifacts();
    // Far above the indexes `conversation` uses (0 to 333 for 1000 messages), and raised each
    // time, so every added result has a call ID and URL not seen before.
    int next = 1000000;
    for (auto _ : state) {
        // Only the sync between the two pauses is timed; changing the conversation is not.
        state.PauseTiming();
        const ChatMessage added = toolMessage(next++);
        chat.model->updateConversation(chat.id(), false, [&](ChatConversation &c) { c.messages.append(added); });
        state.ResumeTiming();
        research.syncArtifacts();
        state.PauseTiming();
        // Takes the message out again and syncs, so every iteration starts from the same
        // conversation. Without this sync, the next timed one would face a removal as well as an
        // addition.
        chat.model->updateConversation(chat.id(), false, [&](ChatConversation &c) { c.messages.removeLast(); });
        research.syncArtifacts();
        state.ResumeTiming();
    }
    state.SetLabel(std::to_string(chat.model->activeConversation()->artifacts.size()) + " artifacts");
}
BENCHMARK(syncAfterOneToolResult)->Arg(1000)->Unit(benchmark::kMillisecond);

void openInspector(benchmark::State &state)
{
    Chat chat;
    ResearchViewModel research(chat.model.get());
    QList<ResearchArtifact> artifacts;
    for (int i = 0; i < state.range(0); ++i) {
        ResearchArtifact artifact;
        // Every third artifact is a tool result under "web", the others are links under "sources":
        // 167 and 333 of 500.
        artifact.kind = i % 3 ? ResearchArtifact::Kind::link : ResearchArtifact::Kind::toolResult;
        artifact.toolCategory = i % 3 ? QStringLiteral("sources") : QStringLiteral("web");
        artifact.title = QStringLiteral("Artifact %1 about subject %2").arg(i).arg(i % 17);
        artifact.payload = QStringLiteral("https://example.com/%1").arg(i);
        // Times rise by 7 per artifact, so no two are equal and the newest are those with the
        // highest i.
        artifact.createdAt = Timestamp{1000.0 + 7 * i};
        artifacts.append(artifact);
    }
    // The artifacts are put straight into the conversation; no sync runs in this benchmark.
    chat.model->updateConversation(chat.id(), false, [&](ChatConversation &c) { c.artifacts = artifacts; });
    for (auto _ : state) {
        auto inspector = std::make_unique<MagicInspectorView>(research, ResearchImageLoader());
        inspector->resize(320, 900);
        inspector->show();
        // Showing a widget leaves layout and painting to events, so these are run inside the timed
        // part to be counted as opening.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(inspector->groups().size());
        state.PauseTiming();
        // Destroying the view is untimed, and events it leaves behind are handled now so that they
        // do not fall into the next opening.
        inspector.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(openInspector)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must come before the QApplication, which picks its platform plugin when constructed. With
    // "offscreen" the widgets need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
