/*
 * Tests chat completions against the loopback OpenRouter: a full stream with a tool call, refusals
 * that echo the key, and two cases that must stop before a connection is opened. Each test sets up
 * the server's reply or the stored key first, then runs one chat turn and compares the events and
 * the error collected from it. The event strings spell out the fields in order, so they check the
 * sequence as well as the content.
 */
#include "OpenRouterStandIn.h"

#include "ProviderStreams.h"

#include <QtTest>

#include <limits>

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

using Case = ProviderError::Case;

// Shared by all the tests here, and const so that no test can change the conversation for the
// next.
const QList<ChatMessage> greeting{ChatMessage(ChatMessage::Role::system, u"Be brief."_s),
                                  ChatMessage(ChatMessage::Role::user, u"Hi"_s)};

} // namespace

class tst_OpenRouterChat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Waits until the sessions of the finished turn have closed, so that a leaked one is blamed on
    // the test that opened it.
    void cleanup()
    {
        QVERIFY(QTest::qWaitFor([] { return ProviderHTTPTransport::openSessionCount() == 0; },
                                ::tessary::test::tryPatience));
    }

    // OpenRouter's stream as it sends it: comment lines while the upstream provider warms up,
    // CRLF, members of its own (reasoning text the shared dialect does not read), a tool call
    // in pieces and usage.
    void streamsReasoningToolCallsAndUsage()
    {
        OpenRouterStandIn openRouter;
        openRouter.server.on(
            "POST", u"/api/v1/chat/completions"_s,
            LoopbackReply::eventStream(
                {": OPENROUTER PROCESSING\r\n\r\n",
                 "data: "
                     + j("{'id':'gen-1','provider':'Anthropic','model':'anthropic/claude-sonnet-4.6','choices':[{'"
                         "index':0,'delta':{'role':'assistant','content':'','reasoning':'Time?'}}]}")
                     + "\r\n\r\n",
                 "data: "
                     + j("{'choices':[{'index':0,'delta':{'content':'Let me check.','tool_calls':[{'index':0,'id':'"
                         "toolu_1','type':'function','function':{'name':'get_time','arguments':''}}]}}]}")
                     + "\r\n\r\n",
                 "data: "
                     + j("{'choices':[{'index':0,'delta':{'tool_calls':[{'index':0,'function':{'arguments':'{}'}}"
                         "]},'finish_reason':'tool_calls'}]}")
                     + "\r\n\r\n",
                 "data: " + j("{'choices':[],'usage':{'prompt_tokens':9,'completion_tokens':4,'total_tokens':13}}")
                     + "\r\n\r\n",
                 "data: [DONE]\r\n\r\n"},
                2ms)
                .splitWrites(7));
        const StreamOutcome outcome = openRouter.chat(greeting, {timeTool()}, ToolChoice::automatic());
        QVERIFY(outcome.endedCleanly());
        // The comment line and the first chunk, with its empty content and its reasoning text,
        // yield no event. The second tool call piece carries no id or name, hence the dashes. Its
        // arguments are appended to the earlier empty ones, "" + "{}", and the finished call is
        // reported once. Usage comes in a chunk with no choices after the finish reason, so
        // reading must go on past that reason.
        QCOMPARE(outcome.events,
                 (QStringList{u"token:Let me check."_s, u"delta:0|toolu_1|get_time|"_s, u"delta:0|-|-|{}"_s,
                              u"call:toolu_1|get_time|{}"_s, u"usage:9/4/13"_s, u"completed"_s}));
    }

    // The key never reaches a message, whatever the service echoes.
    void aRefusalNeverShowsTheKey_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Case>("expected");
        // The key is placed in the text of the service's own error message, the part that would
        // otherwise be shown to the user.
        const QByteArray echoed =
            "{\"error\":{\"message\":\"No auth credentials found for " + openRouterKey.toUtf8() + "\",\"code\":400}}";
        QTest::newRow("an HTTP refusal") << 400 << echoed << Case::invalidRequest;
        // The HTTP status is 200, so the refusal is only found while the stream is read, and it
        // takes a different path from the 400 above.
        QTest::newRow("a refusal inside the stream")
            << 200
            << QByteArray("data: {\"error\":{\"message\":\"Upstream refused key " + openRouterKey.toUtf8()
                          + "\",\"code\":\"upstream_refused\"}}\n\n")
            << Case::providerMessage;
    }

    void aRefusalNeverShowsTheKey()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(Case, expected);
        OpenRouterStandIn openRouter;
        // The status selects the kind of reply: 200 sends the body as an event stream, anything
        // else as a plain JSON error.
        openRouter.server.on("POST", u"/api/v1/chat/completions"_s,
                             status == 200 ? LoopbackReply::eventStream({body}) : LoopbackReply::json(status, body));
        const StreamOutcome outcome = openRouter.chat(greeting);
        // Must come first, since the lines below dereference the optional.
        QVERIFY(outcome.providerError);
        QCOMPARE(outcome.providerError->provider(), ProviderID::openRouter);
        QVERIFY2(outcome.errorCase() == expected, qPrintable(outcome.providerError->message()));
        QVERIFY(!outcome.providerError->message().contains(openRouterKey));
        // Looks for the run of characters that the key repeats after its prefix, so a message that
        // hides just the prefix or half of the key still fails.
        QVERIFY(!outcome.providerError->message().contains(u"0123456789abcdef"_s));
    }

    void needsAKeyBeforeSending()
    {
        OpenRouterStandIn openRouter;
        *openRouter.storedKey = std::nullopt;
        // Here the credential is absent altogether, and the turn ends with the same error case as
        // a refused key, but without a connection.
        QCOMPARE(openRouter.chat(greeting).errorCase(), std::optional(Case::authentication));
        QCOMPARE(openRouter.server.connectionCount(), 0);
    }

    // A tool whose schema holds a number JSON cannot write ends the turn before anything is sent.
    void aBodyThatCannotBeEncodedIsRefused()
    {
        OpenRouterStandIn openRouter;
        ToolDefinition tool = timeTool();
        // JSON has no way to write infinity, so the schema can be built in memory but not
        // serialised.
        tool.function.parameters = JSONValue(JSONValue::Object{
            {u"type"_s, JSONValue(u"object"_s)}, {u"maximum"_s, JSONValue(std::numeric_limits<double>::infinity())}});
        const StreamOutcome outcome = openRouter.chat(greeting, {tool});
        // The failure arrives as the outcome's error alone, with no event before it.
        QCOMPARE(outcome.events, QStringList{});
        QCOMPARE(outcome.providerError,
                 ProviderError::invalidRequest(ProviderID::openRouter,
                                               RedactedProviderMessage(u"Could not encode request"_s)));
        QCOMPARE(openRouter.server.connectionCount(), 0);
    }
};

// A console main() is enough, as the tests need an event loop but no windows.
QTEST_GUILESS_MAIN(tst_OpenRouterChat)
#include "tst_OpenRouterChat.moc"
