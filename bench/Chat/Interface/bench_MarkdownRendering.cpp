// Rendering a long assistant reply: the block parse alone, the full parse and styling into
// segments (what the message view does on every update of a streamed reply; the target is
// under 20 ms for 200 KB), and building the text documents the view paints from.
#include "MarkdownRenderer.h"
#include "MarkdownTable.h"
#include "MarkdownTextDocument.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <benchmark/benchmark.h>

using namespace tessary;

namespace {

// A reply of about `bytes` UTF-8 bytes mixing every block kind and the usual inline markup.
QString reply(qsizetype bytes)
{
    const QString section =
        QStringLiteral("## Section %1\n"
                       "The **quick** brown fox jumps over the *lazy* dog while `grep -rn` searches, see "
                       "[the manual](https://example.com/docs/%1) or https://example.org/path?q=%1 for more.\n"
                       "A second line of the same paragraph keeps going with plain words and a snake_case_name.\n\n"
                       "- first point with **emphasis**\n"
                       "- second point with ~~an old~~ a new idea\n"
                       "- third point: caf\u00E9, na\u00EFve, \u6F22\u5B57 and \U0001F600\n\n"
                       "1. step one\n"
                       "2. step two with a [link](https://example.net/%1)\n\n"
                       "| Name | Qty | Note |\n"
                       "|:-----|----:|:----:|\n"
                       "| apple | 3 | *fresh* |\n"
                       "| kiwi \\| fig | 12 | `code` |\n\n"
                       "```cpp\n"
                       "int main() {\n"
                       "    return %1;\n"
                       "}\n"
                       "```\n\n");
    QString text;
    for (int i = 0; text.toUtf8().size() < bytes; ++i) {
        for (int k = 0; k < 50; ++k)
            text += section.arg(i * 50 + k);
    }
    return text;
}

const QString &longReply()
{
    static const QString text = reply(200 * 1024);
    return text;
}

void parseBlocks(benchmark::State &state)
{
    const QString &text = longReply();
    for (auto _ : state)
        benchmark::DoNotOptimize(MarkdownRenderer::parseBlocks(text));
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
}
BENCHMARK(parseBlocks)->Unit(benchmark::kMillisecond);

void parseAndStyle(benchmark::State &state)
{
    const QString &text = longReply();
    for (auto _ : state)
        benchmark::DoNotOptimize(MarkdownRenderer::segments(text, 1.0));
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
}
BENCHMARK(parseAndStyle)->Unit(benchmark::kMillisecond);

// One long paragraph of dense inline markup, the worst ordinary case for the inline reader.
void denseInline(benchmark::State &state)
{
    QString text;
    while (text.size() < 200 * 1024)
        text += QStringLiteral("**a** *b* `c` [d](https://e.f) ~~g~~ _h_ ");
    for (auto _ : state)
        benchmark::DoNotOptimize(MarkdownRenderer::segments(text, 1.0));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(denseInline)->Unit(benchmark::kMillisecond);

// The blocks of a long reply one at a time, as a streamed reply's view takes them: styled, for
// a view that shows them, or only measured, for one that is not made yet.
void styleEachBlock(benchmark::State &state)
{
    const QList<MarkdownRenderer::Block> blocks = MarkdownRenderer::parseBlocks(longReply());
    for (auto _ : state) {
        for (const MarkdownRenderer::Block &block : blocks) {
            MarkdownAttributedString text;
            MarkdownRenderer::attributedBlock(block, text, 1.0);
            benchmark::DoNotOptimize(text.text().count(u'\n'));
        }
    }
    state.SetBytesProcessed(state.iterations() * longReply().toUtf8().size());
}
BENCHMARK(styleEachBlock)->Unit(benchmark::kMillisecond);

void measureEachBlock(benchmark::State &state)
{
    const QList<MarkdownRenderer::Block> blocks = MarkdownRenderer::parseBlocks(longReply());
    for (auto _ : state) {
        for (const MarkdownRenderer::Block &block : blocks)
            benchmark::DoNotOptimize(MarkdownRenderer::measuredBlock(block));
    }
    state.SetBytesProcessed(state.iterations() * longReply().toUtf8().size());
}
BENCHMARK(measureEachBlock)->Unit(benchmark::kMillisecond);

void monospacedTables(benchmark::State &state)
{
    QList<MarkdownTable> tables;
    for (const MarkdownRenderer::Segment &segment : MarkdownRenderer::segments(longReply(), 1.0)) {
        if (const auto *table = std::get_if<MarkdownTable>(&segment))
            tables.append(*table);
    }
    for (auto _ : state) {
        for (const MarkdownTable &table : tables)
            benchmark::DoNotOptimize(MarkdownTable::monospacedText(table));
    }
    state.counters["tables"] = double(tables.size());
}
BENCHMARK(monospacedTables)->Unit(benchmark::kMillisecond);

void buildDocuments(benchmark::State &state)
{
    const QList<MarkdownRenderer::Segment> segments = MarkdownRenderer::segments(longReply(), 1.0);
    MarkdownTextDocument::Options options;
    options.baseFont = QGuiApplication::font();
    options.palette = QGuiApplication::palette();
    options.lineSpacing = 4;
    for (auto _ : state) {
        for (const MarkdownRenderer::Segment &segment : segments) {
            if (const auto *text = std::get_if<MarkdownAttributedString>(&segment)) {
                QTextDocument document;
                MarkdownTextDocument::fill(document, *text, options);
                benchmark::DoNotOptimize(document.characterCount());
            }
        }
    }
}
BENCHMARK(buildDocuments)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
