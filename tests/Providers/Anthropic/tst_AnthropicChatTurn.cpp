#include "CloudChatSession.h"

#include "AnthropicStandIn.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The session's ids carry a provider prefix, while the request body is expected to hold only the
// part after the colon, "claude-sonnet-4-6".
const ModelID sonnet(u"anthropic:claude-sonnet-4-6"_s);

// The chat session as the app builds it, talking to the rule-enforcing stand-in over TLS
// through the real transport.
struct AnthropicChat : StandInChatSession<AnthropicStandIn> {
    // Pass a store that already holds conversations to start from saved history.
    explicit AnthropicChat(std::shared_ptr<ChatConversationStoring> store = nullptr)
        : StandInChatSession(ProviderID::anthropic, anthropicTestKey(), std::move(store))
    {
        // Set in the constructor so that the list is in place before a test calls make(). Sonnet
        // stands first, and the first test expects it to be selected without choosing it.
        service.server.on(
            "GET", u"/v1/models"_s,
            LoopbackReply::json(200, j("{'data':[{'id':'claude-sonnet-4-6'},{'id':'claude-haiku-4-5'}]}")));
        h.configuration.toolRegistry = ToolRegistry{{u"calculate"_s}};
    }

    // The index counts all message requests of the test, not those of one send(). A body without
    // messages gives an empty array, so a size check fails cleanly.
    QJsonArray sentMessages(qsizetype request) const { return service.body(request).value(u"messages").toArray(); }
};

// Keeps the order of the blocks, which the tests depend on. Content that is not an array gives an
// empty list, so a wrong shape shows up as a mismatch.
QStringList blockTypes(const QJsonValue &message)
{
    QStringList types;
    for (const QJsonValue &block : message.toObject().value(u"content").toArray())
        types.append(block.toObject().value(u"type").toString());
    return types;
}

// Flattens the frames of several blocks into the single list anthropicReply() takes. Nothing is
// renumbered, so callers must count the block indexes 0, 1, 2 themselves.
QList<QByteArray> joined(std::initializer_list<QList<QByteArray>> blocks)
{
    QList<QByteArray> all;
    for (const QList<QByteArray> &block : blocks)
        all += block;
    return all;
}

} // namespace

// QtTest runs the private slots one by one. Each test builds its own AnthropicChat, so queued
// replies and recorded requests do not carry over.
class tst_AnthropicChatTurn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every request's network session is gone once its test ends, stopped ones included.
    void cleanup()
    {
        // Polls instead of checking once, because sessions may close only after the event loop has
        // run again.
        QVERIFY(QTest::qWaitFor([] { return ProviderHTTPTransport::openSessionCount() == 0; },
                                ::tessary::test::tryPatience));
    }

    // From the composer's request to the saved conversation, with extended thinking asked for
    // through the session and then not.
    void aTurnStreamsIntoTheSavedConversation()
    {
        AnthropicChat chat;
        // The two text blocks must join with nothing added between them: the space in the expected
        // content comes from the end of "Hello! ". The thinking text goes to its own field.
        chat.service.reply(
            anthropicReply(joined({anthropicThinkingBlock(0, u"Greeting back."_s, u"sig-0"_s),
                                   anthropicTextBlock(1, u"Hello! "_s), anthropicTextBlock(2, u"How can I help?"_s)}),
                           12, 9));
        chat.service.reply(anthropicReply(anthropicTextBlock(0, u"Bye."_s)));
        ChatViewModel &vm = chat.make();
        QCOMPARE(vm.selectedProviderModelID(), std::optional(sonnet));
        vm.setRequestExtendedThinking(true);

        QVERIFY(chat.send(u"Hi"_s));
        QCOMPARE(vm.errorMessage(), std::nullopt);
        const ChatConversation &c = chat.h.active();
        QCOMPARE(roles(c), (QStringList{u"user"_s, u"assistant"_s}));
        QCOMPARE(c.messages[1].content, u"Hello! How can I help?"_s);
        QCOMPARE(c.messages[1].thinking, std::optional(u"Greeting back."_s));
        // 12 input and 9 output tokens give the total of 21.
        QCOMPARE(c.messages[1].usage, std::optional(ChatUsage(12, 9, 21)));
        QCOMPARE(c.messages[1].modelID, std::optional(sonnet));
        // Turn states stay within the turn.
        QVERIFY(c.messages[1].providerTurnStates.isEmpty());

        const QJsonObject first = chat.service.body(0);
        QCOMPARE(first.value(u"model"), QJsonValue(u"claude-sonnet-4-6"_s));
        QCOMPARE(first.value(u"thinking"), QJsonValue(QJsonObject{{u"type"_s, u"adaptive"_s}}));
        QCOMPARE(first.value(u"tools").toArray().first().toObject().value(u"name"), QJsonValue(u"calculate"_s));
        QCOMPARE(first.value(u"tool_choice"), QJsonValue(QJsonObject{{u"type"_s, u"auto"_s}}));

        vm.setRequestExtendedThinking(false);
        QVERIFY(chat.send(u"Thanks"_s));
        // The setting applies per request, and switched off it leaves the member out altogether.
        QVERIFY(!chat.service.body(1).contains(u"thinking"));
        // The three messages are "Hi", the first reply and "Thanks".
        QCOMPARE(chat.sentMessages(1).size(), 3);
        QCOMPARE(chat.service.violations, QStringList{});

        const QList<ChatConversation> saved = chat.saved();
        // The second turn must update the saved conversation, not add another one.
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved[0], chat.h.active());
    }

    void twoParallelCallsInOneRound()
    {
        AnthropicChat chat;
        // Both calls arrive in one reply, so both must be run before the second request is sent.
        chat.service.reply(anthropicReply(joined({
            anthropicTextBlock(0, u"Let me compute."_s),
            anthropicToolBlock(1, u"toolu_a"_s, u"calculate"_s, u"{\"expression\":\"6*7\"}"_s),
            anthropicToolBlock(2, u"toolu_b"_s, u"calculate"_s, u"{\"expression\":\"1+1\"}"_s),
        })));
        chat.service.reply(anthropicReply(anthropicTextBlock(0, u"42 and 2."_s)));
        ChatViewModel &vm = chat.make();

        QVERIFY(chat.send(u"What are 6*7 and 1+1?"_s));
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(chat.service.violations, QStringList{});
        // The history keeps one tool message per call, unlike the request checked below.
        QCOMPARE(roles(chat.h.active()),
                 (QStringList{u"user"_s, u"assistant"_s, u"tool"_s, u"tool"_s, u"assistant"_s}));
        QCOMPARE(chat.h.active().messages[4].content, u"42 and 2."_s);

        // Both results came back in the one message after the calls.
        const QJsonArray second = chat.sentMessages(1);
        QCOMPARE(second.size(), 3);
        QCOMPARE(blockTypes(second[1]), (QStringList{u"text"_s, u"tool_use"_s, u"tool_use"_s}));
        QCOMPARE(blockTypes(second[2]), (QStringList{u"tool_result"_s, u"tool_result"_s}));
        const QJsonArray results = second[2].toObject().value(u"content").toArray();
        // Results follow the order of the calls: 6*7 gives 42, then 1+1 gives 2.
        QCOMPARE(results[0].toObject().value(u"content"), QJsonValue(u"42"_s));
        QCOMPARE(results[1].toObject().value(u"content"), QJsonValue(u"2"_s));
    }

    void thinkingAndAToolInOneTurn()
    {
        AnthropicChat chat;
        chat.service.signatures.insert(u"sig-1"_s, u"I should use the calculator."_s);
        chat.service.reply(anthropicReply(joined({
            anthropicThinkingBlock(0, u"I should use the calculator."_s, u"sig-1"_s),
            anthropicToolBlock(1, u"toolu_c"_s, u"calculate"_s, u"{\"expression\":\"2^10\"}"_s),
        })));
        chat.service.reply(anthropicReply(anthropicTextBlock(0, u"1024."_s)));
        ChatViewModel &vm = chat.make();
        vm.setRequestExtendedThinking(true);

        QVERIFY(chat.send(u"What is 2^10?"_s));
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(chat.service.violations, QStringList{});
        QCOMPARE(chat.h.active().messages.last().content, u"1024."_s);

        const QJsonObject second = chat.service.body(1);
        QVERIFY(second.contains(u"thinking"));
        const QJsonArray messages = second.value(u"messages").toArray();
        // Within a tool round the thinking goes back ahead of the call, with its signature
        // unchanged.
        QCOMPARE(blockTypes(messages[1]), (QStringList{u"thinking"_s, u"tool_use"_s}));
        QCOMPARE(messages[1].toObject().value(u"content").toArray()[0].toObject().value(u"signature"),
                 QJsonValue(u"sig-1"_s));
    }

    // A conversation saved after a stop left a call unanswered goes on, thinking included.
    void aResumedConversationWithADanglingCall()
    {
        ChatMessage asked(ChatMessage::Role::user, u"Compute 6*7"_s);
        ChatMessage calling(ChatMessage::Role::assistant, {});
        // No tool message follows this call, which is what leaves it unanswered. The message
        // carries no turn states either, just as a saved one does not.
        calling.toolCalls = {ToolCall{u"toolu_old"_s, u"calculate"_s, u"{\"expression\":\"6*7\"}"_s, std::nullopt}};
        calling.modelID = sonnet;
        calling.modelName = u"Claude Sonnet 4.6"_s;
        const ChatConversation saved(u"Interrupted"_s, {asked, calling}, Timestamp::now(), Timestamp::now());

        AnthropicChat chat(std::make_shared<InMemoryChatConversationStore>(QList<ChatConversation>{saved}));
        chat.service.reply(anthropicReply(anthropicTextBlock(0, u"Hi!"_s)));
        ChatViewModel &vm = chat.make();
        // Selected before sending, so that the new message continues the saved conversation.
        vm.selectConversation(saved.id);
        vm.setRequestExtendedThinking(true);

        QVERIFY(chat.send(u"Never mind, just say hi."_s));
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(chat.service.violations, QStringList{});
        // The failed result is made up for the request only; no tool message enters the history.
        QCOMPARE(roles(chat.h.active()), (QStringList{u"user"_s, u"assistant"_s, u"user"_s, u"assistant"_s}));

        const QJsonArray sent = chat.sentMessages(0);
        QCOMPARE(sent.size(), 3);
        // The result must come first, and the new user text joins it in the same message.
        QCOMPARE(blockTypes(sent[2]), (QStringList{u"tool_result"_s, u"text"_s}));
        const QJsonObject answer = sent[2].toObject().value(u"content").toArray()[0].toObject();
        QCOMPARE(answer.value(u"content"), QJsonValue(u"The tool call was not run."_s));
        QCOMPARE(answer.value(u"is_error"), QJsonValue(true));
        // The call's thinking is gone with the old turn, so this request cannot think.
        QVERIFY(!chat.service.body(0).contains(u"thinking"));
    }

    // A reply that brought only usage stays in the conversation and is not sent again.
    void aReplyWithUsageOnly()
    {
        AnthropicChat chat;
        // No content blocks at all, only 7 input and 0 output tokens.
        chat.service.reply(anthropicReply({}, 7, 0));
        chat.service.reply(anthropicReply(anthropicTextBlock(0, u"Here now."_s)));
        ChatViewModel &vm = chat.make();

        QVERIFY(chat.send(u"Hello?"_s));
        const ChatConversation &first = chat.h.active();
        QCOMPARE(roles(first), (QStringList{u"user"_s, u"assistant"_s}));
        QCOMPARE(first.messages[1].content, QString());
        QCOMPARE(first.messages[1].usage, std::optional(ChatUsage(7, 0, 7)));

        QVERIFY(chat.send(u"Are you there?"_s));
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(chat.service.violations, QStringList{});
        QCOMPARE(chat.h.active().messages.last().content, u"Here now."_s);
        const QJsonArray sent = chat.sentMessages(1);
        // With the empty reply left out, the two user messages become neighbours and are merged
        // into one, each keeping its own text block.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(blockTypes(sent[0]), (QStringList{u"text"_s, u"text"_s}));
    }
};

QTEST_GUILESS_MAIN(tst_AnthropicChatTurn)
#include "tst_AnthropicChatTurn.moc"
