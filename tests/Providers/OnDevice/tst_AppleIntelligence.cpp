/*
 * Drives the Apple Intelligence adapter and chat backend with a scripted model in place of the
 * system's: availability, the flattening of a history into instructions and a prompt, and the
 * turning of growing snapshots into token events. OnDevice ties a ScriptedOnDeviceModel to a
 * backend whose probe counts its calls. A test sets the model's fields first and then calls reply,
 * which reads the stream to its end and returns a StreamOutcome. The recorded sessions and the
 * probe count show how far a refused reply got.
 */
#include "AppleIntelligenceAdapter.h"
#include "AppleIntelligenceChatBackend.h"
#include "AwaitTask.h"
#include "CuratedModelCatalog.h"
#include "OnDeviceGenerationError.h"
#include "ProviderStreams.h"
#include "UnsupportedOnDeviceLanguageModelService.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Role = ChatMessage::Role;
using Availability = AppleIntelligenceAvailability;
using ModelAvailability = OnDeviceLanguageModelService::ModelAvailability;

// Expected wherever osSupportsModel is false and the probe reports it: from discovery, from a
// reply, and in the first row of the unavailable table.
const QString linuxText = u"Apple Intelligence requires macOS 26 or later."_s;

// The system's model as a test scripts it: its availability, the snapshots of the next reply
// (then its end or a failure, or it stays open), and what it was asked.
class ScriptedOnDeviceModel final : public OnDeviceLanguageModelService {
public:
    bool osSupportsModel() const override { return supportsModel; }
    ModelAvailability modelAvailability() const override { return availability; }

    // The whole script is put into the stream before it is returned, so the fields must be set
    // before the reply starts; later changes affect only the next session.
    AsyncStream<QString> streamResponse(QString instructions, QString prompt) override
    {
        // Recorded before anything else, so an empty list proves that the model was never asked to
        // generate.
        sessions.append(OnDevicePrompt{instructions, prompt});
        auto [stream, continuation] = AsyncStream<QString>::make();
        // The handler gets its own share of the counter instead of this, so it can still run after
        // the model is gone.
        const auto ended = cancelled;
        continuation.setOnTermination([ended](StreamTermination how) {
            // Only a cancellation counts. A normal finish or a failure also ends the stream but
            // leaves the counter alone.
            if (how == StreamTermination::cancelled)
                ++*ended;
        });
        for (const QString &snapshot : snapshots)
            continuation.yield(snapshot);
        // A failure wins over staysOpen. With neither set, the stream finishes after the last
        // snapshot.
        if (failure)
            continuation.fail(failure);
        else if (!staysOpen)
            continuation.finish();
        // The name comes from a structured binding, which a plain return would copy and not move.
        return std::move(stream);
    }

    bool supportsModel = true;
    ModelAvailability availability = ModelAvailability::available;
    // Each snapshot is the whole text so far, not the next piece: A, then AB.
    QStringList snapshots;
    // Null means that the reply does not fail.
    std::exception_ptr failure;
    bool staysOpen = false;
    QList<OnDevicePrompt> sessions;
    std::shared_ptr<int> cancelled = std::make_shared<int>(0);
};

// The order of the members matters: the backend's initialiser uses the model, so the model has to
// be built first. The probe captures this, so an OnDevice must stay where it was created; a copy's
// probe would still count on the original.
struct OnDevice {
    std::shared_ptr<ScriptedOnDeviceModel> model = std::make_shared<ScriptedOnDeviceModel>();
    int probes = 0;
    AppleIntelligenceChatBackend backend{[this] {
                                             ++probes;
                                             return currentAppleIntelligenceAvailability(*model);
                                         },
                                         model};

    // Blocks until the stream has ended, so it does not suit a model that stays open; the stop
    // test reads its stream directly for that reason.
    StreamOutcome reply(QList<ChatMessage> history, QList<ToolDefinition> tools = {}, GenerationContext context = {})
    {
        return QCoro::waitFor(
            collect(backend.streamWithTools(std::move(history), u"on-device"_s, std::move(tools), {}, context)));
    }
};

ChatMessage msg(Role role, const QString &content)
{
    return ChatMessage(role, content);
}

const QList<ChatMessage> hello{ChatMessage(Role::user, u"Hello"_s)};

// An exception_ptr can be inspected only by throwing it again. Null and every other exception type
// give false, and the last handler keeps those from escaping into the test.
bool isCancelled(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

// Tests build the models and backends they need as locals, so no session, probe count or
// cancellation carries over from one row to the next.
class tst_AppleIntelligence : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What Linux has: no on-device model, and every path says so plainly.
    void onLinuxTheModelIsUnavailable()
    {
        auto service = std::make_shared<UnsupportedOnDeviceLanguageModelService>();
        QCOMPARE(currentAppleIntelligenceAvailability(*service), Availability::unsupportedOS);
        // The probe holds its own share of the service, which therefore lives as long as the
        // adapter or backend that keeps the probe.
        const auto probe = [service] { return currentAppleIntelligenceAvailability(*service); };

        AppleIntelligenceAdapter adapter(probe);
        QCOMPARE(adapter.descriptor().displayName, u"Apple Intelligence"_s);
        QVERIFY(!adapter.descriptor().requiresCredential);
        QCOMPARE(adapter.availability(), Availability::unsupportedOS);
        // Discovery and a reply are both held to this one error, so the two paths cannot drift
        // apart in what they tell the user.
        const ProviderError expected =
            ProviderError::providerMessage(ProviderID::appleIntelligence, RedactedProviderMessage(linuxText));
        QCOMPARE(waitForOutcome(adapter.discoverModels({})).errorAs<ProviderError>(), expected);
        QVERIFY(expected.message().contains(linuxText));
        // The picker can still offer the curated model; using it fails the same way.
        QCOMPARE(adapter.fallbackModels(), fallbackModels(ProviderID::appleIntelligence));

        AppleIntelligenceChatBackend backend(probe, service);
        // Listing answers with an empty list where discovery fails with an error, so a caller
        // cannot learn the reason from the list.
        QCOMPARE(*waitForOutcome(backend.listModels()).value, QList<LocalModel>{});
        const StreamOutcome outcome = QCoro::waitFor(collect(backend.stream(hello, u"on-device"_s, {})));
        QCOMPARE(outcome.providerError, std::optional(expected));
        // The failure comes alone: neither a token nor a completion event precedes it.
        QVERIFY(outcome.events.isEmpty());
    }

    void replyFailsBeforeASessionWhenUnavailable_data()
    {
        QTest::addColumn<bool>("supportsModel");
        QTest::addColumn<ModelAvailability>("reason");
        QTest::addColumn<Availability>("state");
        QTest::addColumn<QString>("message");
        // The model's own availability is set to available here, so only the missing service can
        // cause the refusal.
        QTest::newRow("no model service")
            << false << ModelAvailability::available << Availability::unsupportedOS << linuxText;
        QTest::newRow("device") << true << ModelAvailability::deviceNotEligible << Availability::deviceNotEligible
                                << u"This Mac does not support Apple Intelligence."_s;
        QTest::newRow("not enabled") << true << ModelAvailability::notEnabled << Availability::notEnabled
                                     << u"Turn on Apple Intelligence in System Settings, then refresh."_s;
        QTest::newRow("downloading") << true << ModelAvailability::modelNotReady << Availability::modelNotReady
                                     << u"The on-device model is still downloading. Try again in a few minutes."_s;
        // An unexplained reason is treated like a model that is not ready, down to the same text.
        QTest::newRow("a reason nobody knows")
            << true << ModelAvailability::otherReason << Availability::modelNotReady
            << u"The on-device model is still downloading. Try again in a few minutes."_s;
    }

    void replyFailsBeforeASessionWhenUnavailable()
    {
        QFETCH(bool, supportsModel);
        QFETCH(ModelAvailability, reason);
        QFETCH(Availability, state);
        QFETCH(QString, message);
        OnDevice onDevice;
        // The backend already exists at this point. The change still takes effect because the
        // probe asks the model at each call and not once at construction.
        onDevice.model->supportsModel = supportsModel;
        onDevice.model->availability = reason;
        QCOMPARE(currentAppleIntelligenceAvailability(*onDevice.model), state);
        QCOMPARE(unavailableMessage(state), std::optional(message));

        const StreamOutcome outcome = onDevice.reply(hello);
        QCOMPARE(outcome.providerError,
                 ProviderError::providerMessage(ProviderID::appleIntelligence, RedactedProviderMessage(message)));
        // The error alone would not show this: the reply was refused before the model was given a
        // prompt.
        QVERIFY(onDevice.model->sessions.isEmpty());
        QCOMPARE(*waitForOutcome(onDevice.backend.listModels()).value, QList<LocalModel>{});
    }

    // A probe that says "available" on a system without the model service is not believed.
    void noModelServiceDespiteTheProbe()
    {
        auto model = std::make_shared<ScriptedOnDeviceModel>();
        model->supportsModel = false;
        // The probe is fixed and contradicts the model on purpose. OnDevice cannot stage this,
        // since its probe derives the answer from the model itself.
        AppleIntelligenceChatBackend backend([] { return Availability::available; }, model);
        const StreamOutcome outcome = QCoro::waitFor(collect(backend.stream(hello, u"on-device"_s, {})));
        // The backend checks the service itself after the probe. The probe gave no reason to pass
        // on, so the error is the plain unavailable one without a message.
        QCOMPARE(outcome.providerError, ProviderError::unavailable(ProviderID::appleIntelligence));
        QVERIFY(model->sessions.isEmpty());
    }

    void availableModelIsListedAndDiscovered()
    {
        OnDevice onDevice;
        // The outer parentheses in the second argument keep the comma inside the braces from
        // splitting the macro's arguments.
        QCOMPARE(*waitForOutcome(onDevice.backend.listModels()).value,
                 (QList<LocalModel>{{u"on-device"_s, std::nullopt}}));
        // The adapter is given a probe and no model, so what it discovers comes from the curated
        // catalog, as the provenance below confirms.
        AppleIntelligenceAdapter adapter([] { return Availability::available; });
        const QList<ModelDescriptor> models = *waitForOutcome(adapter.discoverModels({})).value;
        QCOMPARE(models.size(), 1);
        // The raw value is the provider's name, a colon and the model's identifier; a change in
        // either part would change this id.
        QCOMPARE(models[0].id.rawValue(), u"appleIntelligence:on-device"_s);
        QCOMPARE(models[0].displayName, u"Apple On-Device"_s);
        QCOMPARE(models[0].capabilities, QSet<ModelCapability>{ModelCapability::chat});
        QCOMPARE(models[0].contextWindow, std::optional<std::int64_t>(4096));
        QCOMPARE(models[0].provenance, CatalogProvenance::curated);
    }

    // Even where the model is ready, tools fail the reply before availability is asked.
    void toolsAreRefusedFirst()
    {
        OnDevice onDevice;
        const StreamOutcome outcome = onDevice.reply(hello, {timeTool()});
        QCOMPARE(outcome.providerError,
                 ProviderError::invalidRequest(ProviderID::appleIntelligence,
                                               RedactedProviderMessage(u"The on-device model does not support tool "
                                                                       "calls."_s)));
        // The scripted model is available by default, so the error could also come from a check
        // made after the probe. Zero probes settles the order.
        QCOMPARE(onDevice.probes, 0);
        QVERIFY(onDevice.model->sessions.isEmpty());
    }

    void flattening_data()
    {
        QTest::addColumn<QList<ChatMessage>>("history");
        QTest::addColumn<QString>("instructions");
        QTest::addColumn<QString>("prompt");
        // Stands in as the instructions whenever the joined system text is empty.
        const QString standard = u"You are a helpful assistant."_s;
        QTest::newRow("a lone user message") << QList{msg(Role::user, u"Hi"_s)} << standard << u"Hi"_s;
        QTest::newRow("system messages, then one user message")
            << QList{msg(Role::system, u"Be brief."_s), msg(Role::system, u"Be kind."_s), msg(Role::user, u"Hi"_s)}
            << u"Be brief.\n\nBe kind."_s << u"Hi"_s;
        // Emptiness is judged after joining: two empty texts joined by a blank line give "\n\n",
        // which is not empty, so the standard instructions are not used. A single empty text joins
        // to nothing and gets them.
        QTest::newRow("two empty system messages")
            << QList{msg(Role::system, {}), msg(Role::system, {}), msg(Role::user, u"Hi"_s)} << u"\n\n"_s << u"Hi"_s;
        QTest::newRow("one empty system message")
            << QList{msg(Role::system, {}), msg(Role::user, u"Hi"_s)} << standard << u"Hi"_s;
        // System messages go only into the instructions, so without other messages the prompt is
        // empty.
        QTest::newRow("only system messages") << QList{msg(Role::system, u"Rules"_s)} << u"Rules"_s << QString();
        // With earlier turns before a final user message, the prompt gains the lead sentence and a
        // speaker label on each turn. A lone user message is sent bare.
        QTest::newRow("a conversation")
            << QList{msg(Role::user, u"Hi"_s), msg(Role::assistant, u"Hello."_s), msg(Role::user, u"How are you?"_s)}
            << standard
            << u"Continue this conversation. Reply to the final user message only.\n\nUser: Hi\n\nAssistant: "
               "Hello.\n\nUser: How are you?"_s;
        ChatMessage toolMessage = msg(Role::tool, u"42"_s);
        ChatMessage withImage = msg(Role::user, u"Look"_s);
        // Only the picture is dropped; the message's text stays in the conversation as an ordinary
        // user turn.
        withImage.attachments = {ChatImageAttachment{QUuid::createUuid(), u"image/png"_s, "png"}};
        QTest::newRow("tool messages and images are not sent")
            << QList{withImage, msg(Role::assistant, u"Calling."_s), toolMessage, msg(Role::user, u"So?"_s)} << standard
            << u"Continue this conversation. Reply to the final user message only.\n\nUser: Look\n\nAssistant: "
               "Calling.\n\nUser: So?"_s;
        // The lead sentence speaks of a final user message, and here there is none: the texts are
        // joined by blank lines without lead or labels.
        QTest::newRow("the assistant last")
            << QList{msg(Role::user, u"Hi"_s), msg(Role::assistant, u"Hello."_s)} << standard << u"Hi\n\nHello."_s;
    }

    void flattening()
    {
        QFETCH(QList<ChatMessage>, history);
        QFETCH(QString, instructions);
        QFETCH(QString, prompt);
        QCOMPARE(AppleIntelligenceAdapter::prompt(history), (OnDevicePrompt{instructions, prompt}));
    }

    void snapshotDeltas_data()
    {
        // The delta is what to send for a new snapshot: the added end if the snapshot extends the
        // previous one, the whole snapshot if it does not, and no value if nothing changed.
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("snapshot");
        QTest::addColumn<std::optional<QString>>("delta");
        QTest::newRow("first") << QString() << u"A"_s << std::optional(u"A"_s);
        QTest::newRow("extended") << u"A"_s << u"AB"_s << std::optional(u"B"_s);
        QTest::newRow("the same") << u"AB"_s << u"AB"_s << std::optional<QString>();
        // A shorter snapshot does not extend the previous one, so it is sent whole: AB followed by
        // A gives A.
        QTest::newRow("shorter") << u"AB"_s << u"A"_s << std::optional(u"A"_s);
        QTest::newRow("rewritten") << u"AB"_s << u"XYZ"_s << std::optional(u"XYZ"_s);
        // The comparison goes by whole characters, not by code units. The accent turns the final e
        // into a different character, so the snapshot no longer starts with "Cafe" and is sent in
        // full, although its first four code units are the same.
        QTest::newRow("a mark joins the last character")
            << u"Cafe"_s << u"Cafe\u0301!"_s << std::optional(u"Cafe\u0301!"_s);
        // The second emoji is a character of its own, so it is all that is sent. In the next row
        // the skin tone merges with the thumb before it, and the whole snapshot goes out.
        QTest::newRow("an emoji after an emoji") << u"Hi 😀"_s << u"Hi 😀👍"_s << std::optional(u"👍"_s);
        QTest::newRow("a modifier joins the emoji") << u"👍"_s << u"👍🏽"_s << std::optional(u"👍🏽"_s);
    }

    void snapshotDeltas()
    {
        QFETCH(QString, previous);
        QFETCH(QString, snapshot);
        QFETCH(std::optional<QString>, delta);
        QCOMPARE(AppleIntelligenceChatBackend::snapshotDelta(previous, snapshot), delta);
    }

    void streamsSnapshotsAsTokens()
    {
        OnDevice onDevice;
        // The three snapshots give two tokens: A, then the added B, and nothing for the repeat.
        onDevice.model->snapshots = {u"A"_s, u"AB"_s, u"AB"_s};
        const QList<ChatMessage> history{msg(Role::system, u"Short."_s), msg(Role::user, u"Hi"_s)};
        const StreamOutcome outcome = onDevice.reply(history);
        QVERIFY(outcome.endedCleanly());
        QCOMPARE(outcome.events, (QStringList{u"token:A"_s, u"token:B"_s, u"completed"_s}));
        QCOMPARE(onDevice.model->sessions, (QList<OnDevicePrompt>{{u"Short."_s, u"Hi"_s}}));
        // Availability is asked once for the reply, not again for each snapshot.
        QCOMPARE(onDevice.probes, 1);
    }

    void generationErrors_data()
    {
        QTest::addColumn<OnDeviceGenerationError>("error");
        QTest::addColumn<ProviderError>("expected");
        const ProviderID p = ProviderID::appleIntelligence;
        // The message tells the user what to do, so this counts as an invalid request and not as
        // an outage.
        QTest::newRow("context window") << OnDeviceGenerationError::exceededContextWindowSize()
                                        << ProviderError::invalidRequest(
                                               p,
                                               RedactedProviderMessage(u"The conversation is too long for the "
                                                                       "on-device model. Start a new conversation."_s));
        // Missing assets carry no text of their own, unlike the other three rows.
        QTest::newRow("assets") << OnDeviceGenerationError::assetsUnavailable() << ProviderError::unavailable(p);
        QTest::newRow("guardrails") << OnDeviceGenerationError::guardrailViolation()
                                    << ProviderError::contentPolicy(
                                           p, RedactedProviderMessage(u"Apple's on-device safety guardrails "
                                                                      "declined this request."_s));
        // The three blanks in the model's text come out as one in the message.
        QTest::newRow("other") << OnDeviceGenerationError::other(u"Something   odd"_s)
                               << ProviderError::providerMessage(p, RedactedProviderMessage(u"Something odd"_s));
    }

    void generationErrors()
    {
        QFETCH(OnDeviceGenerationError, error);
        QFETCH(ProviderError, expected);
        OnDevice onDevice;
        // One snapshot comes before the failure, so the row also shows what happens to text that
        // was already produced.
        onDevice.model->snapshots = {u"Part"_s};
        onDevice.model->failure = std::make_exception_ptr(error);
        const StreamOutcome outcome = onDevice.reply(hello);
        // The token sent before the failure is kept, and no completion event follows it.
        QCOMPARE(outcome.events, QStringList{u"token:Part"_s});
        QCOMPARE(outcome.providerError, std::optional(expected));
    }

    // Unlike the cloud providers, a stopped reply ends by throwing the cancellation; the model
    // sees its generation cancelled, and the stop waits for the reply's task.
    void aStopEndsWithCancellation()
    {
        OnDevice onDevice;
        onDevice.model->snapshots = {u"Hel"_s};
        // Without this the scripted reply would finish by itself and there would be nothing left
        // to stop.
        onDevice.model->staysOpen = true;
        CancellationSource stop;
        GenerationContext context;
        context.cancellation = stop.token();
        context.cleanup = std::make_shared<LocalStreamCleanup>();

        auto stream = onDevice.backend.stream(hello, u"on-device"_s, context);
        // The cleanup is registered by the call to stream itself, before an event has been read,
        // so a stop at that early point would already find it.
        QCOMPARE(context.cleanup->count(), 1);
        // Reading one event first makes sure that the generation is running when the stop comes.
        const std::optional<InferenceEvent> first = QCoro::waitFor(nextEvent(&stream));
        QVERIFY(first);
        QCOMPARE(describe(*first), u"token:Hel"_s);

        stop.cancel();
        // The rest of the stream is read to its end, which arrives only because of the stop. No
        // token and no completion follow it.
        const StreamOutcome rest = QCoro::waitFor(collect(std::move(stream)));
        QVERIFY(rest.events.isEmpty());
        // The cancellation arrives as another error, not as a provider error, so it cannot be
        // mistaken for a failure of the model.
        QVERIFY(isCancelled(rest.otherError));
        // Exactly one cancellation reached the model's own stream, so the stop was passed on and
        // not just applied to the reader's side.
        QCOMPARE(*onDevice.model->cancelled, 1);
        // Waits for the registered cleanup while the model and backend still exist; they are
        // destroyed when this function returns.
        test::await(context.cleanup->runAll());
    }
};

// Runs without a display, on a core application whose event loop the waiting calls above need. The
// moc include must stay below the class it describes.
QTEST_GUILESS_MAIN(tst_AppleIntelligence)
#include "tst_AppleIntelligence.moc"
