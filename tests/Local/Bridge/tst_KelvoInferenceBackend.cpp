/*
 * Runs KelvoInferenceBackend against a scripted loopback bridge and checks both the events it
 * hands out and the requests the bridge received. A JSON script says how the health, chat and stop
 * routes answer; a fixture turns it into a bridge and a backend, and the test collects the reply
 * and compares its text, events and error. A chat first asks for health, which acts as a version
 * gate, then posts its job, and the job is stopped whether the reply ended well or failed. The
 * cleanup passed along with a chat outlives the stream, and running it afterwards shows whether a
 * stop is still owed. Tests must read the request log before making further calls, as each call
 * adds to it.
 */
#include "BridgeClientTestSupport.h"
#include "InferenceError.h"
#include "JsonCodingError.h"
#include "UnusedLoopbackPort.h"
#include "KelvoReplyDecoding.h"
#include "KelvoTransportError.h"
#include "LocalMemoryShortfall.h"
#include "LocalTextStopPending.h"
#include "CompressedBodies.h"
#include "LoopbackServer.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Kind = InferenceEvent::Kind;

// Compared as a whole, so its wording and its version number are part of what is tested. The
// number has to agree with the health(14) in script(), which passes the gate, and with the 13 that
// outdatedBridge expects to be refused.
const QString restartMessage =
    u"Restart the local bridge before loading a model. This app requires the bridge's memory safeguards (version 14)."_s;

// One bridge and one backend for a single test or data row, so request counts start from nothing
// and no script leaks into the next row.
struct InferenceFixture {
    // Declared first because the constructor body needs its base URL for the backend. Members go
    // in reverse order, so the fixture lets go of the backend and the session before the bridge
    // disappears.
    ScenarioBridge bridge;
    std::shared_ptr<KelvoHTTPClient> session = std::make_shared<KelvoHTTPClient>();
    std::shared_ptr<KelvoInferenceBackend> backend;

    explicit InferenceFixture(const QJsonObject &script = {}, bool loadAnyway = false)
        : bridge(script)
    {
        // Only the stop's timeout is changed; the other timeouts keep their defaults.
        KelvoInferenceBackend::Timeouts timeouts;
        // A bridge that never answers a stop is given up on quickly here.
        timeouts.stop = std::chrono::milliseconds(700);
        backend = std::make_shared<KelvoInferenceBackend>(bridge.baseURL(), session, loadAnyway, timeouts);
    }

    // Hands the stream back unread, so a test can collect it to its end or leave it after one
    // event. Tests pass a cleanup when they need to run it later; without one they learn of a
    // failed stop from the reply's own error.
    AsyncStream<InferenceEvent> chat(std::shared_ptr<LocalStreamCleanup> cleanup = nullptr)
    {
        return backend->streamWithTools({ChatMessage(ChatMessage::Role::user, u"Hello"_s)}, u"llama3"_s, {},
                                        std::nullopt, GenerationContext{false, std::move(cleanup), {}});
    }

    // Read from the body the bridge received, not from the backend, so comparing it with the
    // stop's path proves that both requests name the same job.
    QString job() const { return bridge.lastBody(u"/api/chat"_s).value(u"job"_s).toString(); }
    // The path ends before the job's name, so stops of whatever job are counted. A request that
    // the network layer sends again counts again.
    int stops() const { return bridge.count(u"/api/chat/cancel/"_s); }
};

// Health 14 passes the version gate, so the chat is reached. `stop` is a JSON value because it may
// be one answer or an array of successive ones: retryOfThePendingStop passes a refusal followed by
// a confirmation. By default the stop is confirmed, which lets the chat's own outcome show.
QJsonObject script(const QJsonObject &chat, const QJsonValue &stop = stopped(true))
{
    return {{u"health"_s, health(14)}, {u"chat"_s, chat}, {u"chat_cancel"_s, stop}};
}

} // namespace

namespace {

// How a reply failed: "none", "server:<message>", "invalid", "inference", "decoding", or
// `otherwise` for any other error.
QString failureKind(const Collected &reply, const QString &otherwise)
{
    // Only a server error keeps its message, so a row can check the bridge's own words. Other
    // cases of InferenceError become "inference", which no row expects, so a wrong case shows up
    // as a mismatch.
    if (const auto error = reply.errorAs<InferenceError>())
        return error->errorCase() == InferenceError::Case::server            ? u"server:"_s + error->message()
               : error->errorCase() == InferenceError::Case::invalidResponse ? u"invalid"_s
                                                                             : u"inference"_s;
    if (reply.errorAs<json::JsonCodingError>())
        return u"decoding"_s;
    return reply.error ? otherwise : u"none"_s;
}

} // namespace

// Qt Test runs each private slot as a test, and runs the slot with the same name plus "_data"
// first to fill in its rows.
class tst_KelvoInferenceBackend : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void modelLists()
    {
        // Six models go in and four come out: the two with "clip" in their name are left out
        // whatever its case, while the repeated "granite" is kept twice and in order.
        const QJsonArray models{
            model(u"llava:latest"_s, {{u"gb"_s, 4.7},
                                      {u"capabilities"_s, QJsonArray{u"tools"_s, u"vision"_s, u"embedding"_s}},
                                      {u"memory_requirement_bytes"_s, 6e9}}),
            model(u"nomic-CLIP-v1"_s),
            model(u"Clip"_s),
            model(u"qwen3:8b"_s, {{u"remote"_s, true}}),
            model(u"granite"_s),
            model(u"granite"_s, {{u"gb"_s, 1.0}})};
        // Version 13 is too old for a chat but not for listing, which has no version gate.
        InferenceFixture fixture({{u"health"_s, health(13, models)}});

        const QList<LocalModel> listed = await(fixture.backend->listModels());
        QCOMPARE(listed.size(), 4);
        QCOMPARE(listed[0], (LocalModel{u"llava:latest"_s, 4.7}));
        // A size that was not stated stays empty and does not turn into 0; the second "granite"
        // keeps its own 1.0.
        QCOMPARE(listed[2], (LocalModel{u"granite"_s, std::nullopt}));
        QCOMPARE(listed[3], (LocalModel{u"granite"_s, 1.0}));

        const QList<ModelDescriptor> descriptors = await(fixture.backend->localModels());
        QCOMPARE(descriptors.size(), 4);
        const ModelDescriptor &llava = descriptors[0];
        // The identifier keeps the tag, "llava:latest", behind the "localKelvo:" prefix, while the
        // display name drops the tag.
        QCOMPARE(llava.id.rawValue(), u"localKelvo:llava:latest"_s);
        QCOMPARE(llava.displayName, u"llava"_s);
        // "chat" is not in the scripted list and is added for the model; "embedding" is in it and
        // is not carried over.
        QCOMPARE(llava.capabilities,
                 (QSet<ModelCapability>{ModelCapability::chat, ModelCapability::tools, ModelCapability::vision}));
        // Seven statuses with three supported means that the other four are listed too, with some
        // other support value, and are not simply absent.
        QCOMPARE(llava.capabilityStatuses.size(), 7);
        int supported = 0;
        for (const ModelCapabilityStatus &status : llava.capabilityStatuses) {
            supported += status.support == CapabilitySupport::supported ? 1 : 0;
            QCOMPARE(status.evidenceSource, CapabilityEvidenceSource::curatedVerification);
        }
        QCOMPARE(supported, 3);
        QCOMPARE(llava.provenance, CatalogProvenance::local);
        QCOMPARE(llava.routingPolicy, ModelRoutingPolicy::local);
        QCOMPARE(llava.memoryRequirementBytes, std::optional<std::uint64_t>(6'000'000'000));
        // This is "qwen3:8b", which was scripted as remote; that alone moves it from local to
        // direct routing.
        QCOMPARE(descriptors[1].routingPolicy, ModelRoutingPolicy::direct);
        QCOMPARE(descriptors[2].capabilities, QSet<ModelCapability>{ModelCapability::chat});
        // An unstated requirement is empty, so it cannot be mistaken for a model that needs no
        // memory.
        QVERIFY(!descriptors[2].memoryRequirementBytes);
    }

    void memoryRequirement_data()
    {
        QTest::addColumn<QJsonArray>("models");
        QTest::addColumn<qint64>("expected"); // -1: could not be verified
        const auto bytes = [](double value) { return QJsonObject{{u"memory_requirement_bytes"_s, value}}; };
        QTest::newRow("stated") << QJsonArray{model(u"m"_s, bytes(5e9))} << qint64(5'000'000'000);
        // Zero is treated like a missing figure: it would let a model of unknown size pass a
        // memory check.
        QTest::newRow("zero") << QJsonArray{model(u"m"_s, bytes(0))} << qint64(-1);
        QTest::newRow("none") << QJsonArray{model(u"m"_s)} << qint64(-1);
        // The figure is good, but the model does not run on this machine, so it is refused all the
        // same.
        QTest::newRow("remote") << QJsonArray{model(u"m"_s,
                                                    {{u"remote"_s, true}, {u"memory_requirement_bytes"_s, 5e9}})}
                                << qint64(-1);
        QTest::newRow("not listed") << QJsonArray{model(u"other"_s, bytes(5e9))} << qint64(-1);
        // The second entry states a usable 5,000,000,000 bytes, yet the call fails because the
        // first entry says 0. A search that skipped unusable entries would break this row.
        QTest::newRow("listed twice: the first decides")
            << QJsonArray{model(u"m"_s, bytes(0)), model(u"m"_s, bytes(5e9))} << qint64(-1);
    }

    void memoryRequirement()
    {
        QFETCH(QJsonArray, models);
        QFETCH(qint64, expected);
        InferenceFixture fixture({{u"health"_s, health(14, models)}});
        std::optional<quint64> requirement;
        std::optional<InferenceError> error;
        // Only InferenceError is caught, so an error of another type fails the test. If an
        // InferenceError comes where a figure was expected, `requirement` stays empty and the
        // comparison below fails.
        try {
            requirement = await(fixture.backend->memoryRequirement(u"m"_s));
        } catch (const InferenceError &failure) {
            error = failure;
        }
        if (expected < 0) {
            QVERIFY(error);
            QCOMPARE(error->message(), u"The selected local model's memory requirement could not be verified. "
                                       "Refresh models before retrying."_s);
        } else {
            QCOMPARE(requirement, std::optional<quint64>(quint64(expected)));
        }
    }

    // An outdated bridge gets neither the chat nor a stop.
    void outdatedBridge_data()
    {
        QTest::addColumn<int>("api");
        QTest::newRow("13") << 13;
        QTest::newRow("absent") << -1;
    }

    void outdatedBridge()
    {
        QFETCH(int, api);
        InferenceFixture fixture({{u"health"_s, health(api, {model(u"llama3"_s)})}});
        auto cleanup = std::make_shared<LocalStreamCleanup>();
        const Collected reply = collect(fixture.chat(cleanup));
        QVERIFY(reply.events.isEmpty());
        QCOMPARE(reply.errorAs<InferenceError>(), InferenceError::server(restartMessage));
        // An empty result means that the cleanup had nothing to report: no chat was sent, so no
        // stop is owed.
        QVERIFY(!runCleanups(cleanup));
        // Checked before the listing below, which asks for health once more and would add a second
        // entry.
        QCOMPARE(fixture.bridge.requests(), QStringList{u"GET /api/health"_s});
        QCOMPARE(await(fixture.backend->listModels()).size(), 1);
    }

    void streamsAReplyAndStopsItsJob()
    {
        // The keep-alive is an event stream comment with CRLF line ends. It falls between "Hel"
        // and "lo" and must neither break the text nor count as an event.
        const QStringList events{
            delta({{u"reasoning_content"_s, u"Thinking"_s}}),
            content(u"Hel"_s),
            u": keep-alive\r\n\r\n"_s,
            content(u"lo"_s),
            delta(
                {{u"tool_calls"_s, QJsonArray{QJsonObject{{u"index"_s, 0},
                                                          {u"id"_s, u"call_9"_s},
                                                          {u"function"_s, QJsonObject{{u"name"_s, u"get_time"_s}}}}}}}),
            sseEvent({{u"usage"_s, QJsonObject{{u"prompt_tokens"_s, 3}, {u"completion_tokens"_s, 2}}}}),
            u"data: [DONE]\n\n"_s};
        InferenceFixture fixture(script(stream(events)));
        auto cleanup = std::make_shared<LocalStreamCleanup>();
        const Collected reply = collect(fixture.chat(cleanup));
        QVERIFY(!reply.error);
        QCOMPARE(reply.text(), u"Hello"_s);
        QCOMPARE(reply.events.first(), InferenceEvent::thinkingDelta(u"Thinking"_s));
        QCOMPARE(reply.count(Kind::toolCallCompleted), 1);
        // The tool call came before the usage on the wire but is reported after it. A call's
        // pieces may still be arriving, so it is completed only when the reply ends, just ahead of
        // the final event.
        QCOMPARE(reply.events[reply.events.size() - 2].kind(), Kind::toolCallCompleted);
        QCOMPARE(reply.events.last(), InferenceEvent::completed());
        // The script gives 3 prompt and 2 completion tokens and no total; the 5 is their sum.
        QCOMPARE(reply.events[reply.events.size() - 3], InferenceEvent::usage(ChatUsage(3, 2, 5)));
        QCOMPARE(reply.count(Kind::completed), 1);

        // The job of the reply was stopped, after the chat, and the stop was confirmed.
        QCOMPARE(fixture.job().size(), 32);
        // The whole log is compared, so the order health, chat, stop is checked, and so is the
        // absence of a further request.
        QCOMPARE(fixture.bridge.requests(),
                 (QStringList{u"GET /api/health"_s, u"POST /api/chat"_s, u"POST /api/chat/cancel/"_s + fixture.job()}));
        // The stop was already confirmed while the reply ended, so the cleanup reports nothing and
        // the count below stays at 1.
        QVERIFY(!runCleanups(cleanup));
        QCOMPARE(fixture.stops(), 1);
    }

    // The body ends properly here, with its closing chunk, and only "[DONE]" is missing. That
    // counts as a finished reply, unlike the body in streamFailures that is dropped midway.
    void replyWithoutDoneStillCompletes()
    {
        const QStringList events{
            delta({{u"tool_calls"_s,
                    QJsonArray{QJsonObject{{u"index"_s, 3}, {u"function"_s, QJsonObject{{u"name"_s, u"f"_s}}}}}}})};
        InferenceFixture fixture(script(stream(events)));
        const Collected reply = collect(fixture.chat());
        QVERIFY(!reply.error);
        QCOMPARE(reply.events.last(), InferenceEvent::completed());
        // The call came with neither an id nor arguments. The id is made from its index, 3 giving
        // "tool-call-3", and the arguments become an empty JSON object so that they still parse.
        QCOMPARE(reply.events[reply.events.size() - 2].toolCall(),
                 (ToolCall{u"tool-call-3"_s, u"f"_s, u"{}"_s, std::nullopt}));
    }

    // A bridge that keeps the reply open after "[DONE]" is not waited for.
    void doneEndsTheReplyEvenWhenTheBridgeKeepsItOpen()
    {
        InferenceFixture fixture(script(stream({content(u"a"_s), u"data: [DONE]\n\n"_s}, u"stall"_s)));
        const Collected reply = collect(fixture.chat());
        QVERIFY(!reply.error);
        QCOMPARE(reply.text(), u"a"_s);
        // The stop goes out although the bridge still holds the reply open, so it does not depend
        // on the body coming to an end.
        QCOMPARE(fixture.stops(), 1);
    }

    void unconfirmedStop_data()
    {
        QTest::addColumn<QJsonObject>("stop");
        QTest::addColumn<bool>("transportFailure"); // thrown unchanged, not as an unconfirmed stop
        // The answer does say the job was stopped, but with status 202. Together with the 500 row
        // this shows that the text of an answer is not enough without a fitting status.
        QTest::newRow("accepted only") << stopped(true, 202) << false;
        QTest::newRow("not stopped") << stopped(false) << false;
        // Status 200 alone is not enough either: this answer is long and does not confirm the
        // stop.
        QTest::newRow("a 20,000-byte answer") << QJsonObject{{u"status"_s, 200}, {u"bytes"_s, 20000}} << false;
        QTest::newRow("server error") << stopped(true, 500) << false;
        // This row ends through the fixture's 700 ms stop timeout, so it surfaces as a transport
        // failure.
        QTest::newRow("no answer") << QJsonObject{{u"answer"_s, u"none"_s}} << true;
        QTest::newRow("connection dropped") << QJsonObject{{u"answer"_s, u"drop"_s}} << true;
    }

    // A stop the bridge does not confirm is reported, reported again without traffic by the
    // first cleanup run, and asked again by the second.
    void unconfirmedStop()
    {
        QFETCH(QJsonObject, stop);
        QFETCH(bool, transportFailure);
        // Twice unconfirmed, then confirmed. The network layer itself sends a request again (up
        // to twice) when a connection closes before any answer, so those replies come thrice.
        QJsonArray stops;
        // For answered stops the list is refusal, refusal, confirmation. For dropped connections
        // one attempt may use three answers, so two attempts use six and the seventh confirms. An
        // attempt that uses fewer leaves some over, which the loop near the end works through.
        for (int copy = 0; copy < (transportFailure ? 6 : 2); ++copy)
            stops.append(stop);
        stops.append(stopped(true));
        InferenceFixture fixture(script(stream({content(u"All of it"_s), u"data: [DONE]\n\n"_s}), stops));
        auto cleanup = std::make_shared<LocalStreamCleanup>();
        const Collected reply = collect(fixture.chat(cleanup));
        // The full text has arrived before the error does, so a stop that fails costs the consumer
        // none of the reply.
        QCOMPARE(reply.text(), u"All of it"_s);
        const auto pending = reply.errorAs<LocalTextStopPending>();
        QVERIFY(pending);
        QVERIFY(!pending->holdsAdmission());
        QCOMPARE(pending->message(), u"Text generation has not confirmed owned cleanup. The owned request is still "
                                     "stopping. Choose Retry Stop; if the bridge is unavailable, restore the same "
                                     "bridge before retrying."_s);
        // Only a lower bound is checked, as one dropped attempt may reach the bridge up to three
        // times. Later counts are compared with this one instead of with fixed numbers.
        const int sent = fixture.stops();
        QVERIFY(sent >= 1);

        // The first run repeats the error the reply already ended with, so whoever runs the
        // cleanup learns of it even if the stream's error went unseen. The count below shows that
        // nothing was sent for it.
        QVERIFY(errorAs<LocalTextStopPending>(runCleanups(cleanup)));
        QCOMPARE(fixture.stops(), sent);
        const std::exception_ptr second = runCleanups(cleanup);
        // The second run does send a stop, and its failure comes out as it is, no longer wrapped
        // in LocalTextStopPending: a transport error, or a server error when the bridge answered
        // without confirming.
        QVERIFY(transportFailure
                    ? bool(errorAs<KelvoTransportError>(second))
                    : errorAs<InferenceError>(second)
                          == InferenceError::server(u"The local bridge has not confirmed text cleanup."_s));
        const int retried = fixture.stops();
        QVERIFY(retried > sent);
        // Until the bridge confirms, every run asks again; once it has, no run sends anything.
        while (runCleanups(cleanup))
            QVERIFY(fixture.stops() > retried);
        // Once confirmed, the stop is settled for good: one more run reports no error and leaves
        // the count where it is.
        const int confirmed = fixture.stops();
        QVERIFY(!runCleanups(cleanup));
        QCOMPARE(fixture.stops(), confirmed);
    }

    // No cleanup is passed here, so the error itself has to carry the means to try again. The
    // reply's own stop takes the first answer, a refusal, and retry() takes the second, which
    // confirms.
    void retryOfThePendingStop()
    {
        InferenceFixture fixture(script(stream({content(u"x"_s)}), QJsonArray{stopped(false), stopped(true)}));
        const Collected reply = collect(fixture.chat());
        const auto pending = reply.errorAs<LocalTextStopPending>();
        QVERIFY(pending);
        QVERIFY(!call(pending->retry()));
        QCOMPARE(fixture.stops(), 2);
    }

    void refusals_data()
    {
        QTest::addColumn<QJsonObject>("chat");
        QTest::addColumn<QString>("expected");
        // The shortfall error needs both the code "insufficient_memory" and "can_load_anyway". The
        // next row has the same code without the permission and becomes a plain server error that
        // keeps the bridge's words.
        QTest::newRow("memory, may load anyway") << reply(503, QJsonObject{{u"error"_s, u"Needs 9 GB."_s},
                                                                           {u"code"_s, u"insufficient_memory"_s},
                                                                           {u"can_load_anyway"_s, true}})
                                                 << u"shortfall:Needs 9 GB."_s;
        QTest::newRow("memory") << reply(
            503, QJsonObject{{u"error"_s, u"Needs 90 GB."_s}, {u"code"_s, u"insufficient_memory"_s}})
                                << u"server:Needs 90 GB."_s;
        // With another code the bridge's message, "Busy.", is not passed on and the failure is
        // reported as unavailable.
        QTest::newRow("another refusal") << reply(409, QJsonObject{{u"error"_s, u"Busy."_s}, {u"code"_s, u"busy"_s}})
                                         << u"unavailable"_s;
        // Cut at 16,384 bytes, the body no longer decodes.
        QTest::newRow("long body") << reply(
            503, QJsonObject{{u"error"_s, QString(20000, u'x')}, {u"code"_s, u"insufficient_memory"_s}})
                                   << u"unavailable"_s;
        QTest::newRow("connection dropped") << QJsonObject{{u"answer"_s, u"drop"_s}} << u"unavailable"_s;
    }

    // Every refusal of a sent request is reported after its job's stop.
    void refusals()
    {
        // The script's stop is confirmed, so the refusal itself comes through. With an unconfirmed
        // stop the pending stop would take its place, as in bridgeGoneAfterTheGate.
        QFETCH(QJsonObject, chat);
        QFETCH(QString, expected);
        InferenceFixture fixture(script(chat));
        const Collected reply = collect(fixture.chat());
        QString kind;
        if (const auto shortfall = reply.errorAs<LocalMemoryShortfall>())
            kind = u"shortfall:"_s + shortfall->message();
        else if (const auto error = reply.errorAs<InferenceError>())
            kind = error->errorCase() == InferenceError::Case::server             ? u"server:"_s + error->message()
                   : error->errorCase() == InferenceError::Case::kelvoUnavailable ? u"unavailable"_s
                                                                                  : u"other"_s;
        QCOMPARE(kind, expected);
        QCOMPARE(fixture.stops(), 1);
        // The field is left out altogether, not sent as false, unless loading anyway was asked
        // for.
        QVERIFY(!fixture.bridge.lastBody(u"/api/chat"_s).contains(u"load_anyway"_s));
    }

    void loadAnywayIsAsked()
    {
        InferenceFixture fixture(script(stream({u"data: [DONE]\n\n"_s})));
        // withLoadAnyway() returns a backend through a more general pointer, so the cast is needed
        // to ask loadsAnyway().
        const auto anyway = std::dynamic_pointer_cast<KelvoInferenceBackend>(fixture.backend->withLoadAnyway());
        QVERIFY(anyway && anyway->loadsAnyway());
        QVERIFY(!collect(anyway->streamWithTools({ChatMessage(ChatMessage::Role::user, u"x"_s)}, u"llama3"_s, {},
                                                 std::nullopt, {}))
                     .error);
        QCOMPARE(fixture.bridge.lastBody(u"/api/chat"_s).value(u"load_anyway"_s), QJsonValue(true));
        // The original backend is unchanged: the permission belongs to the returned one and does
        // not spread to later chats.
        QVERIFY(!fixture.backend->loadsAnyway());
    }

    // The consumer stops listening mid-reply: the producer still sends the stop, and the
    // cleanup returns once it is confirmed.
    void consumerThatStopsListeningStillStopsTheJob()
    {
        InferenceFixture fixture(script(stream({content(u"one"_s), content(u"two"_s)}, u"stall"_s)));
        auto cleanup = std::make_shared<LocalStreamCleanup>();
        {
            // Held by a shared pointer so that the end of this block drops the last reference.
            // That is how the consumer stops listening, with "two" still unread and the bridge
            // keeping the reply open.
            auto events = std::make_shared<AsyncStream<InferenceEvent>>(fixture.chat(cleanup));
            // The stream is handed over as a parameter, not captured: a coroutine keeps its
            // parameters in its own frame, while captures live in the lambda object and can be
            // gone once it resumes.
            const std::optional<InferenceEvent> first =
                await([](std::shared_ptr<AsyncStream<InferenceEvent>> s) -> QCoro::Task<std::optional<InferenceEvent>> {
                    co_return co_await s->next();
                }(events));
            QCOMPARE(first, std::optional(InferenceEvent::token(u"one"_s)));
        }
        // The cleanup waits for the confirmation, so the count can be checked at once, without
        // polling.
        QVERIFY(!runCleanups(cleanup));
        QCOMPARE(fixture.stops(), 1);
        // Polled, because the bridge notices the end of its job in its own time.
        QTRY_COMPARE(fixture.bridge.server->runningChatJobs(), 0);
    }

    // The bridge went away after the version gate: the chat fails, and so does its stop,
    // which is what is reported.
    void bridgeGoneAfterTheGate()
    {
        InferenceFixture fixture(script(QJsonObject{{u"answer"_s, u"drop"_s}}, QJsonObject{{u"answer"_s, u"drop"_s}}));
        const Collected reply = collect(fixture.chat());
        QVERIFY(reply.errorAs<LocalTextStopPending>());
        // A dropped chat whose stop is confirmed gives an InferenceError, as in the "connection
        // dropped" row of refusals. Here the unconfirmed stop replaces it, since a job that may
        // still be running matters more.
        QVERIFY(!reply.errorAs<InferenceError>());
    }

    void streamFailures_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("expected");
        QTest::newRow("error in the stream")
            << QStringList{content(u"a"_s), sseEvent({{u"error"_s, u"Out of memory"_s}})} << u"end"_s
            << u"server:Out of memory"_s;
        // The chunk is valid JSON, but its choice has no delta, so it fails in decoding and not in
        // reading the stream.
        QTest::newRow("unreadable chunk")
            << QStringList{u"data: {\"choices\":[{}]}\n\n"_s} << u"end"_s << u"decoding"_s;
        // A chunked body cut before its last chunk is no reply that ended without "[DONE]".
        QTest::newRow("dropped mid-stream") << QStringList{content(u"a"_s)} << u"drop"_s << u"network"_s;
        // The line is 1,100,006 bytes long and has no line end. It must be refused by its length,
        // or a bridge could make the backend buffer without bound.
        QTest::newRow("endless line") << QStringList{u"data: "_s + QString(1'100'000, u'x')} << u"end"_s
                                      << u"invalid"_s;
    }

    void streamFailures()
    {
        QFETCH(QStringList, events);
        QFETCH(QString, then);
        QFETCH(QString, expected);
        InferenceFixture fixture(script(stream(events, then)));
        const Collected reply = collect(fixture.chat());
        // "network" stands for an error that is neither an InferenceError nor a decoding error,
        // which is what the dropped body has to give.
        const QString kind = failureKind(reply, u"network"_s);
        QCOMPARE(kind, expected);
        // A failed reply must not also report completion, even when text came before the failure.
        QCOMPARE(reply.count(Kind::completed), 0);
        QCOMPARE(fixture.stops(), 1);
    }

    // A reply that arrives all at once is read as one that comes line by line: the same events
    // in the same order, up to the same line, and the same error.
    void backlogReadsAsPacedLines_data()
    {
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("expected");
        QTest::newRow("done, then lines never read") << u"data: [DONE]\n\n"_s << u"completed"_s;
        QTest::newRow("error in the stream")
            << sseEvent({{u"error"_s, u"Out of memory"_s}}) << u"server:Out of memory"_s;
        QTest::newRow("unreadable chunk") << u"data: {\"choices\":\n\n"_s << u"decoding"_s;
        // The lines before this one were good events, so the check for an event stream applies to
        // later lines as well as to the first.
        QTest::newRow("no event stream") << u"<html>\n"_s << u"invalid"_s;
        QTest::newRow("a line past its limit") << u"data: "_s + QString(1'100'000, u'x') << u"invalid"_s;
        // These arguments belong to index 0, the same call that the body names "f" earlier. The
        // two pieces have to be joined into one call although other lines may be read between
        // them.
        QTest::newRow("a call assembled across the lines") << delta(
            {{u"tool_calls"_s,
              QJsonArray{QJsonObject{{u"index"_s, 0}, {u"function"_s, QJsonObject{{u"arguments"_s, u"{}"_s}}}}}}})
                                                           << u"call"_s;
    }

    void backlogReadsAsPacedLines()
    {
        QFETCH(QString, last);
        QFETCH(QString, expected);
        // Far more than a backlog's worth of lines before the one that decides, and some after.
        QString text;
        QByteArray body;
        for (int i = 0; i < 60; ++i) {
            // Each 'é' takes two bytes in UTF-8, so incoming data can be cut inside a character,
            // and the text compared below would then show any damage.
            const QString piece = u"piece %1 "_s.arg(i) + QString(400, u'é');
            body += content(piece).toUtf8();
            text += piece;
        }
        // A call with only a name so far. It gives one delta in each row, but it is completed only
        // in the rows that end well.
        body += delta({{u"tool_calls"_s,
                        QJsonArray{QJsonObject{{u"index"_s, 0}, {u"function"_s, QJsonObject{{u"name"_s, u"f"_s}}}}}}})
                    .toUtf8();
        body += last.toUtf8();
        for (int i = 0; i < 20; ++i)
            body += content(u"after"_s).toUtf8();
        // Checks the test's own premise: if the body were too small to form a backlog, the rows
        // would pass without touching the path they are for.
        QVERIFY(holdsBacklog({body}));
        // "call" has no "[DONE]" and ends with the body, so it counts as ending well along with
        // "completed". The other rows have to fail.
        const bool ends = expected == u"completed" || expected == u"call";
        // A reader that skipped the bad line would reach this "[DONE]" and complete, and the
        // checks below would catch it.
        if (!ends)
            body += "data: [DONE]\n\n";
        InferenceFixture fixture(
            script(QJsonObject{{u"status"_s, 200}, {u"base64"_s, QString::fromLatin1(body.toBase64())}}));
        const Collected reply = collect(fixture.chat());
        const QString kind = failureKind(reply, u"other"_s);
        QCOMPARE(kind, ends ? u"none"_s : expected);
        // Only the "call" row has no line that ends the reply, so it alone reads on through the
        // twenty "after" lines. In the other rows their text must not appear.
        QCOMPARE(reply.text(), expected == u"call" ? text + QString(u"after"_s).repeated(20) : text);
        QCOMPARE(reply.count(Kind::toolCallDelta), expected == u"call" ? 2 : 1);
        // A call that was begun before an error is dropped, not handed out half built.
        QCOMPARE(reply.count(Kind::toolCallCompleted), ends ? 1 : 0);
        QCOMPARE(reply.count(Kind::completed), ends ? 1 : 0);
        if (ends)
            QCOMPARE(reply.events.last(), InferenceEvent::completed());
        QCOMPARE(fixture.stops(), 1);
    }

    // A 200 reply that is no event stream is no answer, not an empty one.
    void unreadableRepliesFail_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("encoding");
        // A complete and valid event stream, used below in compressed form, so the "compressed"
        // row can fail for its encoding only.
        const QByteArray events = "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\ndata: [DONE]\n\n";
        QTest::newRow("web page") << QByteArray("<!DOCTYPE html>\n<html><body>Hello</body></html>\n") << QByteArray();
        QTest::newRow("JSON document") << QByteArray(R"({"message":{"content":"hi"},"done":true})") << QByteArray();
        QTest::newRow("image") << QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") << QByteArray();
        QTest::newRow("garbage") << QByteArray("\x01\x02garbage\xff\xfe\n\x7f") << QByteArray();
        QTest::newRow("compressed") << gzipped(events) << QByteArray("gzip");
        QTest::newRow("plain words") << QByteArray("OK\n") << QByteArray();
        // A body without a single event is an invalid response, whereas
        // replyWithoutDoneStillCompletes shows that one with events may lack "[DONE]".
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void unreadableRepliesFail()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, encoding);
        QJsonObject answer{{u"status"_s, 200}, {u"base64"_s, QString::fromLatin1(body.toBase64())}};
        if (!encoding.isEmpty())
            answer.insert(u"headers"_s, QJsonObject{{u"Content-Encoding"_s, QString::fromLatin1(encoding)}});
        InferenceFixture fixture(script(answer));
        const Collected reply = collect(fixture.chat());
        QCOMPARE(reply.errorAs<InferenceError>(), InferenceError::invalidResponse());
        QCOMPARE(reply.count(Kind::completed), 0);
        QCOMPARE(fixture.stops(), 1);
    }

    // Health and stop replies cut before their last chunk are not taken for whole ones.
    void cutRepliesAreNotWholeOnes()
    {
        // The whole JSON arrives, so its content gives no hint of the cut; only the missing
        // closing chunk does. The bytes let through are the size in hex, a line end, the JSON and
        // a line end: for the 16 bytes of {"stopped":true} that is 2 + 2 + 16 + 2 = 22.
        const auto cut = [](const QByteArray &json) {
            // The chunk goes out with its framing; the closing chunk never does.
            return LoopbackReply(200)
                .header("Content-Type", "application/json")
                .chunked()
                .part(json)
                .dropAfter(QByteArray::number(json.size(), 16).size() + 2 + json.size() + 2);
        };
        const QByteArray healthBody =
            QJsonDocument(health(14).value(u"json"_s).toObject()).toJson(QJsonDocument::Compact);
        bool cutHealth = true;
        // Declared after the values its responder captures by reference, so it is destroyed before
        // them.
        LoopbackServer server;
        server.setResponder([&](const ReceivedRequest &request) {
            if (request.path() == u"/api/health")
                return cutHealth ? cut(healthBody) : LoopbackReply::json(200, healthBody);
            if (request.path() == u"/api/chat")
                return LoopbackReply::eventStream({content(u"a"_s).toUtf8(), "data: [DONE]\n\n"});
            return cut(R"({"stopped":true})");
        });
        KelvoInferenceBackend backend(server.origin(), std::make_shared<KelvoHTTPClient>());
        QCOMPARE(errorAs<InferenceError>(call([&]() -> QCoro::Task<> { co_await backend.listModels(); })),
                 InferenceError::kelvoUnavailable());
        // The responder reads this flag at each request, so from here on health is answered whole
        // and the chat gets past the gate.
        cutHealth = false;
        const Collected reply = collect(backend.stream({ChatMessage(ChatMessage::Role::user, u"x"_s)}, u"m"_s, {}));
        QCOMPARE(reply.text(), u"a"_s);
        // The cut answer says the job was stopped, but it does not count as a confirmation. The
        // text had arrived before that.
        QVERIFY(reply.errorAs<LocalTextStopPending>());
    }

    void healthFailures()
    {
        InferenceFixture refused({{u"health"_s, QJsonObject{{u"status"_s, 503}}}});
        QCOMPARE(errorAs<InferenceError>(call([&]() -> QCoro::Task<> { co_await refused.backend->listModels(); })),
                 InferenceError::kelvoUnavailable());
        InferenceFixture dropped({{u"health"_s, QJsonObject{{u"answer"_s, u"drop"_s}}}});
        QCOMPARE(errorAs<InferenceError>(call([&]() -> QCoro::Task<> { co_await dropped.backend->listModels(); })),
                 InferenceError::kelvoUnavailable());
        // The version is high enough, but the "llm" part is empty. A bridge that answers with the
        // wrong shape gives a decoding error, to be told apart from one that cannot be reached.
        InferenceFixture malformed(
            {{u"health"_s, QJsonObject{{u"json"_s, QJsonObject{{u"api"_s, 14}, {u"llm"_s, QJsonObject{}}}}}}});
        QVERIFY(
            errorAs<json::JsonCodingError>(call([&]() -> QCoro::Task<> { co_await malformed.backend->listModels(); })));

        // Nothing listens.
        const RefusingLoopbackPort refusing;
        KelvoInferenceBackend nobody(refusing.httpOrigin(), std::make_shared<KelvoHTTPClient>());
        QCOMPARE(errorAs<InferenceError>(call([&]() -> QCoro::Task<> { co_await nobody.listModels(); })),
                 InferenceError::kelvoUnavailable());
        // The chat fails at the health request, so no job was sent and no stop is owed: the error
        // is a plain unavailable, not a pending stop.
        QCOMPARE(collect(nobody.stream({ChatMessage(ChatMessage::Role::user, u"x"_s)}, u"m"_s, {}))
                     .errorAs<InferenceError>(),
                 InferenceError::kelvoUnavailable());

        // Something that does not speak HTTP: Qt's HTTP layer reads it as a connection closed
        // before any reply, so it cannot be told apart from a bridge that went away.
        LoopbackServer garbage;
        garbage.setResponder([](const ReceivedRequest &) { return LoopbackReply::raw("SSH-2.0-OpenSSH\r\n"); });
        KelvoInferenceBackend notHTTP(garbage.origin(), std::make_shared<KelvoHTTPClient>());
        QCOMPARE(errorAs<InferenceError>(call([&]() -> QCoro::Task<> { co_await notHTTP.listModels(); })),
                 InferenceError::kelvoUnavailable());
        QCOMPARE(collect(notHTTP.stream({ChatMessage(ChatMessage::Role::user, u"x"_s)}, u"m"_s, {}))
                     .errorAs<InferenceError>(),
                 InferenceError::kelvoUnavailable());
        // Asked of the class and not of one client, so a request left open by another client in
        // this process would show up here too. It is polled because requests may need the event
        // loop to wind down.
        QTRY_COMPARE(KelvoHTTPClient::openRequestCount(), 0);
    }
};

// Provides a main() with a core application and no GUI. The .moc include is needed because a class
// with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_KelvoInferenceBackend)
#include "tst_KelvoInferenceBackend.moc"
