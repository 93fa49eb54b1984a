/*
 * Runs one whole chat turn with two tool calls, from keys typed in the composer to the
 * conversation file on disk. A loopback server plays the model with scripted replies, while two
 * TLS servers play the weather and Wikipedia services, reached through a resolver and a dialer
 * that map made-up names to local ports. The tool results are checked in the session, in the last
 * request to the model, in the transcript rows and in a fresh load from disk. Servers, routes and
 * configuration have to be ready before the view model is made and the question is sent.
 */
#include "ChatSessionTestSupport.h"

#include "ChatConversationFileStore.h"
#include "ChatCompletionsReplies.h"
#include "ChatView.h"
#include "CompatibleServerBackend.h"
#include "Composer.h"
#include "ComposerTextField.h"
#include "LoopbackServer.h"
#include "ProviderStreams.h"
#include "RemoteResearchTools.h"
#include "StandInNetwork.h"
#include "ToolMessageRow.h"
#include "TranscriptView.h"
#include "WeatherServiceStandIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;
using namespace tessary::test::chatcompletions;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray weatherAnswer = j("{'current_condition':[{'temp_C':'12','humidity':'80','weatherDesc':[{'value':"
                                   "'Drizzle'}]}],'nearest_area':[{'areaName':[{'value':'Paris'}]}]}");
// Compared as a whole string, so key order and spacing count as well as values. The service sends
// '12' and '80' as strings, and the result holds them as numbers.
const QString weatherResult = QString::fromUtf8(
    j("{'condition':'Drizzle','humidityPercent':80,'location':'Paris','temperatureC':12,'type':'weather'}"));
// The slashes in the address are escaped as JSON allows; the expected result has them plain, so
// the answer must be parsed and not copied as text.
const QByteArray wikipediaAnswer = j("{'batchcomplete':'','query':{'pages':{'7':{'pageid':7,'title':'Eiffel Tower',"
                                     "'extract':'A wrought-iron tower.','fullurl':'https:\\/\\/wiki.test\\/wiki\\/"
                                     "Eiffel_Tower'}}}}");
const QString wikipediaResult =
    QString::fromUtf8(j("{'provider':'wikipedia','results':[{'snippet':'A wrought-iron tower.','title':'Eiffel Tower',"
                        "'url':'https://wiki.test/wiki/Eiffel_Tower'}],'type':'search'}"));

// A body that is not JSON gives an empty array, so a bad request shows up as a wrong message count
// and not as a crash.
QJsonArray requestMessages(const ReceivedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object().value(u"messages"_s).toArray();
}

// Gives null both when the transcript has no row for the message yet and when the row is of
// another type, which lets callers poll it.
ToolMessageRow *toolRowOf(ChatView &view, const ChatMessage &message)
{
    return qobject_cast<ToolMessageRow *>(view.transcript()->rowWidget(message.id));
}

} // namespace

class tst_ResearchToolsInChat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The model asks for the weather, then for Wikipedia; both services answer over TLS under
    // their own names, the transcript shows both tool rows and the reply, and the file holds them.
    void aTurnCallsTheWeatherThenWikipedia()
    {
        // The three replies share one route and are used in the order they are added: the weather
        // call, the Wikipedia call, then the closing text.
        LoopbackServer model;
        model.on("POST", u"/v1/chat/completions"_s, toolCallReply("call_w", "weather", "{'location':'Paris'}"));
        model.on("POST", u"/v1/chat/completions"_s,
                 toolCallReply("call_k", "wikipedia_search", "{'query':'Eiffel Tower'}"));
        model.on(
            "POST", u"/v1/chat/completions"_s,
            LoopbackReply::eventStream(sseEvents({
                "{'choices':[{'index':0,'delta':{'content':'Drizzly, 12 degrees. '}}]}",
                "{'choices':[{'index':0,'delta':{'content':'The tower is wrought iron.'},'finish_reason':'stop'}]}",
                "[DONE]",
            })));

        LoopbackServer weather(LoopbackServer::Tls::research);
        LoopbackServer wikipedia(LoopbackServer::Tls::research);
        readPlaceFromThePath(weather);
        // The route is the path alone; the request also carries the query format=j1, as checked
        // below.
        weather.on("GET", u"/Paris"_s, LoopbackReply::json(200, weatherAnswer));
        // Cut after 40 bytes and sent in chunks, so neither part is valid JSON alone and the
        // client has to join them before parsing.
        wikipedia.on("GET", u"/w/api.php"_s,
                     LoopbackReply(200)
                         .header("Content-Type", "application/json")
                         .chunked()
                         .part(wikipediaAnswer.left(40))
                         .part(wikipediaAnswer.mid(40)));
        auto resolver = std::make_shared<MappedHostResolver>();
        resolver->answer(u"weather.test"_s, {weatherAddress});
        resolver->answer(u"wiki.test"_s, {wikipediaAddress});
        // The factory lambda below takes a copy of the dialer, yet the test reads the dialled
        // addresses from this one, so copies must share their record.
        LoopbackDialer dialer;
        dialer.route(weatherAddress, weather.port());
        dialer.route(wikipediaAddress, wikipedia.port());
        RemoteToolConfiguration endpoints;
        endpoints.weatherEndpoint = QUrl(u"https://weather.test"_s);
        endpoints.wikipediaEndpoint = QUrl(u"https://wiki.test/w/api.php"_s);
        // This tool is offered to the model too, but its host has no address or route here because
        // the scripted replies never call it.
        endpoints.arxivEndpoint = QUrl(u"https://arxiv.test/api/query"_s);

        // Declared before the harness and the store, so the folder is removed only after both are
        // destroyed.
        QTemporaryDir folder;
        const QString root = folder.filePath(u"Chat"_s);
        Harness h;
        h.configuration.service = compatibleBackend(model.origin().toString());
        auto fileStore = std::make_shared<ChatConversationFileStore>(
            root, LocalDataTrash{[](const QString &) { QFAIL("nothing is erased here"); }});
        h.configuration.conversationStore = fileStore;
        h.configuration.toolRegistry = ToolRegistry{{u"weather"_s, u"wikipedia_search"_s, u"arxiv_search"_s}};
        h.configuration.remoteTools = [endpoints, resolver, dialer] {
            return std::static_pointer_cast<RemoteToolExecuting>(
                RemoteResearchTools::make(endpoints, resolver, dialer.transport()));
        };
        ChatViewModel &vm = h.make();
        ChatView view(vm, true, {});
        view.resize(900, 900);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        ComposerTextField *field = view.composer()->textField();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, u"Weather in Paris, and what is the Eiffel Tower?"_s);
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(h.waitUntilIdle(20000));
        QCOMPARE(vm.errorMessage(), std::nullopt);

        const ChatConversation c = h.active();
        // Each tool call is an assistant message followed by its tool message: 1 and 2 for the
        // weather, 3 and 4 for Wikipedia, 5 for the reply. This check also fixes the size at six,
        // which the indexing below relies on.
        QCOMPARE(roles(c),
                 (QStringList{u"user"_s, u"assistant"_s, u"tool"_s, u"assistant"_s, u"tool"_s, u"assistant"_s}));
        // value(0) gives a default element for an empty list, so a missing call fails the
        // comparison instead of asserting.
        QCOMPARE(c.messages[1].toolCalls.value(0).name, u"weather"_s);
        QCOMPARE(c.messages[2].content, weatherResult);
        QCOMPARE(c.messages[2].toolResults.value(0).error, std::nullopt);
        QCOMPARE(c.messages[3].toolCalls.value(0).name, u"wikipedia_search"_s);
        QCOMPARE(c.messages[4].content, wikipediaResult);
        QCOMPARE(c.messages[5].content, u"Drizzly, 12 degrees. The tower is wrought iron."_s);

        // The services were asked under their names, and only the stand-ins were dialled.
        QCOMPARE(weather.lastRequest().requestLine(), QByteArray("GET /Paris?format=j1 HTTP/1.1"));
        QCOMPARE(wikipedia.lastRequest().query().queryItemValue(u"gsrsearch"_s, QUrl::FullyDecoded), u"Eiffel Tower"_s);
        // An exact list: one dial for each service, the weather first.
        QCOMPARE(dialer.dialled(), (QStringList{weatherAddress, wikipediaAddress}));
        QVERIFY(dialer.refused().isEmpty());

        // The model read both results.
        QCOMPARE(model.requestCount(), 3);
        // The third request carries the history so far: the question, the weather call, its
        // result, the Wikipedia call and its result. That makes five messages, with the tool
        // results at 2 and 4.
        const QJsonArray last = requestMessages(model.requests()[2]);
        QCOMPARE(last.size(), 5);
        QCOMPARE(last[2].toObject().value(u"content"_s).toString(), weatherResult);
        QCOMPARE(last[4].toObject().value(u"tool_call_id"_s).toString(), u"call_k"_s);

        // The transcript shows both tool rows with their results, and the reply.
        ToolMessageRow *weatherRow = nullptr;
        ToolMessageRow *wikipediaRow = nullptr;
        // The assignment sits inside the macro so that the lookup is repeated on each try until
        // the row exists.
        QTRY_VERIFY((weatherRow = toolRowOf(view, c.messages[2])) != nullptr);
        QTRY_VERIFY((wikipediaRow = toolRowOf(view, c.messages[4])) != nullptr);
        QCOMPARE(weatherRow->presentation().toolName, u"weather"_s);
        QCOMPARE(weatherRow->presentation().status, std::optional(ToolMessagePresentation::Status::completed));
        QCOMPARE(weatherRow->presentation().payload, weatherResult);
        QCOMPARE(wikipediaRow->presentation().toolName, u"wikipedia_search"_s);
        QCOMPARE(wikipediaRow->presentation().payload, wikipediaResult);
        QVERIFY(weatherRow->isVisible() && wikipediaRow->isVisible());
        QVERIFY(view.transcript()->rowWidget(c.messages[5].id) != nullptr);

        // The conversation file holds the whole turn.
        fileStore->waitForPendingSaves();
        // A second store over the same folder has to read from disk, so the check cannot be met by
        // what the first store holds in memory. It runs after the pending saves are done, or the
        // file could be behind.
        const QList<ChatConversation> saved = ChatConversationFileStore(root, LocalDataTrash{}).load();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved[0], c);
        QCOMPARE(saved[0].messages[2].content, weatherResult);
        QCOMPARE(saved[0].messages[4].content, wikipediaResult);
    }
};

QTEST_MAIN(tst_ResearchToolsInChat)
#include "tst_ResearchToolsInChat.moc"
