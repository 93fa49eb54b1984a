// The live narration of a 256 KiB reply streamed in 4-byte tokens, decoded as they arrive and
// read after every token, as the story turn shows it. At most 50 ms in all on one core.
#include "StoryLiveNarration.h"

#include <QStringDecoder>

#include <benchmark/benchmark.h>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// A reply of exactly 262,144 UTF-8 bytes whose narration fills nearly all of it: prose with
// accents, emoji, escaped quotes, line breaks and Unicode escapes, then the choices.
QByteArray replyOf256KiB()
{
    const QByteArray start = "{\"title\":\"The Lighthouse\",\"narration\":\"";
    const QByteArray end = "\",\"choices\":[\"Climb the stairs\",\"Wait below\"],\"isEnding\":false}";
    const QByteArray sentence = "The keeper\\u2019s lamp swung once, twice \xe2\x80\x94 caf\xc3\xa9 smoke and salt; "
                                "\\\"Who\\u0027s there?\\\" she called. \xf0\x9f\x8c\x8a\\n";
    QByteArray reply = start;
    while (reply.size() + sentence.size() + end.size() <= 262144)
        reply += sentence;
    reply += QByteArray(262144 - reply.size() - end.size(), 'a');
    reply += end;
    return reply;
}

void BM_LiveNarration(benchmark::State &state)
{
    const QByteArray reply = replyOf256KiB();
    qsizetype shown = 0;
    for (auto _ : state) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        StoryNarrationStream stream;
        for (qsizetype at = 0; at < reply.size(); at += 4) {
            const QString token = decoder(QByteArrayView(reply).sliced(at, std::min<qsizetype>(4, reply.size() - at)));
            shown = stream.append(token).size();
            benchmark::DoNotOptimize(shown);
        }
        if (!stream.finished())
            state.SkipWithError("the narration did not close");
    }
    if (QString::fromUtf8(reply).size() < 200000 || shown < 200000)
        state.SkipWithError("the narration is not the reply's bulk");
    state.counters["narrationChars"] = double(shown);
}

} // namespace

BENCHMARK(BM_LiveNarration)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
