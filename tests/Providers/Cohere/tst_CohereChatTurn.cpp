#include "CloudChatSession.h"

#include "CohereStandIn.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The request's "model" is expected without the part before the colon. The bare name has to stay
// in the model page below, since the first test expects this id to be selected without picking it.
const ModelID commandA(u"cohere:command-a-03-2025"_s);

// The chat session as the app builds it, talking to the rule-enforcing stand-in over TLS
// through the real transport.
struct CohereChat : StandInChatSession<CohereStandIn> {
    explicit CohereChat(std::shared_ptr<ChatConversationStoring> store = nullptr)
        : StandInChatSession(ProviderID::cohere, cohereTestKey(), std::move(store))
    {
        // Pages are keyed by the token that asks for them, so the null key answers the first
        // listing request, which has no token yet. Inserted in the constructor, the page is in
        // place before a test can call make().
        service.modelPages.insert({}, LoopbackReply::json(200, j("{'models':[{'name':'command-a-03-2025','endpoints':["
                                                                 "'chat']},{'name':'command-r7b'}]}")));
    }

    // Requests count from 0 over the chat requests, the model listing left out. A body without a
    // "messages" array gives an empty one, which then fails the caller's size check.
    QJsonArray sentMessages(qsizetype request) const { return service.body(request).value(u"messages").toArray(); }
};

// The reason goes into the JSON unescaped, so it must not hold quotes or backslashes. The event
// carries no usage, so a round ended by it reports no token counts.
QByteArray messageEnd(const char *reason)
{
    return "event: message-end\ndata: {\"type\":\"message-end\",\"delta\":{\"finish_reason\":\"" + QByteArray(reason)
           + "\"}}\n\n";
}

} // namespace

class tst_CohereChatTurn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every request's network session is gone once its test ends, stopped ones included.
    void cleanup()
    {
        // Polled with the event loop running, because a session may be released a little after the
        // test's locals are destroyed. The count is shared by the whole process: a session that
        // stays open fails this test and the ones after it.
        QVERIFY(QTest::qWaitFor([] { return ProviderHTTPTransport::openSessionCount() == 0; },
                                ::tessary::test::tryPatience));
    }

    // From the model picker to the saved conversation: a round with the tool plan and a call,
    // the tool's result sent back, and an answer with a citation and usage, each body cut
    // into small pieces on the way.
    void aToolTurnStreamsIntoTheSavedConversation()
    {
        CohereChat chat;
        // Queued in the order of the rounds: this body answers the user's message, the next one
        // answers the request that carries the tool's result.
        chat.service.replies.append(cutEvents(
            {cohereEvent("message-start", "{'id':'m1','type':'message-start','delta':{'message':{'role':'assistant',"
                                          "'content':[],'tool_plan':'','tool_calls':[],'citations':[]}}}"),
             cohereEvent("tool-plan-delta", "{'type':'tool-plan-delta','delta':{'message':{'tool_plan':'I will "
                                            "calculate 6*7.'}}}"),
             cohereEvent("tool-call-start", "{'type':'tool-call-start','index':0,'delta':{'message':{'tool_calls':{"
                                            "'id':'calculate_1','type':'function','function':{'name':'calculate',"
                                            "'arguments':''}}}}}"),
             cohereEvent("tool-call-delta", "{'type':'tool-call-delta','index':0,'delta':{'message':{'tool_calls':{"
                                            "'function':{'arguments':'{\\'expression\\':'}}}}}"),
             cohereEvent("tool-call-delta", "{'type':'tool-call-delta','index':0,'delta':{'message':{'tool_calls':{"
                                            "'function':{'arguments':' \\'6*7\\'}'}}}}}"),
             cohereEvent("tool-call-end", "{'type':'tool-call-end','index':0}"), messageEnd("TOOL_CALL")},
            7));
        chat.service.replies.append(cutEvents(
            {cohereEvent("message-start", "{'type':'message-start','delta':{'message':{'role':'assistant'}}}"),
             cohereEvent("content-start", "{'type':'content-start','index':0,'delta':{'message':{'content':{'type':"
                                          "'text','text':''}}}}"),
             "event: content-delta\ndata: {\"type\":\"content-delta\",\"index\":0,\"delta\":{\"message\":{"
             "\"content\":{\"text\":\"It is 42, caf\xc3\xa9 \\ud83d\"}}}}\n\n",
             cohereEvent("content-delta", "{'type':'content-delta','index':0,'delta':{'message':{'content':{'text':"
                                          "'\\ude00.'}}}}"),
             cohereEvent("citation-start", "{'type':'citation-start','index':0,'delta':{'message':{'citations':{"
                                           "'start':6,'end':8,'text':'42','sources':[{'type':'document','id':'d1',"
                                           "'document':{'title':'Arithmetic','url':'https://math.example/42'}}]}}}}"),
             cohereEvent("citation-end", "{'type':'citation-end','index':0}"),
             cohereEvent("content-end", "{'type':'content-end','index':0}"),
             "event: message-end\ndata: {\"type\":\"message-end\",\"delta\":{\"finish_reason\":\"COMPLETE\","
             "\"usage\":{\"billed_units\":{\"input_tokens\":20,\"output_tokens\":8},\"tokens\":{\"input_tokens\":"
             "120,\"output_tokens\":8}}}}\n\n"},
            5));
        ChatViewModel &vm = chat.make();
        QCOMPARE(vm.selectedProviderModelID(), std::optional(commandA));
        // The thinking text expected below comes from the tool-plan-delta event, not from this
        // setting.
        vm.setRequestExtendedThinking(true);

        // A true result does not mean the turn went well: failuresEndTheTurn() gets true for turns
        // that end in an error. That is why the error message is checked as well.
        QVERIFY(chat.send(u"What is 6*7?"_s));
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(chat.service.violations, QStringList{});
        const ChatConversation &c = chat.h.active();
        // One send() leaves four messages, since the tool's result is a message of its own between
        // the two assistant rounds.
        QCOMPARE(roles(c), (QStringList{u"user"_s, u"assistant"_s, u"tool"_s, u"assistant"_s}));
        QCOMPARE(c.messages[1].thinking, std::optional(u"I will calculate 6*7."_s));
        QCOMPARE(c.messages[1].toolCalls.size(), 1);
        QCOMPARE(c.messages[1].toolCalls[0].id, u"calculate_1"_s);
        // Joined from the two fragments as they came: the first ends after the colon and the
        // second starts with a space, which is kept.
        QCOMPARE(c.messages[1].toolCalls[0].arguments, u"{\"expression\": \"6*7\"}"_s);
        QCOMPARE(c.messages[2].toolResults.size(), 1);
        QCOMPARE(c.messages[2].toolResults[0].content, u"42"_s);
        QCOMPARE(c.messages[3].content, u"It is 42, café 😀."_s);
        // Taken from "tokens", not "billed_units": 120 + 8 = 128. The first round reported no
        // usage.
        QCOMPARE(c.messages[3].usage, std::optional(ChatUsage(120, 8, 128)));
        QVERIFY(c.messages[3].grounding);
        QCOMPARE(c.messages[3].grounding->citations(), QList<QString>{u"https://math.example/42"_s});
        QCOMPARE(c.messages[3].grounding->searchResults()[0].title, std::optional(u"Arithmetic"_s));
        QCOMPARE(c.messages[3].modelID, std::optional(commandA));

        // The rounds as sent: tools offered without a tool choice (the model decides), the
        // call and its result sent back in the second round, no thinking setting.
        const QList<ReceivedRequest> chats = chat.service.chatRequests();
        QCOMPARE(chats.size(), 2);
        const QJsonObject first = chat.service.body(0);
        QCOMPARE(first.value(u"model"), QJsonValue(u"command-a-03-2025"_s));
        QVERIFY(first.contains(u"tools"));
        QVERIFY(!first.contains(u"tool_choice"));
        const QJsonArray second = chat.sentMessages(1);
        // The question, the assistant's call and the tool's result. A system message or a lost
        // call would change the count.
        QCOMPARE(second.size(), 3);
        QCOMPARE(second[1].toObject().value(u"tool_calls").toArray()[0].toObject().value(u"id"),
                 QJsonValue(u"calculate_1"_s));
        // The whole object is compared, so an extra key fails too. The id must be that of the call
        // above, as it ties the result to the call.
        QCOMPARE(second[2].toObject(),
                 (QJsonObject{{"role", "tool"}, {"tool_call_id", "calculate_1"}, {"content", "42"}}));

        const QList<ChatConversation> saved = chat.saved();
        QCOMPARE(saved.size(), 1);
        // Compares the full conversation, so a field that is set in memory but lost or changed on
        // saving shows up here.
        QCOMPARE(saved[0], chat.h.active());
    }

    // A conversation saved after a stop left a call unanswered goes on: the service would
    // refuse the call without its answer.
    void aResumedConversationWithADanglingCall()
    {
        ChatMessage asked(ChatMessage::Role::user, u"Compute 6*7"_s);
        ChatMessage calling(ChatMessage::Role::assistant, {});
        calling.toolCalls = {ToolCall{u"old"_s, u"calculate"_s, u"{\"expression\":\"6*7\"}"_s, std::nullopt}};
        calling.modelID = commandA;
        // The saved history ends with the assistant's call and has no tool message after it.
        const ChatConversation saved(u"Interrupted"_s, {asked, calling}, Timestamp::now(), Timestamp::now());

        // The store is filled before the session is built, so that the conversation can be
        // selected by its id below.
        CohereChat chat(std::make_shared<InMemoryChatConversationStore>(QList<ChatConversation>{saved}));
        chat.service.reply({cohereEvent("content-delta", "{'type':'content-delta','index':0,'delta':{'message':{"
                                                         "'content':{'text':'Hi!'}}}}"),
                            messageEnd("COMPLETE")});
        ChatViewModel &vm = chat.make();
        vm.selectConversation(saved.id);

        QVERIFY(chat.send(u"Never mind, just say hi."_s));
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(chat.service.violations, QStringList{});
        const QJsonArray sent = chat.sentMessages(0);
        // Two saved messages, the filled-in result and the new user message: 2 + 1 + 1 = 4.
        QCOMPARE(sent.size(), 4);
        // The filled-in result stands right after the call and before the new user message, and it
        // uses the saved call's id.
        QCOMPARE(sent[2].toObject(),
                 (QJsonObject{{"role", "tool"}, {"tool_call_id", "old"}, {"content", "The tool call was not run."}}));
    }

    // Failures reach the conversation's error as the user reads them, never with the key.
    void failuresEndTheTurn_data()
    {
        QTest::addColumn<QList<QByteArray>>("events");
        QTest::addColumn<QString>("expected"); // a part of the message
        // Looking for the placeholder shows that the service's message reaches the user with the
        // key replaced, and was not simply dropped.
        QTest::newRow("an error event with the key")
            << QList<QByteArray>{"event: error\ndata: {\"type\":\"error\",\"code\":\"bad_request\",\"message\":\"Key "
                                 + cohereTestKey().toUtf8() + " rejected\"}\n\n"}
            << u"<redacted>"_s;
        // The stream ends with a well-formed last event here; the finish reason alone makes the
        // turn fail.
        QTest::newRow("a failed generation") << QList<QByteArray>{messageEnd("ERROR")} << u"ERROR"_s;
    }

    void failuresEndTheTurn()
    {
        QFETCH(QList<QByteArray>, events);
        QFETCH(QString, expected);
        CohereChat chat;
        // Text comes first, so both failures strike a reply that is already under way.
        events.prepend(cohereEvent("content-delta", "{'type':'content-delta','index':0,'delta':{'message':{"
                                                    "'content':{'text':'Partial'}}}}"));
        chat.service.reply(events);
        ChatViewModel &vm = chat.make();
        QVERIFY(chat.send(u"Hi"_s));
        QVERIFY(vm.errorMessage());
        QVERIFY2(vm.errorMessage()->contains(expected), qPrintable(*vm.errorMessage()));
        // Checked apart from the expected part, as a message could hold the placeholder and still
        // show the key elsewhere.
        QVERIFY(!vm.errorMessage()->contains(cohereTestKey()));
    }

    // The consumer stops mid-stream: the stream ends quietly, without `completed`, and the
    // connection is closed.
    void stoppingMidStreamEndsQuietly()
    {
        CohereStandIn cohere;
        const QList<QByteArray> events{
            cohereEvent("content-delta",
                        "{'type':'content-delta','index':0,'delta':{'message':{'content':{'text':'one'}}}}"),
            cohereEvent("content-delta",
                        "{'type':'content-delta','index':0,'delta':{'message':{'content':{'text':'two'}}}}"),
            messageEnd("COMPLETE")};
        // The server stops 16 bytes into the second event, so "one" is complete and "two" cannot
        // be delivered. The reply is still open when the consumer stops.
        cohere.replies.append(LoopbackReply::eventStream(events).stallAfter(events[0].size() + 16));
        auto stream =
            cohere.backend()->stream({ChatMessage(ChatMessage::Role::user, u"Hi"_s)}, u"command-a-03-2025"_s, {});
        const std::optional<InferenceEvent> first = QCoro::waitFor(nextEvent(&stream));
        QVERIFY(first);
        QCOMPARE(describe(*first), u"token:one"_s);

        stream.cancel();
        // Nothing reads the stream between cancel() and this wait, so the close must come from the
        // cancel itself. Index 0 is the first request.
        QVERIFY(cohere.server.waitForClientClose(0));
        // An empty result is the end of the stream: neither a further token nor `completed`
        // follows the stop.
        QVERIFY(!QCoro::waitFor(nextEvent(&stream)));
    }

    // A body that ends without "message-end" keeps what came and then fails.
    void aCutReplyFails()
    {
        CohereStandIn cohere;
        cohere.reply({cohereEvent(
            "content-delta", "{'type':'content-delta','index':0,'delta':{'message':{'content':{'text':'one'}}}}")});
        const StreamOutcome outcome = QCoro::waitFor(collect(
            cohere.backend()->stream({ChatMessage(ChatMessage::Role::user, u"Hi"_s)}, u"command-a-03-2025"_s, {})));
        QCOMPARE(outcome.events, QStringList{u"token:one"_s});
        // The stream reader reports a missing end as a malformed frame; a caller of the backend
        // sees it as this provider error.
        QCOMPARE(outcome.providerError, std::optional(ProviderError::malformedResponse(ProviderID::cohere)));
    }
};

// Creates a QCoreApplication, whose event loop the network code and the waits need, and no GUI, so
// no display is required.
QTEST_GUILESS_MAIN(tst_CohereChatTurn)
#include "tst_CohereChatTurn.moc"
