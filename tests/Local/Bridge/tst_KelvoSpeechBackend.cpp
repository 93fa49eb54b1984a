/*
 * Runs KelvoSpeechBackend against a scripted loopback bridge and checks its audio, its errors, the
 * requests it sends and the state of the admission gate. Speaking goes through fixed steps: the
 * input is checked, the gate is taken, health is asked for the version, memory is read again, the
 * clip is requested and its file is fetched. A failure after the clip was requested is followed by
 * a stop, and the gate is freed only once that stop is confirmed. The fixture shares the gate with
 * the backend, so tests can occupy it or ask who holds it.
 */
#include "BridgeClientTestSupport.h"
#include "InferenceError.h"
#include "KelvoSpeechBackend.h"
#include "LocalAdmissionRefusal.h"
#include "LocalMemoryBudget.h"
#include "ProviderHTTPTransport.h"
#include "ProviderTransportError.h"
#include "SpeechError.h"
#include "SpeechPendingStops.h"
#include "SpeechTestSupport.h"
#include "TessaryAdmission.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Pressure = SystemResourceSnapshot::Pressure;
using Case = SpeechError::Case;

// Used wherever the audio has to pass, so that a failure in those tests comes from something else.
const QByteArray goodClip = wav(QByteArray(800, 'a'));

// Passes the version gate and by default confirms the stop. `cancel` may also be an array of
// successive answers, as in unconfirmedStopHoldsTheGate.
QJsonObject speechScript(const QJsonValue &tts, const QJsonValue &cancel = stopped(true))
{
    return {{u"health"_s, health(14)}, {u"tts"_s, tts}, {u"tts_cancel"_s, cancel}};
}

// The audio is in base64 because a JSON script cannot hold raw bytes.
QJsonObject clip(const QByteArray &bytes)
{
    return {{u"wav_base64"_s, QString::fromLatin1(bytes.toBase64())}};
}

struct SpeechFixture {
    ScenarioBridge bridge;
    std::shared_ptr<TessaryAdmission> admission = std::make_shared<TessaryAdmission>();
    // Memory readings for the backend, taken from the front, one for each time it asks. When none
    // are left, it sees a machine with plenty of room.
    QList<SystemResourceSnapshot> readings;
    std::unique_ptr<KelvoSpeechBackend> backend;

    explicit SpeechFixture(const QJsonObject &script)
        : bridge(script)
    {
        KelvoSpeechBackend::Configuration configuration;
        configuration.baseURL = bridge.baseURL();
        configuration.transport = std::make_shared<ProviderHTTPTransport>();
        // Captures `this`, so the fixture has to stay where it was built for as long as the
        // backend may ask for a reading.
        configuration.resources = [this] {
            const SystemResourceSnapshot roomy{4 * GiB, 32 * GiB, Pressure::normal,
                                               SystemResourceSnapshot::ThermalState::nominal};
            return readings.isEmpty() ? roomy : readings.takeFirst();
        };
        configuration.admission = admission;
        // New for each fixture, so a stop left unconfirmed by one test cannot hold up another.
        configuration.pendingStops = std::make_shared<SpeechPendingStops>();
        backend = std::make_unique<KelvoSpeechBackend>(configuration);
    }

    // Returns the error instead of throwing it, or null on success. `audio` is written only after
    // the clip has arrived, so a failed call leaves it untouched.
    std::exception_ptr speak(QByteArray *audio = nullptr, const QString &text = u"Hello there."_s,
                             const QString &voice = u"af_heart"_s, double speed = 1.0)
    {
        return call([this, audio, text, voice, speed]() -> QCoro::Task<> {
            const QByteArray bytes = co_await backend->generateSpeech(text, voice, speed);
            if (audio)
                *audio = bytes;
        });
    }
    std::exception_ptr stop()
    {
        return call([this] { return backend->stopSpeech(); });
    }
    // Tells who holds the gate by trying to take it: a refusal carries the holder's label, and a
    // null string means the gate is free. The probe asks for 0 bytes and brings its own roomy
    // snapshot, so memory is no reason to refuse it and `readings` is not used up. It releases its
    // lease at once, so asking changes nothing.
    QString busyLabel()
    {
        try {
            const QUuid lease =
                admission->admit(u"probe"_s, 0, {4 * GiB, 32 * GiB, Pressure::normal, {}}, false, false);
            admission->release(lease);
        } catch (const LocalAdmissionRefusal &refusal) {
            return refusal.reason().label;
        }
        return {};
    }
    QString requestID() const { return bridge.lastBody(u"/api/tts"_s).value(u"request_id"_s).toString(); }
};

// Gives no case both for success and for an error of another type, so a comparison with an
// expected case fails for either.
std::optional<Case> speechCase(std::exception_ptr error)
{
    const auto failure = errorAs<SpeechError>(error);
    return failure ? std::optional(failure->errorCase()) : std::nullopt;
}

} // namespace

class tst_KelvoSpeechBackend : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusesInputWithoutSending_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("voice");
        QTest::addColumn<double>("speed");
        QTest::addColumn<bool>("accepted");
        const QString ok = u"Hello"_s;
        QTest::newRow("plain") << ok << u"af_heart"_s << 1.0 << true;
        QTest::newRow("blank") << u" \n\t "_s << u"af_heart"_s << 1.0 << false;
        // 1 + 1,998 + 1 = 2,000, exactly the limit, which is still accepted.
        QTest::newRow("2,000 scalars with surrounding space")
            << (u" "_s + QString(1998, u'a') + u" "_s) << u"af_heart"_s << 1.0 << true;
        QTest::newRow("2,001 scalars") << QString(2001, u'a') << u"af_heart"_s << 1.0 << false;
        // The limit counts Unicode scalars. QString::size() would give 4,000 here, so a check
        // built on it would refuse this text.
        QTest::newRow("2,000 emoji (4,000 UTF-16 units)")
            << QString::fromUcs4(std::u32string(2000, U'\U0001F600').data(), 2000) << u"af_heart"_s << 1.0 << true;
        // Both ends of the range, 0.5 and 2.0, belong to it; 0.49 and 2.01 do not.
        QTest::newRow("slowest") << ok << u"af_heart"_s << 0.5 << true;
        QTest::newRow("fastest") << ok << u"af_heart"_s << 2.0 << true;
        QTest::newRow("too slow") << ok << u"af_heart"_s << 0.49 << false;
        QTest::newRow("too fast") << ok << u"af_heart"_s << 2.01 << false;
        // Comparisons with NaN are false, so a check that only asks "too slow?" and "too fast?"
        // would let it through.
        QTest::newRow("not a number") << ok << u"af_heart"_s << std::nan("") << false;
        QTest::newRow("infinite") << ok << u"af_heart"_s << std::numeric_limits<double>::infinity() << false;
        QTest::newRow("empty voice") << ok << QString() << 1.0 << false;
        QTest::newRow("voice with a space") << ok << u"af heart"_s << 1.0 << false;
        QTest::newRow("voice of 81") << ok << QString(81, u'a') << 1.0 << false;
    }

    void refusesInputWithoutSending()
    {
        QFETCH(QString, text);
        QFETCH(QString, voice);
        QFETCH(double, speed);
        QFETCH(bool, accepted);
        QCOMPARE(KelvoSpeechBackend::acceptsInput(text, voice, speed), accepted);
        // Accepted rows stop here, since only the input check is tested for them. Refused rows go
        // on to show that nothing was sent and that the gate is free.
        if (accepted)
            return;
        SpeechFixture fixture(speechScript(clip(goodClip)));
        // A bad voice or speed is reported as invalidText as well; there is one case for all
        // refused input.
        QCOMPARE(speechCase(fixture.speak(nullptr, text, voice, speed)), Case::invalidText);
        QVERIFY(fixture.bridge.requests().isEmpty());
        QCOMPARE(fixture.busyLabel(), QString());
    }

    void speaksOneClip()
    {
        SpeechFixture fixture(speechScript(clip(goodClip)));
        QByteArray audio;
        QVERIFY(!fixture.speak(&audio, u"Read this."_s, u"af_heart"_s, 1.25));
        QCOMPARE(audio, goodClip);
        QCOMPARE(fixture.busyLabel(), QString());
        // A clip that succeeds sends no stop. The file's name holds the ID that the backend chose
        // for its own request.
        QCOMPARE(fixture.bridge.requests(),
                 (QStringList{u"GET /api/health"_s, u"POST /api/tts"_s,
                              u"GET /out/.ephemeral/tts_"_s + fixture.requestID() + u".wav"_s}));
        const QJsonObject payload = fixture.bridge.lastBody(u"/api/tts"_s);
        // The whole payload is compared, so an added field fails as well. 1.25 has an exact binary
        // form and survives the trip through JSON unchanged.
        QCOMPARE(payload, (QJsonObject{{u"text"_s, u"Read this."_s},
                                       {u"voice"_s, u"af_heart"_s},
                                       {u"speed"_s, 1.25},
                                       {u"request_id"_s, fixture.requestID()},
                                       {u"model"_s, u"mlx-community/Kokoro-82M-bf16"_s},
                                       {u"ephemeral"_s, true}}));
        QVERIFY(QRegularExpression(u"^[0-9a-f]{32}$"_s).match(fixture.requestID()).hasMatch());
    }

    void busyGateSendsNothing()
    {
        SpeechFixture fixture(speechScript(clip(goodClip)));
        const QUuid text =
            fixture.admission->admit(u"text generation"_s, GiB, {4 * GiB, 32 * GiB, Pressure::normal, {}}, true, false);
        // The gate comes before the network: not even health is asked for while something else
        // holds it, and the refusal names the holder.
        const auto refusal = errorAs<LocalAdmissionRefusal>(fixture.speak());
        QVERIFY(refusal && refusal->isBusy());
        QCOMPARE(refusal->reason().label, u"text generation"_s);
        QVERIFY(fixture.bridge.requests().isEmpty());
        fixture.admission->release(text);
    }

    void outdatedBridge_data()
    {
        QTest::addColumn<QJsonObject>("health");
        QTest::newRow("13") << health(13);
        QTest::newRow("absent") << health(-1);
        // The right number as a string does not count as a version, and neither does a reply that
        // is not JSON. Both are reported as an outdated bridge, not as a decoding error.
        QTest::newRow("as text") << reply(200, QJsonObject{{u"api"_s, u"14"_s}});
        QTest::newRow("not JSON") << QJsonObject{{u"text"_s, u"ok"_s}};
    }

    void outdatedBridge()
    {
        QFETCH(QJsonObject, health);
        QJsonObject script = speechScript(clip(goodClip));
        script.insert(u"health"_s, health);
        SpeechFixture fixture(script);
        QCOMPARE(speechCase(fixture.speak()), Case::outdatedBridge);
        QCOMPARE(fixture.busyLabel(), QString());
        QCOMPARE(fixture.bridge.requests(), QStringList{u"GET /api/health"_s});
    }

    void healthUnreachableFreesTheGate()
    {
        SpeechFixture fixture({{u"health"_s, QJsonObject{{u"answer"_s, u"drop"_s}}}});
        // A dropped health request surfaces as the transport's own error. The same drop at the
        // clip request becomes SpeechError's unavailable, as in speakFailures.
        QVERIFY(errorAs<ProviderTransportError>(fixture.speak()));
        QCOMPARE(fixture.busyLabel(), QString());
    }

    // Memory that ran short between admission and speaking is refused without a load-anyway.
    void memoryShortBeforeSpeaking()
    {
        SpeechFixture fixture(speechScript(clip(goodClip)));
        const SystemResourceSnapshot roomy{4 * GiB, 32 * GiB, Pressure::normal, {}};
        const SystemResourceSnapshot tight{28 * GiB, 32 * GiB, Pressure::normal, {}};
        // The first reading, 4 of 32 GiB, lets the clip be admitted. The second, 28 of 32, is
        // taken before speaking and refuses it, so the bridge sees the health request but no clip
        // request.
        fixture.readings = {roomy, tight};
        const std::exception_ptr error = fixture.speak();
        QVERIFY(errorAs<InferenceError>(error));
        QVERIFY(!errorOffersLoadAnyway(error));
        QCOMPARE(fixture.busyLabel(), QString());
        QCOMPARE(fixture.bridge.requests(), QStringList{u"GET /api/health"_s});
    }

    void speakFailures_data()
    {
        QTest::addColumn<QJsonObject>("tts");
        QTest::addColumn<int>("expected");
        QTest::newRow("503") << QJsonObject{{u"status"_s, 503}} << int(Case::unavailable);
        // Status 504 means a timeout only with the JSON code "timeout". Another code, or the bare
        // word in a body that is not JSON, is a failed generation.
        QTest::newRow("504 timeout") << reply(504, QJsonObject{{u"code"_s, u"timeout"_s}}) << int(Case::timedOut);
        QTest::newRow("504 other") << reply(504, QJsonObject{{u"code"_s, u"worker_died"_s}})
                                   << int(Case::generationFailed);
        QTest::newRow("504 not JSON") << QJsonObject{{u"status"_s, 504}, {u"text"_s, u"timeout"_s}}
                                      << int(Case::generationFailed);
        QTest::newRow("500") << QJsonObject{{u"status"_s, 500}} << int(Case::generationFailed);
        QTest::newRow("connection dropped") << QJsonObject{{u"answer"_s, u"drop"_s}} << int(Case::unavailable);
        // This row and the next two have a good status and one flaw each in the path: letter case,
        // folder or leading slash. The backend must refuse such a path and not fetch it.
        QTest::newRow("upper-case digits")
            << reply(200, QJsonObject{{u"url"_s, u"/out/.ephemeral/tts_"_s + QString(32, u'A') + u".wav"_s}})
            << int(Case::invalidOutput);
        QTest::newRow("another folder") << reply(
            200, QJsonObject{{u"url"_s, u"/out/tts_"_s + QString(32, u'a') + u".wav"_s}})
                                        << int(Case::invalidOutput);
        QTest::newRow("no leading slash")
            << reply(200, QJsonObject{{u"url"_s, u"out/.ephemeral/tts_"_s + QString(32, u'a') + u".wav"_s}})
            << int(Case::invalidOutput);
        // From here the download itself succeeds, so it is the check of the audio that has to
        // refuse the clip.
        QTest::newRow("broken audio") << clip(wavOf(chunk("fmt ", pcmFormat()) + chunk("data", "abc"), 0))
                                      << int(Case::invalidAudio);
        QTest::newRow("not audio") << clip("<html>not found</html>") << int(Case::invalidAudio);
    }

    // Each failure after the clip was asked for is followed by its stop.
    void speakFailures()
    {
        QFETCH(QJsonObject, tts);
        QFETCH(int, expected);
        SpeechFixture fixture(speechScript(tts));
        QCOMPARE(speechCase(fixture.speak()), std::optional(Case(expected)));
        // The stop is the last request and names the same ID as the clip. As the script confirms
        // it, the gate is free again below.
        QCOMPARE(fixture.bridge.requests().last(), u"POST /api/tts/cancel/"_s + fixture.requestID());
        QCOMPARE(fixture.busyLabel(), QString());
    }

    void refusedConnection()
    {
        SpeechFixture fixture(speechScript(clip(goodClip)));
        KelvoSpeechBackend::Configuration configuration;
        // Health still answers, so the version gate is passed and the connection fails only at the
        // clip and its stop.
        fixture.bridge.script({{u"health"_s, health(14)},
                               {u"tts"_s, QJsonObject{{u"answer"_s, u"drop"_s}}},
                               {u"tts_cancel"_s, QJsonObject{{u"answer"_s, u"drop"_s}}}});
        // A bridge that went away cannot confirm the stop either.
        QCOMPARE(speechCase(fixture.speak()), Case::stopUnconfirmed);
        QCOMPARE(fixture.busyLabel(), u"speech generation"_s);
    }

    // An unconfirmed stop keeps the gate until Retry Stop is confirmed.
    void unconfirmedStopHoldsTheGate()
    {
        // Three answers for three stops: the one after the failed clip is refused, the first Retry
        // Stop gets a 500, and the second is confirmed.
        SpeechFixture fixture(speechScript(QJsonObject{{u"status"_s, 503}},
                                           QJsonArray{stopped(false), stopped(true, 500), stopped(true)}));
        QCOMPARE(speechCase(fixture.speak()), Case::stopUnconfirmed);
        QCOMPARE(fixture.busyLabel(), u"speech generation"_s);
        // Refused at the gate, so it sends nothing and uses up none of the scripted stop answers.
        const auto busy = errorAs<LocalAdmissionRefusal>(fixture.speak());
        QVERIFY(busy && busy->isBusy());
        QCOMPARE(speechCase(fixture.stop()), Case::stopUnconfirmed);
        QCOMPARE(fixture.busyLabel(), u"speech generation"_s);
        QVERIFY(!fixture.stop());
        QCOMPARE(fixture.busyLabel(), QString());
        // With the stop settled, a further one succeeds without a request.
        const int before = fixture.bridge.requests().size();
        QVERIFY(!fixture.stop());
        QCOMPARE(fixture.bridge.requests().size(), before);
    }

    void voices_data()
    {
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<QStringList>("expected");
        // Seven entries leave three voices. The repeat of "af_heart" is merged, the name with a
        // space, the bare number and the object with a numeric id are dropped, and "am_adam" is
        // taken from its object. The result is sorted.
        const QJsonArray names{u"bf_emma"_s,
                               u"af_heart"_s,
                               u"af_heart"_s,
                               u"bad voice"_s,
                               7,
                               QJsonObject{{u"id"_s, u"am_adam"_s}},
                               QJsonObject{{u"id"_s, 3}}};
        const QStringList sorted{u"af_heart"_s, u"am_adam"_s, u"bf_emma"_s};
        // "data" wins when both lists are present, so "x" must not appear.
        QTest::newRow("data") << QJsonValue(QJsonObject{{u"data"_s, names}, {u"voices"_s, QJsonArray{u"x"_s}}})
                              << sorted;
        QTest::newRow("voices") << QJsonValue(QJsonObject{{u"voices"_s, names}}) << sorted;
        QTest::newRow("bare array") << QJsonValue(names) << sorted;
        // An answer without a usable list gives no voices and no error.
        QTest::newRow("neither") << QJsonValue(QJsonObject{{u"list"_s, names}}) << QStringList();
        QTest::newRow("data not a list") << QJsonValue(QJsonObject{{u"data"_s, u"af_heart"_s}}) << QStringList();
    }

    void voices()
    {
        QFETCH(QJsonValue, body);
        QFETCH(QStringList, expected);
        SpeechFixture fixture({{u"voices"_s, reply(200, body)}});
        QCOMPARE(await(fixture.backend->availableVoices()), expected);
        // The first request in the log is already the one for voices, so listing them does not ask
        // for health beforehand.
        QCOMPARE(fixture.bridge.server->requestLog()[0].toObject().value(u"query"_s).toString(),
                 u"model=mlx-community/Kokoro-82M-bf16"_s);
    }

    void onlyTheFirst256VoicesAreLookedAt()
    {
        QJsonArray many;
        // Padded to three digits so that text order is number order; without padding "v99" would
        // sort after "v255". The last voice kept is therefore "v255", the 256th entry.
        for (int index = 0; index < 300; ++index)
            many.append(u"v%1"_s.arg(index, 3, 10, QLatin1Char('0')));
        SpeechFixture fixture({{u"voices"_s, reply(200, many)}});
        const QStringList voices = await(fixture.backend->availableVoices());
        QCOMPARE(voices.size(), 256);
        QCOMPARE(voices.last(), u"v255"_s);
    }
};

// As the class is defined in this source file, the .moc include below has to follow it.
QTEST_GUILESS_MAIN(tst_KelvoSpeechBackend)
#include "tst_KelvoSpeechBackend.moc"
