// Markdown reading and showing must stay linear in the input, whatever the input: a reply (or a
// web page quoted into one) can hold any of these shapes. Each family is read (blocks, inline
// runs, styled segments) and shown (a message body laid out at a fixed width and its first
// screen painted) at 25,000 to 400,000 characters; the summary after the run gives the time
// ratio of each doubling, which must stay within 2.2.
#include "MarkdownRenderer.h"
#include "MessageContentView.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <string>

using namespace tessary;

namespace {

// `unit` repeated up to `size` characters, after `prefix`, before `suffix`.
QString repeated(qsizetype size, QStringView unit, QStringView prefix = {}, QStringView suffix = {})
{
    QString text;
    text.reserve(size + suffix.size());
    text += prefix;
    while (text.size() + unit.size() <= size - suffix.size())
        text += unit;
    text += suffix;
    return text;
}

QString numberedMarker(qsizetype size)
{
    return repeated(size, u"7", {}, u". item");
}

QString parenthesisedAutolinks(qsizetype size)
{
    return repeated(size, u"(http://_");
}

QString emphasisedAutolinks(qsizetype size)
{
    return repeated(size, u"*http://(");
}

QString pipeTable(qsizetype size)
{
    return repeated(size, u"| apple | 3 | *fresh* |\n", u"| Name | Qty | Note |\n|:-----|----:|:----:|\n");
}

QString longWord(qsizetype size)
{
    return repeated(size, u"a");
}

// Words joined by no-break spaces wrap as one word.
QString joinedWords(qsizetype size)
{
    return repeated(size, u"word\u00A0");
}

QString openDelimiters(qsizetype size)
{
    return repeated(size, u"*a _b **c __d ~~e ");
}

QString openLinks(qsizetype size)
{
    return repeated(size, u"[a](b ![c](");
}

QString backticks(qsizetype size)
{
    return repeated(size, u"`a``b```c");
}

QString realistic(qsizetype size)
{
    return repeated(size,
                    u"## Heading\nSome **bold** and *italic* text with `code` and a [link](https://example.com).\n\n"
                    u"- item one\n- item two\n\n1. first\n2. second\n\n```\nlet x = 1\n```\n\n");
}

using Generator = QString (*)(qsizetype);

void read(benchmark::State &state, Generator generate)
{
    const QString text = generate(state.range(0));
    // One untimed pass first, so that every size is measured with its memory already mapped
    // (see main), whether it runs one iteration or many.
    benchmark::DoNotOptimize(MarkdownRenderer::segments(text, 1.0));
    for (auto _ : state)
        benchmark::DoNotOptimize(MarkdownRenderer::segments(text, 1.0));
    state.SetComplexityN(state.range(0));
}

void show(benchmark::State &state, Generator generate)
{
    const QString text = generate(state.range(0));
    QPixmap screen(700, 700);
    const auto showOnce = [&] {
        MessageContentView view;
        view.setContent(text, false);
        view.flush();
        const int height = view.heightForWidth(700);
        view.resize(700, height > 0 ? height : view.sizeHint().height());
        static_cast<QWidget &>(view).render(&screen, QPoint(), QRegion(0, 0, 700, 700));
        // What the event loop would do before the view goes, so that closing it costs what it
        // costs in the application.
        QCoreApplication::sendPostedEvents();
    };
    showOnce(); // untimed, as in read()
    for (auto _ : state)
        showOnce();
    state.SetComplexityN(state.range(0));
}

void doublings(benchmark::internal::Benchmark *benchmark)
{
    for (int size = 25000; size <= 400000; size *= 2)
        benchmark->Arg(size);
}

#define LINEAR_FAMILY(name)                                                               \
    BENCHMARK_CAPTURE(read, name, name)->Apply(doublings)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(show, name, name)->Apply(doublings)->Unit(benchmark::kMillisecond)

LINEAR_FAMILY(realistic);
LINEAR_FAMILY(numberedMarker);
LINEAR_FAMILY(parenthesisedAutolinks);
LINEAR_FAMILY(emphasisedAutolinks);
LINEAR_FAMILY(pipeTable);
LINEAR_FAMILY(longWord);
LINEAR_FAMILY(joinedWords);
LINEAR_FAMILY(openDelimiters);
LINEAR_FAMILY(openLinks);
LINEAR_FAMILY(backticks);

// Prints each doubling's time ratio per family after the usual table and fails the run when a
// ratio exceeds the limit. Sizes under a millisecond are left out: noise, not growth.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.benchmark_name();
            const auto slash = name.rfind('/');
            // CPU time of the measuring thread, and the least of any repetitions
            // (--benchmark_repetitions): other work on the machine only ever adds to it.
            const double time = run.GetAdjustedCPUTime();
            auto [at, isNew] = m_times[name.substr(0, slash)].try_emplace(std::stol(name.substr(slash + 1)), time);
            if (!isNew)
                at->second = std::min(at->second, time);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nTime ratio per doubling (limit %.1f):\n", limit);
        for (const auto &[family, times] : m_times) {
            std::printf("  %-36s", family.c_str());
            double previous = 0;
            for (const auto &[size, time] : times) {
                if (previous >= 1.0) {
                    const double ratio = time / previous;
                    std::printf(" %5.2f", ratio);
                    if (ratio > limit)
                        failed = true;
                } else if (previous > 0) {
                    std::printf("     -");
                }
                previous = time;
            }
            std::printf("\n");
        }
    }

    static constexpr double limit = 2.2;
    bool failed = false;

private:
    std::map<std::string, std::map<long, double>> m_times;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Keep freed memory for the next iteration: on this virtual machine a first touch of a page
    // costs tens of microseconds, which would hide the growth being measured behind the size at
    // which the allocator starts mapping fresh memory for every large buffer.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.failed ? 1 : 0;
}
