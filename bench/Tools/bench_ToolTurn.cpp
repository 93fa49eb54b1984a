// Costs on the path of a tool turn: measuring the working conversation against its 48 MiB
// limit (once in full, then one message at a time), cutting a tool output, and the
// calculator at its length and nesting bounds.
#include "ArithmeticExpression.h"
#include "LocalTools.h"
#include "ToolExecutionError.h"
#include "TranscriptSize.h"
#include "truncatedToolOutput.h"

#include <benchmark/benchmark.h>

using namespace tessary;

namespace {

// About `megabytes` of encoded history: text messages with a 256 KiB image every tenth.
QList<ChatMessage> history(int megabytes)
{
    QList<ChatMessage> messages;
    qint64 bytes = 0;
    // The shift binds tighter than the comparison, so 48 means 50,331,648 bytes. The loop stops at
    // the first message that reaches the target, and the history can therefore exceed it by part
    // of one message.
    for (int i = 0; bytes < qint64(megabytes) << 20; ++i) {
        ChatMessage message(i % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user,
                            QString(4000, QChar(u'a' + i % 26)));
        // Multiples of ten are even, so images land only on user messages.
        if (i % 10 == 0)
            message.attachments = {
                ChatImageAttachment{QUuid::createUuid(), QStringLiteral("image/png"), QByteArray(256 * 1024, char(i))}};
        // Measured before the move below, which leaves the message without dependable content.
        bytes += json::encode(message).size();
        messages.append(std::move(message));
    }
    return messages;
}

void measureWholeHistory(benchmark::State &state)
{
    const QList<ChatMessage> messages = history(int(state.range(0)));
    for (auto _ : state) {
        // A fresh counter for each pass; a shared one would keep adding to the previous total.
        TranscriptSize size;
        for (const ChatMessage &message : messages)
            size.append(message);
        benchmark::DoNotOptimize(size.bytes());
    }
    // The rate is based on the requested size, not on the exact encoded size.
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}
BENCHMARK(measureWholeHistory)->Arg(1)->Arg(48)->Unit(benchmark::kMillisecond);

void appendToolMessage(benchmark::State &state)
{
    // As many characters as the limit that cutToolOutput passes below. The same text sits in the
    // message and in its tool result.
    ChatMessage message(ChatMessage::Role::tool, QString(102400, u'x'));
    message.toolResults = {ToolResult{QUuid::createUuid(), QStringLiteral("call"), QStringLiteral("weather"),
                                      message.content, std::nullopt}};
    for (auto _ : state) {
        TranscriptSize size;
        size.append(message);
        benchmark::DoNotOptimize(size.bytes());
    }
}
BENCHMARK(appendToolMessage)->Unit(benchmark::kMicrosecond);

void cutToolOutput(benchmark::State &state)
{
    // 200,000 characters but 200,001 bytes in UTF-8, since the last one takes two. It lies well
    // past the cut, so the kept part is plain ASCII.
    const QString output = QString(199999, u'a') + QStringLiteral("\u00e9");
    for (auto _ : state)
        benchmark::DoNotOptimize(truncatedToolOutput(output, 102400));
}
BENCHMARK(cutToolOutput)->Unit(benchmark::kMicrosecond);

void calculateLongest(benchmark::State &state)
{
    // Each repeat adds two characters to the leading digit, so the length is the largest odd
    // number within the bound: a bound of 10 would give 4 repeats and 9 characters.
    const QString expression =
        QStringLiteral("1") + QStringLiteral("+1").repeated((ArithmeticExpression::maximumLength - 1) / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(LocalTools::calculate(expression));
}
BENCHMARK(calculateLongest)->Unit(benchmark::kMicrosecond);

void calculateDeepest(benchmark::State &state)
{
    // Exactly as many bracket pairs as the bound names, around a single digit.
    const int depth = ArithmeticExpression::maximumDepth;
    const QString expression =
        QStringLiteral("(").repeated(depth) + QStringLiteral("1") + QStringLiteral(")").repeated(depth);
    for (auto _ : state)
        benchmark::DoNotOptimize(LocalTools::calculate(expression));
}
BENCHMARK(calculateDeepest)->Unit(benchmark::kMicrosecond);

void refuseHugeExpression(benchmark::State &state)
{
    // 16 million characters, built once outside the timing so that only the refusal is measured.
    const QString expression = QStringLiteral("1+").repeated(8'000'000);
    for (auto _ : state) {
        // The refusal arrives as a ToolExecutionError on each pass; an exception of an unrelated
        // type would leave the loop and end the run.
        try {
            LocalTools::calculate(expression);
        } catch (const ToolExecutionError &) {
        }
    }
}
BENCHMARK(refuseHugeExpression)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
