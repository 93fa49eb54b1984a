// Costs on the path of a chat turn. History trimming measures each message once however
// many candidates it tries (compare a 48 MiB history with a small one), and a streamed reply
// costs the same per token however long it gets (compare 20,000 tokens with 200,000).
#include <QCoro/QCoroTask>

#include "ChatViewModel.h"
#include "DetachedTask.h"
#include "EventLoop.h"
#include "InMemoryChatConversationStore.h"
#include "UserDefaults.h"
#include "trimmedHistory.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace tessary;

namespace {

// `count` messages of about `bytesEach` bytes of text, alternating user and assistant.
QList<ChatMessage> history(int count, int bytesEach)
{
    QList<ChatMessage> messages;
    for (int i = 0; i < count; ++i)
        messages.append(ChatMessage(i % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user,
                                    QString(bytesEach, QChar(u'a' + i % 26))));
    return messages;
}

void trimHistory(benchmark::State &state)
{
    // 300 messages: the walk stops at 200, or earlier at the byte limit.
    const QList<ChatMessage> messages = history(300, int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(trimmedHistory(messages, 50331648, 200).size());
    state.SetLabel(std::to_string(encodedHistoryBytes(messages) >> 20) + " MiB of history");
}
BENCHMARK(trimHistory)->Arg(1000)->Arg(250000)->Unit(benchmark::kMillisecond);

struct NextEventLoopTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { resumeFromEventLoop(handle); }
    void await_resume() const noexcept {}
};

// Feeds the reply as a network would: 64 tokens per turn of the event loop.
QCoro::Task<> produceTokens(AsyncStream<InferenceEvent>::Continuation output, int tokens)
{
    for (int i = 0; i < tokens; ++i) {
        if (i % 64 == 0)
            co_await NextEventLoopTurn{};
        output.yield(InferenceEvent::token(QStringLiteral("word ")));
    }
    output.finish();
}

// A backend that answers with `tokens` one-word tokens.
class TokenBackend final : public ToolSupportingInferenceBackend {
public:
    explicit TokenBackend(int tokens)
        : m_tokens(tokens)
    {}
    QCoro::Task<QList<LocalModel>> listModels() override { co_return QList<LocalModel>{}; }
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage>, QString, QList<ToolDefinition>,
                                                std::optional<ToolChoice>, GenerationContext) override
    {
        auto [events, output] = AsyncStream<InferenceEvent>::make();
        startDetached(produceTokens(output, m_tokens));
        return std::move(events);
    }

private:
    int m_tokens;
};

void streamReply(benchmark::State &state)
{
    const int tokens = int(state.range(0));
    auto defaults = UserDefaults::temporary();
    defaults->setString(ChatViewModel::selectedModelKey(), QStringLiteral("bench"));
    ChatViewModel::Configuration configuration;
    configuration.service = std::make_shared<TokenBackend>(tokens);
    configuration.defaults = defaults.get();
    configuration.conversationStore = std::make_shared<InMemoryChatConversationStore>();
    ChatViewModel model(configuration);
    for (auto _ : state) {
        model.setDraft(QStringLiteral("Write a long answer."));
        model.send();
        while (model.isGenerating())
            QCoreApplication::processEvents();
        state.PauseTiming();
        model.deleteAllConversations();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * tokens);
}
BENCHMARK(streamReply)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
