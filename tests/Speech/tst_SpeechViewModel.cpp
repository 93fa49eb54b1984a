#include "AwaitTask.h"
#include "ScriptedSpeech.h"
#include "SinkAudioPlayer.h"
#include "SpeechViewModel.h"
#include "UserDefaults.h"
#include "validateSpeechWAV.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <QTest>

using namespace tessary;
using namespace tessary::test;

namespace {

// What the players the view model made were asked to do.
struct PlayerLog {
    int made = 0;
    int plays = 0;
    int stops = 0;
    bool refuseToMake = false;
    bool refuseToPlay = false;
};

class LoggedPlayer final : public AudioPlaying {
public:
    explicit LoggedPlayer(std::shared_ptr<PlayerLog> log)
        : m_log(std::move(log))
    {}
    bool play() override
    {
        ++m_log->plays;
        m_playing = !m_log->refuseToPlay;
        return m_playing;
    }
    void pause() override { m_playing = false; }
    void stop() override
    {
        ++m_log->stops;
        m_playing = false;
    }
    bool isPlaying() const override { return m_playing; }

private:
    std::shared_ptr<PlayerLog> m_log;
    bool m_playing = false;
};

AudioPlayerFactory loggedPlayers(const std::shared_ptr<PlayerLog> &log)
{
    return [log](const QByteArray &) -> std::unique_ptr<AudioPlaying> {
        if (log->refuseToMake)
            return nullptr;
        ++log->made;
        return std::make_unique<LoggedPlayer>(log);
    };
}

struct ViewModelFixture {
    std::shared_ptr<ScriptedSpeech> speech = std::make_shared<ScriptedSpeech>();
    std::shared_ptr<PlayerLog> players = std::make_shared<PlayerLog>();
    QString savePath;
    SpeechViewModel model{speech, loggedPlayers(players), [this] { return savePath; }};
};

// Three clips: 1,200 letters each.
QString threeClips()
{
    return QString(3600, QLatin1Char('a'));
}

bool waitIdle(const SpeechViewModel &model)
{
    return QTest::qWaitFor([&model] { return !model.isGenerating() && !model.isStopping(); }, tryPatience);
}

const QString stopUnconfirmedMessage =
    QStringLiteral("Speech could not confirm that its worker stopped. Retry Stop before generating again.");

} // namespace

class SpeechViewModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void speaksClipByClipThenAudioReady()
    {
        ViewModelFixture f;
        f.speech->hold = true;
        QStringList progress;
        connect(&f.model, &SpeechViewModel::changed, this, [&] {
            if (progress.isEmpty() || progress.constLast() != f.model.progress())
                progress.append(f.model.progress());
        });
        f.model.generate(threeClips(), QStringLiteral("Chat reply"), true);
        QVERIFY(f.model.isGenerating());
        for (int clip = 0; clip < 3; ++clip) {
            QTRY_COMPARE(f.speech->texts.size(), clip + 1);
            f.speech->proceed();
        }
        QVERIFY(waitIdle(f.model));
        QCOMPARE(progress,
                 (QStringList{QStringLiteral("Generating clip 1 of 3…"), QStringLiteral("Generating clip 2 of 3…"),
                              QStringLiteral("Generating clip 3 of 3…"), QStringLiteral("Audio ready")}));
        QCOMPARE(*f.model.audio(), validateSpeechWAV({f.speech->clip, f.speech->clip, f.speech->clip}));
        QCOMPARE(f.model.sourceLabel(), QStringLiteral("Chat reply"));
        QVERIFY(f.model.elapsed() >= 0);
        QVERIFY(!f.model.errorMessage());
        // Autoplay: playing as the audio is ready.
        QCOMPARE(f.players->plays, 1);
        QVERIFY(f.model.player()->isPlaying());

        // The next generation drops the playing player before its audio replaces the old one,
        // and a speech-workspace generation waits for Play.
        f.speech->hold = false;
        f.model.generate(std::nullopt, QStringLiteral("Speech test"), false);
        QCOMPARE(f.players->stops, 0); // the draft is empty: refused before anything changes
        f.model.setDraft(QStringLiteral("Hello"));
        f.model.generate(std::nullopt, QStringLiteral("Speech test"), false);
        QCOMPARE(f.players->stops, 1);
        QVERIFY(waitIdle(f.model));
        QCOMPARE(f.speech->texts.constLast(), QStringLiteral("Hello"));
        QCOMPARE(f.players->plays, 1);
        QVERIFY(!f.model.player());
    }

    void refusesWhileBusyOrInvalid()
    {
        ViewModelFixture f;
        f.model.generate(std::nullopt, QStringLiteral("Speech test"), false);
        QCOMPARE(*f.model.errorMessage(), QStringLiteral("Enter up to 20,000 characters of text to speak. Long "
                                                         "passages are generated in short clips."));
        QVERIFY(!f.model.isGenerating());

        f.speech->hold = true;
        f.model.generate(threeClips(), QStringLiteral("Chat reply"), false);
        QVERIFY(!f.model.errorMessage());
        const QString progress = f.model.progress();
        f.model.generate(QStringLiteral("Other"), QStringLiteral("Chat reply"), false);
        QCOMPARE(*f.model.errorMessage(),
                 QStringLiteral("Speech is running or stopping. Finish or Retry Stop before generating again."));
        QCOMPARE(f.model.progress(), progress);
        QVERIFY(f.model.isGenerating());
        QCOMPARE(f.speech->texts.size(), 1);
        f.model.stop();
        QVERIFY(waitIdle(f.model));
    }

    void backendFailureKeepsEarlierAudio_data()
    {
        QTest::addColumn<bool>("oversized");
        QTest::newRow("backend error") << false;
        QTest::newRow("more than 64 MiB of clip audio") << true;
    }

    void backendFailureKeepsEarlierAudio()
    {
        QFETCH(bool, oversized);
        ViewModelFixture f;
        f.model.generate(QStringLiteral("First"), QStringLiteral("Chat reply"), false);
        QVERIFY(waitIdle(f.model));
        const QByteArray earlier = *f.model.audio();

        QString expected;
        if (oversized) {
            // Two clips of 40 MiB: over the cap before anything is joined.
            f.speech->clip = QByteArray(40 * 1024 * 1024, '\0');
            expected = QStringLiteral("Speech returned invalid, mismatched, or oversized WAV audio.");
        } else {
            f.speech->failure = SpeechError::Case::timedOut;
            expected = SpeechError(SpeechError::Case::timedOut).message();
        }
        f.model.generate(QString(2400, QLatin1Char('b')), QStringLiteral("Speech test"), false);
        QVERIFY(waitIdle(f.model));
        QCOMPARE(*f.model.errorMessage(), expected);
        QCOMPARE(*f.model.audio(), earlier);
        QCOMPARE(f.model.sourceLabel(), QStringLiteral("Chat reply"));
        QVERIFY(f.model.progress().isEmpty());
    }

    void confirmedStopEndsSilently()
    {
        ViewModelFixture f;
        f.model.generate(QStringLiteral("Earlier"), QStringLiteral("Chat reply"), false);
        QVERIFY(waitIdle(f.model));
        const QByteArray earlier = *f.model.audio();

        f.model.stop(); // idle: nothing
        QCOMPARE(f.model.progress(), QStringLiteral("Audio ready"));

        f.speech->hold = true;
        f.model.generate(threeClips(), QStringLiteral("Speech test"), false);
        f.speech->proceed();
        QTRY_COMPARE(f.model.progress(), QStringLiteral("Generating clip 2 of 3…"));
        f.model.stop();
        QVERIFY(f.model.isStopping());
        QCOMPARE(f.model.progress(), QStringLiteral("Stopping speech…"));
        f.model.stop(); // already stopping: nothing
        QVERIFY(waitIdle(f.model));
        QVERIFY(!f.model.errorMessage());
        QVERIFY(f.model.progress().isEmpty());
        QCOMPARE(*f.model.audio(), earlier);
        QVERIFY(!f.model.requiresStopRetry());
    }

    void audioArrivingAfterStopIsNeverShown()
    {
        ViewModelFixture f;
        f.speech->hold = true;
        f.speech->ignoresCancellation = true;
        f.model.generate(QStringLiteral("Late"), QStringLiteral("Chat reply"), true);
        f.model.stop();
        QVERIFY(waitIdle(f.model));
        QVERIFY(!f.model.audio());
        QVERIFY(!f.model.errorMessage());
        QCOMPARE(f.players->plays, 0);
    }

    void unconfirmedStopNeedsRetry()
    {
        ViewModelFixture f;
        f.speech->hold = true;
        f.speech->stopConfirms = false;
        f.model.setDraft(QStringLiteral("Draft"));
        f.model.generate(threeClips(), QStringLiteral("Speech test"), false);
        f.model.stop();
        QVERIFY(waitIdle(f.model));
        QVERIFY(f.model.requiresStopRetry());
        QCOMPARE(*f.model.errorMessage(), stopUnconfirmedMessage);

        // Clear keeps the unconfirmed stop and its message.
        f.model.stopAll();
        QVERIFY(f.model.draft().isEmpty());
        QVERIFY(!f.model.audio());
        QVERIFY(f.model.requiresStopRetry());
        QCOMPARE(*f.model.errorMessage(), stopUnconfirmedMessage);

        f.model.generate(QStringLiteral("Again"), QStringLiteral("Speech test"), false);
        QVERIFY(!f.model.isGenerating());
        QCOMPARE(*f.model.errorMessage(),
                 QStringLiteral("Speech is running or stopping. Finish or Retry Stop before generating again."));

        f.speech->retryConfirms = false;
        QStringList progress;
        connect(&f.model, &SpeechViewModel::changed, this, [&] { progress.append(f.model.progress()); });
        f.model.retryStop();
        QCOMPARE(progress.value(0), QStringLiteral("Stopping speech…"));
        QVERIFY(waitIdle(f.model));
        QVERIFY(f.model.requiresStopRetry());
        QCOMPARE(*f.model.errorMessage(), stopUnconfirmedMessage);

        f.speech->retryConfirms = true;
        f.model.retryStop();
        QVERIFY(waitIdle(f.model));
        QVERIFY(!f.model.requiresStopRetry());
        QVERIFY(!f.model.errorMessage());
        QCOMPARE(f.speech->retries, 2);
        f.model.retryStop(); // nothing to retry
        QCOMPARE(f.speech->retries, 2);
    }

    void privateModePutsWorkAside()
    {
        ViewModelFixture f;
        f.model.setDraft(QStringLiteral("Mine"));
        f.model.generate(std::nullopt, QStringLiteral("Speech test"), false);
        QVERIFY(waitIdle(f.model));
        const QByteArray mine = *f.model.audio();
        const double elapsed = f.model.elapsed();
        QVERIFY(!f.model.privateModeDiscardDescription());

        f.speech->hold = true;
        f.model.setDraft(QStringLiteral("Second"));
        f.model.generate(std::nullopt, QStringLiteral("Chat reply"), false);
        f.model.enterPrivateMode();
        QVERIFY(f.model.draft().isEmpty());
        QVERIFY(!f.model.audio());
        QVERIFY(waitIdle(f.model));
        QVERIFY(!f.model.audio());
        QVERIFY(!f.model.privateModeDiscardDescription());

        f.model.setDraft(QStringLiteral("Private"));
        QCOMPARE(*f.model.privateModeDiscardDescription(), QStringLiteral("speech draft and audio"));
        f.model.enterPrivateMode(); // twice: the first saved work stays
        f.model.leavePrivateMode();
        QCOMPARE(f.model.draft(), QStringLiteral("Second"));
        QCOMPARE(*f.model.audio(), mine);
        QCOMPARE(f.model.sourceLabel(), QStringLiteral("Speech test"));
        QCOMPARE(f.model.elapsed(), elapsed);
        QVERIFY(!f.model.privateModeDiscardDescription());
    }

    void loadsVoices_data()
    {
        QTest::addColumn<std::optional<QStringList>>("backend");
        QTest::addColumn<QStringList>("voices");
        QTest::newRow("current voice listed: backend order")
            << std::optional(QStringList{QStringLiteral("zz"), QStringLiteral("en-us")})
            << QStringList{QStringLiteral("zz"), QStringLiteral("en-us")};
        QTest::newRow("current voice missing: added and sorted")
            << std::optional(QStringList{QStringLiteral("fr"), QStringLiteral("de")})
            << QStringList{QStringLiteral("de"), QStringLiteral("en-us"), QStringLiteral("fr")};
        QTest::newRow("empty list: unchanged") << std::optional(QStringList{}) << QStringList{QStringLiteral("en-us")};
        QTest::newRow("unreadable: unchanged") << std::optional<QStringList>() << QStringList{QStringLiteral("en-us")};
    }

    void loadsVoices()
    {
        QFETCH(std::optional<QStringList>, backend);
        QFETCH(QStringList, voices);
        ViewModelFixture f;
        f.speech->voiceList = backend;
        await(f.model.loadVoices());
        QCOMPARE(f.model.voices(), voices);
        // espeak-ng's own English voice, which every installation has.
        QCOMPARE(f.model.voice(), QStringLiteral("en-us"));
        QVERIFY(!f.model.errorMessage());
    }

    void playsOrSaysItCannot_data()
    {
        QTest::addColumn<bool>("refuseToMake");
        QTest::addColumn<bool>("refuseToPlay");
        QTest::newRow("plays") << false << false;
        QTest::newRow("no player") << true << false;
        QTest::newRow("player refuses") << false << true;
    }

    void playsOrSaysItCannot()
    {
        QFETCH(bool, refuseToMake);
        QFETCH(bool, refuseToPlay);
        ViewModelFixture f;
        f.model.play(); // no audio: nothing
        QCOMPARE(f.players->made, 0);
        f.model.generate(QStringLiteral("Hello"), QStringLiteral("Speech test"), false);
        QVERIFY(waitIdle(f.model));
        f.players->refuseToMake = refuseToMake;
        f.players->refuseToPlay = refuseToPlay;
        f.model.play();
        if (refuseToMake || refuseToPlay)
            QCOMPARE(*f.model.errorMessage(), QStringLiteral("This audio could not be played."));
        else
            QVERIFY(!f.model.errorMessage() && f.model.player()->isPlaying());
    }

    // The real player: plays where there is an output device, and says so honestly where
    // there is none (a headless machine).
    void realPlayerPlaysOrReportsNoDevice()
    {
        const std::shared_ptr<ScriptedSpeech> speech = std::make_shared<ScriptedSpeech>();
        speech->clip = wav(QByteArray(22050 * 2, '\0'));
        SpeechViewModel model(speech, SpeechViewModel::defaultPlayerFactory(), [] { return QString(); });
        model.generate(QStringLiteral("Hello"), QStringLiteral("Speech test"), true);
        QVERIFY(waitIdle(model));
        QVERIFY(SinkAudioPlayer::readSamples(*model.audio()).has_value());
        if (QMediaDevices::defaultAudioOutput().isNull()) {
            QCOMPARE(*model.errorMessage(),
                     QStringLiteral("This audio could not be played. There is no sound output device."));
            QVERIFY(!model.player());
        } else {
            QVERIFY(model.player());
            model.player()->stop();
        }
    }

    void savesAtomically()
    {
        QTemporaryDir folder;
        ViewModelFixture f;
        f.savePath = folder.filePath(QStringLiteral("Speech.wav"));
        f.model.save(); // no audio: nothing asked, nothing written
        QVERIFY(!QFile::exists(f.savePath));
        f.model.generate(QStringLiteral("Hello"), QStringLiteral("Speech test"), false);
        QVERIFY(waitIdle(f.model));

        f.savePath.clear(); // cancelled
        f.model.save();
        QVERIFY(folder.isValid() && QDir(folder.path()).isEmpty());

        f.savePath = folder.filePath(QStringLiteral("Speech.wav"));
        f.model.save();
        QFile saved(f.savePath);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), *f.model.audio());
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("Speech.wav")});
        QVERIFY(!f.model.errorMessage());

        f.savePath = folder.filePath(QStringLiteral("missing/Speech.wav"));
        f.model.save();
        QCOMPARE(*f.model.errorMessage(), QStringLiteral("The audio could not be saved to the selected file."));
    }

    // The chosen voice is kept and chosen again at the next start, also one the engine does not
    // list yet.
    void keepsTheVoice()
    {
        const std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
        {
            ViewModelFixture f;
            f.model.setDefaults(defaults.get());
            QCOMPARE(f.model.voice(), QStringLiteral("en-us"));
            f.model.setVoice(QStringLiteral("en-gb-x-rp"));
        }
        QCOMPARE(defaults->stringForKey(SpeechViewModel::voiceKey()), std::optional(QStringLiteral("en-gb-x-rp")));
        ViewModelFixture f;
        f.model.setDefaults(defaults.get());
        QCOMPARE(f.model.voice(), QStringLiteral("en-gb-x-rp"));
        QVERIFY(f.model.voices().contains(QStringLiteral("en-gb-x-rp")));
    }

    void stopsForDictation()
    {
        ViewModelFixture f;
        QVERIFY(f.model.stopForDictation());
        f.speech->hold = true;
        f.model.generate(QStringLiteral("Hello"), QStringLiteral("Chat reply"), true);
        QVERIFY(!f.model.stopForDictation()); // still stopping
        QVERIFY(waitIdle(f.model));
        QVERIFY(f.model.stopForDictation());
    }
};

QTEST_MAIN(SpeechViewModelTest)
#include "tst_SpeechViewModel.moc"
