// Ten seconds of recorded speech through the PocketSphinx recognizer, pinned to one core, fed
// as fast as the decoder takes it. Recognition keeps up with speech when the real-time factor
// (decoding time over audio time) stays below 1.

#include "DictationAudio.h"
#include "PocketsphinxRecognizer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <sched.h>

using namespace tessary;

namespace {

constexpr qsizetype tenSecondsBytes = dictationSampleRate * 2 * 10;

// goforward, numbers and something, then goforward again, cut at ten seconds.
QString tenSecondRecording(const QTemporaryDir &folder)
{
    QByteArray samples;
    const QStringList parts{QStringLiteral("goforward.raw"), QStringLiteral("numbers.raw"),
                            QStringLiteral("something.raw"), QStringLiteral("goforward.raw")};
    for (const QString &part : parts) {
        QFile file(QStringLiteral(TESSARY_SPEECH_TEST_DATA "/") + part);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        samples += file.readAll();
    }
    if (samples.size() < tenSecondsBytes)
        return {};
    samples.truncate(tenSecondsBytes);
    const QString path = folder.filePath(QStringLiteral("ten-seconds.raw"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(samples) != samples.size())
        return {};
    return path;
}

void BM_RecogniseTenSeconds(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString recording = tenSecondRecording(folder);
    if (recording.isEmpty()) {
        state.SkipWithError("pocketsphinx-testdata is not installed");
        return;
    }
    PocketsphinxRecognizer recognizer([recording] { return std::make_unique<FileAudioSource>(recording, 0); });
    if (!recognizer.supportsOnDeviceRecognition(QStringLiteral("en_US"))) {
        state.SkipWithError("pocketsphinx-en-us is not installed");
        return;
    }
    // Load the model once, outside the measured runs.
    {
        QEventLoop loop;
        recognizer.start(
            QStringLiteral("en_US"),
            [&loop](const QString &, bool isFinal) {
                if (isFinal)
                    loop.quit();
            },
            [] {});
        loop.exec();
    }
    double total = 0;
    QString transcript;
    for (auto _ : state) {
        QEventLoop loop;
        QElapsedTimer timer;
        timer.start();
        recognizer.start(
            QStringLiteral("en_US"),
            [&loop, &transcript](const QString &text, bool isFinal) {
                if (isFinal) {
                    transcript = text;
                    loop.quit();
                }
            },
            [&loop] { loop.quit(); });
        loop.exec();
        total += double(timer.nsecsElapsed()) / 1e9;
    }
    const double perRun = total / double(state.iterations());
    state.counters["audio_s"] = 10.0;
    state.counters["recognition_s"] = perRun;
    state.counters["realtime_factor"] = perRun / 10.0;
    state.SetLabel(transcript.left(60).toStdString());
}
BENCHMARK(BM_RecogniseTenSeconds)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // One core for the whole process, decoder thread included: the first of the cores it was
    // given, never one outside them.
    cpu_set_t given;
    CPU_ZERO(&given);
    if (sched_getaffinity(0, sizeof(given), &given) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &given))
                continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof(one), &one);
            break;
        }
    }
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
