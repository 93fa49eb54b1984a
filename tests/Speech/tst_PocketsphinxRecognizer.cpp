/*
 * Runs PocketsphinxRecognizer on recorded speech and on sources the test controls, and checks the
 * audio source and converter that go with it. The recognizer gets its source from a factory passed
 * to the constructor; start() makes and starts that source, and the decoder, on a thread of its
 * own, has its text reported on the main thread. The tests therefore call start() and then spin
 * the event loop until a result or a failure shows up. They are skipped as a whole where the US
 * English model is missing.
 */
#include "DictationAudio.h"
#include "DictationError.h"
#include "PocketsphinxRecognizer.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace tessary;

namespace {

const QString goForward = QStringLiteral(TESSARY_SPEECH_TEST_DATA "/goforward.raw");

// A source the test controls: it can refuse to start or report a failure.
class ControlledSource final : public DictationAudioSource {
public:
    bool refuses = false;
    int starts = 0;
    int stops = 0;
    void start() override
    {
        ++starts;
        if (refuses)
            throw DictationError(QStringLiteral("no input"));
    }
    void stop() override { ++stops; }
    void fail() { Q_EMIT failed(); }
};

// The recording's first bytes, all at once, then nothing more until stopped: what the decoder
// has heard when the dictation is finished does not depend on how fast it decodes.
class RecordingPrefixSource final : public DictationAudioSource {
public:
    explicit RecordingPrefixSource(qsizetype bytes)
        : m_bytes(bytes)
    {}
    void start() override
    {
        const QByteArray samples = FileAudioSource::readSamples(goForward).left(m_bytes);
        // Sending waits for the event loop, so no chunk is emitted before start has returned. A
        // chunk of 3200 bytes is 0.1 s of sound at 16,000 two-byte samples a second; the last one
        // may be shorter.
        QTimer::singleShot(0, this, [this, samples] {
            for (qsizetype offset = 0; offset < samples.size(); offset += 3200)
                Q_EMIT chunk(samples.mid(offset, 3200));
        });
    }
    void stop() override {}

private:
    qsizetype m_bytes;
};

// Collects what the recognizer reports. final stays unset until a final transcript comes, which
// keeps an empty one apart from none at all; onMainThread turns false for good once a result
// arrives on another thread.
struct Transcripts {
    QStringList partials;
    std::optional<QString> final;
    int failures = 0;
    bool onMainThread = true;
};

} // namespace

class PocketsphinxRecognizerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase keeps the other tests from running.
        if (!PocketsphinxRecognizer().supportsOnDeviceRecognition(QStringLiteral("en_US")))
            QSKIP("The US English model (pocketsphinx-en-us) is not installed.");
    }

    // Recorded speech through the real decoder, as fast as the decoder takes it.
    void recognisesRecordedSpeech()
    {
        QVERIFY(QFile::exists(goForward));
        PocketsphinxRecognizer recognizer([] { return std::make_unique<FileAudioSource>(goForward, 0); });
        QCOMPARE(recognizer.supportedLocales(), QStringList{QStringLiteral("en_US")});
        Transcripts seen;
        recognizer.start(
            QStringLiteral("en_US"),
            [&seen](const QString &text, bool isFinal) {
                if (QThread::currentThread() != qApp->thread())
                    seen.onMainThread = false;
                if (isFinal)
                    seen.final = text;
                else
                    seen.partials.append(text);
            },
            [&seen] { ++seen.failures; });
        // Nothing is reported inside start.
        QVERIFY(seen.partials.isEmpty() && !seen.final);
        QVERIFY(recognizer.decoderThread() != QThread::currentThread());
        // The file's end ends the capture and the decoder gives its final transcript.
        QTRY_VERIFY_WITH_TIMEOUT(seen.final.has_value(), 60'000);
        QCOMPARE(*seen.final, QStringLiteral("go forward ten meters"));
        QVERIFY(!seen.partials.isEmpty());
        QVERIFY(QStringLiteral("go forward ten meters").startsWith(seen.partials.constFirst()));
        QVERIFY(seen.onMainThread); // decoded elsewhere, reported on the main thread
        QCOMPARE(seen.failures, 0);
        QVERIFY(!recognizer.isCapturing());
    }

    void finishBeforeTheEndGivesTheFinalSoFar()
    {
        // The first 1.6 s of the recording (16 kHz, 16-bit mono): as far as "go forward ten".
        PocketsphinxRecognizer recognizer([] { return std::make_unique<RecordingPrefixSource>(51'200); });
        std::optional<QString> final;
        QStringList partials;
        recognizer.start(
            QStringLiteral("en_US"),
            [&](const QString &text, bool isFinal) {
                if (isFinal)
                    final = text;
                else
                    partials.append(text);
            },
            [] {});
        // The source sends its 16 chunks in one go, so once a partial has come back through the
        // event loop, all 51,200 bytes have been emitted. The final text then covers all of them,
        // and the second finish() changes nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!partials.isEmpty(), 60'000);
        recognizer.finish();
        recognizer.finish();
        QTRY_VERIFY_WITH_TIMEOUT(final.has_value(), 60'000);
        QCOMPARE(*final, QStringLiteral("go forward ten"));
    }

    void stopDropsEverythingStillUnderWay()
    {
        PocketsphinxRecognizer recognizer([] { return std::make_unique<FileAudioSource>(goForward, 0); });
        int results = 0;
        recognizer.start(
            QStringLiteral("en_US"), [&](const QString &, bool) { ++results; }, [] {});
        // The event loop has not run since start, so no result has been reported yet. The second
        // stop and the finish after it must do no harm, and the 300 ms wait gives a stray result
        // time to show.
        recognizer.stop();
        recognizer.stop();
        recognizer.finish();
        QTest::qWait(300);
        QCOMPARE(results, 0);
        QVERIFY(!recognizer.isCapturing());
    }

    void refusesBeforeAnyCapture_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("sourceRefuses");
        QTest::newRow("a language without a model") << QStringLiteral("fr_FR") << false;
        QTest::newRow("a path for a language") << QStringLiteral("../en-us") << false;
        QTest::newRow("no input device") << QStringLiteral("en_US") << true;
    }

    void refusesBeforeAnyCapture()
    {
        QFETCH(QString, locale);
        QFETCH(bool, sourceRefuses);
        // Set only if the factory runs, and afterwards only compared with null, since the refused
        // source may be gone by then.
        ControlledSource *made = nullptr;
        PocketsphinxRecognizer recognizer([&made, sourceRefuses]() -> std::unique_ptr<DictationAudioSource> {
            auto source = std::make_unique<ControlledSource>();
            source->refuses = sourceRefuses;
            made = source.get();
            return source;
        });
        if (!sourceRefuses)
            QVERIFY(!recognizer.supportsOnDeviceRecognition(locale));
        QVERIFY_THROWS_EXCEPTION(DictationError, recognizer.start(
                                                     locale, [](const QString &, bool) {}, [] {}));
        // A language without a model is refused before a source is made, whereas a missing device
        // is found out only by starting one. made is therefore set in the last row alone.
        QCOMPARE(made != nullptr, sourceRefuses);
        QVERIFY(!recognizer.isCapturing());
    }

    void deviceFailureReachesOnFailureLater()
    {
        ControlledSource *made = nullptr;
        PocketsphinxRecognizer recognizer([&made]() -> std::unique_ptr<DictationAudioSource> {
            auto source = std::make_unique<ControlledSource>();
            made = source.get();
            return source;
        });
        int failures = 0;
        recognizer.start(
            QStringLiteral("en_US"), [](const QString &, bool) {}, [&failures] { ++failures; });
        // The recognizer owns the source, so made may be used only while the recognizer keeps it.
        made->fail();
        QCOMPARE(failures, 0); // a queued call, never inside the source's signal
        QTRY_COMPARE(failures, 1);
    }

    // With no microphone (a headless machine) the microphone source refuses to start.
    void microphoneWithoutDeviceRefuses()
    {
        if (!QMediaDevices::defaultAudioInput().isNull())
            QSKIP("This machine has an audio input.");
        MicrophoneAudioSource microphone;
        QVERIFY_THROWS_EXCEPTION(DictationError, microphone.start());
    }

    // Two-channel float at 48 kHz becomes 16-bit mono at 16 kHz: one second, 48,000 frames of 8
    // bytes, gives 16,000 samples, give or take 2.
    void convertsAnyFormatToDictationAudio()
    {
        QAudioFormat stereo48;
        stereo48.setSampleRate(48'000);
        stereo48.setChannelCount(2);
        stereo48.setSampleFormat(QAudioFormat::Float);
        DictationPCMConverter converter(stereo48);
        QByteArray second;
        for (int frame = 0; frame < 48'000; ++frame) {
            const float left = 0.5f;
            const float right = -0.25f;
            second.append(reinterpret_cast<const char *>(&left), 4);
            second.append(reinterpret_cast<const char *>(&right), 4);
        }
        // Fed in uneven pieces, frames split across them.
        QByteArray out = converter.convert(second.left(1001));
        // 1001 bytes are 125 whole frames and 1 byte, so the converter must keep that byte and
        // join it to this second piece.
        out += converter.convert(second.mid(1001));
        QVERIFY(qAbs(out.size() / 2 - 16'000) <= 2);
        const auto *samples = reinterpret_cast<const qint16 *>(out.constData());
        // The channels are averaged: (0.5 - 0.25) / 2 = 0.125, and 0.125 * 32767 = 4095.875, which
        // rounds to 4096.
        QCOMPARE(samples[100], qint16(std::lround(0.125 * 32767)));
    }
};

QTEST_MAIN(PocketsphinxRecognizerTest)
#include "tst_PocketsphinxRecognizer.moc"
