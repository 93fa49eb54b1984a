// Reading a playthrough file with the bounded story reader, from 32 to 128 MiB: at most 2 s at
// 128 MiB on one core, growing linearly. Two thirds of each file is base64 pictures (as many
// as the 64 MiB picture limit allows at 128 MiB), the rest the story: scenes with narration
// that holds escapes and non-ASCII text, choices and references.
#include "BoundedStoryJSONReader.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

using namespace tessary;

namespace {

constexpr qsizetype mebibyte = 1024 * 1024;

QByteArray playthrough(qsizetype totalBytes)
{
    QRandomGenerator random(72);
    QByteArray file;
    file.reserve(totalBytes + mebibyte);
    file += "{\n  \"assets\" : {\n";
    // Base64 is two thirds of the file in every size, in pictures of at most 6 MiB (8 MiB of base64).
    const qsizetype base64Bytes = totalBytes * 2 / 3;
    const qsizetype pictures = (base64Bytes + 8 * mebibyte - 1) / (8 * mebibyte);
    QByteArray picture(base64Bytes / pictures / 4 * 3, '\0');
    for (qsizetype i = 0; i < pictures; ++i) {
        for (char &byte : picture)
            byte = char(random.generate());
        file += "    \"sha256:" + QByteArray::number(i).rightJustified(64, '0') + "\" : {\n      \"base64\" : \"";
        file += picture.toBase64();
        file += "\",\n      \"mime\" : \"image/png\"\n    }";
        file += i + 1 < pictures ? ",\n" : "\n";
    }
    file += "  },\n  \"format\" : \"narvex-playthrough\",\n  \"story\" : {\n    \"scenes\" : [\n";
    const QByteArray scene =
        "      {\n        \"choices\" : [\n          {\n            \"text\" : \"Climb toward the lamp room\"\n"
        "          },\n          {\n            \"text\" : \"Ask Mara about the keeper\"\n          }\n        ],\n"
        "        \"image\" : \"nxasset:sha256:0000000000000000000000000000000000000000000000000000000000000000\",\n"
        "        \"narration\" : \"The wind throws salt against the glass, and the lamp turns with a slow groan. "
        "\\\"The keeper never left,\\\" she says.\\nBelow, the sea gnaws at the rocks; caf\xc3\xa9 tables lie on the "
        "shingle \\u2014 \xe2\x80\x9cnot once in thirty years.\xe2\x80\x9d The wind throws salt against the glass, and "
        "the lamp turns with a slow groan. Mara waits on the stairs, one hand on the rail.\",\n"
        "        \"stateChanges\" : [\n          {\n            \"name\" : \"courage\",\n            \"value\" : 1\n"
        "          }\n        ],\n        \"summary\" : \"You climb while the storm grows.\"\n      }";
    bool first = true;
    while (file.size() + scene.size() + 64 < totalBytes) {
        if (!first)
            file += ",\n";
        first = false;
        file += scene;
    }
    file += "\n    ],\n    \"title\" : \"The Lighthouse\"\n  },\n  \"version\" : 1\n}\n";
    return file;
}

void BM_ReadPlaythrough(benchmark::State &state)
{
    const QByteArray file = playthrough(state.range(0) * mebibyte);
    for (auto _ : state) {
        JSONValue::Object story = parseStoryJSONObject(file);
        benchmark::DoNotOptimize(story.size());
    }
    state.SetComplexityN(file.size());
    state.SetBytesProcessed(state.iterations() * file.size());
    state.counters["fileMiB"] = double(file.size()) / mebibyte;
}

} // namespace

BENCHMARK(BM_ReadPlaythrough)
    ->DenseRange(32, 128, 32)
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(1.0)
    ->MinTime(2.0)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
