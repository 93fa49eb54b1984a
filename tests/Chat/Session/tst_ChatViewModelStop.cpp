/*
 * Drives chat turns through stop, failure, retry, forced loading and private mode. Most tests
 * start a turn with sendAndWaitForStream() and then steer the fake backend: a StreamCall or a
 * scripted reply decides how the stream goes, and a CleanupControl decides whether the local side
 * confirms the end. cancelGeneration() settles the conversation at once, but the view model stays
 * busy until that confirmation. If it fails or does not come in time, canRetryStop() turns true
 * and the next cancelGeneration() is a retry. State changes arrive through the event loop, so the
 * tests wait with spinUntil() or waitUntilIdle() before checking them.
 */
#include "ChatSessionTestSupport.h"

#include "IdleModelReclaiming.h"
#include "InferenceError.h"
#include "LocalAdmissionRefusal.h"
#include "LocalAdmissionWrapping.h"
#include "LocalMemoryShortfall.h"
#include "ProviderError.h"
#include "ProviderRouter.h"
#include "TessaryAdmission.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The 64-bit type matters in the products below: 8 * GiB is 2^33 and would not fit into 32 bits.
constexpr quint64 GiB = quint64(1) << 30;
// Taken from the exception class itself, without a retry and without held admission, so these
// tests follow its wording. A stop that does hold admission has a longer text, see
// aConfirmedRetryLeavesOtherErrorsInPlace().
const QString pendingText = LocalTextStopPending(nullptr, false).message();
// Passed in as finished text. Nothing calculates these figures; the test only needs the message to
// reach the error line.
const QString shortfallText = u"Model load stopped: the estimate is 8 GB, but the generation budget is 2 GB."_s;

// A tool card as it looks in the middle of a turn. The payload is given a value so that a test can
// see it being replaced when the card is cancelled.
ResearchArtifact runningCard()
{
    ResearchArtifact card;
    card.kind = ResearchArtifact::Kind::toolResult;
    card.title = u"weather"_s;
    card.payload = u"{\"city\":\"Oslo\"}"_s;
    card.status = ArtifactStatus::running;
    return card;
}

// The router's admission wrapper, reduced to what the chat can observe: the backend itself,
// and whether the load was forced.
class PassThroughWrapping final : public LocalAdmissionWrapping {
public:
    std::shared_ptr<ToolSupportingInferenceBackend>
    admittedChatBackend(std::shared_ptr<ToolSupportingInferenceBackend> backend, std::shared_ptr<TessaryAdmission>,
                        std::optional<quint64>, SystemResourceSource, std::shared_ptr<IdleModelReclaiming>,
                        bool loadAnyway, bool) override
    {
        // The router gets this far only for a load it lets through. A send refused for memory
        // leaves no entry, so the list shows which sends passed and with which flag.
        loadAnywayFlags.append(loadAnyway);
        return backend;
    }
    std::shared_ptr<ImageGenerating> admittedImageBackend(std::shared_ptr<ImageGenerating> backend,
                                                          std::shared_ptr<TessaryAdmission>, SystemResourceSource,
                                                          ModelDescriptor,
                                                          std::shared_ptr<IdleModelReclaiming>) override
    {
        return backend;
    }

    // One entry for each admitted chat load, in the order of the calls.
    QList<bool> loadAnywayFlags;
};

// A local model of 8 GiB on a 16 GiB machine with 10 GiB in use: it fits only when forced.
struct LocalRouting {
    Providers providers;
    std::shared_ptr<PassThroughWrapping> wrapping = std::make_shared<PassThroughWrapping>();
    std::shared_ptr<ProviderRouter> router;

    // The router gets the harness's own backend, so a routed send shows up in h.backend->calls
    // just like a direct one. It is built in the constructor body because it needs the finished
    // providers and wrapping members.
    LocalRouting(Harness &h)
        : providers({{ProviderID::localKelvo, {localModel()}}})
    {
        router = std::make_shared<ProviderRouter>(
            providers.registry, ProviderRouter::ChatBackends{{ProviderID::localKelvo, h.backend}},
            ProviderRouter::ImageBackends{},
            [] {
                // Leaves 6 GiB of 16, which is 2 GiB short of the model's 8. Pressure and
                // temperature are normal, so memory is the reason for the refusal. The same
                // figures come back on each call, so a plain Retry meets the same refusal.
                return SystemResourceSnapshot{10 * GiB, 16 * GiB, SystemResourceSnapshot::Pressure::normal,
                                              SystemResourceSnapshot::ThermalState::nominal};
            },
            std::make_shared<TessaryAdmission>(), nullptr, wrapping, *h.clock);
    }

    static ModelDescriptor localModel()
    {
        ModelDescriptor model = chatModel(ProviderID::localKelvo, u"big"_s, u"Big"_s);
        // The two fields that matter to admission: the model runs on this machine, and it states
        // how much memory it needs.
        model.routingPolicy = ModelRoutingPolicy::local;
        model.memoryRequirementBytes = 8 * GiB;
        return model;
    }
};

} // namespace

// Each test has its own harness, so a cleanup left holding or a store left failing cannot reach
// the next one.
class tst_ChatViewModelStop : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stopBeforeTheFirstTokenWaitsForConfirmation()
    {
        Harness h;
        // The cleanup holds, which freezes the state between the stop and its confirmation long
        // enough to be examined.
        h.backend->cleanup = std::make_shared<CleanupControl>();
        h.backend->cleanup->holds = true;
        ChatViewModel &vm = h.make();
        h.sendAndWaitForStream(u"hello"_s);
        const QUuid conversation = h.active().id;
        vm.updateConversation(conversation, false, [](ChatConversation &c) { c.artifacts = {runningCard()}; });
        // Counted after the card has been added, so that a higher number later can come only from
        // the stop.
        const int saves = h.store->saveCount();

        // The checks that follow run before control returns to the event loop, so this much must
        // happen inside the call: the empty reply is removed, the running card is cancelled, the
        // result is saved, and the turn's identifiers are cleared.
        vm.cancelGeneration();
        QCOMPARE(roles(h.active()), QStringList{u"user"_s});
        QCOMPARE(h.active().artifacts[0].status, ArtifactStatus::cancelled);
        QCOMPARE(h.active().artifacts[0].payload, u"Cancelled"_s);
        QVERIFY(h.store->saveCount() > saves);
        QCOMPARE(h.store->stored()[0].artifacts[0].status, ArtifactStatus::cancelled);
        QCOMPARE(vm.activeGenerationID(), std::nullopt);
        QCOMPARE(vm.activeResponseID(), std::nullopt);

        // Busy until the cancelled task has ended and the local side has confirmed.
        QVERIFY(spinUntil([&] { return h.backend->cleanup->runs == 1; }));
        // Still generating although activeGenerationID() is already empty: the identifier belongs
        // to the turn, while the busy state lasts until the cleanup is done. Retry is not offered,
        // as the first attempt is still under way.
        QVERIFY(vm.isGenerating());
        QVERIFY(vm.isStopping());
        QVERIFY(!vm.canRetryStop());
        QVERIFY(vm.stopID());
        // A send is refused meanwhile.
        vm.setDraft(u"again"_s);
        vm.send();
        QCOMPARE(h.backend->calls.size(), 1);

        // Lets the held cleanup finish. After that no trace of the stop may remain: a leftover
        // task, cleanup or pending stop could be taken for a running one by the next send.
        h.backend->cleanup->open();
        QVERIFY(h.waitUntilIdle());
        QVERIFY(!vm.isStopping() && !vm.canRetryStop());
        QCOMPARE(vm.stopID(), std::nullopt);
        QCOMPARE(vm.generationTask().has_value(), false);
        QCOMPARE(vm.generationCleanup(), nullptr);
        QCOMPARE(vm.pendingStop().has_value(), false);
        QCOMPARE(vm.errorMessage(), std::nullopt);
    }

    void stopAfterSomeTextKeepsIt()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        StreamCall &stream = h.sendAndWaitForStream(u"hello"_s);
        stream.push(InferenceEvent::token(u"Partial"_s));
        // A pushed token reaches the conversation through the event loop. Stopping before it has
        // arrived would test the empty reply instead, which is removed and not kept. Message 0 is
        // the question, message 1 the reply.
        QVERIFY(spinUntil([&] { return h.active().messages[1].content == u"Partial"; }));
        vm.cancelGeneration();
        // The stream ends normally after the stop; only the stop finishes the state.
        stream.push(InferenceEvent::token(u" more"_s));
        stream.finish();
        QVERIFY(h.waitUntilIdle());
        // The token pushed after the stop is dropped both in memory and in the store, and the late
        // end of the stream causes no error.
        QCOMPARE(h.active().messages[1].content, u"Partial"_s);
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(h.store->stored()[0].messages[1].content, u"Partial"_s);
    }

    // While the first stop is waiting and no retry is offered, a second press has no effect. The
    // stop keeps its identifier, which shows that it was not restarted, and nothing is saved
    // again.
    void stopPressedTwice()
    {
        Harness h;
        h.backend->cleanup = std::make_shared<CleanupControl>();
        h.backend->cleanup->holds = true;
        ChatViewModel &vm = h.make();
        h.sendAndWaitForStream(u"hello"_s);
        vm.cancelGeneration();
        const std::optional<QUuid> stop = vm.stopID();
        const int saves = h.store->saveCount();
        vm.cancelGeneration();
        QCOMPARE(vm.stopID(), stop);
        QVERIFY(vm.isStopping());
        QCOMPARE(h.store->saveCount(), saves);
        h.backend->cleanup->open();
        QVERIFY(h.waitUntilIdle());
    }

    void aFailedCleanupDuringAStopOffersRetryStop()
    {
        Harness h;
        auto cleanup = std::make_shared<CleanupControl>();
        // The backend's own error is not shown. The view model turns it into a pending stop and
        // shows that text, because what matters to the user is that the stop is unconfirmed.
        // Admission counts as not held, since this error says nothing about it.
        cleanup->failure = std::make_exception_ptr(InferenceError::server(u"bridge busy"_s));
        h.backend->cleanup = cleanup;
        ChatViewModel &vm = h.make();
        h.sendAndWaitForStream(u"hello"_s);
        vm.cancelGeneration();
        QVERIFY(spinUntil([&] { return vm.canRetryStop(); }));
        QVERIFY(vm.isGenerating() && vm.isStopping());
        QCOMPARE(vm.errorMessage(), std::optional(pendingText));
        QVERIFY(vm.pendingStop().has_value());
        QVERIFY(!vm.pendingStop()->holdsAdmission());

        // Stop now means Retry Stop; a failing retry offers it again.
        const int runs = cleanup->runs;
        vm.cancelGeneration();
        // The offer is withdrawn as soon as the retry starts, so a further press cannot start a
        // second one beside it. One press therefore means one more cleanup run, as the count below
        // confirms.
        QVERIFY(!vm.canRetryStop());
        QVERIFY(spinUntil([&] { return vm.canRetryStop(); }));
        QCOMPARE(cleanup->runs, runs + 1);
        QVERIFY(vm.isGenerating());

        // A retry that works ends the stop; it clears only its own message.
        cleanup->failure = nullptr;
        vm.cancelGeneration();
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(vm.pendingStop().has_value(), false);
        QVERIFY(!vm.isStopping());
    }

    void aConfirmedRetryLeavesOtherErrorsInPlace()
    {
        Harness h;
        auto cleanup = std::make_shared<CleanupControl>();
        // The counter is shared by value with the retry, which is a coroutine stored in the
        // exception and run later from there.
        auto retries = std::make_shared<int>(0);
        cleanup->failure = std::make_exception_ptr(LocalTextStopPending(
            [retries]() -> QCoro::Task<> {
                ++*retries;
                co_return;
            },
            true));
        h.backend->cleanup = cleanup;
        ChatViewModel &vm = h.make();
        h.sendAndWaitForStream(u"hello"_s);
        vm.cancelGeneration();
        QVERIFY(spinUntil([&] { return vm.canRetryStop(); }));
        // The bridge's own pending stop is kept, with its retry and admission flag.
        QVERIFY(vm.pendingStop()->holdsAdmission());
        QVERIFY(vm.errorMessage()->contains(u"Admission remains held."_s));
        // Puts a different message into the error line while the stop is pending. The retry may
        // clear the line only if it still holds the stop's own text, and here it does not.
        h.store->setSaveError(std::make_exception_ptr(InferenceError::invalidResponse()));
        vm.persistConversations();
        vm.cancelGeneration();
        QVERIFY(h.waitUntilIdle());
        // The cleanup itself would still fail, so becoming idle shows that the retry kept in the
        // pending stop was run, and exactly once.
        QCOMPARE(*retries, 1);
        QCOMPARE(vm.errorMessage(), std::optional(InferenceError::invalidResponse().message()));
    }

    void aCleanupFailureAtTheEndKeepsTheTurnRunning()
    {
        Harness h;
        auto cleanup = std::make_shared<CleanupControl>();
        cleanup->failure = std::make_exception_ptr(InferenceError::server(u"no"_s));
        h.backend->cleanup = cleanup;
        // A scripted reply is a list of events followed by the error that ends the stream; nullptr
        // means a normal end. Nobody presses stop here: the reply completes and the cleanup after
        // it fails.
        h.backend->replies = {{{InferenceEvent::token(u"Done"_s)}, nullptr}};
        ChatViewModel &vm = h.make();
        h.sendAndWaitForStream(u"hi"_s);
        QVERIFY(spinUntil([&] { return vm.canRetryStop(); }));
        QVERIFY(vm.isGenerating() && vm.isStopping());
        // Unlike after a user's stop, the turn keeps its identifier, since its end has not been
        // carried out yet. The retry completes it, and the identifier goes then.
        QVERIFY(vm.activeGenerationID());
        QCOMPARE(vm.errorMessage(), std::optional(pendingText));
        // Nothing of the end was done: no save of the finished reply.
        QCOMPARE(roles(h.store->stored()[0]), QStringList{u"user"_s});

        cleanup->failure = nullptr;
        vm.cancelGeneration(); // Retry Stop
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(vm.activeGenerationID(), std::nullopt);
    }

    // A stop nothing confirms must not leave the chat stopping for good: after a while Retry
    // Stop is offered, and a confirmation that comes later still ends the stop.
    void aStopNobodyConfirmsOffersRetryStopAfterAWhile()
    {
        Harness h;
        auto cleanup = std::make_shared<CleanupControl>();
        cleanup->holds = true;
        h.backend->cleanup = cleanup;
        ChatViewModel &vm = h.make();
        h.sendAndWaitForStream(u"hello"_s);
        vm.cancelGeneration();
        // The timer must be sleeping before the clock moves. A sleep that began after the advance
        // would count from the new time, and the 15 seconds would not add up.
        QVERIFY(spinUntil([&] { return cleanup->runs == 1 && h.clock->sleeperCount() > 0; }));
        h.clock->advance(14s);
        // Gives queued work the chance to run. Without it an offer made too early would go
        // unnoticed, because the check would come before its event. At 14 seconds there must be
        // none; one second more makes 15 and brings it.
        settle();
        QVERIFY(!vm.canRetryStop());
        h.clock->advance(1s);
        QVERIFY(spinUntil([&] { return vm.canRetryStop(); }));
        QCOMPARE(vm.errorMessage(), std::optional(pendingText));
        QVERIFY(vm.isGenerating() && vm.isStopping());

        // Retry Stop waits again; still nothing, so it is offered again.
        vm.cancelGeneration();
        QVERIFY(!vm.canRetryStop());
        QVERIFY(spinUntil([&] { return h.clock->sleeperCount() > 0; }));
        // The retry starts a full new wait, so it takes 15 seconds again and not the rest of the
        // first one.
        h.clock->advance(15s);
        QVERIFY(spinUntil([&] { return vm.canRetryStop(); }));

        cleanup->open();
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(vm.errorMessage(), std::nullopt);
        // Retrying waits on the cleanup that is already running and does not start another, so one
        // late confirmation ends the stop. This differs from a cleanup that failed, which the
        // retry runs again.
        QCOMPARE(cleanup->runs, 1);
    }

    void aFailureShowsItsMessageAndRemovesTheEmptyReply()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        StreamCall &stream = h.sendAndWaitForStream(u"hello"_s);
        vm.updateConversation(h.active().id, false, [](ChatConversation &c) { c.artifacts = {runningCard()}; });
        // The stream breaks before its first token, so the reply is still empty and is removed.
        // The question stays, which is what makes Retry possible. The store must match the
        // conversation in memory, including the cancelled card.
        stream.fail(ProviderError::invalidRequest(ProviderID::openAI, RedactedProviderMessage(u"Bad request"_s)));
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(vm.errorMessage(), std::optional(ProviderError::invalidRequest(
                                                      ProviderID::openAI, RedactedProviderMessage(u"Bad request"_s))
                                                      .message()));
        QCOMPARE(vm.loadAnywayMessage(), std::nullopt);
        QVERIFY(!vm.canLoadAnyway());
        QCOMPARE(roles(h.active()), QStringList{u"user"_s});
        // The turn is over, so a card still marked running is cancelled.
        QCOMPARE(h.active().artifacts[0].status, ArtifactStatus::cancelled);
        QCOMPARE(h.store->stored()[0], h.active());
        QVERIFY(vm.canRetry());
    }

    // Text that was already received is worth keeping, so the reply stays with the word half in it
    // and the error is shown beside it.
    void aFailureAfterTextKeepsIt()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        h.backend->replies = {
            {{InferenceEvent::token(u"half"_s)}, std::make_exception_ptr(InferenceError::server(u"gone"_s))}};
        h.sendAndWaitForStream(u"hello"_s);
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(h.active().messages[1].content, u"half"_s);
        QCOMPARE(vm.errorMessage(), std::optional(InferenceError::server(u"gone"_s).message()));
    }

    void loadAnywayIsOfferedOnlyForAMemoryRefusalThatAllowsIt_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<bool>("offered");
        // The offer needs both a memory reason and permission to override. The shortfall error
        // brings both. The refusals show each part missing once: memory with false is not offered,
        // and busy with true is not either, as forcing a load would not free the gate.
        QTest::newRow("memory shortfall") << std::make_exception_ptr(LocalMemoryShortfall(shortfallText)) << true;
        QTest::newRow("memory refusal that allows it")
            << std::make_exception_ptr(LocalAdmissionRefusal(LocalAdmissionRefusal::Reason::memory(), u"m"_s, true))
            << true;
        QTest::newRow("memory refusal that does not")
            << std::make_exception_ptr(LocalAdmissionRefusal(LocalAdmissionRefusal::Reason::memory(), u"m"_s, false))
            << false;
        QTest::newRow("busy gate") << std::make_exception_ptr(
            LocalAdmissionRefusal(LocalAdmissionRefusal::Reason::busy(u"Image"_s), u"b"_s, true))
                                   << false;
        QTest::newRow("server error") << std::make_exception_ptr(InferenceError::server(u"x"_s)) << false;
    }

    void loadAnywayIsOfferedOnlyForAMemoryRefusalThatAllowsIt()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(bool, offered);
        Harness h;
        ChatViewModel &vm = h.make();
        // No events and an error, so the turn fails before any text, as a refused load does.
        h.backend->replies = {{{}, error}};
        h.sendAndWaitForStream(u"hello"_s);
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(vm.errorMessage(), std::optional(errorMessage(error)));
        QCOMPARE(vm.loadAnywayMessage().has_value(), offered);
        QCOMPARE(vm.canLoadAnyway(), offered);
        if (offered) {
            // Any other text in the error line withdraws the offer.
            h.store->setSaveError(std::make_exception_ptr(InferenceError::invalidResponse()));
            vm.persistConversations();
            // The remembered text survives; it is canLoadAnyway() that turns false once the error
            // line shows something else. Code that offers the button must ask canLoadAnyway(), not
            // just whether the message exists.
            QVERIFY(vm.loadAnywayMessage().has_value());
            QVERIFY(!vm.canLoadAnyway());
        }
    }

    void loadAnywayResendsWithTheFlag()
    {
        Harness h;
        LocalRouting routing(h);
        ChatViewModel &vm = h.makeWith(routing.providers, routing.router);
        test::await(vm.refreshModels(false));
        vm.setDraft(u"big question"_s);
        // Sent directly and not with sendAndWaitForStream(), because the router refuses the load
        // and no stream begins.
        vm.send();
        QVERIFY(h.waitUntilIdle());
        // Only the start is compared, since the figures come from the router's own estimate.
        QVERIFY(vm.errorMessage()->startsWith(u"Model load stopped: the estimate is"_s));
        QCOMPARE(vm.loadAnywayMessage(), vm.errorMessage());
        QVERIFY(vm.canLoadAnyway());
        QCOMPARE(roles(h.active()), QStringList{u"user"_s});
        QVERIFY(h.backend->calls.isEmpty());

        // Retry asks the router the same way and is refused the same way.
        vm.retry(false);
        QVERIFY(h.waitUntilIdle());
        QVERIFY(h.backend->calls.isEmpty());
        QVERIFY(vm.canLoadAnyway());

        h.backend->replies = {{{InferenceEvent::token(u"Loaded."_s)}, nullptr}};
        vm.retry(true);
        // Checked before the event loop runs: the old error and the offer are gone as soon as the
        // retry starts, so the button cannot be used twice.
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(vm.loadAnywayMessage(), std::nullopt);
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(routing.wrapping->loadAnywayFlags, QList<bool>{true});
        QCOMPARE(h.backend->calls.size(), 1);
        QCOMPARE(h.backend->calls[0].model, u"big"_s);
        // The question was sent three times, but retrying replaces it, so it appears once.
        QCOMPARE(roles(h.active()), (QStringList{u"user"_s, u"assistant"_s}));
        QCOMPARE(h.active().messages[1].content, u"Loaded."_s);
    }

    void retryResendsTheLastUserMessage()
    {
        Harness h;
        h.make();
        ChatViewModel &vm = *h.model;
        vm.createConversation();
        ChatMessage user(Role::user, u"weather in Oslo?"_s);
        const QList<ChatMessage> earlier{ChatMessage(Role::user, u"hi"_s), ChatMessage(Role::assistant, u"hello"_s)};
        // Builds a turn with a tool step: the question is message 2, followed by an assistant, a
        // tool and another assistant message. Retry has to go back past all three to the last user
        // message, not just drop the final reply.
        vm.updateConversation(*vm.activeConversationID(), false, [&](ChatConversation &c) {
            c.messages = earlier;
            c.messages << user << ChatMessage(Role::assistant, u"let me look"_s) << ChatMessage(Role::tool, u"rain"_s)
                       << ChatMessage(Role::assistant, u"No reply was returned."_s);
        });
        vm.setDraft(u"unsent draft"_s);
        QVERIFY(vm.canRetry());
        h.backend->replies = {{{InferenceEvent::token(u"Rain."_s)}, nullptr}};
        vm.retry(false);
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(vm.draft(), u"unsent draft"_s);
        const ChatConversation &c = h.active();
        // Six messages become four: everything from index 2 on is cut, the question is sent again
        // as index 2, and the new answer is index 3. The question gets a new identifier, so it is
        // a new message and not the old one moved.
        QCOMPARE(contents(c.messages), (QStringList{u"hi"_s, u"hello"_s, u"weather in Oslo?"_s, u"Rain."_s}));
        QVERIFY(c.messages[2].id != user.id);
        // The backend receives the history up to the question, without the discarded tool step and
        // without the reply that is about to be filled.
        QCOMPARE(contents(h.backend->calls[0].messages), (QStringList{u"hi"_s, u"hello"_s, u"weather in Oslo?"_s}));
    }

    void retryDoesNothingWhileBusyOrWithoutAUserMessage()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        vm.createConversation();
        vm.updateConversation(*vm.activeConversationID(), false,
                              [](ChatConversation &c) { c.messages = {ChatMessage(Role::assistant, u"hi"_s)}; });
        QVERIFY(!vm.canRetry());
        vm.retry(false);
        QVERIFY(!vm.isGenerating());

        // The stream is left open, so the turn stays busy for the rest of the test. There is a
        // user message now, so being busy is what blocks the retry.
        h.sendAndWaitForStream(u"question"_s);
        const ChatConversation before = h.active();
        QVERIFY(!vm.canRetry());
        vm.retry(false);
        QCOMPARE(h.active(), before);
        QCOMPARE(h.backend->calls.size(), 1);
    }

    void privateModeStopsTheTurnAndSavesItFirst()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        StreamCall &stream = h.sendAndWaitForStream(u"secret plans"_s);
        stream.push(InferenceEvent::token(u"Sure"_s));
        QVERIFY(spinUntil([&] { return h.active().messages[1].content == u"Sure"; }));
        // The running turn is stopped and saved with its partial reply before the private
        // conversation takes its place. In the other order the partial reply would be missing from
        // the store or end up in the private session.
        vm.enterPrivateMode();
        QCOMPARE(contents(h.store->stored()[0].messages), (QStringList{u"secret plans"_s, u"Sure"_s}));
        QCOMPARE(vm.conversations().size(), 1);
        QVERIFY(vm.conversations()[0].messages.isEmpty());
        QVERIFY(h.waitUntilIdle());

        // Taken after the stop has finished, so its saves are already counted. A complete private
        // turn must then leave the number unchanged.
        const int saves = h.store->saveCount();
        h.backend->replies = {{{InferenceEvent::token(u"private answer"_s)}, nullptr}};
        h.sendAndWaitForStream(u"private question"_s);
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(h.store->saveCount(), saves);
        QCOMPARE(vm.privateModeDiscardDescription(), std::optional(u"1 conversation"_s));
        // Leaving drops the private conversation and brings back the earlier one, with the partial
        // reply it had when it was stopped.
        vm.leavePrivateMode();
        QCOMPARE(contents(vm.conversations()[0].messages), (QStringList{u"secret plans"_s, u"Sure"_s}));
    }
};

// A core application is enough here as well: the tests need an event loop for streams and stops,
// but no display.
QTEST_GUILESS_MAIN(tst_ChatViewModelStop)
#include "tst_ChatViewModelStop.moc"
