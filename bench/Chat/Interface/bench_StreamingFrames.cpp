// The work per screen frame while a reply streams, at a reply of 1 KB, 10 KB, 100 KB and 1 MB,
// whatever its shape (many blocks, or one code block, paragraph, list or table that keeps
// growing): the chat view's own path (two tokens a frame, the whole conversation handed over
// once a frame), then the one render of the frame, its layout and its paint. The work (the main thread's
// processor time, so that a busy machine does not count) must stay flat: the median at 1 MB
// within 4 ms and within 2 times the median at 1 KB. Then the time to show a finished reply of
// each shape: 200 KB within 100 ms, 1 MB within 300 ms.
#include "MessageContentView.h"
#include "MessageRow.h"
#include "TranscriptView.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

using namespace tessary;

namespace {

// The main thread's processor time in milliseconds: the work itself, whatever else the machine runs.
double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The shapes a reply takes: many blocks of every kind (with and without tables), or one block
// that keeps growing.
enum Shape { blocksWithTables, blocks, codeBlock, paragraph, list, table, unbroken, smallTables };

// Paragraphs, lists, code and (when asked) a table, repeated to about `bytes` UTF-8 bytes. Without
// tables the whole reply is one text view.
QString manyBlocks(qsizetype bytes, bool tables)
{
    const QString section =
        QStringLiteral("## Section %1\n"
                       "The **quick** brown fox jumps over the *lazy* dog while `grep -rn` searches, see "
                       "[the manual](https://example.com/docs/%1) for more.\n"
                       "A second line of the same paragraph keeps going with plain words.\n\n"
                       "- first point with **emphasis**\n- second point\n\n"
                       "1. step one\n2. step two\n\n"
                       "%2"
                       "```cpp\nint main() {\n    return %1;\n}\n```\n\n");
    const QString table = QStringLiteral("| Name | Qty |\n|:-----|----:|\n| apple | 3 |\n| kiwi | 12 |\n\n");
    QString text;
    for (int i = 0; text.size() < bytes; ++i)
        text += section.arg(QString::number(i), tables ? table : QString());
    text.truncate(bytes);
    return text;
}

// `unit` repeated after `head` to about `bytes`.
QString repeated(qsizetype bytes, const QString &head, const QString &unit)
{
    QString text = head;
    text.reserve(bytes + unit.size());
    for (int i = 0; text.size() < bytes; ++i)
        text += QString(unit).replace(u'#', QString::number(i % 1000));
    return text;
}

QString reply(qsizetype bytes, Shape shape)
{
    switch (shape) {
    case blocksWithTables:
    case blocks:
        return manyBlocks(bytes, shape == blocksWithTables);
    case codeBlock:
        return repeated(bytes, QStringLiteral("```cpp\n"),
                        QStringLiteral("    total += values[#] * weight; // step #\n"));
    case paragraph:
        return repeated(bytes, QString(),
                        QStringLiteral("The quick brown fox jumps over the **lazy** dog, line # of one paragraph\n"));
    case list:
        return repeated(bytes, QString(), QStringLiteral("- point # with *some* words about it\n"));
    case table:
        return repeated(bytes, QStringLiteral("| Name | Qty | Note |\n|:-----|----:|:-----|\n"),
                        QStringLiteral("| apple # | # | *fresh* and ripe |\n"));
    case unbroken:
        return repeated(bytes, QString(), QStringLiteral("aGVsbG8gd29ybGQ#"));
    case smallTables:
        return repeated(bytes, QString(), QStringLiteral("| A | B |\n|---|---|\n| # | x |\n\n"));
    }
    return {};
}

// What arrives next in a reply of each shape: text that keeps the shape.
QStringList tokensFor(Shape shape)
{
    switch (shape) {
    case codeBlock:
        return {QStringLiteral("value "), QStringLiteral("+= 1; "), QStringLiteral("// more\n    ")};
    case paragraph:
        return {QStringLiteral("word "), QStringLiteral("**bold** "), QStringLiteral("more\n")};
    case list:
        return {QStringLiteral("word "), QStringLiteral("*it* "), QStringLiteral("more\n- ")};
    case table:
        return {QStringLiteral("cell "), QStringLiteral("| 7 "), QStringLiteral("| x |\n| row ")};
    default:
        return {QStringLiteral("word "), QStringLiteral("**bold** "), QStringLiteral("more\n"),
                QStringLiteral("text. "), QStringLiteral("\n\nNext ")};
    }
}

const char *shapeName(Shape shape)
{
    static const char *const names[] = {"blocksWithTables", "blocks",     "codeBlock", "paragraph", "list", "table",
                                        "unbroken",         "smallTables"};
    return names[shape];
}

void streamingFrame(benchmark::State &state)
{
    const qsizetype length = state.range(0);
    const auto shape = Shape(state.range(1));
    state.SetLabel(shapeName(shape));
    QList<ChatMessage> messages{ChatMessage(ChatMessage::Role::user, QStringLiteral("Write a long answer.")),
                                ChatMessage(ChatMessage::Role::assistant, QString())};
    TranscriptView transcript;
    transcript.resize(900, 700);
    transcript.setGenerating(true);
    const QUuid conversationID = QUuid::createUuid();
    transcript.setConversation(conversationID, messages);
    transcript.show();
    QCoreApplication::processEvents();
    // The reply so far arrives as one update, then frames follow it.
    messages.last().content = reply(length, shape);
    if (shape == blocks || shape == blocksWithTables)
        messages.last().content += QStringLiteral("\n\nNow ");
    transcript.setConversation(conversationID, messages);
    auto *row = qobject_cast<MessageRow *>(transcript.rowWidget(messages.last().id));
    row->contentView()->flush();
    QCoreApplication::processEvents();

    const QStringList tokens = tokensFor(shape);
    std::vector<double> frames;
    std::vector<double> work;
    int token = 0;
    for (auto _ : state) {
        QElapsedTimer frame;
        frame.start();
        const double started = threadMilliseconds();
        // Two tokens a frame, then the whole conversation handed over, as the chat view does.
        for (int k = 0; k < 2; ++k)
            messages.last().content += tokens[token++ % tokens.size()];
        transcript.setConversation(conversationID, messages);
        row->contentView()->flush();
        QCoreApplication::sendPostedEvents();
        transcript.repaint();
        work.push_back(threadMilliseconds() - started);
        const double ms = double(frame.nsecsElapsed()) / 1e6;
        frames.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    std::sort(frames.begin(), frames.end());
    std::sort(work.begin(), work.end());
    state.counters["wallMedianMs"] = frames[frames.size() / 2];
    state.counters["workMedianMs"] = work[work.size() / 2];
    state.counters["workP90Ms"] = work[work.size() * 9 / 10];
}
BENCHMARK(streamingFrame)
    ->ArgNames({"bytes", "shape"})
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {blocksWithTables, blocks, codeBlock, paragraph, list, table}})
    ->Iterations(60)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// From handing a finished reply of `bytes` to a fresh transcript to the first paint of its view.
void showFinishedReply(benchmark::State &state)
{
    const QString text = reply(state.range(0), Shape(state.range(1)));
    state.SetLabel(shapeName(Shape(state.range(1))));
    for (auto _ : state) {
        const QList<ChatMessage> messages{ChatMessage(ChatMessage::Role::user, QStringLiteral("Write a long answer.")),
                                          ChatMessage(ChatMessage::Role::assistant, text)};
        TranscriptView transcript;
        transcript.resize(900, 700);
        transcript.show();
        QElapsedTimer shown;
        shown.start();
        transcript.setConversation(QUuid::createUuid(), messages);
        QCoreApplication::sendPostedEvents();
        transcript.repaint();
        state.SetIterationTime(double(shown.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(showFinishedReply)
    ->ArgNames({"bytes", "shape"})
    ->ArgsProduct({{10000, 200000, 1000000},
                   {blocksWithTables, blocks, codeBlock, paragraph, list, unbroken, smallTables}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
