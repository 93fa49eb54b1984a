/*
 * Feeds event stream bodies to the chat stream reader in small slices and checks the events it
 * emits and the error it ends with. The reader's append takes bytes and a sink and returns true
 * once the sentinel is read; endOfBodyWithoutDone is called only if that never happened. A failure
 * in either step is mapped to a provider error, while events emitted earlier stay in the outcome.
 * The last test checks the sentinel recogniser alone.
 */
#include "OpenAIChatStreamReader.h"
#include "ProviderStreams.h"
#include "mapProviderError.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Case = ProviderError::Case;
const QString readerKey = u"sk-readertestkey0123456789"_s;

StreamOutcome readBody(const QByteArray &body)
{
    StreamOutcome outcome;
    OpenAIChatStreamReader reader(readerKey);
    const auto sink = [&](InferenceEvent &&event) { outcome.events.append(describe(event)); };
    try {
        bool done = false;
        // Slices of seven bytes cut across lines and events, so the reader has to keep partial
        // input between calls. A body of data:, two spaces, [DONE] and two newlines has 15 bytes
        // and gives slices of 7, 7 and 1, the last one capped by qMin. The loop ends as soon as
        // append returns true.
        for (qsizetype at = 0; at < body.size() && !done; at += 7)
            done = reader.append(QByteArrayView(body).sliced(at, qMin<qsizetype>(7, body.size() - at)), sink);
        if (!done)
            reader.endOfBodyWithoutDone();
    } catch (...) {
        // Catches everything, so decoding and transport failures end up in the one mapped form
        // that the tests compare.
        outcome.providerError = mapProviderError(std::current_exception(), ProviderID::openAI);
    }
    return outcome;
}

} // namespace

class tst_OpenAIChatStreamReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<std::optional<Case>>("failure");

        // An empty optional means that no error was recorded.
        const std::optional<Case> ok;
        const std::optional<Case> malformed = Case::malformedResponse;

        QTest::newRow("text, then usage without total")
            << sse({"{'choices':[{'index':0,'delta':{'role':'assistant','content':'Hi'}}]}",
                    "{'choices':[{'index':0,'delta':{'content':' there'},'finish_reason':'stop'}]}",
                    "{'choices':[],'usage':{'prompt_tokens':10,'completion_tokens':5}}", "[DONE]"})
            << QStringList{"token:Hi", "token: there", "usage:10/5/15", "completed"} << ok;
        QTest::newRow("reasoning before text; empty strings yield nothing")
            << sse({"{'choices':[{'delta':{'reasoning_content':'think','content':'say'}}]}",
                    "{'choices':[{'delta':{'reasoning_content':'','content':''}}]}", "[DONE]"})
            << QStringList{"thinking:think", "token:say", "completed"} << ok;
        // In the described events a dash is a field that was not sent, while an empty one was sent
        // as an empty string. The arguments join as nothing, { and } to {}. The finish reason
        // emits the call, and [DONE] must not emit it again.
        QTest::newRow("a call in three chunks, completed once")
            << sse({"{'choices':[{'delta':{'tool_calls':[{'index':0,'id':'call_1','function':{'name':'get_time','"
                    "arguments':''}}]}}]}",
                    "{'choices':[{'delta':{'tool_calls':[{'index':0,'function':{'arguments':'{'}}]}}]}",
                    "{'choices':[{'delta':{'tool_calls':[{'index':0,'function':{'arguments':'}'}}]}}]}",
                    "{'choices':[{'delta':{},'finish_reason':'tool_calls'}]}", "[DONE]"})
            << QStringList{"delta:0|call_1|get_time|", "delta:0|-|-|{", "delta:0|-|-|}", "call:call_1|get_time|{}",
                           "completed"}
            << ok;
        // Deltas keep the order of arrival, 1 before 0, but finished calls come in index order.
        // Missing arguments become {} and the missing id becomes tool-call-1.
        QTest::newRow("calls without tool_calls reason complete at [DONE]")
            << sse({"{'choices':[{'delta':{'tool_calls':[{'index':1,'function':{'name':'b'}},{'index':0,'id':'a0','"
                    "function':{'name':'a'}}]}}]}",
                    "[DONE]"})
            << QStringList{"delta:1|-|b|-", "delta:0|a0|a|-", "call:a0|a|{}", "call:tool-call-1|b|{}", "completed"}
            << ok;
        // The delta goes out as its piece arrives; the arguments are judged only when the call is
        // finished, so the failure comes after it.
        QTest::newRow("arguments that are no object")
            << sse({"{'choices':[{'delta':{'tool_calls':[{'index':0,'function':{'name':'f','arguments':'[1]'}}]},'"
                    "finish_reason':'tool_calls'}]}",
                    "[DONE]"})
            << QStringList{"delta:0|-|f|[1]"} << malformed;
        // Blanks around the sentinel are dropped, and what follows it has no effect: the empty
        // event and the text that is not JSON cause no error.
        QTest::newRow("[DONE] among blanks and newlines") << QByteArray(
            "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\ndata:   [DONE] \ndata:\n\ndata: ignored\n\n")
                                                          << QStringList{"token:a", "completed"} << ok;
        QTest::newRow("[DONE] after two spaces") << QByteArray("data:  [DONE]\n\n") << QStringList{"completed"} << ok;
        QTest::newRow("[done] in small letters") << sse({"[done]"}) << QStringList{} << malformed;
        // Servers that cut text by UTF-16 units split a pair between two chunks.
        QTest::newRow("surrogate pairs split between chunks, per field")
            << sse({"{'choices':[{'delta':{'reasoning_content':'hm\\ud83e','content':'a\\ud83d'}}]}",
                    "{'choices':[{'delta':{'reasoning_content':'\\udd14','content':'\\ude42b'}}]}", "[DONE]"})
            << QStringList{"thinking:hm", "token:a", u"thinking:\U0001F914"_s, u"token:\U0001F642b"_s, "completed"}
            << ok;
        // A high half at the end of a chunk is held back in case its partner follows. The next
        // text starts with w, so the held half becomes U+FFFD in front of it. The half after w has
        // no successor and comes out alone at [DONE], before completed. The low half between x and
        // y has nothing to pair with and is replaced at once.
        QTest::newRow("unpaired surrogates become U+FFFD")
            << sse({"{'choices':[{'delta':{'content':'x\\ude42y\\ud83dz\\ud83d'}}]}",
                    "{'choices':[{'delta':{'content':'w\\ud83d'}}]}", "[DONE]"})
            << QStringList{u"token:x\uFFFDy\uFFFDz"_s, u"token:\uFFFDw"_s, u"token:\uFFFD"_s, "completed"} << ok;
        // The repair covers only streamed text and reasoning. In tool arguments a lone half fails
        // the chunk, so not even a delta is emitted.
        QTest::newRow("a lone surrogate outside streamed text")
            << sse({"{'choices':[{'delta':{'tool_calls':[{'index':0,'function':{'arguments':'\\ud83d'}}]}}]}"})
            << QStringList{} << malformed;
        QTest::newRow("body ends without [DONE]")
            << sse({"{'choices':[{'delta':{'content':'a'}}]}"}) << QStringList{"token:a"} << malformed;
        // A chunk that is not JSON is a malformed reply, not a failure to reach the provider.
        QTest::newRow("empty data event") << QByteArray("data:\n\n") << QStringList{} << malformed;
        QTest::newRow("choice without delta")
            << sse({"{'choices':[{'finish_reason':'stop'}]}"}) << QStringList{} << malformed;
    }

    void readsReplies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, events);
        QFETCH(std::optional<Case>, failure);
        const StreamOutcome outcome = readBody(body);
        QCOMPARE(outcome.events, events);
        QCOMPARE(outcome.errorCase(), failure);
    }

    void scrubsTheKeyFromInBandErrors()
    {
        // The chunk carries both text and an error. The error wins and the text is not emitted, so
        // the event list stays empty.
        const QByteArray body =
            "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}],\"error\":{\"message\":\"Incorrect key "
            + readerKey.toUtf8() + " given\",\"code\":\"invalid_api_key\"}}\n\n";
        const StreamOutcome outcome = readBody(body);
        QCOMPARE(outcome.events, QStringList{});
        QCOMPARE(outcome.providerError,
                 ProviderError::providerMessage(ProviderID::openAI,
                                                RedactedProviderMessage(u"Incorrect key <redacted> given"_s)));
        QVERIFY(!outcome.providerError->message().contains(readerKey));
    }

    void recognisesTheSentinelCheaply_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("sentinel");
        QTest::newRow("bare") << QByteArray("[DONE]") << true;
        QTest::newRow("blanks") << QByteArray(" \t[DONE]\r\n ") << true;
        // The bytes c2 a0 are a no-break space in UTF-8, which counts as a blank here like a tab
        // or a newline.
        QTest::newRow("no-break space") << QByteArray("\xc2\xa0[DONE]") << true;
        // The sentinel must be the whole payload apart from blanks; inside a JSON string it is
        // ordinary text.
        QTest::newRow("JSON") << QByteArray("{\"a\":\"[DONE]\"}") << false;
        QTest::newRow("small letters") << QByteArray("[done]") << false;
        QTest::newRow("more text") << QByteArray("[DONE] x") << false;
    }

    void recognisesTheSentinelCheaply()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, sentinel);
        QCOMPARE(isDoneSentinel(payload), sentinel);
    }
};

QTEST_APPLESS_MAIN(tst_OpenAIChatStreamReader)
#include "tst_OpenAIChatStreamReader.moc"
