#include "MistralStandIn.h"
#include "OpenAIStyleStreamReader.h"
#include "ProviderStreams.h"
#include "mapProviderError.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

using Case = ProviderError::Case;

using Mistral = MistralStandIn;

const QList<ChatMessage> hello{ChatMessage(ChatMessage::Role::user, u"Hello"_s)};

// The events a Mistral stream body gives, read with Mistral's own engine settings.
StreamOutcome readMistralBody(const QByteArray &body)
{
    // Taking the settings from the adapter means that a change to them there reaches these tests
    // too. Nothing is sent, so a null first argument and a placeholder URL will do.
    const OpenAIStyleChatEngine::Configuration configuration =
        MistralAdapter::engineConfiguration(nullptr, {}, QUrl(u"https://mistral.test"_s));
    OpenAIStyleStreamReader reader({ProviderID::mistral, false, configuration.completesOnTerminalFinishReasonAtEOF,
                                    std::nullopt, configuration.readDeltaContent});
    StreamOutcome outcome;
    // Each event is turned into text as it arrives, so those read before a failure stay in the
    // outcome next to the error.
    const OpenAIStyleStreamReader::EventSink sink = [&](InferenceEvent &&event) {
        outcome.events.append(describe(event));
    };
    try {
        // The body comes in one piece. When append returns true the end of the body is not
        // reported; after false nothing more can come, so the reader is told and can judge whether
        // the reply was whole.
        if (!reader.append(body, sink))
            reader.endOfBody(sink);
    } catch (...) {
        // std::current_exception() holds the exception only while it is being handled, so the
        // mapping has to happen inside this block.
        outcome.providerError = mapProviderError(std::current_exception(), ProviderID::mistral);
    }
    return outcome;
}

} // namespace

class tst_MistralChat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // "[DONE]" ends every Mistral reply: without it a reply is cut off, even after "stop".
    void needsTheDoneEventEvenAfterStop_data()
    {
        QTest::addColumn<QList<QByteArray>>("events");
        QTest::addColumn<QStringList>("expected");
        // An empty optional means that the reply ended without an error.
        QTest::addColumn<std::optional<Case>>("error");

        // The second event carries text, finish reason and usage together; the rows expect its
        // token before its usage. Both rows share these events, so [DONE] alone makes the
        // difference between them.
        const QList<QByteArray> reply =
            sseEvents({"{'choices':[{'index':0,'delta':{'role':'assistant','content':'Bon'}}]}",
                       "{'choices':[{'index':0,'delta':{'content':'jour'},'finish_reason':'stop'}],'usage':{'prompt_"
                       "tokens':3,'completion_tokens':2,'total_tokens':5}}"});
        QTest::newRow("with [DONE]") << reply + sseEvents({"[DONE]"})
                                     << QStringList{u"token:Bon"_s, u"token:jour"_s, u"usage:3/2/5"_s, u"completed"_s}
                                     << std::optional<Case>();
        // What was read before the cut is still delivered. Only "completed" is missing, and the
        // error takes its place.
        QTest::newRow("without") << reply << QStringList{u"token:Bon"_s, u"token:jour"_s, u"usage:3/2/5"_s}
                                 << std::optional(Case::malformedResponse);
    }

    void needsTheDoneEventEvenAfterStop()
    {
        QFETCH(QList<QByteArray>, events);
        QFETCH(QStringList, expected);
        QFETCH(std::optional<Case>, error);

        Mistral mistral;
        mistral.server.on("POST", u"/v1/chat/completions"_s, LoopbackReply::eventStream(events, 2ms));
        const StreamOutcome outcome = mistral.chat(hello);
        QCOMPARE(outcome.events, expected);
        QCOMPARE(outcome.errorCase(), error);
    }

    // Reasoning models send the content as a list of chunks: their thinking, then the text.
    void readsTheContentAsTextOrAsAListOfChunks_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<std::optional<Case>>("error");

        // The content is pasted in as raw JSON, so a row can send a string, null, a list or a
        // number. [DONE] always follows, which keeps a malformed row from failing merely because
        // the reply was cut off.
        const auto reply = [](const char *content) {
            return sse({"{'choices':[{'index':0,'delta':{'content':" + QByteArray(content) + "}}]}", "[DONE]"});
        };
        const QStringList done{u"completed"_s};

        QTest::newRow("a string") << reply("'Hi'") << QStringList{u"token:Hi"_s, u"completed"_s}
                                  << std::optional<Case>();
        // Null counts as no text: there is no token, not even an empty one, and the reply still
        // completes.
        QTest::newRow("null") << reply("null") << done << std::optional<Case>();
        // The thinking is read and dropped, so its "Let me see." must not show up as a token.
        QTest::newRow("thinking, then text")
            << reply("[{'type':'thinking','thinking':[{'type':'text','text':'Let me see.'}]},{'type':'text','text':'"
                     "Hi'}]")
            << QStringList{u"token:Hi"_s, u"completed"_s} << std::optional<Case>();
        QTest::newRow("thinking alone") << reply("[{'type':'thinking','thinking':[{'type':'text','text':'Hmm'}],"
                                                 "'closed':false}]")
                                        << done << std::optional<Case>();
        // Two text chunks in one delta give a single token, "Bon" + "jour" = "Bonjour". The first
        // chunk has its keys in the other order, which must make no difference.
        QTest::newRow("text chunks joined") << reply("[{'text':'Bon','type':'text'},{'type':'text','text':'jour'}]")
                                            << QStringList{u"token:Bonjour"_s, u"completed"_s} << std::optional<Case>();
        QTest::newRow("an empty list") << reply("[]") << done << std::optional<Case>();
        // From here on the shape is wrong. The error ends the reading, so no "completed" is
        // expected although [DONE] is in the body.
        QTest::newRow("a number") << reply("7") << QStringList{} << std::optional(Case::malformedResponse);
        QTest::newRow("a bare string chunk")
            << reply("['Hi']") << QStringList{} << std::optional(Case::malformedResponse);
        QTest::newRow("a text chunk without text")
            << reply("[{'type':'text'}]") << QStringList{} << std::optional(Case::malformedResponse);
        QTest::newRow("a text chunk with a number")
            << reply("[{'type':'text','text':1}]") << QStringList{} << std::optional(Case::malformedResponse);
        // The text alone is not enough: a chunk has to name its type.
        QTest::newRow("a chunk without a type")
            << reply("[{'text':'Hi'}]") << QStringList{} << std::optional(Case::malformedResponse);
    }

    void readsTheContentAsTextOrAsAListOfChunks()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        QFETCH(std::optional<Case>, error);

        const StreamOutcome outcome = readMistralBody(body);
        QCOMPARE(outcome.events, expected);
        QCOMPARE(outcome.errorCase(), error);
    }

    // The same list of chunks over the wire, split across writes, with a tool call after it.
    void streamsAReasoningModelsReplyWithATool()
    {
        Mistral mistral;
        // The é takes two bytes in UTF-8, so a split write can fall inside a character as well as
        // inside an event.
        mistral.server.on(
            "POST", u"/v1/chat/completions"_s,
            LoopbackReply::eventStream(
                sseEvents({"{'choices':[{'index':0,'delta':{'role':'assistant','content':[{'type':'thinking','"
                           "thinking':[{'type':'text','text':'The user wants the time.'}]}]}}]}",
                           "{'choices':[{'index':0,'delta':{'content':[{'type':'text','text':'Checking: é'}]}}]}",
                           "{'choices':[{'index':0,'delta':{'content':null,'tool_calls':[{'id':'a1b2c3d4e','"
                           "function':{'name':'get_time','arguments':'{}'},'index':0}]},'finish_reason':'tool_"
                           "calls'}]}",
                           "[DONE]"}))
                .splitWrites(7));
        const StreamOutcome outcome = mistral.chat(hello, {timeTool()}, ToolChoice::automatic());
        QVERIFY(outcome.endedCleanly());
        // The thinking and the null content leave no event. The tool call appears twice: as a
        // delta that begins with its index, 0, and then as the finished call without the index.
        QCOMPARE(outcome.events, (QStringList{u"token:Checking: é"_s, u"delta:0|a1b2c3d4e|get_time|{}"_s,
                                              u"call:a1b2c3d4e|get_time|{}"_s, u"completed"_s}));
    }

    void listsModelsAndFailsWithoutAKey()
    {
        Mistral mistral;
        // Two of the three entries have no "object" field and one of those is still listed, so the
        // field is not required. mistral-embed is missing from the expected list.
        mistral.server.on("GET", u"/v1/models"_s,
                          LoopbackReply::json(200, j("{'object':'list','data':[{'id':'mistral-large-latest','object':"
                                                     "'model'},{'id':'codestral-latest'},{'id':'mistral-embed'}]}")));
        const auto models = waitForOutcome(mistral.backend->listModels());
        QVERIFY(models.value);
        QCOMPARE(*models.value,
                 (QList<LocalModel>{{u"mistral-large-latest"_s, std::nullopt}, {u"codestral-latest"_s, std::nullopt}}));
        const ReceivedRequest request = mistral.server.lastRequest();
        QCOMPARE(request.requestLine(), QByteArray("GET /v1/models HTTP/1.1"));
        QVERIFY(request.header("Authorization") == "Bearer " + mistralKey.toUtf8());

        // Counted after the listing that worked, so that the comparison at the end covers just the
        // calls made with a blank key.
        const int connections = mistral.server.connectionCount();
        *mistral.storedKey = u" \n"_s;
        // The stored key was changed after the backend was built, and the calls below must see the
        // change. A key of nothing but white space counts as missing.
        const ProviderError missing = ProviderError::authentication(ProviderID::mistral);
        QCOMPARE(mistral.chat(hello).providerError, missing);
        QCOMPARE(waitForOutcome(mistral.backend->listModels()).errorAs<ProviderError>(), missing);
        QCOMPARE(waitForOutcome(MistralAdapter(mistral.backend->adapter()).discoverModels({})).errorAs<ProviderError>(),
                 missing);
        // The same count as before shows that the missing key was noticed before a connection was
        // opened.
        QCOMPARE(mistral.server.connectionCount(), connections);
    }

    void mapsFailuresOfTheModelList_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Case>("expected");
        // The status reports success, so this failure has to come from the body, which lacks
        // "data".
        QTest::newRow("no data") << 200 << QByteArray("{\"object\":\"list\"}") << Case::malformedResponse;
        QTest::newRow("401") << 401 << QByteArray("{\"message\":\"Unauthorized\"}") << Case::authentication;
        QTest::newRow("503") << 503 << QByteArray("{}") << Case::unavailable;
    }

    void mapsFailuresOfTheModelList()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(Case, expected);
        Mistral mistral;
        mistral.server.on("GET", u"/v1/models"_s, LoopbackReply::json(status, body));
        const auto outcome = waitForOutcome(mistral.backend->listModels());
        // A failed QVERIFY leaves the slot, so the next two lines do not dereference a null
        // result.
        QVERIFY(outcome.errorAs<ProviderError>());
        QCOMPARE(outcome.errorAs<ProviderError>()->errorCase(), expected);
        QCOMPARE(outcome.errorAs<ProviderError>()->provider(), ProviderID::mistral);
    }
};

QTEST_GUILESS_MAIN(tst_MistralChat)
#include "tst_MistralChat.moc"
