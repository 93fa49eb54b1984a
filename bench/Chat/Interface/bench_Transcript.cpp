// Opening a long conversation in the transcript (only the visible rows are built, the newest row
// is shown; the target is 300 ms for 2,000 messages), streaming 20,000 tokens into the last
// row, which must render at most once per screen frame, and switching to and away from a
// conversation whose reply has many segments (many blocks, or many small tables): at most
// 300 ms for 2 MB, and growing linearly.
#include "MessageContentView.h"
#include "MessageRow.h"
#include "TranscriptView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace tessary;

namespace {

QList<ChatMessage> conversation(int count)
{
    QList<ChatMessage> messages;
    messages.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            messages.append(
                ChatMessage(ChatMessage::Role::user, QStringLiteral("Question %1: how does this **work**?").arg(i)));
        } else {
            ChatMessage reply(
                ChatMessage::Role::assistant,
                QStringLiteral("## Answer %1\n\nIt works like this, with `code` and a [link](https://example.com).\n\n"
                               "- first point\n- second point\n\n```\nlet x = %1\n```\n")
                    .arg(i));
            reply.modelName = QStringLiteral("model-%1").arg(i % 3);
            messages.append(reply);
        }
    }
    return messages;
}

void openLongConversation(benchmark::State &state)
{
    const QList<ChatMessage> messages = conversation(int(state.range(0)));
    int built = 0;
    bool newestShown = true;
    for (auto _ : state) {
        TranscriptView transcript;
        transcript.resize(900, 700);
        transcript.setConversation(QUuid::createUuid(), messages);
        transcript.show();
        QCoreApplication::processEvents();
        built = transcript.builtRowCount();
        const QRect last = transcript.rowRect(messages.last().id);
        newestShown = newestShown && last.bottom() + 1 + TranscriptView::padding == transcript.viewport()->height();
    }
    state.counters["rowsBuilt"] = built;
    state.counters["newestShown"] = newestShown ? 1 : 0;
}
BENCHMARK(openLongConversation)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(10);

void streamTokensIntoLastRow(benchmark::State &state)
{
    const int tokens = int(state.range(0));
    double renders = 0;
    double frames = 0;
    for (auto _ : state) {
        QList<ChatMessage> messages = conversation(200);
        ChatMessage reply(ChatMessage::Role::assistant, QString());
        messages.append(reply);
        TranscriptView transcript;
        transcript.resize(900, 700);
        transcript.setGenerating(true);
        transcript.setConversation(QUuid::createUuid(), messages);
        transcript.show();
        QCoreApplication::processEvents();
        auto *row = qobject_cast<MessageRow *>(transcript.rowWidget(reply.id));
        const int before = row->contentView()->renderCount();
        const int frameInterval = row->contentView()->frameInterval();

        QElapsedTimer elapsed;
        elapsed.start();
        // As the chat view does: the whole conversation handed over again after every token.
        const QUuid conversationID = transcript.conversationID();
        for (int i = 0; i < tokens; ++i) {
            messages.last().content += i % 40 == 39 ? QStringLiteral("\n\n") : QStringLiteral("word ");
            transcript.setConversation(conversationID, messages);
            QCoreApplication::processEvents();
        }
        row->contentView()->flush();
        renders = row->contentView()->renderCount() - before;
        frames = double(elapsed.elapsed()) / frameInterval;
        if (renders > frames + 2)
            state.SkipWithError("more than one render per frame");
    }
    state.counters["renders"] = renders;
    state.counters["frames"] = frames;
    state.counters["tokens"] = tokens;
}
BENCHMARK(streamTokensIntoLastRow)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A reply of about `bytes` whose every few blocks end in a table, so it is many segments.
QString segmentedReply(qsizetype bytes, bool onlyTables)
{
    const QString section = onlyTables ? QStringLiteral("| A | B |\n|---|---|\n| %1 | x |\n\n")
                                       : QStringLiteral("## Part %1\n\nSome **text** with `code`, a paragraph of "
                                                        "ordinary length that says a little.\n\n- one\n- two\n\n"
                                                        "| Name | Qty |\n|:--|--:|\n| a | %1 |\n\n");
    QString text;
    for (int i = 0; text.size() < bytes; ++i)
        text += section.arg(i);
    return text;
}

// Shows the conversation with the long reply (to its first paint), then the short one again (to
// the end of the long reply's rows): "showMs" and "closeMs" are the medians.
void switchToSegmentedReply(benchmark::State &state)
{
    const QList<ChatMessage> shortOne = conversation(2);
    const QList<ChatMessage> longOne{
        ChatMessage(ChatMessage::Role::user, QStringLiteral("Write it all.")),
        ChatMessage(ChatMessage::Role::assistant, segmentedReply(state.range(0), state.range(1) != 0))};
    const QUuid shortID = QUuid::createUuid();
    const QUuid longID = QUuid::createUuid();
    TranscriptView transcript;
    transcript.resize(900, 700);
    transcript.setConversation(shortID, shortOne);
    transcript.show();
    QCoreApplication::processEvents();
    std::vector<double> shows;
    std::vector<double> closes;
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        transcript.setConversation(longID, longOne);
        QCoreApplication::sendPostedEvents();
        transcript.repaint();
        const double shown = double(elapsed.nsecsElapsed()) / 1e6;
        elapsed.restart();
        transcript.setConversation(shortID, shortOne);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        transcript.repaint();
        const double closed = double(elapsed.nsecsElapsed()) / 1e6;
        shows.push_back(shown);
        closes.push_back(closed);
        state.SetIterationTime((shown + closed) / 1000);
    }
    std::sort(shows.begin(), shows.end());
    std::sort(closes.begin(), closes.end());
    state.counters["showMs"] = shows[shows.size() / 2];
    state.counters["closeMs"] = closes[closes.size() / 2];
}
BENCHMARK(switchToSegmentedReply)
    ->ArgNames({"bytes", "onlyTables"})
    ->ArgsProduct({{512 * 1024, 1024 * 1024, 2048 * 1024}, {0, 1}})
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
