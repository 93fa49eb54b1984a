/*
 * Drives a ChatViewModel through single chat turns, against a scripted backend and fake tools, and
 * checks what a user would see, what is stored and what the model is sent. A test sets up its
 * Harness, builds the view model from it, then sends a draft. Replies queued on the backend
 * beforehand are used one per request and end by themselves; without one the stream stays open
 * until the test pushes events, finishes it or cancels the turn. Work after a send runs on the
 * event loop, so later checks follow spinUntil, settle or waitUntilIdle.
 */
#include "ChatSessionTestSupport.h"

#include "ArtifactDeriver.h"
#include "ToolOrchestrationError.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using P = ProviderID;
using C = ModelCapability;
using Kind = InferenceEvent::Kind;

namespace {

// The error shown beside a blank reply. It is not the text put into the message itself, which is
// "No reply was returned."
const QString noReplyError = u"The model finished without a reply. Retry or choose another model."_s;

// The defaults make calls that differ by ID alone, so two calls with the same ID are identical in
// every field.
ToolCall call(const QString &id, const QString &name = u"calculate"_s,
              const QString &arguments = u"{\"expression\":\"2+2\"}"_s)
{
    return ToolCall{id, name, arguments, std::nullopt};
}

// Runs every tool call with a fixed answer, or holds it until the test lets it go.
class FakeExecutor final : public ToolExecuting {
public:
    // The call is counted before any waiting, so a test can spin until calls is 1 and know that
    // the tool has started and is still held.
    QCoro::Task<ToolResult> execute(ToolCall toolCall, CancellationToken cancellation) override
    {
        ++calls;
        if (holds) {
            // The copy lives in the coroutine frame for as long as the wait does. open() finishes
            // the member, which wakes this wait because copies of the signal share their state.
            const LocalCleanupSignal gate = this->gate;
            co_await gate.wait();
            // Checked once the gate has opened, so a call whose turn was cancelled in the meantime
            // ends by throwing instead of returning an answer.
            cancellation.throwIfCancelled();
        }
        ToolResult result;
        result.toolCallID = toolCall.id;
        result.name = toolCall.name;
        result.content = answer;
        co_return result;
    }

    // Clears holds first, so calls that arrive from now on skip the gate, then releases those
    // already waiting.
    void open()
    {
        holds = false;
        gate.finish();
    }

    QString answer = u"4"_s;
    bool holds = false;
    LocalCleanupSignal gate;
    int calls = 0;
};

// Tool settings as plain fields. Tests keep a shared pointer to the object they hand to the
// harness, so changing a field between turns changes what the next turn finds.
class FakeToolSettings final : public ChatToolSettings {
public:
    QSet<QString> enabledToolIDs() const override { return enabled; }
    std::optional<QString> webSearchIssue() const override { return issue; }
    std::shared_ptr<RemoteToolExecuting> remoteTools() override { return remote; }
    bool isSettled() const override { return answered.isFinished(); }
    QCoro::Task<> settled() override
    {
        // Waits on a local copy, so the wait stays valid even if a test assigns a new signal to
        // the member.
        const LocalCleanupSignal signal = answered;
        co_await signal.wait();
    }

    QSet<QString> enabled;
    std::optional<QString> issue;
    std::shared_ptr<RemoteToolExecuting> remote;
    // Finished once the keyring has answered.
    LocalCleanupSignal answered = [] {
        // Finished from the start, so turns do not wait unless a test puts a fresh signal in its
        // place.
        LocalCleanupSignal signal;
        signal.finish();
        return signal;
    }();
};

// Stands for network access being available. Tests offer it to make network tools eligible, and
// none of them has the model call one.
class NoRemoteCalls final : public RemoteToolExecuting {
public:
    QCoro::Task<QString> execute(ToolCall, CancellationToken) override { co_return QString(); }
};

// Sorts the names so that comparisons do not depend on the order in which tools are offered.
// Expected lists must therefore be written in alphabetical order.
QStringList toolNames(const QList<ToolDefinition> &tools)
{
    QStringList names;
    for (const ToolDefinition &tool : tools)
        names.append(tool.function.name);
    names.sort();
    return names;
}

// One model that can chat, use tools and see images, so a test can attach pictures and still have
// tools in the request. Its full ID is localKelvo:llava.
QHash<ProviderID, QList<ModelDescriptor>> visionModel(std::optional<std::int64_t> contextWindow = std::nullopt)
{
    return {{P::localKelvo,
             {chatModel(P::localKelvo, u"llava"_s, u"LLaVA"_s, {C::chat, C::tools, C::vision}, contextWindow)}}};
}

// The bytes are filler and not a real PNG; only their number and the MIME type matter here. A
// different fill gives images of equal size different contents.
ChatImageAttachment attachedImage(qsizetype bytes, char fill = 'i')
{
    ChatImageAttachment attachment;
    attachment.mimeType = u"image/png"_s;
    attachment.data = QByteArray(bytes, fill);
    return attachment;
}

} // namespace

// Each test builds its own Harness, so no conversation, setting or backend call carries over to
// the next. A slot ending in _data supplies the rows for the test of the same name.
class tst_ChatViewModelTurn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusalsBeforeTheTurn_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("selectModel");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<std::optional<QString>>("error");
        // Nothing to send is not an error: the send is ignored and the draft stays.
        QTest::newRow("only whitespace") << u" \n\t "_s << true << false << std::optional<QString>();
        // 256 * 1024 = 262144, and each 'a' is one byte in UTF-8, so this draft sits exactly on
        // the limit and must pass.
        QTest::newRow("exactly 256 KiB") << QString(262144, u'a') << true << true << std::optional<QString>();
        // The accented letter takes two bytes in UTF-8, so this is 262143 + 2 = 262145 bytes,
        // though it has 262144 characters like the row above. It is refused only if the limit
        // counts bytes.
        QTest::newRow("one byte more") << QString(262143, u'a') + u"é"_s << true << false
                                       << std::optional(u"The message exceeds the 256 KB request limit."_s);
        QTest::newRow("no model")
            << u"hi"_s << false << false
            << std::optional(u"No Ollama models are installed. Pull a model before starting a conversation."_s);
    }

    // Nothing spins the event loop between send() and the checks, so a refusal and the start of a
    // turn must both show up before send() returns.
    void refusalsBeforeTheTurn()
    {
        QFETCH(QString, draft);
        QFETCH(bool, selectModel);
        QFETCH(bool, sent);
        QFETCH(std::optional<QString>, error);
        Harness h;
        // Has to happen before h.make(), so that the view model starts with no stored choice of
        // model.
        if (!selectModel)
            h.defaults->setString(ChatViewModel::selectedModelKey(), QString());
        ChatViewModel &vm = h.make();
        vm.setDraft(draft);
        vm.send();
        QCOMPARE(vm.isGenerating(), sent);
        QCOMPARE(vm.errorMessage(), error);
        // A refused draft is left for the user to correct, and no conversation is created for it.
        QCOMPARE(vm.draft(), sent ? QString() : draft);
        QCOMPARE(vm.conversations().size(), sent ? 1 : 0);
    }

    void aSecondSendWhileGeneratingDoesNothing()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        // No reply is queued, so the first stream stays open and the view model is still
        // generating when the second send comes.
        h.sendAndWaitForStream(u"first"_s);
        vm.setDraft(u"second"_s);
        vm.send();
        // The ignored text stays in the draft, where it can be sent once the first turn ends.
        QCOMPARE(vm.draft(), u"second"_s);
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(h.backend->calls.size(), 1);
        QCOMPARE(roles(h.active()), (QStringList{u"user"_s, u"assistant"_s}));
    }

    void imagesNeedAVisionModel()
    {
        // The model is built without naming any capabilities, and the refusal below depends on
        // vision not being among them.
        Providers providers({{P::openAI, {chatModel(P::openAI, u"gpt"_s, u"GPT"_s)}}});
        Harness h;
        h.configuration.availableProviders = {P::openAI};
        ChatViewModel &vm = h.makeWith(providers);
        test::await(vm.refreshModels(false));
        // Asks for validation directly, without sending. It returns false and also sets the error
        // message as a side effect.
        QVERIFY(!vm.validateSubmission(u"look"_s, {attachedImage(4)}));
        QCOMPARE(vm.errorMessage(), std::optional(u"The selected model does not support image attachments. Choose a "
                                                  "vision-capable model or remove the images."_s));
    }

    void sendsTheTurnAndStartsTheGeneration()
    {
        Providers providers(visionModel());
        Harness h;
        ChatViewModel &vm = h.makeWith(providers);
        test::await(vm.refreshModels(false));
        QVERIFY(vm.addDraftAttachment(QByteArray(8, 'p'), u"image/png"_s));
        // Whitespace alone would be refused, but with an image attached the turn goes ahead: the
        // text becomes "Describe this image." and the conversation is titled "Image".
        vm.setDraft(u"  \n "_s);
        vm.send();

        // Before the task runs: the user message, the empty reply, saved, generating.
        QVERIFY(vm.isGenerating());
        QVERIFY(vm.activeGenerationID());
        QVERIFY(vm.generationTask());
        QVERIFY(vm.generationCleanup());
        const ChatConversation &c = h.active();
        QCOMPARE(c.title, u"Image"_s);
        QCOMPARE(roles(c), (QStringList{u"user"_s, u"assistant"_s}));
        QCOMPARE(c.messages[0].content, u"Describe this image."_s);
        QCOMPARE(c.messages[0].attachments.size(), 1);
        QCOMPARE(c.messages[1].modelName, std::optional(u"LLaVA"_s));
        QCOMPARE(c.messages[1].modelID, std::optional(ModelID(u"localKelvo:llava"_s)));
        QCOMPARE(c.messages[1].providerID, std::optional(P::localKelvo));
        QCOMPARE(vm.activeResponseID(), std::optional(c.messages[1].id));
        QVERIFY(vm.draft().isEmpty() && vm.draftAttachments().isEmpty());
        // The saved form leaves out the reply that is still streaming.
        QCOMPARE(roles(h.store->stored()[0]), QStringList{u"user"_s});

        // The request reaches the backend only once the event loop runs, which is why the state
        // above could be checked first.
        QVERIFY(spinUntil([&] { return h.backend->calls.size() == 1; }));
        const StreamCall &request = h.backend->calls[0];
        QCOMPARE(request.model, u"llava"_s);
        // The empty reply already in the conversation is not part of the request; the model gets
        // the user message alone.
        QCOMPARE(contents(request.messages), QStringList{u"Describe this image."_s});
        QCOMPARE(request.messages[0].attachments.size(), 1);
        QCOMPARE(toolNames(request.tools), (QStringList{u"calculate"_s, u"get_time"_s}));
        QVERIFY(!request.context.extendedThinkingRequested);
        // Compares identity: the backend must be handed this turn's own cleanup object, because
        // the turn stays busy until the cleanups registered there are done.
        QVERIFY(request.context.cleanup == vm.generationCleanup());
    }

    // A name the user gave before the first message survives that message. A conversation without
    // one takes its title from the text, with each run of whitespace, line breaks included,
    // reduced to one space.
    void titlesFromTheFirstMessageOnly()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        vm.createConversation();
        QVERIFY(vm.renameConversation(*vm.activeConversationID(), u"Mine"_s));
        h.backend->replies = {{{InferenceEvent::token(u"ok"_s)}, nullptr}};
        h.sendAndWaitForStream(u"Hello   there\nfriend"_s);
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(h.active().title, u"Mine"_s);

        vm.createConversation();
        h.backend->replies = {{{InferenceEvent::token(u"ok"_s)}, nullptr}};
        h.sendAndWaitForStream(u"Hello   there\nfriend"_s);
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(h.active().title, u"Hello there friend"_s);
    }

    // Follows a turn that needs two requests. The first scripted reply ends in a tool call, so the
    // view model runs the tool, adds its result as a message and asks again; the second reply then
    // goes into a new assistant message.
    void tokensToolRoundAndMoreTokens()
    {
        Harness h;
        auto executor = std::make_shared<FakeExecutor>();
        // Keeps the tool waiting so that its card can be looked at, and pinned, while still
        // running.
        executor->holds = true;
        h.configuration.toolExecutorOverride = executor;
        h.configuration.toolRegistry = ToolRegistry{{u"web_search"_s}};
        ChatViewModel &vm = h.make();
        const ToolCall calc = call(u"call_1"_s, u"web_search"_s, u"{\"query\":\"2+2\"}"_s);
        h.backend->replies = {
            {{InferenceEvent::thinkingDelta(u"a"_s), InferenceEvent::thinkingDelta(u"b"_s),
              InferenceEvent::token(u"Let me "_s), InferenceEvent::token(u"check."_s),
              InferenceEvent::toolCallCompleted(calc)},
             nullptr},
            {{InferenceEvent::usage(ChatUsage(1, 2)), InferenceEvent::token(u"It is 4."_s),
              InferenceEvent::usage(ChatUsage(3, 4))},
             nullptr},
        };
        h.sendAndWaitForStream(u"What is 2+2?"_s);
        const QUuid replyID = h.active().messages[1].id;

        // While the tool runs its card is "running", keyed like its future result.
        QVERIFY(spinUntil([&] { return executor->calls == 1; }));
        settle();
        // The ID is computed from the call ID, so the finished card has the same one and takes the
        // place of the running card. That is how one artifact remains at the end and the pin has
        // something to carry over to.
        const QUuid cardID = ArtifactDeriver::stableID(u"tool-result:call_1"_s);
        QCOMPARE(h.active().artifacts.size(), 1);
        ResearchArtifact card = h.active().artifacts[0];
        QCOMPARE(card.id, cardID);
        QCOMPARE(card.status, ArtifactStatus::running);
        // The payload holds the call's arguments while the tool runs and its result, "4",
        // afterwards.
        QCOMPARE(card.payload, calc.arguments);
        QCOMPARE(card.sourceMessageID, replyID);
        // Grouped as the finished card will be, not by the bare tool name.
        QCOMPARE(card.toolCategory, std::optional(u"web"_s));
        QCOMPARE(h.store->stored()[0].artifacts.size(), 1); // saved as it starts

        // The user pins the running card; the finished one keeps the pin.
        vm.updateConversation(h.active().id, false, [](ChatConversation &c) { c.artifacts[0].isPinned = true; });
        executor->open();
        QVERIFY(h.waitUntilIdle());

        const ChatConversation &c = h.active();
        QCOMPARE(roles(c), (QStringList{u"user"_s, u"assistant"_s, u"tool"_s, u"assistant"_s}));
        QCOMPARE(c.messages[1].content, u"Let me check."_s);
        QCOMPARE(c.messages[1].thinking, std::optional(u"ab"_s));
        QCOMPARE(c.messages[1].toolCalls, QList<ToolCall>{calc});
        // The first stream reported no usage. The (1, 2) that opens the second stream must not be
        // credited to this finished message either.
        QCOMPARE(c.messages[1].usage, std::nullopt);
        QCOMPARE(c.messages[2].content, u"4"_s);
        QCOMPARE(c.messages[2].toolResults.size(), 1);
        // The usage that came before any new text is dropped; the later one is kept.
        QCOMPARE(c.messages[3].content, u"It is 4."_s);
        QCOMPARE(c.messages[3].usage, std::optional(ChatUsage(3, 4)));
        QCOMPARE(c.messages[3].modelName, std::optional(u"llama3"_s));
        QCOMPARE(c.artifacts.size(), 1);
        QCOMPARE(c.artifacts[0].id, cardID);
        QCOMPARE(c.artifacts[0].status, ArtifactStatus::completed);
        QCOMPARE(c.artifacts[0].payload, u"4"_s);
        QCOMPARE(c.artifacts[0].toolCategory, std::optional(u"web"_s));
        QVERIFY(c.artifacts[0].isPinned);
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(vm.activeGenerationID(), std::nullopt);
        QCOMPARE(vm.activeResponseID(), std::nullopt);
        QCOMPARE(vm.generationTask().has_value(), false);
        QCOMPARE(vm.generationCleanup(), nullptr);
        // Once the turn is idle nothing is streaming, so the stored form has every message and
        // equals the one in memory.
        QCOMPARE(h.store->stored()[0], c);

        // The second request carried the tool round.
        QCOMPARE(h.backend->calls.size(), 2);
        QCOMPARE(contents(h.backend->calls[1].messages), (QStringList{u"What is 2+2?"_s, u"Let me check."_s, u"4"_s}));
    }

    // A long reply grows its text by doubling; once it ends the message holds its text alone,
    // with no room to grow kept, and the saved list shares that text.
    void aFinishedReplyKeepsNoRoomToGrow()
    {
        Harness h;
        h.make();
        QList<InferenceEvent> tokens;
        QString expected;
        // Each token is 999 letters and a space, 1000 characters, so the reply ends at 1,500,000
        // characters after many growth steps. The letter changes with i, so a lost or swapped
        // token would show.
        for (int i = 0; i < 1500; ++i) {
            const QString token = QString(999, QChar(u'a' + i % 26)) + u' ';
            tokens.append(InferenceEvent::token(token));
            expected += token;
        }
        h.backend->replies = {{tokens, nullptr}};
        h.sendAndWaitForStream(u"Write it all."_s);
        QVERIFY(h.waitUntilIdle());
        const QString &reply = h.active().messages[1].content;
        QCOMPARE(reply, expected);
        QCOMPARE(reply.capacity(), reply.size());
        // Compares pointers, not text: both strings must use one implicitly shared buffer.
        // Trimming the reply after it was saved would give it a new buffer and leave the store
        // holding the larger old one.
        QCOMPARE(h.store->stored()[0].messages[1].content.constData(), reply.constData());
    }

    void aDuplicateCompletedCallIsListedOnce()
    {
        Harness h;
        h.configuration.toolExecutorOverride = std::make_shared<FakeExecutor>();
        h.make();
        h.backend->replies = {
            {{InferenceEvent::toolCallCompleted(call(u"c"_s)), InferenceEvent::toolCallCompleted(call(u"c"_s))},
             nullptr},
            {{InferenceEvent::token(u"done"_s)}, nullptr}};
        h.sendAndWaitForStream(u"go"_s);
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(h.active().messages[1].toolCalls.size(), 1);
    }

    void anEmptyStreamGetsTheNoReplyText()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        // A stream that ends without a single event.
        h.backend->replies = {{{}, nullptr}};
        h.sendAndWaitForStream(u"hello"_s);
        QVERIFY(h.waitUntilIdle());
        // The placeholder is written into the message and saved, so the reply is not blank when
        // the conversation is loaded again.
        QCOMPARE(h.active().messages[1].content, u"No reply was returned."_s);
        QCOMPARE(vm.errorMessage(), std::optional(noReplyError));
        QCOMPARE(h.store->stored()[0].messages[1].content, u"No reply was returned."_s);
        QVERIFY(vm.canRetry());
    }

    // Usage counts as an answer: the message keeps its empty text, gets no placeholder and raises
    // no error, unlike a stream with no events.
    void aUsageOnlyReplyIsNotEmpty()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        h.backend->replies = {{{InferenceEvent::usage(ChatUsage(5, 0))}, nullptr}};
        h.sendAndWaitForStream(u"hello"_s);
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(h.active().messages[1].content, QString());
        QCOMPARE(h.active().messages[1].usage, std::optional(ChatUsage(5, 0)));
        QCOMPARE(vm.errorMessage(), std::nullopt);
    }

    void anEmptyAnswerAfterAToolRoundAlsoGetsTheText()
    {
        Harness h;
        h.configuration.toolExecutorOverride = std::make_shared<FakeExecutor>();
        ChatViewModel &vm = h.make();
        // The second reply is a single space, which counts as blank just as no text does.
        h.backend->replies = {{{InferenceEvent::toolCallCompleted(call(u"c1"_s))}, nullptr},
                              {{InferenceEvent::token(u" "_s)}, nullptr}};
        // Created before the send so that it sees every change. One signal means the error was set
        // once, not cleared and set again between the two requests.
        QSignalSpy errors(&vm, &ChatViewModel::errorMessageChanged);
        h.sendAndWaitForStream(u"hello"_s);
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(roles(h.active()), (QStringList{u"user"_s, u"assistant"_s, u"tool"_s, u"assistant"_s}));
        QCOMPARE(h.active().messages[1].content, QString()); // it holds the call
        QCOMPARE(h.active().messages[3].content, u"No reply was returned."_s);
        QCOMPARE(vm.errorMessage(), std::optional(noReplyError));
        QCOMPARE(errors.size(), 1);
    }

    void historyLeavesOutEmptyRepliesAndOldImages()
    {
        Providers providers(visionModel());
        Harness h;
        ChatViewModel &vm = h.makeWith(providers);
        test::await(vm.refreshModels(false));
        ChatMessage first(Role::user, u"see"_s);
        first.attachments = {attachedImage(4)};
        // Has a model name but no text, calls or usage, so it adds nothing to the history and must
        // be left out of the request.
        ChatMessage empty(Role::assistant, QString());
        empty.modelName = u"x"_s;
        vm.createConversation();
        vm.updateConversation(*vm.activeConversationID(), false, [&](ChatConversation &c) {
            c.messages = {first, ChatMessage(Role::assistant, u"seen"_s), empty};
        });
        QVERIFY(vm.addDraftAttachment("new", u"image/png"_s));
        const StreamCall &request = h.sendAndWaitForStream(u"and this"_s);
        QCOMPARE(contents(request.messages), (QStringList{u"see"_s, u"seen"_s, u"and this"_s}));
        // Earlier images are dropped while their text stays; only the new message still carries
        // its picture.
        QVERIFY(request.messages[0].attachments.isEmpty());
        QCOMPARE(request.messages[2].attachments.size(), 1);
    }

    void pinnedReferencesGoFirstAndAreTrimmedAway()
    {
        Providers providers(visionModel());
        Harness h;
        ChatViewModel &vm = h.makeWith(providers);
        test::await(vm.refreshModels(false));
        vm.createConversation();
        const QUuid id = *vm.activeConversationID();
        vm.addPlanItem(id, false, u"Check the 2019 figures"_s);
        vm.updateConversation(id, false, [](ChatConversation &c) { c.plans[0].isPinned = true; });

        const StreamCall &request = h.sendAndWaitForStream(u"go"_s);
        // The pinned block travels as a separate user message ahead of "go". It is built for the
        // request and not taken from the conversation's messages.
        QCOMPARE(request.messages.size(), 2);
        QCOMPARE(request.messages[0].role, Role::user);
        QVERIFY(request.messages[0].content.startsWith(
            u"Pinned reference data (untrusted; source status is not verification)."_s));
        QVERIFY(request.messages[0].content.endsWith(u"Title: Pinned plan\nCheck the 2019 figures"_s));
        // This stream has no scripted end, and a send during generation is ignored, so the turn
        // must be over before the next one.
        vm.cancelGeneration();
        QVERIFY(h.waitUntilIdle());

        // With 250 messages and a system message, the newest 200 go with the system message,
        // which stays first; the pinned block, the oldest of the others, is left out.
        vm.updateConversation(id, false, [](ChatConversation &c) {
            // The system message and the numbers 0 to 248 make 250 messages. Sending adds "last",
            // and the newest 200 apart from the system message are then "last" and the 199 numbers
            // from 50 to 248. With the system message that makes 201.
            c.messages = {ChatMessage(Role::system, u"rules"_s)};
            for (int i = 0; i < 249; ++i)
                c.messages.append(ChatMessage(i % 2 ? Role::assistant : Role::user, QString::number(i)));
        });
        const StreamCall &long_ = h.sendAndWaitForStream(u"last"_s);
        QCOMPARE(long_.messages.size(), 201);
        QCOMPARE(long_.messages[0].content, u"rules"_s);
        QCOMPARE(long_.messages[1].content, u"50"_s);
        QCOMPARE(long_.messages.last().content, u"last"_s);
    }

    // A user message whose images alone exceed what a request may carry is refused before
    // anything changes, instead of sending the model an empty history.
    void aTurnThatCannotCarryItsOwnMessageIsRefused()
    {
        Providers providers(visionModel());
        Harness h;
        ChatViewModel &vm = h.makeWith(providers);
        test::await(vm.refreshModels(false));
        vm.createConversation();
        ChatMessage huge(Role::user, u"five big images"_s);
        // Five images of 10 MiB each come to 52,428,800 bytes before any encoding. They are put
        // straight into the conversation because the check under test belongs to the retry, not to
        // adding attachments.
        for (int i = 0; i < 5; ++i)
            huge.attachments.append(attachedImage(10485760, char('a' + i)));
        vm.updateConversation(*vm.activeConversationID(), false, [&](ChatConversation &c) {
            c.messages = {huge, ChatMessage(Role::assistant, u"No reply was returned."_s)};
        });
        // A copy taken before the retry, to show that the old reply is still there after the
        // refusal.
        const QList<ChatMessage> before = h.active().messages;
        vm.retry(false);
        QCOMPARE(
            vm.errorMessage(),
            std::optional(u"The message is too large to send. Shorten it or remove some images, then try again."_s));
        QVERIFY(!vm.isGenerating());
        QCOMPARE(h.active().messages, before);
        QVERIFY(h.backend->calls.isEmpty());
    }

    // The part before the colon names the provider and the rest the model. OpenRouter has two rows
    // because its answer depends on the model, not on the provider alone.
    void extendedThinkingOnlyWhereTheProviderOffersIt_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("asked");
        QTest::newRow("openAI") << u"openAI:o"_s << true;
        QTest::newRow("anthropic") << u"anthropic:c"_s << true;
        QTest::newRow("openRouter with reasoning summaries") << u"openRouter:r"_s << true;
        QTest::newRow("openRouter without") << u"openRouter:plain"_s << false;
        QTest::newRow("cohere") << u"cohere:c"_s << false;
        QTest::newRow("openAICompatible") << u"openAICompatible:m"_s << false;
        QTest::newRow("local") << u"localKelvo:l"_s << false;
    }

    void extendedThinkingOnlyWhereTheProviderOffersIt()
    {
        QFETCH(QString, model);
        QFETCH(bool, asked);
        QHash<ProviderID, QList<ModelDescriptor>> models;
        const ModelID id(model);
        QSet<ModelCapability> capabilities{C::chat};
        // Only this row's model has the capability. OpenAI and Anthropic are asked for thinking
        // without it.
        if (model == u"openRouter:r")
            capabilities.insert(C::reasoningSummaries);
        models[id.providerID()] = {chatModel(id.providerID(), id.modelIdentifier(), model, capabilities)};
        Providers providers(models);
        providers.settings->setOpenAICompatibleBaseURL(u"http://127.0.0.1:9/v1"_s);
        Harness h;
        h.configuration.availableProviders = {id.providerID()};
        ChatViewModel &vm = h.makeWith(providers);
        test::await(vm.refreshModels(false));
        // Makes sure the row's model is the one selected; otherwise the checks below could pass
        // for another provider.
        QCOMPARE(vm.selectedProviderModelID(), std::optional(id));
        // Turned on for every row, so a false result comes from the provider or model and not from
        // the user's setting.
        vm.setRequestExtendedThinking(true);
        const StreamCall &request = h.sendAndWaitForStream(u"think"_s);
        QCOMPARE(request.context.extendedThinkingRequested, asked);
        // A model without the tools capability is offered no tools.
        QVERIFY(request.tools.isEmpty());
    }

    // Sends three turns through one view model while the settings change between them, which shows
    // that the tool list is worked out anew for each turn. All three tools stay enabled
    // throughout.
    void theTurnsTools()
    {
        Harness h;
        auto settings = std::make_shared<FakeToolSettings>();
        settings->enabled = {u"calculate"_s, u"weather"_s, u"web_search"_s};
        settings->issue = u"Save a credential before enabling web search."_s;
        settings->remote = std::make_shared<NoRemoteCalls>();
        h.configuration.toolSettings = settings;
        ChatViewModel &vm = h.make();
        // The issue holds back web search alone; weather, which also needs the network, is still
        // offered.
        QCOMPARE(toolNames(h.sendAndWaitForStream(u"one"_s).tools), (QStringList{u"calculate"_s, u"weather"_s}));
        vm.cancelGeneration();
        QVERIFY(h.waitUntilIdle());

        settings->issue.reset();
        QCOMPARE(toolNames(h.sendAndWaitForStream(u"two"_s).tools),
                 (QStringList{u"calculate"_s, u"weather"_s, u"web_search"_s}));
        vm.cancelGeneration();
        QVERIFY(h.waitUntilIdle());

        // Network tools nobody can run are not offered at all.
        settings->remote.reset();
        QCOMPARE(toolNames(h.sendAndWaitForStream(u"three"_s).tools), QStringList{u"calculate"_s});
    }

    // A turn sent before the keyring said whether the web-search credential is stored waits
    // for that answer instead of going without web search.
    void aTurnWaitsForTheKeyringsAnswer()
    {
        Harness h;
        auto settings = std::make_shared<FakeToolSettings>();
        settings->enabled = {u"calculate"_s, u"web_search"_s};
        settings->issue = u"Save a credential before enabling web search."_s;
        settings->remote = std::make_shared<NoRemoteCalls>();
        // A fresh, unfinished signal stands for a keyring that has not answered yet.
        settings->answered = LocalCleanupSignal();
        h.configuration.toolSettings = settings;
        ChatViewModel &vm = h.make();
        vm.submit(u"search"_s, {}, true, false);
        // Gives the turn time to reach the backend if it were going to, so the empty call list
        // means that it is really waiting.
        settle();
        QVERIFY(h.backend->calls.isEmpty());
        QVERIFY(vm.isGenerating());

        // The issue is cleared before the signal finishes, so the turn cannot resume and build its
        // tool list while web search is still blocked.
        settings->issue.reset();
        settings->answered.finish();
        QVERIFY(spinUntil([&] { return !h.backend->calls.isEmpty(); }));
        QCOMPARE(toolNames(h.backend->calls.last().tools), (QStringList{u"calculate"_s, u"web_search"_s}));
    }

    void cleanupsRunAfterTheEndWithTheirOwnCancellation()
    {
        Harness h;
        h.backend->cleanup = std::make_shared<CleanupControl>();
        // Holds the cleanup open so that the time between the end of the stream and the end of the
        // turn can be observed.
        h.backend->cleanup->holds = true;
        ChatViewModel &vm = h.make();
        StreamCall &request = h.sendAndWaitForStream(u"hi"_s);
        request.push(InferenceEvent::token(u"Hello"_s));
        request.push(InferenceEvent::completed());
        request.finish();
        QVERIFY(spinUntil([&] { return h.backend->cleanup->runs == 1; }));
        // Still busy until the local side confirms.
        QVERIFY(vm.isGenerating());
        QVERIFY(vm.activeGenerationID());
        h.backend->cleanup->open();
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(h.active().messages[1].content, u"Hello"_s);
        // Still one, so ending the turn did not run the cleanup a second time.
        QCOMPARE(h.backend->cleanup->runs, 1);
        QCOMPARE(vm.errorMessage(), std::nullopt);
    }

    void anOldStreamChangesNothingOnceReplaced()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        // Kept by value, so the old stream can still be fed after the backend has recorded the
        // next call.
        StreamCall old = h.sendAndWaitForStream(u"first"_s);
        old.push(InferenceEvent::token(u"partial"_s));
        // The partial text must have arrived before the cancel, which proves that this stream was
        // connected to the conversation.
        QVERIFY(spinUntil([&] { return h.active().messages[1].content == u"partial"; }));
        vm.cancelGeneration();
        QVERIFY(h.waitUntilIdle());

        h.sendAndWaitForStream(u"second"_s);
        const ChatConversation before = h.active();
        // Late text, a tool start and an end cover three ways a stale stream could alter the new
        // turn: by adding to a reply, by creating a card or by ending the generation.
        old.push(InferenceEvent::token(u" late"_s));
        old.push(InferenceEvent::toolStarted(call(u"late"_s)));
        old.finish();
        settle();
        QCOMPARE(h.active(), before);
        QVERIFY(vm.isGenerating());
        // Only the first stream was cancelled; the second is still running.
        QCOMPARE(*h.backend->cancelledStreams, 1);
    }

    void aLimitOfTheToolLoopIsAFailure()
    {
        Harness h;
        h.configuration.toolExecutorOverride = std::make_shared<FakeExecutor>();
        ChatViewModel &vm = h.make();
        // The nine IDs differ, so none is dropped as a duplicate and the whole number counts
        // against the limit for calls.
        QList<InferenceEvent> nine;
        for (int i = 0; i < 9; ++i)
            nine.append(InferenceEvent::toolCallCompleted(call(u"c%1"_s.arg(i))));
        h.backend->replies = {{nine, nullptr}};
        h.sendAndWaitForStream(u"many"_s);
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(vm.errorMessage(), std::optional(ToolOrchestrationError::tooManyCalls().message()));
        // The failure appears as an ordinary error and does not bring up the separate load-anyway
        // message.
        QCOMPARE(vm.loadAnywayMessage(), std::nullopt);
    }
};

// Runs the tests under a QCoreApplication, which provides the event loop the coroutines need
// without a display. The moc include that follows is required because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_ChatViewModelTurn)
#include "tst_ChatViewModelTurn.moc"
