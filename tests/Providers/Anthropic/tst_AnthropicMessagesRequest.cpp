#include "AnthropicMessagesRequest.h"
#include "AnthropicStandIn.h"
#include "AnthropicThinkingBlock.h"
#include "ChatHistory.h"
#include "ProviderTransportError.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Role = ChatMessage::Role;

// Packs a thinking text and its signature into the form a message carries in providerTurnStates.
// turnState() must yield a value here, since it is dereferenced directly.
ProviderTurnState thinkingState(const QString &text, const QString &signature)
{
    AnthropicThinkingBlock block;
    block.thinking = text;
    block.signature = signature;
    return *block.turnState();
}

// Holds the builder's inputs so that a row needs one column for them. Rows fill the fields by
// position, so a new field belongs at the end.
struct Request {
    QList<ChatMessage> history;
    QList<ToolDefinition> tools;
    // Unset is not the same as ToolChoice::none(): with tools present, unset is sent as "auto",
    // while none() leaves the tools out.
    std::optional<ToolChoice> choice;
    bool thinking = false;
};

// Parsing the bytes back makes the comparison independent of member order and spacing. Exceptions
// from the builder pass through, which argumentsMustBeAnObject() relies on.
QJsonObject bodyOf(const Request &request)
{
    return QJsonDocument::fromJson(AnthropicMessagesRequest::body(request.history, u"claude-haiku-4-5"_s, request.tools,
                                                                  request.choice, request.thinking))
        .object();
}

// The fixed head of every body around the given members (written as for j()).
QJsonObject expected(const char *members)
{
    QJsonObject object = QJsonDocument::fromJson(j(members)).object();
    // Inserted after parsing, so these values win over any the row gives. A change to the
    // builder's model or token limit has to be matched here.
    object.insert(u"model"_s, u"claude-haiku-4-5"_s);
    object.insert(u"max_tokens"_s, 4096);
    object.insert(u"stream"_s, true);
    return object;
}

QJsonValue messages(const QJsonObject &body)
{
    return body.value(u"messages");
}

} // namespace

// QTest::addColumn() needs Request to be a declared metatype. The macro has to stand outside any
// namespace and before the first use.
Q_DECLARE_METATYPE(Request)

class tst_AnthropicMessagesRequest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this first and then runs goldenBodies() once per row. The JSON is split into
    // adjacent literals that the language joins, so a break may fall inside a word, as in 'media_'
    // and 'type'.
    void goldenBodies_data()
    {
        QTest::addColumn<Request>("request");
        QTest::addColumn<QJsonObject>("body");

        // The texts are joined by one blank line, and the empty text between them must not add a
        // second.
        QTest::newRow("system texts joined, empty ones left out")
            << Request{{message(Role::system, u"First"_s), message(Role::system, {}),
                        message(Role::system, u"Second"_s), message(Role::user, u"Hi"_s)}}
            << expected("{'system':'First\\n\\nSecond','messages':[{'role':'user','content':[{'type':'text','text':"
                        "'Hi'}]}]}");
        // The member is left out entirely, not sent as an empty string.
        QTest::newRow("only empty system texts")
            << Request{{message(Role::system, {}), message(Role::user, u"Hi"_s)}}
            << expected("{'messages':[{'role':'user','content':[{'type':'text','text':'Hi'}]}]}");
        // The messages array stays in the body even when it is empty.
        QTest::newRow("only system messages")
            << Request{{message(Role::system, u"Be brief"_s)}} << expected("{'system':'Be brief','messages':[]}");
        // The data is Base64 of the raw bytes: "AB" becomes QUI= and "C" becomes Qw==. Images keep
        // their order and go ahead of the text.
        QTest::newRow("two images before the text")
            << Request{{withImages(u"Compare"_s, {"AB", "C"})}}
            << expected("{'messages':[{'role':'user','content':[{'type':'image','source':{'type':'base64','media_"
                        "type':'image/png','data':'QUI='}},{'type':'image','source':{'type':'base64','media_type':"
                        "'image/png','data':'Qw=='}},{'type':'text','text':'Compare'}]}]}");
        // A call without arguments still needs an input object, so t2 gets {}. Only the failed
        // result carries is_error; its error text serves as the content.
        QTest::newRow("text and a call, then its failed and good results")
            << Request{{message(Role::user, u"Time?"_s),
                        withCalls(u"Checking."_s, {call(u"t1"_s, u"{\"tz\":\"UTC\"}"_s), call(u"t2"_s)}),
                        result(u"t1"_s, u"12:00"_s), result(u"t2"_s, {}, u"No clock"_s)}}
            << expected("{'messages':[{'role':'user','content':[{'type':'text','text':'Time?'}]},{'role':'assistant',"
                        "'content':[{'type':'text','text':'Checking.'},{'type':'tool_use','id':'t1','name':'get_time',"
                        "'input':{'tz':'UTC'}},{'type':'tool_use','id':'t2','name':'get_time','input':{}}]},{'role':"
                        "'user','content':[{'type':'tool_result','tool_use_id':'t1','content':'12:00'},{'type':'tool_"
                        "result','tool_use_id':'t2','content':'No clock','is_error':true}]}]}");
        // An empty text must not produce an empty text block.
        QTest::newRow("a call without text")
            << Request{{message(Role::user, u"Time?"_s), withCalls({}, {call(u"t1"_s)}), result(u"t1"_s, u"12:00"_s)}}
            << expected("{'messages':[{'role':'user','content':[{'type':'text','text':'Time?'}]},{'role':'assistant',"
                        "'content':[{'type':'tool_use','id':'t1','name':'get_time','input':{}}]},{'role':'user',"
                        "'content':[{'type':'tool_result','tool_use_id':'t1','content':'12:00'}]}]}");
        // Results travel in a user message, so a user text that follows them is added to that
        // message after the results.
        QTest::newRow("a message after results joins them")
            << Request{{message(Role::user, u"Time?"_s), withCalls({}, {call(u"t1"_s)}), result(u"t1"_s, u"12:00"_s),
                        message(Role::user, u"Thanks"_s)}}
            << expected("{'messages':[{'role':'user','content':[{'type':'text','text':'Time?'}]},{'role':'assistant',"
                        "'content':[{'type':'tool_use','id':'t1','name':'get_time','input':{}}]},{'role':'user',"
                        "'content':[{'type':'tool_result','tool_use_id':'t1','content':'12:00'},{'type':'text','text':"
                        "'Thanks'}]}]}");
        // The API wants each tool_use answered in the next message, so a failed result for t1 is
        // put in ahead of the user's text.
        QTest::newRow("an unanswered call gets a failed result")
            << Request{{message(Role::user, u"Time?"_s), withCalls({}, {call(u"t1"_s)}),
                        message(Role::user, u"Still there?"_s)}}
            << expected("{'messages':[{'role':'user','content':[{'type':'text','text':'Time?'}]},{'role':'assistant',"
                        "'content':[{'type':'tool_use','id':'t1','name':'get_time','input':{}}]},{'role':'user',"
                        "'content':[{'type':'tool_result','tool_use_id':'t1','content':'The tool call was not run.',"
                        "'is_error':true},{'type':'text','text':'Still there?'}]}]}");
        // Leaving out the empty reply brings two user messages together. They share one message
        // but stay separate blocks.
        QTest::newRow("a reply with nothing to send is left out")
            << Request{{message(Role::user, u"One"_s), message(Role::assistant, {}), message(Role::user, u"Two"_s)}}
            << expected("{'messages':[{'role':'user','content':[{'type':'text','text':'One'},{'type':'text','text':"
                        "'Two'}]}]}");

        // One plain message shared by the rows below, so that they differ only in tools, choice
        // and thinking.
        const QList<ChatMessage> asked{message(Role::user, u"Hi"_s)};
        QTest::newRow("tools with no choice")
            << Request{asked, {timeTool()}}
            << expected("{'messages':[{'role':'user','content':[{'type':'text','text':'Hi'}]}],'tools':[{'name':'get_"
                        "time','description':'Current time','input_schema':{'type':'object'}}],'tool_choice':{'type':"
                        "'auto'}}");
        // "Required" is called "any" in this API: some tool must be called, whichever it is.
        QTest::newRow("tools, required")
            << Request{asked, {timeTool()}, ToolChoice::required()}
            << expected("{'messages':[{'role':'user','content':[{'type':'text','text':'Hi'}]}],'tools':[{'name':'get_"
                        "time','description':'Current time','input_schema':{'type':'object'}}],'tool_choice':{'type':"
                        "'any'}}");
        QTest::newRow("tools, a named function")
            << Request{asked, {timeTool()}, ToolChoice::function(u"get_time"_s)}
            << expected("{'messages':[{'role':'user','content':[{'type':'text','text':'Hi'}]}],'tools':[{'name':'get_"
                        "time','description':'Current time','input_schema':{'type':'object'}}],'tool_choice':{'type':"
                        "'tool','name':'get_time'}}");
        // Both tools and tool_choice disappear, so the body equals that of a request without
        // tools.
        QTest::newRow("tools, none") << Request{asked, {timeTool()}, ToolChoice::none()}
                                     << expected(
                                            "{'messages':[{'role':'user','content':[{'type':'text','text':'Hi'}]}]}");
        // A choice with nothing to choose from is dropped, even when it is "required".
        QTest::newRow("a choice without tools")
            << Request{asked, {}, ToolChoice::required()}
            << expected("{'messages':[{'role':'user','content':[{'type':'text','text':'Hi'}]}]}");
        QTest::newRow("extended thinking")
            << Request{asked, {}, std::nullopt, true}
            << expected("{'messages':[{'role':'user','content':[{'type':'text','text':'Hi'}]}],'thinking':{'type':"
                        "'adaptive'}}");

        ChatMessage thought = withCalls({}, {call(u"t1"_s)});
        // The signature and text must match the pair that goldenBodies() hands to the rule check.
        thought.providerTurnStates = {thinkingState(u"Need the time."_s, u"c2ln"_s)};
        const QList<ChatMessage> thinkingRound{message(Role::user, u"Time?"_s), thought, result(u"t1"_s, u"12:00"_s)};
        // The thinking block goes before the call it led to, and thinking stays on for the rest of
        // the round.
        QTest::newRow("a thinking round sends its thinking back")
            << Request{thinkingRound, {timeTool()}, ToolChoice::automatic(), true}
            << expected(
                   "{'messages':[{'role':'user','content':[{'type':'text','text':'Time?'}]},{'role':'assistant',"
                   "'content':[{'type':'thinking','thinking':'Need the time.','signature':'c2ln'},{'type':'tool_"
                   "use','id':'t1','name':'get_time','input':{}}]},{'role':'user','content':[{'type':'tool_result',"
                   "'tool_use_id':'t1','content':'12:00'}]}],'tools':[{'name':'get_time','description':'Current "
                   "time','input_schema':{'type':'object'}}],'tool_choice':{'type':'auto'},'thinking':{'type':"
                   "'adaptive'}}");
        // The same history with the flag off: the stored state is ignored, and neither the block
        // nor the member is sent.
        QTest::newRow("without thinking, none is sent back")
            << Request{thinkingRound}
            << expected("{'messages':[{'role':'user','content':[{'type':'text','text':'Time?'}]},{'role':'assistant',"
                        "'content':[{'type':'tool_use','id':'t1','name':'get_time','input':{}}]},{'role':'user',"
                        "'content':[{'type':'tool_result','tool_use_id':'t1','content':'12:00'}]}]}");
        ChatMessage lost = thought;
        // The copy still holds its good thinking state and gains a marker that some thinking was
        // not kept.
        lost.providerTurnStates.append(AnthropicThinkingBlock::omittedTurnState());
        // One marker is enough to drop the good block as well and to leave out the thinking
        // member, although the request asks for it.
        QTest::newRow("thinking that was not kept ends thinking for the turn")
            << Request{{message(Role::user, u"Time?"_s), lost, result(u"t1"_s, u"12:00"_s)}, {}, std::nullopt, true}
            << expected("{'messages':[{'role':'user','content':[{'type':'text','text':'Time?'}]},{'role':'assistant',"
                        "'content':[{'type':'tool_use','id':'t1','name':'get_time','input':{}}]},{'role':'user',"
                        "'content':[{'type':'tool_result','tool_use_id':'t1','content':'12:00'}]}]}");
        // The old round has no thinking to send back, but "Noon." closed it. "Thanks" opens a new
        // turn, so the gap no longer matters.
        QTest::newRow("a new turn after a tool round may think")
            << Request{{message(Role::user, u"Time?"_s), withCalls({}, {call(u"t1"_s)}), result(u"t1"_s, u"12:00"_s),
                        message(Role::assistant, u"Noon."_s), message(Role::user, u"Thanks"_s)},
                       {},
                       std::nullopt,
                       true}
            << expected("{'messages':[{'role':'user','content':[{'type':'text','text':'Time?'}]},{'role':'assistant',"
                        "'content':[{'type':'tool_use','id':'t1','name':'get_time','input':{}}]},{'role':'user',"
                        "'content':[{'type':'tool_result','tool_use_id':'t1','content':'12:00'}]},{'role':'assistant',"
                        "'content':[{'type':'text','text':'Noon.'}]},{'role':'user','content':[{'type':'text','text':"
                        "'Thanks'}]}],'thinking':{'type':'adaptive'}}");
    }

    void goldenBodies()
    {
        QFETCH(Request, request);
        QFETCH(QJsonObject, body);
        const QJsonObject built = bodyOf(request);
        // Printed before the comparison, because a failing QCOMPARE leaves the function at once.
        if (built != body)
            qWarning().noquote() << QJsonDocument(built).toJson(QJsonDocument::Compact);
        QCOMPARE(built, body);
        // The map gives the rule check the text known for each signature. An empty result means no
        // violation.
        QCOMPARE(anthropicRuleViolation(built, {{u"c2ln"_s, u"Need the time."_s}}), QString());
    }

    // Parallel results that the turn stored one per message arrive in one message.
    void parallelResultsArriveTogether()
    {
        const QJsonObject body =
            bodyOf(Request{{message(Role::user, u"Two clocks?"_s), withCalls({}, {call(u"a"_s), call(u"b"_s)}),
                            result(u"a"_s, u"1"_s), result(u"b"_s, u"2"_s)}});
        const QJsonArray sent = messages(body).toArray();
        // Four stored messages become three: the question, the two calls and their results.
        QCOMPARE(sent.size(), 3);
        const QJsonArray results = sent[2].toObject().value(u"content").toArray();
        QCOMPARE(results.size(), 2);
        // The results keep the order of the calls, a before b.
        QCOMPARE(results[0].toObject().value(u"tool_use_id"), QJsonValue(u"a"_s));
        QCOMPARE(results[1].toObject().value(u"tool_use_id"), QJsonValue(u"b"_s));
    }

    // The first three rows are valid JSON of the wrong kind and the last does not parse. The empty
    // array is the subtle one: converting it straight to a QJsonObject would give {} and hide the
    // mistake.
    void argumentsMustBeAnObject_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::newRow("empty array") << u"[]"_s;
        QTest::newRow("text") << u"\"x\""_s;
        QTest::newRow("number") << u"3"_s;
        QTest::newRow("not JSON") << u"{"_s;
    }

    void argumentsMustBeAnObject()
    {
        QFETCH(QString, arguments);
        try {
            // The call is also unanswered, but that alone does not throw, as the golden row for it
            // shows. Only the arguments can cause the error here.
            bodyOf(Request{{message(Role::user, u"Hi"_s), withCalls({}, {call(u"t"_s, arguments)})}});
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test too.
            QFAIL("the body was built");
        } catch (const ProviderTransportError &error) {
            QCOMPARE(error.errorCase(), ProviderTransportError::Case::malformedFrame);
        }
    }
};

// Supplies a main() without a GUI. The include below brings in the meta-object code that Q_OBJECT
// needs for a class declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_AnthropicMessagesRequest)
#include "tst_AnthropicMessagesRequest.moc"
