/*
 * Runs whole chat turns, from sending a text to the saved conversation, against a scripted server
 * that enforces the service's content rules. A test queues replies on chat.service, gets the view
 * model from make(), sends, and then compares the conversation, the error shown and the bodies the
 * server received. Replies are used in the order queued, one for each valid chat request, so a
 * turn with a round of tool calls needs two. The `violations` list collects broken body rules, and
 * the tests check that it stays empty to show that each body was accepted.
 */
#include "CloudChatSession.h"

#include "GeminiStandIn.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The prefix names the provider and is not part of the URL: the first test expects only
// gemini-3.1-pro-preview in the request path.
const ModelID pro(u"gemini:gemini-3.1-pro-preview"_s);

// The chat session as the app builds it, talking to the rule-enforcing stand-in over TLS
// through the real transport.
struct GeminiChat : StandInChatSession<GeminiStandIn> {
    explicit GeminiChat(std::shared_ptr<ChatConversationStoring> store = nullptr)
        : StandInChatSession(ProviderID::gemini, geminiTestKey(), std::move(store))
    {
        // The key {} is the page without a token; a null and an empty QString compare equal, so
        // the first list request finds it. Only the first model supports generateContent, and the
        // first test expects that one to be selected.
        service.modelPages.insert(
            {}, LoopbackReply::json(200, j("{'models':[{'name':'models/gemini-3.1-pro-preview',"
                                           "'supportedGenerationMethods':['generateContent']},{'name':"
                                           "'models/embedding-001','supportedGenerationMethods':['embedContent']}]}")));
    }

    // The index counts chat requests only, so fetching the model list does not shift it. An index
    // past the end gives an empty array.
    QJsonArray sentContents(qsizetype request) const { return service.body(request).value(u"contents").toArray(); }
};

// Names the kind of each part in one content. The signature is left out because it accompanies a
// part: a signed call reads "functionCall". A part with two kinds would give both names joined by
// a comma and fail the comparison.
QStringList partKinds(const QJsonValue &content)
{
    QStringList kinds;
    for (const QJsonValue &part : content.toObject().value(u"parts").toArray()) {
        QStringList keys = part.toObject().keys();
        keys.removeAll(u"thoughtSignature"_s);
        kinds.append(keys.join(u','));
    }
    return kinds;
}

} // namespace

// Each slot builds its own GeminiChat, so queued replies, signatures and recorded requests are not
// shared between tests.
class tst_GeminiChatTurn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every request's network session is gone once its test ends, stopped ones included.
    void cleanup()
    {
        // Runs after the test's local objects are destroyed. The wait keeps processing events,
        // which lets sessions that close late finish before the count is judged.
        QVERIFY(QTest::qWaitFor([] { return ProviderHTTPTransport::openSessionCount() == 0; },
                                ::tessary::test::tryPatience));
    }

    // From the model picker to the saved conversation, with extended thinking asked for
    // through the session; the key travels in its header and never in the URL.
    void aTurnStreamsIntoTheSavedConversation()
    {
        GeminiChat chat;
        // The first event is marked as a thought and has to end up in thinking, not in the
        // content. The second holds é, two bytes in UTF-8, and an emoji of four, which must arrive
        // whole however the stream is cut. The last brings the finish reason and the usage.
        chat.service.replies.append(cutEvents(
            {geminiEvent("{'candidates':[{'content':{'role':'model','parts':[{'text':'Greeting back.','thought':true}"
                         "]}}]}"),
             "data: {\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":\"Hello! Caf\xc3\xa9 "
             "\xf0\x9f\x98\x80 \"}]}}]}\r\n\r\n",
             geminiEvent("{'candidates':[{'content':{'role':'model','parts':[{'text':'How can I help?'}]},"
                         "'finishReason':'STOP'}],'usageMetadata':{'promptTokenCount':12,'candidatesTokenCount':9,"
                         "'totalTokenCount':25}}")},
            7));
        ChatViewModel &vm = chat.make();
        QCOMPARE(vm.selectedProviderModelID(), std::optional(pro));
        // Set before sending, because the first request's body is expected to contain the thinking
        // configuration.
        vm.setRequestExtendedThinking(true);

        QVERIFY(chat.send(u"Hi"_s));
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(chat.service.violations, QStringList{});
        const ChatConversation &c = chat.h.active();
        QCOMPARE(roles(c), (QStringList{u"user"_s, u"assistant"_s}));
        // The two text events are joined as they came, including the blank at the end of the
        // first.
        QCOMPARE(c.messages[1].content, u"Hello! Café 😀 How can I help?"_s);
        QCOMPARE(c.messages[1].thinking, std::optional(u"Greeting back."_s));
        // The total is the one reported, not a sum: 12 and 9 make 21, but 25 is expected.
        QCOMPARE(c.messages[1].usage, std::optional(ChatUsage(12, 9, 25)));
        QCOMPARE(c.messages[1].modelID, std::optional(pro));

        const QList<ReceivedRequest> chats = chat.service.chatRequests();
        QCOMPARE(chats.size(), 1);
        QCOMPARE(chats[0].target, QByteArray("/v1beta/models/gemini-3.1-pro-preview:streamGenerateContent?alt=sse"));
        // Goes over all requests, the model list included, not only the chat request counted
        // above.
        for (const ReceivedRequest &request : chat.service.server.requests()) {
            QVERIFY(request.header("x-goog-api-key") == geminiTestKey().toUtf8());
            QVERIFY(!request.target.contains(geminiTestKey().toUtf8()));
            QVERIFY(!request.query().hasQueryItem(u"key"_s));
        }
        const QJsonObject first = chat.service.body(0);
        QCOMPARE(first.value(u"generationConfig"),
                 QJsonValue(QJsonObject{
                     {"thinkingConfig", QJsonObject{{"includeThoughts", true}, {"thinkingBudget", 8192}}}}));
        // No tool choice was set in this test, so the mode is AUTO.
        QCOMPARE(first.value(u"toolConfig"),
                 QJsonValue(QJsonObject{{"functionCallingConfig", QJsonObject{{"mode", "AUTO"}}}}));

        // Reads the conversation back from the store and compares it whole with the active one, so
        // a field lost in saving would show.
        const QList<ChatConversation> saved = chat.saved();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved[0], chat.h.active());
    }

    // Two calls in one round, the first with the model's thought signature: the next round
    // sends both calls back with the signature beside the first, and both results in one
    // content, in call order. The stand-in refuses anything else as the service does.
    void aTwoRoundToolTurnEchoesTheSignature()
    {
        GeminiChat chat;
        chat.service.signatures.insert(u"call-a"_s, u"c2lnLUE="_s);
        // The second call comes without an id or a signature. The finish reason is STOP even
        // though there are calls, and the turn must still go on to run them.
        chat.service.reply(
            {geminiEvent("{'candidates':[{'content':{'role':'model','parts':[{'functionCall':{'id':'call-a','name':"
                         "'calculate','args':{'expression':'6*7'}},'thoughtSignature':'c2lnLUE='},{'functionCall':{"
                         "'name':'get_time','args':{}}}]},'finishReason':'STOP'}]}")});
        chat.service.reply(
            {geminiEvent("{'candidates':[{'content':{'parts':[{'text':'42, and the time is noon.'}]},'finishReason':"
                         "'STOP'}]}")});
        ChatViewModel &vm = chat.make();

        QVERIFY(chat.send(u"What is 6*7, and what time is it?"_s));
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(chat.service.violations, QStringList{});
        const ChatConversation &c = chat.h.active();
        QCOMPARE(roles(c), (QStringList{u"user"_s, u"assistant"_s, u"tool"_s, u"tool"_s, u"assistant"_s}));
        QCOMPARE(c.messages[1].toolCalls.size(), 2);
        QCOMPARE(c.messages[1].toolCalls[0].providerMetadata,
                 std::optional(ToolCallProviderMetadata{ProviderID::gemini, u"c2lnLUE="_s}));
        // An id is made up for the call that came without one. The result sent back has to use the
        // same id, which is checked further down.
        QCOMPARE(c.messages[1].toolCalls[1].id, u"gemini-tool-call-1"_s);
        QCOMPARE(c.messages[1].toolCalls[1].providerMetadata, std::nullopt);
        QCOMPARE(c.messages[4].content, u"42, and the time is noon."_s);

        // The second request holds three contents for four messages: the question, the model turn
        // with both calls, and one user turn that merges the two tool messages.
        const QJsonArray second = chat.sentContents(1);
        QCOMPARE(second.size(), 3);
        QCOMPARE(partKinds(second[1]), (QStringList{u"functionCall"_s, u"functionCall"_s}));
        const QJsonArray calls = second[1].toObject().value(u"parts").toArray();
        QCOMPARE(calls[0].toObject().value(u"thoughtSignature"), QJsonValue(u"c2lnLUE="_s));
        QVERIFY(!calls[1].toObject().contains(u"thoughtSignature"));
        QCOMPARE(partKinds(second[2]), (QStringList{u"functionResponse"_s, u"functionResponse"_s}));
        const QJsonArray responses = second[2].toObject().value(u"parts").toArray();
        const QJsonObject answer = responses[0].toObject().value(u"functionResponse").toObject();
        QCOMPARE(answer.value(u"id"), QJsonValue(u"call-a"_s));
        QCOMPARE(answer.value(u"name"), QJsonValue(u"calculate"_s));
        // The tool's output 42 is valid JSON but not an object, and a response has to be one, so
        // it is wrapped as text under "result".
        QCOMPARE(answer.value(u"response"), QJsonValue(QJsonObject{{"result", "42"}}));
        QCOMPARE(responses[1].toObject().value(u"functionResponse").toObject().value(u"id"),
                 QJsonValue(u"gemini-tool-call-1"_s));

        // A later turn of the same conversation still carries the signature.
        chat.service.reply(
            {geminiEvent("{'candidates':[{'content':{'parts':[{'text':'Bye.'}]},'finishReason':'STOP'}]}")});
        QVERIFY(chat.send(u"Thanks"_s));
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(chat.service.violations, QStringList{});
        // The third request repeats the history from the start, so the signed call is still the
        // first part of content 1.
        QCOMPARE(chat.sentContents(2)[1].toObject().value(u"parts").toArray()[0].toObject().value(u"thoughtSignature"),
                 QJsonValue(u"c2lnLUE="_s));
    }

    // A conversation saved after a stop left a call unanswered goes on.
    void aResumedConversationWithADanglingCall()
    {
        ChatMessage asked(ChatMessage::Role::user, u"Compute 6*7"_s);
        ChatMessage calling(ChatMessage::Role::assistant, {});
        // No tool message follows this call, which is the state a stopped turn leaves behind.
        calling.toolCalls = {ToolCall{u"old"_s, u"calculate"_s, u"{\"expression\":\"6*7\"}"_s,
                                      ToolCallProviderMetadata{ProviderID::gemini, u"b2xk"_s}}};
        calling.modelID = pro;
        const ChatConversation saved(u"Interrupted"_s, {asked, calling}, Timestamp::now(), Timestamp::now());

        GeminiChat chat(std::make_shared<InMemoryChatConversationStore>(QList<ChatConversation>{saved}));
        chat.service.signatures.insert(u"old"_s, u"b2xk"_s);
        chat.service.reply(
            {geminiEvent("{'candidates':[{'content':{'parts':[{'text':'Hi!'}]},'finishReason':'STOP'}]}")});
        ChatViewModel &vm = chat.make();
        // Selects the stored conversation so that the next message continues it.
        vm.selectConversation(saved.id);

        QVERIFY(chat.send(u"Never mind, just say hi."_s));
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(chat.service.violations, QStringList{});
        const QJsonArray sent = chat.sentContents(0);
        // Three messages give four contents: question, call, a response made up for the unanswered
        // call, and the new text. The response has to stand directly after the call, or the rules
        // refuse the body.
        QCOMPARE(sent.size(), 4);
        QCOMPARE(partKinds(sent[2]), QStringList{u"functionResponse"_s});
        QCOMPARE(sent[2]
                     .toObject()
                     .value(u"parts")
                     .toArray()[0]
                     .toObject()
                     .value(u"functionResponse")
                     .toObject()
                     .value(u"response"),
                 QJsonValue(QJsonObject{{"error", "The tool call was not run."}}));
    }

    // Failures reach the conversation's error as the user reads them, never with the key.
    void anInStreamErrorEndsTheTurn()
    {
        GeminiChat chat;
        // The error arrives inside a stream that has already delivered text, not as an HTTP error
        // status. Its message quotes the key on purpose, so that the checks below have something
        // to find redacted.
        chat.service.replies.append(
            LoopbackReply::eventStream({geminiEvent("{'candidates':[{'content':{'parts':[{'text':'Partial'}]}}]}"),
                                        "data: {\"error\":{\"code\":400,\"message\":\"Key " + geminiTestKey().toUtf8()
                                            + " rejected\",\"status\":\"INVALID_ARGUMENT\"}}\r\n\r\n"}));
        ChatViewModel &vm = chat.make();
        // Returns true although the turn fails, so the outcome has to be read from errorMessage().
        QVERIFY(chat.send(u"Hi"_s));
        // Leaves the test if there is no message, before the lines below dereference the optional.
        QVERIFY(vm.errorMessage());
        QVERIFY(vm.errorMessage()->contains(u"<redacted>"_s));
        QVERIFY(!vm.errorMessage()->contains(geminiTestKey()));
    }
};

// No GUI is needed, but the sockets and coroutines behind each turn depend on the event loop of
// the core application created here.
QTEST_GUILESS_MAIN(tst_GeminiChatTurn)
#include "tst_GeminiChatTurn.moc"
