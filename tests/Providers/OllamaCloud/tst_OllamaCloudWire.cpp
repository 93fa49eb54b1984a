/*
 * Checks the JSON bytes that the Ollama Cloud requests encode and what the reply line, model list
 * and capability decoders make of given bytes. Inputs are built in the tests and compared as exact
 * bytes or as short texts. Decoding runs inside outcomeOf, which folds a result or a thrown
 * failure into one QString, so good and bad input share a single expected column. The small
 * builders above the class write long model lists, whose sizes sit exactly on or one past the
 * decoder's limits.
 */
#include "JsonCodingError.h"
#include "OllamaChatRequest.h"
#include "OllamaChatResponse.h"
#include "OllamaCloudAdapter.h"
#include "OllamaModelsResponse.h"
#include "OllamaShowRequest.h"
#include "OllamaShowResponse.h"
#include "ProviderStreams.h"
#include "ProviderTransportError.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using C = ModelCapability;

// How a decoding ended: what it gave, "json" for the decoder's own failure, or the
// transport failure's case.
template <class F>
QString outcomeOf(F decode)
{
    // Only these two exception types become text; another type leaves the slot. A decoded value
    // that itself reads "json" or "malformedFrame" could not be told from a failure, so new rows
    // should avoid such values.
    try {
        return decode();
    } catch (const json::JsonCodingError &) {
        return u"json"_s;
    } catch (const ProviderTransportError &error) {
        // No row expects the second text, so a decoder that throws a different transport case
        // fails its comparison.
        return error.errorCase() == ProviderTransportError::Case::malformedFrame ? u"malformedFrame"_s
                                                                                 : u"other transport failure"_s;
    }
}

// The quotes keep a present but empty text apart from an absent one: "" against a bare dash.
QString optionalText(const std::optional<QString> &text)
{
    return text ? u'"' + *text + u'"' : u"-"_s;
}

// Parts come out in the order coded here, whatever the key order of the JSON: a line with `error`
// before `done` still reads "done; error ...". A field that is absent adds no part, so a row also
// proves what was not decoded.
QString describeLine(const OllamaChatResponse &line)
{
    QStringList parts;
    if (line.message) {
        QStringList calls;
        // value_or returns a list by value, and the range-for keeps that temporary alive until the
        // loop ends. Absent calls simply give no iterations.
        for (const auto &call : line.message->toolCalls.value_or(QList<OllamaChatResponse::Message::WireToolCall>()))
            calls.append(optionalText(call.id) + u' ' + call.function.name + u' '
                         + QString::fromUtf8(call.function.arguments));
        // Absent calls print as a dash and an empty list as [], so the two stay distinct. All
        // three texts go into one arg call, which fills the markers in a single pass; chained
        // calls would also replace a marker that occurs in the content.
        parts.append(u"message(content %1, thinking %2, calls %3)"_s.arg(
            optionalText(line.message->content), optionalText(line.message->thinking),
            line.message->toolCalls ? u'[' + calls.join(u", "_s) + u']' : u"-"_s));
    }
    // The flag has three states: true, false and absent, and absent prints nothing.
    if (line.done)
        parts.append(*line.done ? u"done"_s : u"not done"_s);
    if (line.promptEvalCount)
        parts.append(u"prompt %1"_s.arg(*line.promptEvalCount));
    if (line.evalCount)
        parts.append(u"eval %1"_s.arg(*line.evalCount));
    if (line.error)
        parts.append(u"error "_s + optionalText(line.error));
    return parts.isEmpty() ? u"nothing"_s : parts.join(u"; "_s);
}

// Returns the entries without the surrounding brackets, so that a caller can append an entry of
// another kind. Names are inserted unescaped and must not hold quotes, backslashes or control
// characters.
QByteArray nameEntries(const QStringList &names)
{
    QByteArray entries;
    // The comma test looks at the bytes so far, not at the name: even an empty name has already
    // added its braces and key, so the next entry still gets its comma.
    for (const QString &name : names)
        entries += (entries.isEmpty() ? "" : ",") + j("{'name':'") + name.toUtf8() + j("'}");
    return entries;
}

QByteArray modelList(const QStringList &names)
{
    return j("{'models':[") + nameEntries(names) + "]}";
}

// The names are distinct and count from zero: prefix m with count 3 gives m0, m1, m2. The limit
// rows rely on that distinctness.
QStringList numbered(const QString &prefix, int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append(prefix + QString::number(i));
    return names;
}

ChatMessage message(ChatMessage::Role role, const QString &content)
{
    return ChatMessage(role, content);
}

} // namespace

// QtTest runs each private slot as a test; a slot with the same name plus _data runs first and
// fills the table, whose rows then drive the test one at a time. The object holds no state, so
// tests and rows can run singly or in another order.
class tst_OllamaCloudWire : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The tool choice never travels: `none` drops the tools, every other choice sends them.
    void encodesTheChatRequest_data()
    {
        // QFETCH finds a column by its name and type at run time, so both must match the fetches
        // in the test, and each row must supply its values in this order.
        QTest::addColumn<QList<ToolDefinition>>("tools");
        QTest::addColumn<std::optional<ToolChoice>>("choice");
        QTest::addColumn<bool>("thinking");
        QTest::addColumn<QByteArray>("expected");

        // The object is left open here so that rows can append the optional keys and then the
        // closing brace. The order matters because bytes are compared: `think` comes before
        // `tools`.
        const QByteArray start = j("{'model':'gpt-oss:120b','messages':[{'role':'user','content':'Hi'}],'stream':true");
        const QByteArray tools = j(",'tools':[{'type':'function','function':{'name':'get_time','description':"
                                   "'Current time','parameters':{'type':'object'}}}]");
        // With thinking off the key is left out altogether; it is not sent as false.
        QTest::newRow("no tools, no thinking")
            << QList<ToolDefinition>{} << std::optional<ToolChoice>() << false << start + "}";
        QTest::newRow("extended thinking")
            << QList<ToolDefinition>{} << std::optional<ToolChoice>() << true << start + j(",'think':true}");
        QTest::newRow("tools, no choice")
            << QList<ToolDefinition>{timeTool()} << std::optional<ToolChoice>() << false << start + tools + "}";
        QTest::newRow("tools, required") << QList<ToolDefinition>{timeTool()} << std::optional(ToolChoice::required())
                                         << false << start + tools + "}";
        // Both optional keys appear together here, which fixes their order. The chosen function's
        // name shows up only in its definition.
        QTest::newRow("tools, a named function")
            << QList<ToolDefinition>{timeTool()} << std::optional(ToolChoice::function(u"get_time"_s)) << true
            << start + j(",'think':true") + tools + "}";
        QTest::newRow("tools, none") << QList<ToolDefinition>{timeTool()} << std::optional(ToolChoice::none()) << false
                                     << start + "}";
    }

    void encodesTheChatRequest()
    {
        QFETCH(QList<ToolDefinition>, tools);
        QFETCH(std::optional<ToolChoice>, choice);
        QFETCH(bool, thinking);
        QFETCH(QByteArray, expected);
        const OllamaChatRequest request = OllamaChatRequest::make({message(ChatMessage::Role::user, u"Hi"_s)},
                                                                  u"gpt-oss:120b"_s, tools, choice, thinking);
        QCOMPARE(request.encode(), expected);
    }

    // Tool results go back by the tool's name, one message each, without call ids; stored
    // calls carry their arguments as an object.
    void writesTheHistory()
    {
        ChatMessage user = message(ChatMessage::Role::user, u"What is this?"_s);
        // The image goes out as bare base64, without its media type. These eight bytes give two
        // full groups of three and a remainder of two, hence eleven characters and one padding
        // sign: iVBORw0KGgo=.
        user.attachments = {ChatImageAttachment{QUuid::createUuid(), u"image/png"_s, QByteArray("\x89PNG\r\n\x1a\n")}};
        // Empty content beside tool calls is still written as an empty string, not dropped.
        ChatMessage assistant = message(ChatMessage::Role::assistant, QString());
        assistant.thinking = u"Two tools."_s;
        // The first call's arguments are padded with blanks to show that the text is parsed and
        // encoded again: they go out as {"zone":"UTC"}.
        assistant.toolCalls = {ToolCall{u"call_1"_s, u"get_time"_s, u" { \"zone\" : \"UTC\" } "_s, std::nullopt},
                               ToolCall{u"call_2"_s, u"calculate"_s, u"{\"expression\":\"2*21\"}"_s, std::nullopt}};
        // Once a tool message has results, its own content and thinking are not sent; only the
        // results are.
        ChatMessage results = message(ChatMessage::Role::tool, u"ignored"_s);
        results.thinking = u"ignored too"_s;
        // The second result has both an output and an error text, and the error is what goes out
        // as the content.
        results.toolResults = {
            ToolResult{QUuid::createUuid(), u"call_1"_s, u"get_time"_s, u"12:00"_s, std::nullopt},
            ToolResult{QUuid::createUuid(), u"call_2"_s, u"calculate"_s, u"unused"_s, u"Division by zero"_s}};
        // Without results there is no tool name to send, so the message falls back to its content
        // and has no `tool_name` key.
        const ChatMessage bareTool = message(ChatMessage::Role::tool, u"a tool message without results"_s);

        // Five stored messages become six on the wire, because the one with two results is split
        // in two at its place in the order.
        const OllamaChatRequest request = OllamaChatRequest::make(
            {message(ChatMessage::Role::system, u"Be brief."_s), user, assistant, results, bareTool},
            u"qwen3-vl:235b"_s, {}, std::nullopt, false);
        QCOMPARE(request.encode(),
                 j("{'model':'qwen3-vl:235b','messages':[{'role':'system','content':'Be brief.'},{'role':'user','"
                   "content':'What is this?','images':['iVBORw0KGgo=']},{'role':'assistant','content':'','thinking':'"
                   "Two tools.','tool_calls':[{'id':'call_1','function':{'name':'get_time','arguments':{'zone':'UTC'"
                   "}}},{'id':'call_2','function':{'name':'calculate','arguments':{'expression':'2*21'}}}]},{'role':"
                   "'tool','content':'12:00','tool_name':'get_time'},{'role':'tool','content':'Division by zero','"
                   "tool_name':'calculate'},{'role':'tool','content':'a tool message without results'}],'stream':"
                   "true}"));
    }

    // A stored call whose arguments are not a JSON object cannot be sent.
    void refusesArgumentsThatAreNoObject_data()
    {
        // Two failures are told apart: text that does not parse gives "json", while text that
        // parses to something other than an object gives "malformedFrame". The lone surrogate
        // belongs with the second; it has no valid UTF-8 form.
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("an object") << u"{\"a\":[1,2.5,null,true]}"_s << u"{a: [1,2.5,null,true]}"_s;
        QTest::newRow("empty") << QString() << u"json"_s;
        QTest::newRow("cut off") << u"{\"a\":"_s << u"json"_s;
        QTest::newRow("an array") << u"[]"_s << u"malformedFrame"_s;
        QTest::newRow("a number") << u"42"_s << u"malformedFrame"_s;
        // A string is not unwrapped, even when its text would itself parse as an object.
        QTest::newRow("a string holding JSON") << u"\"{}\""_s << u"malformedFrame"_s;
        QTest::newRow("a lone surrogate") << u"{\"a\":\""_s + QChar(0xD800) + u"\"}"_s << u"malformedFrame"_s;
    }

    void refusesArgumentsThatAreNoObject()
    {
        QFETCH(QString, arguments);
        QFETCH(QString, outcome);
        QCOMPARE(outcomeOf([&] {
                     // The dereference below relies on argumentsObject either returning an object
                     // or throwing. Keys are printed without quotes and values as compact JSON,
                     // which gives {a: [1,2.5,null,true]}.
                     const JSONValue object = OllamaChatRequest::argumentsObject(arguments);
                     QStringList members;
                     for (auto it = object.objectValue()->cbegin(); it != object.objectValue()->cend(); ++it)
                         members.append(it.key() + u": "_s + QString::fromUtf8(json::encode(it.value())));
                     return u'{' + members.join(u", "_s) + u'}';
                 }),
                 outcome);
    }

    void decodesReplyLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("decoded");

        QTest::newRow("an empty object") << QByteArray("{}") << u"nothing"_s;
        // A null at this level counts as a missing key. Further down it does not: a call whose
        // function is null fails.
        QTest::newRow("nulls are absent")
            << j("{'message':null,'done':null,'eval_count':null,'error':null}") << u"nothing"_s;
        // The model, times, role and done reason leave no trace in the description, while the
        // empty thinking stays present as "" and is not turned into an absent one.
        QTest::newRow("a final line") << j(
            "{'model':'gpt-oss:120b','created_at':'2025-08-05T12:00:00Z','message':{'role':'assistant',"
            "'content':'.','thinking':''},'done':true,'done_reason':'stop','total_duration':12,'prompt_eval_"
            "count':9,'eval_count':4}")
                                      << u"message(content \".\", thinking \"\", calls -); done; prompt 9; eval 4"_s;
        QTest::newRow("an error with done")
            << j("{'error':'model is overloaded','done':true}") << u"done; error \"model is overloaded\""_s;
        QTest::newRow("an empty error") << j("{'error':''}") << u"error \"\""_s;
        // Arguments of any kind are kept as their compact JSON text: a string keeps its quotes.
        QTest::newRow("tool calls")
            << j("{'message':{'tool_calls':[{'function':{'index':0,'name':'get_time','arguments':{ 'zone' : "
                 "'Europe/Paris', 'note':'a  b' }}},{'id':'c2','function':{'name':'f','arguments':'{\\'a\\':1}'}}]}}")
            << u"message(content -, thinking -, calls [- get_time {\"zone\":\"Europe/Paris\",\"note\":\"a  b\"}, "
               "\"c2\" f \"{\\\"a\\\":1}\"])"_s;
        // Of a call's parts only the id may be missing. The function, its name and its arguments
        // are required, and one incomplete call fails the whole line.
        QTest::newRow("a call without a function") << j("{'message':{'tool_calls':[{'id':'c1'}]}}") << u"json"_s;
        QTest::newRow("a call whose function is null")
            << j("{'message':{'tool_calls':[{'function':null}]}}") << u"json"_s;
        QTest::newRow("a function without arguments")
            << j("{'message':{'tool_calls':[{'function':{'name':'f'}}]}}") << u"json"_s;
        QTest::newRow("a function without a name")
            << j("{'message':{'tool_calls':[{'function':{'arguments':{}}}]}}") << u"json"_s;
        QTest::newRow("an array line") << QByteArray("[]") << u"json"_s;
        // Values are not converted between kinds: the text 'true' is no flag and the text '4' is
        // no count.
        QTest::newRow("done as text") << j("{'done':'true'}") << u"json"_s;
        QTest::newRow("a count as text") << j("{'eval_count':'4'}") << u"json"_s;
        QTest::newRow("an error object") << j("{'error':{'message':'x'}}") << u"json"_s;
    }

    void decodesReplyLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, decoded);
        QCOMPARE(outcomeOf([&] { return describeLine(OllamaChatResponse::decode(line)); }), decoded);
    }

    void readsTheModelList_data()
    {
        // The decoded names are joined with commas for the comparison, so a name in a row must not
        // contain one.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("names");

        // The first occurrence decides the position: a, empty, a, b gives a,b.
        QTest::newRow("empty names and repeats are skipped")
            << modelList({u"a"_s, QString(), u"a"_s, u"b"_s}) << u"a,b"_s;
        // An empty list is a valid answer with no names. A missing or null list, further down, is
        // a failure.
        QTest::newRow("an empty list") << j("{'models':[]}") << QString();
        QTest::newRow("other keys are ignored")
            << j("{'models':[{'name':'gpt-oss:120b','model':'gpt-oss:120b','size':65,'details':{'family':'x'}}],"
                 "'next':null}")
            << u"gpt-oss:120b"_s;
        // The same text in another normalisation form is the same name; the first form stays.
        QTest::newRow("canonically equivalent names")
            << modelList({u"caf\u00e9"_s, u"cafe\u0301"_s, u"b"_s}) << u"caf\u00e9,b"_s;
        QTest::newRow("no models") << j("{'data':[]}") << u"json"_s;
        QTest::newRow("models null") << j("{'models':null}") << u"json"_s;
        QTest::newRow("models an object") << j("{'models':{}}") << u"json"_s;
        // One bad entry fails the whole list; the good name before it is not returned on its own.
        QTest::newRow("an entry without a name") << j("{'models':[{'name':'a'},{'model':'b'}]}") << u"json"_s;
        QTest::newRow("a name that is null") << j("{'models':[{'name':null}]}") << u"json"_s;
        QTest::newRow("an entry that is text") << j("{'models':['a']}") << u"json"_s;

        // Doubling these 256 names gives 512 entries, so the next row sits on the entry limit and
        // on the distinct name limit at once.
        const QStringList distinct = numbered(u"m"_s, 256);
        QTest::newRow("512 entries, 256 of them repeats") << modelList(distinct + distinct) << distinct.join(u',');
        // The number 7 would be a "json" failure if it were read as an entry. The expected
        // "malformedFrame" shows that the count is checked first.
        QTest::newRow("a 513th entry of any kind")
            << j("{'models':[") + nameEntries(distinct + distinct) + ",7]}" << u"malformedFrame"_s;
        // At 257 entries this is far below the entry limit, so only the limit on distinct names
        // can refuse it.
        QTest::newRow("257 distinct names") << modelList(numbered(u"m"_s, 257)) << u"malformedFrame"_s;
        // Ten repeats after the 256th name are accepted because they add nothing new; the new
        // name, entry 267, is what fails.
        QTest::newRow("a 257th name after the limit, only repeats before it")
            << modelList(distinct + distinct.first(10) + QStringList{u"new"_s}) << u"malformedFrame"_s;

        const QString longest(512, u'n');
        QTest::newRow("a name of 512 bytes") << modelList({longest}) << longest;
        QTest::newRow("a name of 513 bytes") << modelList({longest + u'n'}) << u"malformedFrame"_s;
        // The limit counts UTF-8 bytes, not characters: 256 letters of two bytes each make 512,
        // and the final n makes 513.
        QTest::newRow("257 characters of 513 bytes")
            << modelList({QString(256, QChar(0xE9)) + u'n'}) << u"malformedFrame"_s;
        // 128 names of 512 bytes fill the byte budget; repeats and empty names count too.
        QTest::newRow("names filling the byte budget")
            << modelList(QStringList(128, longest) + QStringList{QString()}) << longest;
        // 128 names of 512 bytes are 65536 bytes, and x is one more. There are only 129 entries
        // and two distinct names, so neither count limit is involved. The empty name in the row
        // before adds no bytes and passes.
        QTest::newRow("repeats past the byte budget")
            << modelList(QStringList(128, longest) + QStringList{u"x"_s}) << u"malformedFrame"_s;
    }

    void readsTheModelList()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, names);
        QCOMPARE(outcomeOf([&] { return OllamaModelsResponse::decode(body).names.join(u','); }), names);
    }

    void readsCapabilities_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("capabilities");
        // The texts are kept as sent and in order; their meaning is left to modelDescriptor. The
        // null inside `details` does no harm because that key is skipped.
        QTest::newRow("the list, other keys skipped")
            << j("{'modelfile':'FROM x','details':{'format':'gguf','families':null},'model_info':{'a.b':[1,2]},"
                 "'capabilities':['completion','tools','thinking'],'modified_at':'2025-08-05'}")
            << u"completion,tools,thinking"_s;
        QTest::newRow("an empty list") << j("{'capabilities':[]}") << QString();
        QTest::newRow("no list") << j("{'details':{}}") << u"json"_s;
        QTest::newRow("null") << j("{'capabilities':null}") << u"json"_s;
        QTest::newRow("an entry that is no text") << j("{'capabilities':['completion',1]}") << u"json"_s;
    }

    void readsCapabilities()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, capabilities);
        QCOMPARE(outcomeOf([&] { return OllamaShowResponse::decode(body).capabilities.join(u','); }), capabilities);
        // This takes nothing from the row, so the five rows repeat the same comparison.
        QCOMPARE(OllamaShowRequest{u"gpt-oss:120b"_s}.encode(), j("{'model':'gpt-oss:120b'}"));
    }

    void describesListedModels_data()
    {
        // An empty capability set in a row means that no descriptor is expected; the display name
        // is then not looked at.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("capabilityTexts");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QSet<C>>("capabilities");

        QTest::newRow("completion and vision") << u"qwen3-vl:235b"_s << QStringList{u"completion"_s, u"vision"_s}
                                               << u"qwen3-vl:235b"_s << QSet<C>{C::chat, C::vision};
        // Only the display name loses the suffix. The id keeps the full name, which is what
        // identifies the model.
        QTest::newRow("a tag of latest") << u"gpt-oss:latest"_s << QStringList{u"completion"_s, u"tools"_s}
                                         << u"gpt-oss"_s << QSet<C>{C::chat, C::tools};
        QTest::newRow("latest twice") << u"a:latest:latest"_s << QStringList{u"completion"_s} << u"a"_s
                                      << QSet<C>{C::chat};
        // Of these five texts only "completion" counts: "Tools" differs in case, "vision-beta" is
        // longer than the known word, and the last two map to no capability.
        QTest::newRow("texts match whole and by case")
            << u"m"_s << QStringList{u"completion"_s, u"Tools"_s, u"vision-beta"_s, u"thinking"_s, u"insert"_s}
            << u"m"_s << QSet<C>{C::chat};
        QTest::newRow("no completion") << u"embeddinggemma"_s << QStringList{u"embedding"_s} << QString() << QSet<C>{};
    }

    void describesListedModels()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, capabilityTexts);
        QFETCH(QString, displayName);
        QFETCH(QSet<C>, capabilities);

        const std::optional<ModelDescriptor> descriptor = OllamaCloudAdapter::modelDescriptor(name, capabilityTexts);
        QCOMPARE(descriptor.has_value(), !capabilities.isEmpty());
        // Ends the row that expects no descriptor, before the empty optional would be
        // dereferenced.
        if (!descriptor)
            return;
        QCOMPARE(descriptor->id, ModelID(ProviderID::ollamaCloud, name));
        // Names such as a:latest:latest hold colons themselves, so reading the name back shows
        // that the id was not cut at one of them.
        QCOMPARE(descriptor->id.modelIdentifier(), name);
        QCOMPARE(descriptor->displayName, displayName);
        QCOMPARE(descriptor->capabilities, capabilities);
        QCOMPARE(descriptor->provenance, CatalogProvenance::live);
        // The adapter was given a name and capability texts and nothing else, so the window stays
        // empty and the routing unknown.
        QCOMPARE(descriptor->contextWindow, std::nullopt);
        QCOMPARE(descriptor->routingPolicy, ModelRoutingPolicy::unknown);
        QCOMPARE(descriptor->capabilityStatuses.size(), qsizetype(allCases<C>().size()));
        for (C capability : allCases<C>()) {
            const ModelCapabilityStatus status = descriptor->capabilityStatus(capability);
            // A capability the list does not name is unknown, not unsupported. Its evidence source
            // is still the live metadata, as for the supported ones.
            QCOMPARE(status.support,
                     capabilities.contains(capability) ? CapabilitySupport::supported : CapabilitySupport::unknown);
            QCOMPARE(status.evidenceSource, CapabilityEvidenceSource::liveMetadata);
        }
    }
};

// The guiless main sets up a core application, so no display is needed. The moc include below is
// required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(tst_OllamaCloudWire)
#include "tst_OllamaCloudWire.moc"
