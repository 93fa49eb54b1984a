/*
 * Pins down the stored JSON form of chat messages, conversations and local models, including the
 * exact bytes, the defaults for missing keys and the errors for malformed input. Small builders
 * wrap a message in a one-conversation list, so the failure tests can check paths that start at
 * the list root. Reading is lenient about absent or null optional keys and unknown keys, but
 * strict about required keys, enum spellings, UUIDs and base64. Writing is held to a fixed key
 * order, so a change that reorders, adds or drops a key fails here even if the data still reads
 * back.
 */
#include "ChatConversation.h"
#include "ChatMessage.h"
#include "LocalModel.h"

#include "SingleQuotedJSON.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

using tessary::test::j;

// The ids are fixed so that expected bytes can be written out. They are lower case here while the
// encoder writes upper case; a QUuid holds the value and not the spelling, so both forms compare
// equal.
const QUuid messageID(u"0f8fad5b-d9cb-469f-a165-70867728950e"_s);
const QUuid attachmentID(u"7c9e6679-7425-40de-944b-e07fc1f90ae7"_s);
const QUuid resultID(u"16fd2706-8baf-433b-82eb-8c7fada847da"_s);
const QUuid conversationID(u"e4eaaaf2-d142-11e1-b3e4-080027620cdd"_s);

// A conversation list holding one conversation whose only message is `message`.
QByteArray listWithMessage(const QByteArray &message, const QByteArray &conversationExtra = {})
{
    // The extra text is pasted in after the value of updatedAt, so it has to start with its own
    // comma, as in ",'expandedClusterIDs':[1]". The message goes in as given, which lets callers
    // pass malformed ones.
    return j("[{'id':'E4EAAAF2-D142-11E1-B3E4-080027620CDD','title':'T','messages':[") + message
           + j("],'createdAt':1,'updatedAt':2") + conversationExtra + "}]";
}

QByteArray minimalMessage(const QByteArray &extra = {})
{
    // Holds just the keys a message cannot do without. Extra keys follow createdAt and, as above,
    // bring their own leading comma.
    return j("{'id':'0F8FAD5B-D9CB-469F-A165-70867728950E','role':'user','content':'hi','createdAt':3") + extra + "}";
}

ChatMessage fullMessage()
{
    // Every optional part gets a value, and the ids and the time are fixed, so encoding gives the
    // same bytes on each run. A field added to the message should be filled here too, or the
    // golden and equality tests will not notice it.
    ChatMessage message(ChatMessage::Role::assistant, u"See https://example.com/a"_s, messageID, Timestamp{12.5});
    message.thinking = u"Let me think"_s;
    // The hex escape ends before the P, which is not a hex digit, so this is four bytes: 89 50 4E
    // 47. In base64 they become iVBORw==, with two padding characters because 4 is one more than a
    // multiple of 3.
    message.attachments = {
        ChatImageAttachment{.id = attachmentID, .mimeType = u"image/png"_s, .data = QByteArray("\x89PNG")}};
    message.toolCalls = {
        ToolCall{.id = u"call_1"_s, .name = u"calculate"_s, .arguments = QString::fromUtf8(j("{'expression':'1/2'}"))}};
    message.toolResults = {
        ToolResult{.id = resultID, .toolCallID = u"call_1"_s, .name = u"calculate"_s, .content = u"0.5"_s}};
    message.suggestions = {u"Why?"_s};
    message.modelName = u"GPT-4o"_s;
    message.providerID = ProviderID::openAI;
    message.modelID = ModelID(ProviderID::openAI, u"gpt-4o"_s);
    // No total is passed in; the expected JSON has totalTokens 15, the sum of 10 and 5.
    message.usage = ChatUsage(10, 5);
    message.grounding = GroundingMetadata({u"https://example.com/x"_s},
                                          {{.title = u"X"_s, .url = u"https://example.com/y"_s, .date = std::nullopt}});
    message.responseMetadata =
        ProviderResponseMetadata(ProviderID::openAI, ModelID(ProviderID::openAI, u"gpt-4o"_s), u"responses"_s,
                                 std::nullopt, u"stop"_s, std::nullopt, std::nullopt, 1.25);
    // The result of make is dereferenced without a test, so the kind and value used here must be
    // ones it accepts.
    message.providerTurnStates = {*ProviderTurnState::make(ProviderID::openAI, u"response"_s, u"resp_1"_s)};
    return message;
}

} // namespace

class tst_ChatMessageCoding : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fullMessageGoldenBytes()
    {
        // Key order, upper-case UUIDs and slashes written as \/ are all part of the format. Values
        // set to nullopt in the builder, such as the search result's date, leave no key behind.
        // The tool arguments are JSON inside a string, hence their escaped quotes.
        const QByteArray expected = j(
            "{'id':'0F8FAD5B-D9CB-469F-A165-70867728950E','role':'assistant',"
            "'content':'See https:\\/\\/example.com\\/a','createdAt':12.5,'thinking':'Let me think',"
            "'attachments':[{'id':'7C9E6679-7425-40DE-944B-E07FC1F90AE7','mimeType':'image\\/png','data':'iVBORw=='}],"
            "'toolCalls':[{'id':'call_1','name':'calculate','arguments':'{\\'expression\\':\\'1\\/2\\'}'}],"
            "'toolResults':[{'id':'16FD2706-8BAF-433B-82EB-8C7FADA847DA','toolCallID':'call_1','name':'calculate','"
            "content':'0.5'}],"
            "'suggestions':['Why?'],'modelName':'GPT-4o','providerID':'openAI','modelID':'openAI:gpt-4o',"
            "'usage':{'promptTokens':10,'completionTokens':5,'totalTokens':15},"
            "'grounding':{'citations':['https:\\/\\/example.com\\/x'],'searchResults':[{'title':'X','url':'https:\\/\\/"
            "example.com\\/y'}]},"
            "'responseMetadata':{'providerID':'openAI','modelID':'openAI:gpt-4o','route':'responses','finishReason':'"
            "stop','elapsedSeconds':1.25},"
            "'providerTurnStates':[{'providerID':'openAI','kind':'response','opaqueValue':'resp_1'}]}");
        const ChatMessage message = fullMessage();
        // Comparing in both directions matters: the first check fixes the bytes, the second shows
        // that no field is lost or altered when they are read.
        QCOMPARE(json::encode(message), expected);
        QCOMPARE(json::decode<ChatMessage>(expected), message);
    }

    void minimalMessageReadsDefaultsAndWritesListKeys()
    {
        const ChatMessage message = json::decode<ChatMessage>(minimalMessage());
        QCOMPARE(message.id, messageID);
        QCOMPARE(message.role, ChatMessage::Role::user);
        QCOMPARE(message.createdAt, Timestamp{3});
        QVERIFY(!message.thinking && !message.modelName && !message.providerID && !message.modelID);
        QVERIFY(!message.usage && !message.grounding && !message.responseMetadata);
        QVERIFY(message.attachments.isEmpty() && message.toolCalls.isEmpty() && message.toolResults.isEmpty());
        QVERIFY(message.suggestions.isEmpty() && message.providerTurnStates.isEmpty());

        // Reading and writing are not symmetric here. The input had no list keys, yet the output
        // has all five as empty arrays, while unset optionals such as thinking stay out. A whole
        // number of seconds is written as 3, without a decimal part.
        QCOMPARE(json::encode(message),
                 QByteArray(
                     j("{'id':'0F8FAD5B-D9CB-469F-A165-70867728950E','role':'user','content':'hi','createdAt':3,"
                       "'attachments':[],'toolCalls':[],'toolResults':[],'suggestions':[],'providerTurnStates':[]}")));
    }

    void nullOptionalKeysReadAsMissing()
    {
        // Null is accepted for list keys as well as for plain optionals, and gives an empty list.
        // Compare the null content row further down, where a required key rejects null.
        const auto message =
            json::decode<ChatMessage>(minimalMessage(j(",'thinking':null,'attachments':null,'toolCalls':null,'"
                                                       "modelName':null,'usage':null,'providerTurnStates':null")));
        QCOMPARE(message, json::decode<ChatMessage>(minimalMessage()));
    }

    void everyRoleRoundTrips_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::newRow("user") << u"user"_s;
        QTest::newRow("assistant") << u"assistant"_s;
        QTest::newRow("system") << u"system"_s;
        QTest::newRow("tool") << u"tool"_s;
    }

    void everyRoleRoundTrips()
    {
        QFETCH(QString, raw);
        const auto message = json::decode<ChatMessage>(j("{'id':'0F8FAD5B-D9CB-469F-A165-70867728950E','role':'")
                                                       + raw.toUtf8() + j("','content':'','createdAt':0}"));
        // Turning the parsed role back into its raw string shows that each name maps to its own
        // enum value and is spelled the same both ways.
        QCOMPARE(rawValue(message.role), raw);
    }

    void lowerCaseUuidReadsAndWritesUpperCase()
    {
        const auto message = json::decode<ChatMessage>(
            j("{'id':'0f8fad5b-d9cb-469f-a165-70867728950e','role':'user','content':'','createdAt':0}"));
        QCOMPARE(message.id, messageID);
        // The id is the first key written, so checking the start of the output is enough to see
        // the change of case.
        QVERIFY(json::encode(message).startsWith(j("{'id':'0F8FAD5B-D9CB-469F-A165-70867728950E'")));
    }

    void emptyAttachmentDataReadsAsNoBytes()
    {
        // The conversation store keeps image bytes in files of their own and writes "".
        const auto message = json::decode<ChatMessage>(minimalMessage(
            j(",'attachments':[{'id':'7C9E6679-7425-40DE-944B-E07FC1F90AE7','mimeType':'image/jpeg','data':''}]")));
        // An empty string still yields an attachment with no data; it is neither dropped nor
        // refused as bad base64.
        QCOMPARE(message.attachments.size(), 1);
        QVERIFY(message.attachments.first().data.isEmpty());
    }

    // A strict failure fails the whole list and names the failing key's path.
    void strictFailuresNameThePath_data()
    {
        using Kind = json::JsonCodingError::Kind;
        // Paths start at the list root and use [n] for array positions. The kind separates a key
        // that is absent, a key that is null, a value of the wrong JSON type, and a value of the
        // right type with unacceptable contents.
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Kind>("kind");

        QTest::newRow("role developer") << listWithMessage(
            j("{'id':'0F8FAD5B-D9CB-469F-A165-70867728950E','role':'developer','content':'hi','createdAt':3}"))
                                        << u"[0].messages[0].role"_s << Kind::dataCorrupted;
        // Role names are matched with letter case, so User is as unknown as developer.
        QTest::newRow("role in capitals") << listWithMessage(
            j("{'id':'0F8FAD5B-D9CB-469F-A165-70867728950E','role':'User','content':'hi','createdAt':3}"))
                                          << u"[0].messages[0].role"_s << Kind::dataCorrupted;
        QTest::newRow("missing content") << listWithMessage(
            j("{'id':'0F8FAD5B-D9CB-469F-A165-70867728950E','role':'user','createdAt':3}"))
                                         << u"[0].messages[0].content"_s << Kind::keyNotFound;
        // Differs from the row before in kind alone: a key present with null gives valueNotFound,
        // an absent one keyNotFound.
        QTest::newRow("null content") << listWithMessage(
            j("{'id':'0F8FAD5B-D9CB-469F-A165-70867728950E','role':'user','content':null,'createdAt':3}"))
                                      << u"[0].messages[0].content"_s << Kind::valueNotFound;
        QTest::newRow("createdAt as text") << listWithMessage(
            j("{'id':'0F8FAD5B-D9CB-469F-A165-70867728950E','role':'user','content':'','createdAt':'2024'}"))
                                           << u"[0].messages[0].createdAt"_s << Kind::typeMismatch;
        // QUuid itself parses the braced form, so the decoder needs a stricter check of its own to
        // refuse it.
        QTest::newRow("braced message uuid") << listWithMessage(
            j("{'id':'{0F8FAD5B-D9CB-469F-A165-70867728950E}','role':'user','content':'','createdAt':3}"))
                                             << u"[0].messages[0].id"_s << Kind::dataCorrupted;
        // The last group has 11 digits instead of 12.
        QTest::newRow("short conversation uuid") << QByteArray(
            j("[{'id':'E4EAAAF2-D142-11E1-B3E4-080027620CD','title':'T','messages':[],'createdAt':1,'updatedAt':2}]"))
                                                 << u"[0].id"_s << Kind::dataCorrupted;
        // QByteArray's default base64 decoding skips characters outside the alphabet, such as the
        // asterisk. The row demands an error instead, since skipping would quietly change the
        // image bytes.
        QTest::newRow("bad base64") << listWithMessage(minimalMessage(j(
            ",'attachments':[{'id':'7C9E6679-7425-40DE-944B-E07FC1F90AE7','mimeType':'image/png','data':'iVBO*w=='}]")))
                                    << u"[0].messages[0].attachments[0].data"_s << Kind::dataCorrupted;
        // Six characters are not a multiple of four. The same text with == added is what the
        // encoder writes for the four test bytes.
        QTest::newRow("base64 without padding") << listWithMessage(minimalMessage(
            j(",'attachments':[{'id':'7C9E6679-7425-40DE-944B-E07FC1F90AE7','mimeType':'image/png','data':'iVBORw'}]")))
                                                << u"[0].messages[0].attachments[0].data"_s << Kind::dataCorrupted;
        // The thought signature is the empty value here. The long path shows that errors keep
        // their position through the tool call and its nested metadata.
        QTest::newRow("bad gemini signature") << listWithMessage(minimalMessage(
            j(",'toolCalls':[{'id':'c','name':'n','providerMetadata':{'providerID':'gemini','thoughtSignature':''}}]")))
                                              << u"[0].messages[0].toolCalls[0].providerMetadata.thoughtSignature"_s
                                              << Kind::dataCorrupted;
        // The empty string is in kind, yet the reported path ends in opaqueValue. Code that shows
        // or tests this error has to expect that key.
        QTest::newRow("turn state out of bounds")
            << listWithMessage(
                   minimalMessage(j(",'providerTurnStates':[{'providerID':'openAI','kind':'','opaqueValue':'x'}]")))
            << u"[0].messages[0].providerTurnStates[0].opaqueValue"_s << Kind::dataCorrupted;
        // The stored spelling is openAI, so a lower-case variant is refused rather than read as no
        // provider.
        QTest::newRow("unknown provider") << listWithMessage(minimalMessage(j(",'providerID':'openai'")))
                                          << u"[0].messages[0].providerID"_s << Kind::dataCorrupted;
        QTest::newRow("grounding result without url")
            << listWithMessage(minimalMessage(j(",'grounding':{'citations':[],'searchResults':[{'title':'x'}]}")))
            << u"[0].messages[0].grounding.searchResults[0].url"_s << Kind::keyNotFound;
        QTest::newRow("metadata without modelID")
            << listWithMessage(minimalMessage(j(",'responseMetadata':{'providerID':'openAI'}")))
            << u"[0].messages[0].responseMetadata.modelID"_s << Kind::keyNotFound;
        // The message is valid here; the fault sits in the conversation's own keys, so the path
        // has no messages part.
        QTest::newRow("artifact status in capitals") << listWithMessage(
            minimalMessage(),
            j(",'artifacts':[{'id':'16FD2706-8BAF-433B-82EB-8C7FADA847DA','kind':'toolCall','sourceMessageID':'"
              "0F8FAD5B-D9CB-469F-A165-70867728950E','createdAt':3,'status':'Completed'}]"))
                                                     << u"[0].artifacts[0].status"_s << Kind::dataCorrupted;
        // A bad element is reported with its own index, not just with the name of the list.
        QTest::newRow("cluster ids not strings") << listWithMessage(minimalMessage(), j(",'expandedClusterIDs':[1]"))
                                                 << u"[0].expandedClusterIDs[0]"_s << Kind::typeMismatch;
        // The message list is required, unlike artifacts and plans, which default to empty when
        // their keys are missing.
        QTest::newRow("missing messages")
            << QByteArray(j("[{'id':'E4EAAAF2-D142-11E1-B3E4-080027620CDD','title':'T','createdAt':1,'updatedAt':2}]"))
            << u"[0].messages"_s << Kind::keyNotFound;
    }

    void strictFailuresNameThePath()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, path);
        QFETCH(json::JsonCodingError::Kind, kind);
        try {
            json::decode<QList<ChatConversation>>(document);
            // Without this, a document that decodes without error would pass the test unnoticed.
            QFAIL("decoding should have failed");
        } catch (const json::JsonCodingError &error) {
            QCOMPARE(error.path(), path);
            QCOMPARE(error.kind(), kind);
        }
    }

    void conversationDefaultsWhenKeysMissing()
    {
        const auto list = json::decode<QList<ChatConversation>>(listWithMessage(minimalMessage()));
        QCOMPARE(list.size(), 1);
        const ChatConversation &conversation = list.first();
        QCOMPARE(conversation.id, conversationID);
        QCOMPARE(conversation.title, u"T"_s);
        QCOMPARE(conversation.messages.size(), 1);
        QCOMPARE(conversation.createdAt, Timestamp{1});
        QCOMPARE(conversation.updatedAt, Timestamp{2});
        // None of these keys are in the input. Flags default to false and lists to empty, so such
        // a document still loads.
        QVERIFY(!conversation.isInspectorPresented);
        QVERIFY(!conversation.hasCustomTitle);
        QVERIFY(conversation.expandedClusterIDs.isEmpty());
        QVERIFY(conversation.artifacts.isEmpty() && conversation.plans.isEmpty());
    }

    void conversationWritesEveryKey()
    {
        ChatConversation conversation(u"Trip / plan"_s, {}, Timestamp{1}, Timestamp{2.5}, conversationID);
        // One flag is set and the other left alone, so the output shows that false is written too.
        // With a single cluster id, the expected bytes do not depend on the order in which ids are
        // written.
        conversation.isInspectorPresented = true;
        conversation.expandedClusterIDs = {u"web"_s};
        QCOMPARE(json::encode(conversation),
                 QByteArray(j("{'id':'E4EAAAF2-D142-11E1-B3E4-080027620CDD','title':'Trip \\/ plan','messages':[],"
                              "'createdAt':1,'updatedAt':2.5,'artifacts':[],'plans':[],'isInspectorPresented':true,"
                              "'expandedClusterIDs':['web'],'hasCustomTitle':false}")));
    }

    void fullConversationRoundTrips()
    {
        // The second message leaves its id and time to the constructor, as the conversation does
        // with its id. Whatever values they get must survive the trip through JSON, because the
        // final comparison covers them.
        ChatConversation conversation(u"Research"_s, {fullMessage(), ChatMessage(ChatMessage::Role::user, u"next"_s)},
                                      Timestamp{100.125}, Timestamp{200.25});
        conversation.artifacts = {ResearchArtifact{.kind = ResearchArtifact::Kind::link,
                                                   .sourceMessageID = messageID,
                                                   .toolCategory = u"sources"_s,
                                                   .title = u"Example"_s,
                                                   .payload = u"https://example.com"_s}};
        conversation.plans = {ResearchPlanItem{.text = u"Compare prices"_s}};
        conversation.expandedClusterIDs = {u"a"_s, u"b"_s, u"c"_s};
        conversation.hasCustomTitle = true;
        // The same conversation appears twice, so the list must keep both entries even though
        // their ids are equal.
        const QList<ChatConversation> list{conversation, conversation};
        QCOMPARE(json::decode<QList<ChatConversation>>(json::encode(list)), list);
    }

    void clusterIDsCompareAsASet()
    {
        const auto a = json::decode<QList<ChatConversation>>(
            listWithMessage(minimalMessage(), j(",'expandedClusterIDs':['x','y']")));
        // Another order and a repeated x must make no difference: both lists stand for the ids x
        // and y.
        const auto b = json::decode<QList<ChatConversation>>(
            listWithMessage(minimalMessage(), j(",'expandedClusterIDs':['y','x','x']")));
        QCOMPARE(a, b);
    }

    void equalityTakesEveryField()
    {
        const ChatMessage message = fullMessage();
        ChatMessage later = message;
        // Each check changes one thing on a copy, so a field left out of the comparison shows up
        // as an unexpected equality. The id stays the same throughout, which rules out comparing
        // by id alone.
        later.createdAt = Timestamp{13};
        QVERIFY(message != later);

        ChatMessage otherMetadata = message;
        // Same provider and model, but without the route, finish reason and elapsed time, so the
        // nested metadata has to be compared in depth.
        otherMetadata.responseMetadata =
            ProviderResponseMetadata(ProviderID::openAI, ModelID(ProviderID::openAI, u"gpt-4o"_s));
        QVERIFY(message != otherMetadata);

        const ChatConversation conversation(u"T"_s, {message}, Timestamp{1}, Timestamp{1});
        ChatConversation shown = conversation;
        shown.isInspectorPresented = true;
        QVERIFY(conversation != shown);
        QCOMPARE(ChatConversation(conversation), conversation);
    }

    void newRecordsGetFreshIdentity()
    {
        const ChatMessage a(ChatMessage::Role::user, u"x"_s);
        const ChatMessage b(ChatMessage::Role::user, u"x"_s);
        QVERIFY(!a.id.isNull());
        // Role and text are equal, so the ids alone tell the two messages apart.
        QVERIFY(a.id != b.id);
        QVERIFY(a.attachments.isEmpty() && a.providerTurnStates.isEmpty() && !a.thinking);
        const ChatConversation c(u"T"_s, {}, Timestamp{1}, Timestamp{1});
        QVERIFY(!c.id.isNull());
        QVERIFY(!c.isInspectorPresented && !c.hasCustomTitle);
        // Even default construction has to create a new id each time, or two attachments made this
        // way would share one.
        QVERIFY(ChatImageAttachment{}.id != ChatImageAttachment{}.id);
    }

    void unknownKeysAreIgnored()
    {
        // The unknown value is an object holding an array, so the reader must pass over nested
        // content, not just simple values.
        const auto message = json::decode<ChatMessage>(minimalMessage(j(",'future':{'nested':[1,2]}")));
        QCOMPARE(message, json::decode<ChatMessage>(minimalMessage()));
    }

    void localModelIdentityAndEquality()
    {
        const LocalModel sized{.name = u"llama3:8b"_s, .sizeGB = 4.0};
        const LocalModel unsized{.name = u"llama3:8b"_s, .sizeGB = std::nullopt};
        QVERIFY(sized != unsized);
        // The id ignores the size although equality does not. A model therefore keeps its identity
        // when its size becomes known, while the two values still count as different.
        QCOMPARE(sized.id(), unsized.id());
        // Equal values must hash alike, or lookups in a QSet or QHash would miss them.
        QCOMPARE(qHash(sized), qHash(LocalModel{.name = u"llama3:8b"_s, .sizeGB = 4.0}));

        QCOMPARE(json::encode(unsized), QByteArray(j("{'name':'llama3:8b'}")));
        // A size of 4.0 is written as 4, and an unknown size leaves the key out altogether. On
        // reading, null means unknown too.
        QCOMPARE(json::encode(sized), QByteArray(j("{'name':'llama3:8b','sizeGB':4}")));
        QCOMPARE(json::decode<LocalModel>(j("{'name':'m','sizeGB':1.5}")), (LocalModel{.name = u"m"_s, .sizeGB = 1.5}));
        QCOMPARE(json::decode<LocalModel>(j("{'name':'m','sizeGB':null}")),
                 (LocalModel{.name = u"m"_s, .sizeGB = std::nullopt}));
    }
};

// The guiless main starts a QCoreApplication, which is enough because nothing here creates a
// window or uses fonts.
QTEST_GUILESS_MAIN(tst_ChatMessageCoding)
#include "tst_ChatMessageCoding.moc"
