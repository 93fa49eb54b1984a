// An attached run of a child that writes 200,000 lines (about 1.3 MB), as a chatty installer or
// `ollama pull` does, while a zero-interval timer stands for the interface: every turn of the
// event loop records the time since the previous one.
//  - "maxTurnGapMs": the longest the event loop went without turning while the output flowed;
//    the interface stays responsive while this stays within a frame or two (under ~30 ms).
//  - "turns": event-loop turns during the run.
//  - "outputKiB": what the run kept of the output (the last 64 KiB).
#include "DetachedTask.h"
#include "EventLoopTurns.h"
#include "RuntimeProcessEnvironmentBuilder.h"
#include "SystemManagedProcessLauncher.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace tessary;

namespace {

QCoro::Task<> runInto(SystemManagedProcessLauncher &launcher, ManagedProcessRequest request, QString *output,
                      bool *finished)
{
    *output = co_await launcher.run(std::move(request), {});
    *finished = true;
}

void attachedOutput(benchmark::State &state)
{
    SystemManagedProcessLauncher launcher(std::make_shared<RuntimeProcessEnvironmentBuilder>(
        RuntimeProcessEnvironmentBuilder::capturingProcessEnvironment()));
    double maxGap = 0;
    qint64 turns = 0;
    qsizetype kept = 0;
    for (auto _ : state) {
        ManagedProcessRequest request;
        request.executable = QUrl::fromLocalFile(QStringLiteral("/usr/bin/seq"));
        request.arguments = {QStringLiteral("-f"), QStringLiteral("pulling layer %g"), QStringLiteral("1"),
                             QStringLiteral("200000")};
        QString output;
        const EventLoopTurns run =
            eventLoopTurns([&](bool *finished) { startDetached(runInto(launcher, request, &output, finished)); });
        maxGap = std::max(maxGap, run.longestGapMs);
        turns += run.count;
        kept = output.toUtf8().size();
    }
    state.counters["maxTurnGapMs"] = maxGap;
    state.counters["turns"] = double(turns) / double(state.iterations());
    state.counters["outputKiB"] = double(kept) / 1024.0;
}
BENCHMARK(attachedOutput)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
