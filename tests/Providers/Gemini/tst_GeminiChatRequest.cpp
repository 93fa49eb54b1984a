#include "GeminiChatRequest.h"
#include "ChatHistory.h"
#include "GeminiStandIn.h"
#include "JsonNode.h"
#include "ProviderTransportError.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Role = ChatMessage::Role;

// Bundles the arguments of GeminiChatRequest::body so that one test column can carry them. A row
// may leave out trailing members: Request{hi, tools} has an empty choice and thinking off.
struct Request {
    QList<ChatMessage> history;
    QList<ToolDefinition> tools;
    // Empty is not the same as ToolChoice::none(): with tools present, empty gives mode AUTO and
    // keeps the declarations, while none() gives NONE and drops them.
    std::optional<ToolChoice> choice;
    bool thinking = false;
};

// Parses the built bytes back into an object. Bytes that are not a JSON object come out as an
// empty one, which matches no golden row, so a malformed body fails the comparison.
QJsonObject bodyOf(const Request &request)
{
    return QJsonDocument::fromJson(
               GeminiChatRequest::body(request.history, request.tools, request.choice, request.thinking))
        .object();
}

// A slip in the literal does not raise an error here: the parse yields an empty object, and the
// row using it then fails against the body that was sent.
QJsonObject expected(const char *json)
{
    return QJsonDocument::fromJson(j(json)).object();
}

// The form in which timeTool() is expected to be sent. The two belong together: a change to that
// tool's name, description or schema needs the same change here.
const char *const timeDeclaration = "{'functionDeclarations':[{'name':'get_time','description':'Current time',"
                                    "'parametersJsonSchema':{'type':'object'}}]}";

// Takes the text of a whole body, not only its contents array, and adds the tools and their
// configuration as a pair, since geminiRuleViolation refuses tools without a toolConfig beside
// them.
QJsonObject withTools(const char *contents, const char *toolConfig)
{
    QJsonObject body = expected(contents);
    body.insert(u"tools"_s, QJsonArray{QJsonDocument::fromJson(j(timeDeclaration)).object()});
    body.insert(u"toolConfig"_s, QJsonDocument::fromJson(j(toolConfig)).object());
    return body;
}

} // namespace

// The macro specialises a template in the global namespace, so it has to stand after the anonymous
// namespace is closed. It lets Request be used as a test data column.
Q_DECLARE_METATYPE(Request)

class tst_GeminiChatRequest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void goldenBodies_data()
    {
        QTest::addColumn<Request>("request");
        QTest::addColumn<QJsonObject>("body");
        // The hex escape ends at P, which is not a hex digit, so this is four bytes. JSON text
        // cannot hold raw bytes like 0x89, so the image is expected in base64.
        const QString pixel = QString::fromLatin1(QByteArray("\x89PNG").toBase64());
        // The provider recorded with the metadata decides whether it is sent: the row with two
        // calls expects this one back as thoughtSignature and expects the OpenAI one to be left
        // out.
        const ToolCallProviderMetadata signature{ProviderID::gemini, u"c2ln"_s};
        const ToolCallProviderMetadata foreign{ProviderID::openAI, u"other"_s};

        // Without tools, choice, thinking or system text, contents is the only key in the body.
        QTest::newRow("one user message") << Request{{message(Role::user, u"Hi"_s)}}
                                          << expected("{'contents':[{'role':'user','parts':[{'text':'Hi'}]}]}");
        // System messages leave the history wherever they stand, here before and after the user's,
        // and are joined by a blank line. Were the empty one kept, four line breaks would separate
        // the two sentences instead of two.
        QTest::newRow("system instructions joined, empty ones dropped")
            << Request{{message(Role::system, u"Be brief."_s), message(Role::user, u"Hi"_s), message(Role::system, {}),
                        message(Role::system, u"Be kind."_s)}}
            << expected("{'contents':[{'role':'user','parts':[{'text':'Hi'}]}],'systemInstruction':{'parts':[{'text':"
                        "'Be brief.\\n\\nBe kind.'}]}}");
        // The systemInstruction key must be absent rather than hold an empty text, which
        // geminiRuleViolation refuses.
        QTest::newRow("only empty system messages")
            << Request{{message(Role::system, {}), message(Role::user, u"Hi"_s)}}
            << expected("{'contents':[{'role':'user','parts':[{'text':'Hi'}]}]}");
        // The empty text must not become a text part: the content holds the inlineData part alone.
        ChatMessage picture(Role::user, {});
        picture.attachments = {ChatImageAttachment{QUuid::createUuid(), u"image/png"_s, QByteArray("\x89PNG")}};
        QTest::newRow("an image without text")
            << Request{{picture}}
            << QJsonObject{{"contents",
                            QJsonArray{QJsonObject{
                                {"role", "user"},
                                {"parts", QJsonArray{QJsonObject{{"inlineData", QJsonObject{{"mimeType", "image/png"},
                                                                                            {"data", pixel}}}}}}}}}};
        ChatMessage assistantPicture(Role::assistant, u"Here."_s);
        assistantPicture.attachments = picture.attachments;
        assistantPicture.thinking = u"hidden"_s;
        QTest::newRow("only users send images, thinking stays home")
            << Request{{message(Role::user, u"Hi"_s), assistantPicture}}
            << expected("{'contents':[{'role':'user','parts':[{'text':'Hi'}]},{'role':'model','parts':[{'text':'Here."
                        "'}]}]}");

        // Tool configuration by choice.
        const QList<ToolDefinition> tools{timeTool()};
        // The history and hiContents below describe the same conversation, one as input and one as
        // output, so they have to change together.
        const QList<ChatMessage> hi{message(Role::user, u"Hi"_s)};
        const char *hiContents = "{'contents':[{'role':'user','parts':[{'text':'Hi'}]}]}";
        QTest::newRow("tools, no choice")
            << Request{hi, tools} << withTools(hiContents, "{'functionCallingConfig':{'mode':'AUTO'}}");
        QTest::newRow("tools, auto") << Request{hi, tools, ToolChoice::automatic()}
                                     << withTools(hiContents, "{'functionCallingConfig':{'mode':'AUTO'}}");
        // A required call is mode ANY, which leaves the model free to pick among the declared
        // functions.
        QTest::newRow("tools, required") << Request{hi, tools, ToolChoice::required()}
                                         << withTools(hiContents, "{'functionCallingConfig':{'mode':'ANY'}}");
        // Naming a function uses ANY as well; the list of allowed names is what narrows it to
        // get_time.
        QTest::newRow("tools, a named function")
            << Request{hi, tools, ToolChoice::function(u"get_time"_s)}
            << withTools(hiContents, "{'functionCallingConfig':{'mode':'ANY','allowedFunctionNames':['get_time']}}");
        // With none(), the declarations are dropped and only the mode is sent, so the body is the
        // same whether or not the request had tools. Both rows below share it.
        QJsonObject noneBody = expected(hiContents);
        noneBody.insert(u"toolConfig"_s, expected("{'functionCallingConfig':{'mode':'NONE'}}"));
        QTest::newRow("tools, none") << Request{hi, tools, ToolChoice::none()} << noneBody;
        QTest::newRow("no tools, none") << Request{hi, {}, ToolChoice::none()} << noneBody;
        // Unlike none(), automatic() without tools adds no toolConfig at all.
        QTest::newRow("no tools, auto") << Request{hi, {}, ToolChoice::automatic()} << expected(hiContents);
        // The rule check accepts exactly this generationConfig and no other, so a different
        // thinking budget has to be changed there, here and in the turn test.
        QJsonObject thinkingBody = expected(hiContents);
        thinkingBody.insert(u"generationConfig"_s,
                            expected("{'thinkingConfig':{'includeThoughts':true,'thinkingBudget':8192}}"));
        QTest::newRow("extended thinking") << Request{hi, {}, {}, true} << thinkingBody;

        // Calls and results.
        QTest::newRow("a call with its signature, a foreign one without")
            << Request{{message(Role::user, u"Time?"_s),
                        withCalls({},
                                  {call(u"c1"_s, u"{\"tz\": \"UTC\"}"_s, signature), call(u"c2"_s, u"{}"_s, foreign)}),
                        result(u"c1"_s, u"{\"time\":\"12:00\"}"_s), result(u"c2"_s, u"[1,2]"_s)}}
            << expected("{'contents':[{'role':'user','parts':[{'text':'Time?'}]},{'role':'model','parts':[{"
                        "'functionCall':{'id':'c1','name':'get_time','args':{'tz':'UTC'}},'thoughtSignature':'c2ln'},{"
                        "'functionCall':{'id':'c2','name':'get_time','args':{}}}]},{'role':'user','parts':[{"
                        "'functionResponse':{'id':'c1','name':'get_time','response':{'time':'12:00'}}},{"
                        "'functionResponse':{'id':'c2','name':'get_time','response':{'result':'[1,2]'}}}]}]}");
        // The content is a JSON object, which would otherwise be the response as it stands, like
        // the time object in the row above. With an error text set, only that text is sent. The
        // row also fixes the order in the model turn: text first, then the call.
        QTest::newRow("an error wins over valid JSON")
            << Request{{message(Role::user, u"Time?"_s), withCalls(u"Checking."_s, {call(u"c1"_s)}),
                        result(u"c1"_s, u"{\"a\":1}"_s, u"Timed out"_s)}}
            << expected(
                   "{'contents':[{'role':'user','parts':[{'text':'Time?'}]},{'role':'model','parts':[{'text':"
                   "'Checking.'},{'functionCall':{'id':'c1','name':'get_time','args':{}}}]},{'role':'user','parts':"
                   "[{'functionResponse':{'id':'c1','name':'get_time','response':{'error':'Timed out'}}}]}]}");
        // Results stored out of call order go back in call order.
        QTest::newRow("results in call order")
            << Request{{message(Role::user, u"Time?"_s), withCalls({}, {call(u"a"_s), call(u"b"_s)}),
                        result(u"b"_s, u"2"_s), result(u"a"_s, u"1"_s)}}
            << expected("{'contents':[{'role':'user','parts':[{'text':'Time?'}]},{'role':'model','parts':[{"
                        "'functionCall':{'id':'a','name':'get_time','args':{}}},{'functionCall':{'id':'b','name':"
                        "'get_time','args':{}}}]},{'role':'user','parts':[{'functionResponse':{'id':'a','name':"
                        "'get_time','response':{'result':'1'}}},{'functionResponse':{'id':'b','name':'get_time',"
                        "'response':{'result':'2'}}}]}]}");
        // A stopped turn left a call unanswered; the next request answers it as failed.
        QTest::newRow("an unanswered call")
            << Request{{message(Role::user, u"Time?"_s), withCalls({}, {call(u"c1"_s)}),
                        message(Role::user, u"Never mind."_s)}}
            << expected("{'contents':[{'role':'user','parts':[{'text':'Time?'}]},{'role':'model','parts':[{"
                        "'functionCall':{'id':'c1','name':'get_time','args':{}}}]},{'role':'user','parts':[{"
                        "'functionResponse':{'id':'c1','name':'get_time','response':{'error':'The tool call was not "
                        "run.'}}}]},{'role':'user','parts':[{'text':'Never mind.'}]}]}");
        // A reply that brought only usage has nothing to send.
        QTest::newRow("an empty assistant message is left out")
            << Request{{message(Role::user, u"Hi"_s), message(Role::assistant, {}), message(Role::user, u"Hello?"_s)}}
            << expected("{'contents':[{'role':'user','parts':[{'text':'Hi'}]},{'role':'user','parts':[{'text':"
                        "'Hello?'}]}]}");
    }

    // Runs once for each row. The second check passes no signatures, so it covers the structure of
    // the calls but not their thought signatures; the golden text itself covers those.
    void goldenBodies()
    {
        QFETCH(Request, request);
        QFETCH(QJsonObject, body);
        // A body that differs is logged whole before QCOMPARE, which leaves the function on a
        // mismatch.
        const QJsonObject sent = bodyOf(request);
        if (sent != body)
            qWarning().noquote() << QJsonDocument(sent).toJson(QJsonDocument::Compact);
        QCOMPARE(sent, body);
        // Every golden body keeps the service's rules.
        QCOMPARE(geminiRuleViolation(sent, {}), QString());
    }

    // A tool's schema is full JSON Schema (lower-case types, "additionalProperties"), which the
    // service's "parameters" refuses: it goes whole as "parametersJsonSchema".
    void toolSchemasGoAsJSONSchema()
    {
        // Nested properties, a required list and additionalProperties are all present, so a schema
        // that was trimmed or rewritten on its way would differ from this one.
        const QJsonObject schema = expected(
            "{'type':'object','properties':{'location':{'type':'string','description':'A city'},'days':{'type':"
            "'integer'}},'required':['location'],'additionalProperties':false}");
        ToolDefinition weather;
        weather.function.name = u"weather"_s;
        weather.function.description = u"The weather"_s;
        // The tool stores its schema as a JSONValue, so the comparison below also covers the
        // conversion into that type and back to JSON.
        weather.function.parameters = json::JsonNode(QJsonValue(schema)).as<JSONValue>();
        const QJsonObject sent = bodyOf(Request{{message(Role::user, u"Hi"_s)}, {weather}});
        // Indexing a value that is not an array gives an undefined value, and toObject() turns
        // that into an empty object. A body without tools therefore fails the next comparison
        // instead of crashing.
        const QJsonObject declaration =
            sent.value(u"tools"_s)[0].toObject().value(u"functionDeclarations"_s)[0].toObject();
        QCOMPARE(declaration.value(u"parametersJsonSchema"_s), QJsonValue(schema));
        QVERIFY(!declaration.contains(u"parameters"_s));
        QCOMPARE(geminiRuleViolation(sent, {}), QString());

        // The stand-in refuses the same schema as "parameters", as the service does.
        QJsonObject asParameters = declaration;
        // Moves the schema to the other key and keeps name and description, so the key is the only
        // difference between the two declarations.
        asParameters.remove(u"parametersJsonSchema"_s);
        asParameters.insert(u"parameters"_s, schema);
        const QString refused = geminiToolsViolation({QJsonObject{{"functionDeclarations", QJsonArray{asParameters}}}});
        QVERIFY2(refused.contains(u"additionalProperties"_s), qPrintable(refused));
    }

    // Arguments are stored as text. An empty text is refused although "{}" is accepted for a call
    // without arguments, and valid JSON such as [1] is refused because args has to be an object.
    void storedArgumentsMustBeAnObject_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::newRow("empty") << QString();
        QTest::newRow("an array") << u"[1]"_s;
        QTest::newRow("not JSON") << u"{x"_s;
    }

    void storedArgumentsMustBeAnObject()
    {
        QFETCH(QString, arguments);
        // The call has its matching result, so the arguments are the only thing wrong with this
        // history.
        const QList<ChatMessage> history{message(Role::user, u"Time?"_s), withCalls({}, {call(u"c1"_s, arguments)}),
                                         result(u"c1"_s, u"12:00"_s)};
        // The fault must surface while the body is built. Only ProviderTransportError is caught;
        // an exception of another type leaves the slot uncaught.
        try {
            GeminiChatRequest::body(history, {}, {}, false);
            QFAIL("a body was built");
        } catch (const ProviderTransportError &error) {
            QCOMPARE(error.errorCase(), ProviderTransportError::Case::malformedFrame);
        }
    }

    void urlAndHeaders_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("target"); // empty: refused
        QTest::newRow("letters and a hyphen")
            << u"gemini-flash"_s << QByteArray("/v1beta/models/gemini-flash:streamGenerateContent?alt=sse");
        // The expected targets are in encoded form, so a blank appears as %20.
        QTest::newRow("a blank") << u"my model"_s
                                 << QByteArray("/v1beta/models/my%20model:streamGenerateContent?alt=sse");
        // A colon stays as it is, even though another one introduces the method name after the
        // model.
        QTest::newRow("a colon") << u"tuned:v2"_s
                                 << QByteArray("/v1beta/models/tuned:v2:streamGenerateContent?alt=sse");
        // The percent sign itself is encoded as %25, so a%2Fb becomes a%252Fb and decodes back to
        // the same name. Sent unchanged, it would decode to a/b.
        QTest::newRow("a percent sign") << u"a%2Fb"_s
                                        << QByteArray("/v1beta/models/a%252Fb:streamGenerateContent?alt=sse");
        QTest::newRow("empty") << QString() << QByteArray();
        // A slash would add a path segment, and a question mark or hash would end the path early:
        // gemini?key=x would turn the rest of the URL into query text. These names are refused,
        // not encoded.
        QTest::newRow("a slash") << u"models/gemini"_s << QByteArray();
        QTest::newRow("a question mark") << u"gemini?key=x"_s << QByteArray();
        QTest::newRow("a hash") << u"gemini#x"_s << QByteArray();
    }

    // The model's name stays in its place in the path, and nothing is sent for one that would
    // not: checked through the backend against the stand-in.
    void urlAndHeaders()
    {
        QFETCH(QString, model);
        QFETCH(QByteArray, target);
        GeminiStandIn gemini;
        // Queued for every row; a refused name leaves it unused.
        gemini.reply({geminiEvent("{'candidates':[{'content':{'parts':[{'text':'ok'}]},'finishReason':'STOP'}]}")});
        const StreamOutcome outcome =
            QCoro::waitFor(collect(gemini.backend()->stream({message(Role::user, u"Hi"_s)}, model, {})));
        if (target.isEmpty()) {
            QCOMPARE(outcome.providerError,
                     std::optional(ProviderError::invalidRequest(
                         ProviderID::gemini, RedactedProviderMessage(u"Invalid Gemini model identifier"_s))));
            // No request arrived at all, so the name is refused before anything is sent.
            QCOMPARE(gemini.server.requestCount(), 0);
            return;
        }
        QCOMPARE(outcome.events, (QStringList{u"token:ok"_s, u"completed"_s}));
        QCOMPARE(gemini.server.requestCount(), 1);
        const ReceivedRequest request = gemini.server.lastRequest();
        QCOMPARE(request.method, QByteArray("POST"));
        // Compares the target as received, without decoding, so that the escapes themselves are
        // checked.
        QCOMPARE(request.target, target);
        QVERIFY(request.header("x-goog-api-key") == geminiTestKey().toUtf8());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!request.target.contains(geminiTestKey().toUtf8()));
    }
};

// Creates a core application without a GUI, whose event loop the network test needs. The moc
// include below is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_GeminiChatRequest)
#include "tst_GeminiChatRequest.moc"
