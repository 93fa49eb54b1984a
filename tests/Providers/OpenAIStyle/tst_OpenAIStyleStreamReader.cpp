/*
 * Feeds event-stream bodies to the stream reader and compares the events it emits, and the error
 * it ends with, against expected lists. A body goes through readBody, which cuts it into small
 * pieces, collects a text description of each event and turns a thrown exception into a
 * ProviderError. Two option sets, mistral() and perplexity(), cover the strict and the lenient end
 * of a stream. The last two tests leave the reader aside and check the chat engine's helpers for
 * loopback hosts and URL paths.
 */
#include "OpenAIStyleChatEngine.h"
#include "OpenAIStyleStreamReader.h"
#include "ProviderStreams.h"
#include "mapProviderError.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Case = ProviderError::Case;
// Given to the reader through its options so that it can blank the key out of error texts; one
// error row quotes it on purpose.
const QString testKey = u"sk-enginetestkey0123456789"_s;

// Reads the body in small chunks the way the engine does and ends it.
StreamOutcome readBody(const QByteArray &body, OpenAIStyleStreamReader::Options options)
{
    // Events gathered before a failure stay in the outcome, so rows can check that tokens were
    // delivered first and the error came afterwards.
    StreamOutcome outcome;
    OpenAIStyleStreamReader reader(options);
    const auto sink = [&](InferenceEvent &&event) { outcome.events.append(describe(event)); };
    try {
        bool done = false;
        // Steps of five bytes split lines, JSON and "[DONE]" at awkward places, so the reader has
        // to buffer. The last piece is cut to what remains: 12 bytes go in as 5, 5 and 2. Once
        // append returns true the loop stops and the rest of the body is never handed over.
        for (qsizetype at = 0; at < body.size() && !done; at += 5)
            done = reader.append(QByteArrayView(body).sliced(at, qMin<qsizetype>(5, body.size() - at)), sink);
        // endOfBody runs only if the stream has not completed by itself. It is the step that
        // either completes the stream or throws because it was cut short.
        if (!done)
            reader.endOfBody(sink);
    } catch (...) {
        // An exception from append or endOfBody ends up here, labelled with the provider from the
        // options.
        outcome.providerError = mapProviderError(std::current_exception(), options.provider);
    }
    return outcome;
}

// Strict set: the stream is complete only with "[DONE]", and citations are ignored.
OpenAIStyleStreamReader::Options mistral()
{
    return {ProviderID::mistral, false, false, testKey};
}

// Lenient set: the end of the body may stand in for "[DONE]" once the choices seen have finished,
// and citations and search results become grounding events.
OpenAIStyleStreamReader::Options perplexity()
{
    return {ProviderID::perplexity, true, true, testKey};
}

} // namespace

class tst_OpenAIStyleStreamReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsStreams_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<OpenAIStyleStreamReader::Options>("options");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<std::optional<Case>>("failure");

        // An empty optional stands for a stream that ended without an error.
        const std::optional<Case> ok;
        const std::optional<Case> malformed = Case::malformedResponse;
        // Shared by several rows, which append their own endings. The middle chunk has empty
        // content and must not produce a token, hence "Hel" and "lo" with nothing in between.
        const QByteArray text = sse({"{'choices':[{'index':0,'delta':{'content':'Hel'}}]}",
                                     "{'choices':[{'index':0,'delta':{'content':''}}]}",
                                     "{'choices':[{'index':0,'delta':{'content':'lo'},'finish_reason':'stop'}]}"});

        QTest::newRow("tokens then [DONE]")
            << text + sse({"[DONE]"}) << mistral() << QStringList{"token:Hel", "token:lo", "completed"} << ok;
        QTest::newRow("no [DONE] although every choice stopped")
            << text << mistral() << QStringList{"token:Hel", "token:lo"} << malformed;
        QTest::newRow("may complete at the end after a terminal reason")
            << text << perplexity() << QStringList{"token:Hel", "token:lo", "completed"} << ok;
        // The extra chunk carries no finish reason and so reopens choice 0, which had already
        // stopped. Its token is still delivered, but the body can no longer complete at its end.
        QTest::newRow("last chunk without a finish reason")
            << text + sse({"{'choices':[{'index':0,'delta':{'content':'!'}}]}"}) << perplexity()
            << QStringList{"token:Hel", "token:lo", "token:!"} << malformed;
        // Without an index the finish reason cannot be credited to a choice. The text is passed on
        // all the same, and the stream then ends as unfinished.
        QTest::newRow("choice without index") << sse({"{'choices':[{'delta':{'content':'a'},'finish_reason':'stop'}]}"})
                                              << perplexity() << QStringList{"token:a"} << malformed;
        // The usage is reported, with the total worked out as 1 + 0 = 1, but a body that never had
        // a choice does not count as finished even under the lenient set.
        QTest::newRow("no choice at all")
            << sse({"{'usage':{'prompt_tokens':1}}"}) << perplexity() << QStringList{"usage:1/0/1"} << malformed;
        // The choice has stopped and the options are lenient, yet the leftover half line shows
        // that the body was cut off, and this outweighs the finish reason.
        QTest::newRow("ends inside a line")
            << text + "data: {" << perplexity() << QStringList{"token:Hel", "token:lo"} << malformed;
        // An event is dispatched by the blank line after it. With a single newline "[DONE]" is
        // never seen, and the pending data makes the ending malformed.
        QTest::newRow("ends inside an event") << text + "data: [DONE]\n"
                                              << perplexity() << QStringList{"token:Hel", "token:lo"} << malformed;
        // Two choices end in one chunk with different reasons. Both reasons have to count as
        // terminal, because one open choice is enough to prevent completion.
        QTest::newRow("length and model_length are terminal")
            << sse({"{'choices':[{'index':0,'delta':{},'finish_reason':'length'},{'index':1,'delta':{},'finish_reason':"
                    "'model_length'}]}"})
            << perplexity() << QStringList{"completed"} << ok;
        QTest::newRow("a later chunk without reason reopens a choice") << sse(
            {"{'choices':[{'index':0,'delta':{},'finish_reason':'stop'}]}", "{'choices':[{'index':0,'delta':{}}]}"})
                                                                       << perplexity() << QStringList{} << malformed;
        QTest::newRow("unknown finish reason")
            << sse({"{'choices':[{'index':0,'delta':{},'finish_reason':'content_filter'}]}"}) << mistral()
            << QStringList{} << malformed;
        QTest::newRow("finish reason in capitals")
            << sse({"{'choices':[{'index':0,'delta':{},'finish_reason':'STOP'}]}"}) << mistral() << QStringList{}
            << malformed;
        QTest::newRow("not a chunk") << sse({"{'choices':[{'index':0}]}"}) << mistral() << QStringList{} << malformed;
        // The event-stream format drops one space after the colon, so the reader is left with "
        // [DONE]" and must still recognize it.
        QTest::newRow("[DONE] after two spaces")
            << QByteArray("data:  [DONE]\n\n") << mistral() << QStringList{"completed"} << ok;
        QTest::newRow("[done] in small letters") << sse({"[done]"}) << mistral() << QStringList{} << malformed;
        // D83D and DE42 are the two halves of U+1F642. The first half is held back, so "a" goes
        // out alone, and the whole character follows with the next chunk.
        QTest::newRow("surrogate pair split between chunks")
            << sse({"{'choices':[{'index':0,'delta':{'content':'a\\ud83d'}}]}",
                    "{'choices':[{'index':0,'delta':{'content':'\\ude42'}}]}", "[DONE]"})
            << mistral() << QStringList{"token:a", u"token:\U0001F642"_s, "completed"} << ok;
        // The leading DE42 has no first half before it and is replaced at once, together with "a".
        // The trailing D83D might still be completed by a later chunk, so it is replaced only when
        // the text ends, which makes it a token of its own.
        QTest::newRow("unpaired surrogate at the end becomes U+FFFD")
            << sse({"{'choices':[{'index':0,'delta':{'content':'\\ude42a\\ud83d'},'finish_reason':'stop'}]}"})
            << perplexity() << QStringList{u"token:\uFFFDa"_s, u"token:\uFFFD"_s, "completed"} << ok;
        QTest::newRow("a lone surrogate outside streamed text")
            << sse({"{'choices':[{'index':0,'delta':{},'finish_reason':'stop\\ud83d'}]}"}) << mistral() << QStringList{}
            << malformed;
        QTest::newRow("nothing after [DONE] is read")
            << sse({"[DONE]", "not json"}) << mistral() << QStringList{"completed"} << ok;
        // Deltas are reported as they arrive, index 1 before index 0, while finished calls come
        // out sorted by index. The call to get_time never received arguments and gets "{}"; the
        // "-" in its delta marks the missing part.
        QTest::newRow("tool calls completed at tool_calls") << sse(
            {"{'choices':[{'index':0,'delta':{'tool_calls':[{'index':1,'id':'c1','function':{'name':'search','"
             "arguments':'{}'}}]}}]}",
             "{'choices':[{'index':0,'delta':{'tool_calls':[{'index':0,'id':'c0','function':{'name':'get_time'}}]}}]}",
             "{'choices':[{'index':0,'delta':{},'finish_reason':'tool_calls'}]}", "[DONE]"})
                                                            << mistral()
                                                            << QStringList{"delta:1|c1|search|{}",
                                                                           "delta:0|c0|get_time|-",
                                                                           "call:c0|get_time|{}", "call:c1|search|{}",
                                                                           "completed"}
                                                            << ok;
        // "[DONE]" does not complete a call that no finish reason has closed. The delta was
        // already sent, but no call event may follow.
        QTest::newRow("[DONE] with calls pending")
            << sse({"{'choices':[{'index':0,'delta':{'tool_calls':[{'index':0,'function':{'name':'f'}}]}}]}", "[DONE]"})
            << mistral() << QStringList{"delta:0|-|f|-"} << malformed;
        // "[]" is valid JSON but not an object. The raw delta still goes out, and the failure
        // comes when the call is put together.
        QTest::newRow("tool call arguments that are no object")
            << sse({"{'choices':[{'index':0,'delta':{'tool_calls':[{'index':0,'function':{'name':'f','arguments':'[]'}}"
                    "]},'finish_reason':'tool_calls'}]}"})
            << mistral() << QStringList{"delta:0|-|f|[]"} << malformed;
        // A negative count becomes 0, and a missing total is the sum of the cleaned counts: -4 and
        // 5 give 0/5/5. A total that is present is kept even when it is 0, which gives 2/3/0.
        QTest::newRow("usage counts") << sse({"{'usage':{'prompt_tokens':-4,'completion_tokens':5}}",
                                              "{'usage':{'prompt_tokens':2,'completion_tokens':3,'total_tokens':0}}",
                                              "{'usage':{}}", "[DONE]"})
                                      << mistral()
                                      << QStringList{"usage:0/5/5", "usage:2/3/0", "usage:0/0/0", "completed"} << ok;
        // Fixes the order within one chunk: text, call deltas, finished calls, usage, grounding.
        // Code that shows these events may depend on it, so a reordering in the reader should fail
        // here.
        QTest::newRow("events of one chunk in order")
            << sse({"{'choices':[{'index':0,'delta':{'content':'a','tool_calls':[{'index':0,'id':'x','function':{'name'"
                    ":'f'}}]},'finish_reason':'tool_calls'}],'usage':{'prompt_tokens':1,'completion_tokens':1},'"
                    "citations':['https://a.test/p']}",
                    "[DONE]"})
            << perplexity()
            << QStringList{"token:a",  "delta:0|x|f|-", "call:x|f|{}", "usage:1/1/2", "grounding:https://a.test/p",
                           "completed"}
            << ok;
        // A null citations member still yields a grounding event, only an empty one. Search
        // results are reported separately from citations.
        QTest::newRow("grounding with null citations")
            << sse({"{'citations':null}", "{'search_results':[{'url':'https://b.test/','title':'B'}]}", "[DONE]"})
            << perplexity() << QStringList{"grounding:", "grounding:result=https://b.test/", "completed"} << ok;
        QTest::newRow("no grounding when it is off")
            << sse({"{'citations':['https://a.test/']}", "[DONE]"}) << mistral() << QStringList{"completed"} << ok;
    }

    void readsStreams()
    {
        QFETCH(QByteArray, body);
        QFETCH(OpenAIStyleStreamReader::Options, options);
        QFETCH(QStringList, events);
        QFETCH(std::optional<Case>, failure);

        const StreamOutcome outcome = readBody(body, options);
        QCOMPARE(outcome.events, events);
        QCOMPARE(outcome.errorCase(), failure);
        // The provider is checked only when there is an error to read it from.
        if (outcome.providerError)
            QCOMPARE(outcome.providerError->provider(), options.provider);
    }

    void mapsInBandErrors_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<ProviderError>("expected");

        const auto text = [](const QString &message) { return RedactedProviderMessage(message); };
        const ProviderID p = ProviderID::mistral;
        // The code may come as a number or as text, and the row for permission has no code at all,
        // so there the type decides. Cases that have their own meaning drop the provider's
        // message; invalid requests and unknown codes keep it.
        QTest::newRow("numeric 429") << j("{'error':{'message':'slow','code':429}}") << ProviderError::rateLimit(p);
        QTest::newRow("Unauthorized") << j("{'error':{'message':'no','code':'Unauthorized'}}")
                                      << ProviderError::authentication(p);
        QTest::newRow("permission from type")
            << j("{'error':{'message':'no','type':'permission_denied'}}") << ProviderError::permission(p);
        QTest::newRow("quota") << j("{'error':{'message':'pay','code':'insufficient_quota'}}")
                               << ProviderError::quota(p);
        QTest::newRow("bad request keeps its message") << j("{'error':{'message':'bad field','code':'400'}}")
                                                       << ProviderError::invalidRequest(p, text(u"bad field"_s));
        QTest::newRow("overloaded") << j("{'error':{'message':'busy','code':'overloaded'}}")
                                    << ProviderError::unavailable(p);
        QTest::newRow("unknown code") << j("{'error':{'message':'odd','code':'teapot'}}")
                                      << ProviderError::providerMessage(p, text(u"odd"_s));
        QTest::newRow("bare string") << j("{'error':'went wrong'}")
                                     << ProviderError::providerMessage(p, text(u"went wrong"_s));
        QTest::newRow("the key never reaches the user")
            << "{\"error\":{\"message\":\"key " + testKey.toUtf8() + " is not valid\",\"code\":\"x\"}}"
            << ProviderError::providerMessage(p, text(u"key <redacted> is not valid"_s));
    }

    void mapsInBandErrors()
    {
        QFETCH(QByteArray, payload);
        QFETCH(ProviderError, expected);

        // Choices of an error chunk are not looked at.
        QByteArray withChoices = payload;
        // Inserted at offset 1, right behind the opening brace, with a trailing comma so that the
        // payload's own members can follow. The payload must therefore be a non-empty object.
        withChoices.insert(1, j("'choices':[{'index':0,'delta':{'content':'x'}}],"));
        const StreamOutcome outcome = readBody("data: " + withChoices + "\n\n", mistral());
        // No "token:x" may appear: the error member has to be found before the choices of the same
        // chunk are turned into events.
        QCOMPARE(outcome.events, QStringList{});
        QCOMPARE(outcome.providerError, expected);
        QVERIFY(!outcome.providerError->message().contains(testKey));
    }

    void tellsLoopbackHostsApart_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("loopback");
        // Host names compare without regard to case.
        QTest::newRow("localhost") << u"LocalHost"_s << true;
        QTest::newRow("IPv6 loopback") << u"::1"_s << true;
        QTest::newRow("IPv6 loopback in brackets") << u"[::1]"_s << true;
        QTest::newRow("127.0.0.2") << u"127.0.0.2"_s << true;
        QTest::newRow("name that starts like 127/8") << u"127.example.com"_s << false;
        QTest::newRow("private address") << u"192.168.1.20"_s << false;
        QTest::newRow("public name") << u"api.example.com"_s << false;
        QTest::newRow("localhost subdomain") << u"x.localhost"_s << false;
    }

    void tellsLoopbackHostsApart()
    {
        QFETCH(QString, host);
        QFETCH(bool, loopback);
        QCOMPARE(OpenAIStyleChatEngine::isLoopbackHost(host), loopback);
    }

    // A path from the settings is path text: "?" or "#" in it never starts a query or fragment.
    void appendsPathsAsPathText_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << u"https://api.example.com"_s << u"v1/chat/completions"_s
                               << u"https://api.example.com/v1/chat/completions"_s;
        // The origin's trailing slash must not be doubled, while in the row before, where it has
        // none, a slash has to be added.
        QTest::newRow("port and trailing slash")
            << u"http://127.0.0.1:8080/"_s << u"v1/models"_s << u"http://127.0.0.1:8080/v1/models"_s;
        // "/" stays a separator, while the blank, "?", "#" and "%" become %20, %3F, %23 and %25.
        // As "%" is encoded too, text that looks like an escape is taken literally.
        QTest::newRow("characters that need encoding") << u"http://localhost"_s << u"my api/a?b#c%d/models"_s
                                                       << u"http://localhost/my%20api/a%3Fb%23c%25d/models"_s;
    }

    void appendsPathsAsPathText()
    {
        QFETCH(QString, origin);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const QUrl url = OpenAIStyleChatEngine::appendingPath(QUrl(origin), path);
        // FullyEncoded is needed because the default form may show some escapes decoded, such as
        // the blank, and would hide what is really sent.
        QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
        QVERIFY(!url.hasQuery() && !url.hasFragment());
    }
};

// Nothing here needs an event loop: bodies are read synchronously from memory, so no application
// object is created.
QTEST_APPLESS_MAIN(tst_OpenAIStyleStreamReader)
#include "tst_OpenAIStyleStreamReader.moc"
