/*
 * Checks the size limits on a provider's continuation state and the optional fields of response
 * metadata, both as built in code and as read back from JSON. State is made through a factory that
 * returns nothing for input out of bounds, while decoding the same kind of input throws. Metadata
 * needs just a provider and a model; the rest may be absent and is then left out of the output.
 * Most JSON is written with single quotes and passed through j, so that it stays readable in C++
 * strings.
 */
#include "ChatMessage.h"
#include "ProviderResponseMetadata.h"
#include "ProviderTurnState.h"

#include "SingleQuotedJSON.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

using tessary::test::j;

// `bytes` UTF-8 bytes, ending in a two-byte character when `multiByte` is set.
QString textOfBytes(qsizetype bytes, bool multiByte)
{
    // Zero is handled first so that a request for an empty text wins over multiByte, whose branch
    // below needs at least 2 bytes.
    if (bytes == 0)
        return QString();
    if (!multiByte)
        return QString(bytes, u'k');
    // The last character takes two bytes in UTF-8 but is one QString unit. For 129 bytes this
    // gives 127 + 1 = 128 units, which is how a test can tell a byte limit from a character limit.
    return QString(bytes - 2, u'k') + u"é"_s;
}

} // namespace

class tst_ProviderTurnState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A kind may take 1 to 128 bytes and a value 1 to 65536, both ends included. Rows sit on each
    // side of a limit, so an off-by-one in either direction fails.
    void bounds_data()
    {
        QTest::addColumn<qsizetype>("kindBytes");
        QTest::addColumn<qsizetype>("valueBytes");
        QTest::addColumn<bool>("multiByte");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("smallest") << qsizetype(1) << qsizetype(1) << false << true;
        QTest::newRow("kind 128") << qsizetype(128) << qsizetype(10) << false << true;
        QTest::newRow("kind 129") << qsizetype(129) << qsizetype(10) << false << false;
        // Has 128 characters but 129 bytes, so it would be accepted if the limit counted
        // characters.
        QTest::newRow("kind 129 by a two-byte character") << qsizetype(129) << qsizetype(10) << true << false;
        QTest::newRow("kind 128 with a two-byte character") << qsizetype(128) << qsizetype(10) << true << true;
        QTest::newRow("value 65536") << qsizetype(8) << qsizetype(65536) << false << true;
        QTest::newRow("value 65537") << qsizetype(8) << qsizetype(65537) << false << false;
        QTest::newRow("empty kind") << qsizetype(0) << qsizetype(10) << false << false;
        QTest::newRow("empty value") << qsizetype(8) << qsizetype(0) << false << false;
    }

    void bounds()
    {
        QFETCH(qsizetype, kindBytes);
        QFETCH(qsizetype, valueBytes);
        QFETCH(bool, multiByte);
        QFETCH(bool, accepted);
        const QString kind = textOfBytes(kindBytes, multiByte);
        const QString value = textOfBytes(valueBytes, multiByte);
        // Checks the helper itself: were the text not exactly as long as asked, the rows at the
        // limits would prove nothing.
        QCOMPARE(kind.toUtf8().size(), kindBytes);
        const auto state = ProviderTurnState::make(ProviderID::anthropic, kind, value);
        QCOMPARE(state.has_value(), accepted);
        // A refused state is an empty optional, and the lines below dereference it.
        if (!accepted)
            return;
        QCOMPARE(state->kind(), kind);
        QCOMPARE(state->opaqueValue(), value);

        // A state that was made always reads back.
        QCOMPARE(json::decode<ProviderTurnState>(json::encode(*state)), *state);
    }

    // Spaces, tabs and line breaks at the edges are part of the text and must survive, in memory
    // and in JSON, where the tab and line break are written as escapes.
    void textsAreKeptUntrimmed()
    {
        const auto state = ProviderTurnState::make(ProviderID::openAI, u" kind "_s, u"\tvalue\n"_s);
        QVERIFY(state);
        QCOMPARE(state->kind(), u" kind "_s);
        QCOMPARE(state->opaqueValue(), u"\tvalue\n"_s);
        QCOMPARE(json::encode(*state), j("{'providerID':'openAI','kind':' kind ','opaqueValue':'\\tvalue\\n'}"));
    }

    // Decoding applies limits to stored text too, so a document edited or written elsewhere cannot
    // bring in a state that make would refuse.
    void storedStateOutOfBoundsFails_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("empty kind") << j("{'providerID':'gemini','kind':'','opaqueValue':'v'}");
        QTest::newRow("empty value") << j("{'providerID':'gemini','kind':'k','opaqueValue':''}");
        // The long text is appended after j has run, so the closing quote has to be a real double
        // quote here. 65537 is one byte over the value limit.
        QTest::newRow("long value") << j("{'providerID':'gemini','kind':'k','opaqueValue':'") + QByteArray(65537, 'v')
                                           + "\"}";
    }

    void storedStateOutOfBoundsFails()
    {
        QFETCH(QByteArray, document);
        try {
            json::decode<ProviderTurnState>(document);
            // Reached only if decoding did not throw. Without it a decoder that accepts the
            // document would let the test pass with nothing compared.
            QFAIL("decoding should have failed");
        } catch (const json::JsonCodingError &error) {
            QCOMPARE(error.kind(), json::JsonCodingError::Kind::dataCorrupted);
            // The path is opaqueValue even in the row where the kind is the empty one: a bounds
            // failure is reported under that one key whichever text caused it.
            QCOMPARE(error.path(), u"opaqueValue"_s);
            QCOMPARE(error.description(), u"Provider continuation state exceeded its bound or was malformed."_s);
        }
    }

    // An absent key is told apart from an empty text: it gives keyNotFound with the key's own
    // name, not the dataCorrupted error of the bounds check.
    void missingKeysFail_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("path");
        QTest::newRow("no provider") << j("{'kind':'k','opaqueValue':'v'}") << u"providerID"_s;
        QTest::newRow("no kind") << j("{'providerID':'gemini','opaqueValue':'v'}") << u"kind"_s;
        QTest::newRow("no value") << j("{'providerID':'gemini','kind':'k'}") << u"opaqueValue"_s;
    }

    void missingKeysFail()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, path);
        try {
            json::decode<ProviderTurnState>(document);
            QFAIL("decoding should have failed");
        } catch (const json::JsonCodingError &error) {
            QCOMPARE(error.kind(), json::JsonCodingError::Kind::keyNotFound);
            QCOMPARE(error.path(), path);
        }
    }

    void metadataWithOnlyRequiredKeys()
    {
        const auto metadata =
            json::decode<ProviderResponseMetadata>(j("{'providerID':'mistral','modelID':'mistral:large'}"));
        QCOMPARE(metadata.providerID(), ProviderID::mistral);
        QCOMPARE(metadata.modelID(), ModelID(ProviderID::mistral, u"large"_s));
        QVERIFY(!metadata.route() && !metadata.requestID() && !metadata.finishReason() && !metadata.usage());
        QVERIFY(!metadata.retryAfter() && !metadata.elapsedSeconds() && !metadata.firstTokenSeconds());
        // Absent fields are left out when written, not stored as null, so a minimal document comes
        // back byte for byte.
        QCOMPARE(json::encode(metadata), j("{'providerID':'mistral','modelID':'mistral:large'}"));

        // A bare model name is a local bridge model.
        QCOMPARE(json::decode<ProviderResponseMetadata>(j("{'providerID':'localKelvo','modelID':'qwen'}"))
                     .modelID()
                     .rawValue(),
                 u"localKelvo:qwen"_s);
    }

    void metadataWithEveryKeyRoundTrips()
    {
        const QByteArray document = j("{'providerID':'openAI','modelID':'openAI:gpt-4o','route':'responses',"
                                      "'requestID':'req_1','finishReason':'length',"
                                      "'usage':{'promptTokens':3,'completionTokens':4,'totalTokens':9},"
                                      "'retryAfter':{'seconds':7},'elapsedSeconds':2.5,'firstTokenSeconds':0.125}");
        const auto metadata = json::decode<ProviderResponseMetadata>(document);
        // The total is kept as given: 9 is stored although 3 + 4 is 7, so a sum computed on
        // reading would fail here.
        QCOMPARE(metadata.usage(), std::optional<ChatUsage>(ChatUsage(3, 4, 9)));
        QCOMPARE(metadata.retryAfter(), std::optional<NormalizedRetryAfter>(NormalizedRetryAfter{7}));
        QCOMPARE(metadata.firstTokenSeconds(), std::optional<double>(0.125));
        // A byte comparison, so the document above must list its keys in the order the encoder
        // writes them.
        QCOMPARE(json::encode(metadata), document);
    }

    void metadataWithoutModelFails()
    {
        try {
            json::decode<ProviderResponseMetadata>(j("{'providerID':'openAI','route':'r'}"));
            QFAIL("decoding should have failed");
        } catch (const json::JsonCodingError &error) {
            QCOMPARE(error.kind(), json::JsonCodingError::Kind::keyNotFound);
            QCOMPARE(error.path(), u"modelID"_s);
        }
    }

    // A non-finite timing must not make a later save of the message fail.
    void nonFiniteTimingsAreDropped_data()
    {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<double>("firstToken");
        QTest::newRow("nan and infinity")
            << std::numeric_limits<double>::quiet_NaN() << std::numeric_limits<double>::infinity();
        QTest::newRow("minus infinity and nan")
            << -std::numeric_limits<double>::infinity() << std::numeric_limits<double>::quiet_NaN();
    }

    void nonFiniteTimingsAreDropped()
    {
        QFETCH(double, elapsed);
        QFETCH(double, firstToken);
        // The two timings are the last positional arguments, elapsed before first token. The five
        // nullopt values fill the optional fields in front of them.
        const ProviderResponseMetadata metadata(ProviderID::openAI, ModelID(ProviderID::openAI, u"gpt"_s), std::nullopt,
                                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, elapsed,
                                                firstToken);
        // The values are already gone from the object before anything is encoded, so code that
        // reads the metadata does not meet them either.
        QVERIFY(!metadata.elapsedSeconds());
        QVERIFY(!metadata.firstTokenSeconds());

        ChatMessage message(ChatMessage::Role::assistant, u"done"_s);
        message.responseMetadata = metadata;
        const QByteArray written = json::encode(QList<ChatMessage>{message});
        // Both timing keys end in "Seconds", so one search covers them.
        QVERIFY(!written.contains("Seconds"));
        // This also depends on the values being dropped: NaN is unequal even to itself, so a
        // message that kept one could not be relied on to equal its decoded copy.
        QCOMPARE(json::decode<QList<ChatMessage>>(written), QList<ChatMessage>{message});
    }

    // Guards the other side of the rule: zero is a real measurement and must not be mistaken for a
    // missing one, as a plain truth test on the number would do.
    void finiteTimingsAreKept()
    {
        const ProviderResponseMetadata metadata(ProviderID::openAI, ModelID(ProviderID::openAI, u"gpt"_s), std::nullopt,
                                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.0, 3.5);
        QCOMPARE(metadata.elapsedSeconds(), std::optional<double>(0.0));
        QCOMPARE(metadata.firstTokenSeconds(), std::optional<double>(3.5));
    }
};

QTEST_GUILESS_MAIN(tst_ProviderTurnState)
#include "tst_ProviderTurnState.moc"
