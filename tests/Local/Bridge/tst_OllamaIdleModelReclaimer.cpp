#include "BridgeClientTestSupport.h"
#include "DetachedTask.h"
#include "InferenceError.h"
#include "ManualClock.h"
#include "OllamaIdleModelReclaimer.h"
#include "StandInOllama.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Member order matters: ollama is built from models.path(), and reclaimer, declared last, is
// destroyed first, while the clock it was given by raw pointer still exists.
struct ReclaimerFixture {
    QTemporaryDir models;
    StandInOllama ollama{models.path()};
    ScenarioBridge bridge;
    ManualClock clock;
    std::unique_ptr<OllamaIdleModelReclaimer> reclaimer;

    ReclaimerFixture()
    {
        // QVERIFY would merely return from the constructor and let the test go on with a null
        // reclaimer, so failure aborts here.
        if (!ollama.listen())
            qFatal("the stand-in Ollama cannot listen");
        OllamaIdleModelReclaimer::Configuration configuration;
        configuration.baseURL = ollama.origin();
        configuration.bridgeURL = bridge.baseURL();
        configuration.session = std::make_shared<KelvoHTTPClient>();
        configuration.clock = &clock;
        reclaimer = std::make_unique<OllamaIdleModelReclaimer>(configuration);
    }

    // A null result means success. The list is assigned only after the unload returns, so on an
    // exception it keeps its former content.
    std::exception_ptr unload(QStringList *names)
    {
        return call([this, names]() -> QCoro::Task<> { *names = co_await reclaimer->unloadResidentModels(); });
    }
};

// Without an InferenceError the text is empty, so comparing it with an expected message fails
// instead of dereferencing null.
QString messageOf(std::exception_ptr error)
{
    const auto failure = errorAs<InferenceError>(error);
    return failure ? failure->message() : QString();
}

} // namespace

class tst_OllamaIdleModelReclaimer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void release_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QStringList>("released");
        QTest::addColumn<QStringList>("busy");
        // Both lists arrive in reverse order and must come back sorted, b, a as a, b; the unknown
        // extra field must not spoil the answer.
        QTest::newRow("sorted lists") << reply(200, QJsonObject{{u"released"_s, QJsonArray{u"b"_s, u"a"_s}},
                                                                {u"busy"_s, QJsonArray{u"z"_s, u"y"_s}},
                                                                {u"extra"_s, 1}})
                                      << true << QStringList{u"a"_s, u"b"_s} << QStringList{u"y"_s, u"z"_s};
        // A missing list makes the whole answer invalid; it is not read as empty.
        QTest::newRow("busy missing") << reply(200, QJsonObject{{u"released"_s, QJsonArray{}}}) << false
                                      << QStringList() << QStringList();
        // The body is complete, so only the status 201 can cause the rejection.
        QTest::newRow("not 200") << reply(201, QJsonObject{{u"released"_s, QJsonArray{}}, {u"busy"_s, QJsonArray{}}})
                                 << false << QStringList() << QStringList();
        QTest::newRow("dropped") << QJsonObject{{u"answer"_s, u"drop"_s}} << false << QStringList() << QStringList();
    }

    void release()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(bool, present);
        QFETCH(QStringList, released);
        QFETCH(QStringList, busy);
        ReclaimerFixture fixture;
        fixture.bridge.script({{u"release"_s, answer}});
        const auto result = await(fixture.reclaimer->reclaimIdleModels(u"llama3"_s));
        QCOMPARE(bool(result), present);
        // Rows without a result leave their list columns empty as mere placeholders.
        if (result) {
            QCOMPARE(result->released, released);
            QCOMPARE(result->busy, busy);
        }
        // Checked for failed answers too: the request must have gone out with keep as its only
        // field.
        QCOMPARE(fixture.bridge.lastBody(u"/api/ollama/release"_s), (QJsonObject{{u"keep"_s, u"llama3"_s}}));
    }

    void releaseWithoutKeepSendsNull()
    {
        ReclaimerFixture fixture;
        fixture.bridge.script(
            {{u"release"_s, reply(200, QJsonObject{{u"released"_s, QJsonArray{}}, {u"busy"_s, QJsonArray{}}})}});
        QVERIFY(await(fixture.reclaimer->reclaimIdleModels(std::nullopt)));
        const QJsonValue keep = fixture.bridge.lastBody(u"/api/ollama/release"_s).value(u"keep"_s);
        // QJsonObject::value returns Undefined for an absent key, so this tells an explicit null
        // from an omitted one.
        QVERIFY(keep.isNull() && !keep.isUndefined());
    }

    void unloadsEveryResidentModelOnce()
    {
        ReclaimerFixture fixture;
        // The model "idle" is installed but never made resident, so it must not appear among the
        // unloads.
        for (const char *name : {"b", "a", "idle"})
            QVERIFY(StandInOllama::install(fixture.models.path(), QString::fromLatin1(name)));
        StandInOllama::Model unloaded;
        unloaded.size = 0;
        QVERIFY(StandInOllama::install(fixture.models.path(), u"zero"_s, unloaded));
        // "zero" is listed without size: not resident. "b" is listed twice.
        fixture.ollama.setResident({u"b"_s, u"a"_s, u"b"_s, u"zero"_s});
        QStringList names;
        QVERIFY(!fixture.unload(&names));
        QCOMPARE(names, (QStringList{u"a:latest"_s, u"b:latest"_s}));
        QCOMPARE(fixture.ollama.log().unloads, (QStringList{u"a:latest"_s, u"b:latest"_s}));
        QCOMPARE(fixture.ollama.resident(), QStringList{u"zero:latest"_s});
    }

    void nothingResidentSendsNothing()
    {
        ReclaimerFixture fixture;
        // Starts filled so that the empty list below proves the result was assigned.
        QStringList names{u"x"_s};
        QVERIFY(!fixture.unload(&names));
        QVERIFY(names.isEmpty());
        QVERIFY(fixture.ollama.log().unloads.isEmpty());
    }

    void refusedUnloadStopsTheRest()
    {
        ReclaimerFixture fixture;
        StandInOllama::Model stubborn;
        stubborn.refusesUnload = true;
        QVERIFY(StandInOllama::install(fixture.models.path(), u"a"_s));
        QVERIFY(StandInOllama::install(fixture.models.path(), u"b"_s, stubborn));
        QVERIFY(StandInOllama::install(fixture.models.path(), u"c"_s));
        fixture.ollama.setResident({u"a"_s, u"b"_s, u"c"_s});
        QStringList names;
        QCOMPARE(messageOf(fixture.unload(&names)),
                 u"Ollama did not acknowledge unloading b:latest. Refresh the local runtime before retrying."_s);
        // The refusal at b ends the run: a was already unloaded, and c is never asked.
        QCOMPARE(fixture.ollama.log().unloads, (QStringList{u"a:latest"_s, u"b:latest"_s}));
    }

    void modelThatStaysResident()
    {
        ReclaimerFixture fixture;
        StandInOllama::Model sticky;
        sticky.staysResident = true;
        QVERIFY(StandInOllama::install(fixture.models.path(), u"sticky"_s, sticky));
        fixture.ollama.setResident({u"sticky"_s});
        std::exception_ptr error;
        bool done = false;
        // Started detached because the unload sleeps on the manual clock; waiting for it here
        // would leave nothing to advance that clock.
        startDetached([&fixture, &error, &done]() -> QCoro::Task<> {
            try {
                co_await fixture.reclaimer->unloadResidentModels();
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        });
        // Polls every interval until the settle time has passed, then gives up.
        for (int step = 0; step < 41 && !done; ++step) {
            // The sleeper must be registered before the clock moves, or the advance would come too
            // early to wake it. At most 41 rounds of 250 ms pass, 10.25 s of manual time.
            QTRY_VERIFY(fixture.clock.sleeperCount() == 1 || done);
            fixture.clock.advance(std::chrono::milliseconds(250));
        }
        QTRY_VERIFY(done);
        QCOMPARE(messageOf(error), u"Some local models are still resident. Another app may be using or reloading "
                                   "them; wait for it to finish before retrying Unload."_s);
    }

    void ollamaDown()
    {
        OllamaIdleModelReclaimer::Configuration configuration;
        // Relies on nothing listening at this loopback port.
        configuration.baseURL = QUrl(u"http://127.0.0.1:9"_s);
        configuration.session = std::make_shared<KelvoHTTPClient>();
        OllamaIdleModelReclaimer nowhere(configuration);
        // The same failure shows in two ways: the query gives an empty result, while the unload
        // throws a message for the user.
        QVERIFY(!await(nowhere.residentModels()));
        QCOMPARE(messageOf(call([&]() -> QCoro::Task<> { co_await nowhere.unloadResidentModels(); })),
                 u"Resident models could not be checked. Make sure Ollama is running, then retry Unload."_s);
    }
};

QTEST_GUILESS_MAIN(tst_OllamaIdleModelReclaimer)
#include "tst_OllamaIdleModelReclaimer.moc"
