#include "XAIStandIn.h"

#include "ProviderStreams.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

using Case = ProviderError::Case;

const QList<ChatMessage> greeting{ChatMessage(ChatMessage::Role::system, u"Be brief."_s),
                                  ChatMessage(ChatMessage::Role::user, u"Hi"_s)};

} // namespace

class tst_XAIChat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The tool call arrives whole in one chunk but gives two events: a delta carrying its index 0,
    // then the assembled call. The usage chunk has no choices and must still be read: 9 prompt, 4
    // completion and 13 total tokens become usage:9/4/13.
    void streamsTextToolCallsAndUsage()
    {
        XAIStandIn xAI;
        xAI.server.on(
            "POST", u"/v1/chat/completions"_s,
            LoopbackReply::eventStream(
                sseEvents({"{'id':'x1','object':'chat.completion.chunk','choices':[{'index':0,'delta':{'role':'"
                           "assistant','content':'Let me check.'}}],'system_fingerprint':'fp'}",
                           "{'choices':[{'index':0,'delta':{'tool_calls':[{'id':'call_9','function':{'name':'get_"
                           "time','arguments':'{}'},'index':0,'type':'function'}]},'finish_reason':'tool_calls'}]}",
                           "{'choices':[],'usage':{'prompt_tokens':9,'completion_tokens':4,'total_tokens':13,'"
                           "reasoning_tokens':0}}",
                           "[DONE]"}),
                2ms));
        const StreamOutcome outcome = xAI.chat(greeting, {timeTool()}, ToolChoice::automatic());
        QVERIFY(outcome.endedCleanly());
        QCOMPARE(outcome.events, (QStringList{u"token:Let me check."_s, u"delta:0|call_9|get_time|{}"_s,
                                              u"call:call_9|get_time|{}"_s, u"usage:9/4/13"_s, u"completed"_s}));
    }

    // xAI answers a wrong key with 400 and says so in the body.
    void aRefusedKeyIsAnAuthenticationFailure_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Case>("expected");
        QTest::newRow("incorrect") << j("{'code':'Client specified an invalid argument','error':'Incorrect API key "
                                        "provided: xa***ef.'}")
                                   << Case::authentication;
        // No code member and other capitals, so neither can be what marks a wrong key.
        QTest::newRow("invalid, in small letters") << j("{'error':'invalid api key'}") << Case::authentication;
        // The status is 400 here too; only the text tells this row from the ones above.
        QTest::newRow("another refusal") << j("{'error':'Model not found: grok-9'}") << Case::invalidRequest;
    }

    void aRefusedKeyIsAnAuthenticationFailure()
    {
        QFETCH(QByteArray, body);
        QFETCH(Case, expected);
        XAIStandIn xAI;
        xAI.server.on("POST", u"/v1/chat/completions"_s, LoopbackReply::json(400, body));
        const StreamOutcome outcome = xAI.chat(greeting);
        // QCOMPARE leaves the test on a mismatch, so providerError is dereferenced only once an
        // error is known to exist.
        QCOMPARE(outcome.errorCase(), std::optional(expected));
        QCOMPARE(outcome.providerError->provider(), ProviderID::xAI);
    }

    // A finish_reason of stop does not end the stream. Without [DONE] the token already delivered
    // stays in the events, but the outcome is malformedResponse.
    void needsTheDoneEvent()
    {
        XAIStandIn xAI;
        xAI.server.on("POST", u"/v1/chat/completions"_s,
                      LoopbackReply::eventStream(
                          sseEvents({"{'choices':[{'index':0,'delta':{'content':'Hi'},'finish_reason':'stop'}]}"})));
        const StreamOutcome outcome = xAI.chat(greeting);
        QCOMPARE(outcome.events, QStringList{u"token:Hi"_s});
        QCOMPARE(outcome.errorCase(), std::optional(Case::malformedResponse));
    }
};

QTEST_GUILESS_MAIN(tst_XAIChat)
#include "tst_XAIChat.moc"
