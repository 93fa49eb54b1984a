#include "AnthropicStandIn.h"
#include "CohereStandIn.h"
#include "CompatibleServerBackend.h"
#include "GeminiStandIn.h"
#include "HuggingFaceStandIn.h"
#include "MistralStandIn.h"
#include "OllamaCloudStandIn.h"
#include "OpenAIStandIn.h"
#include "OpenRouterStandIn.h"
#include "PerplexityStandIn.h"
#include "ProviderStreams.h"
#include "XAIStandIn.h"
#include "pairedToolHistory.h"

#include <QJsonDocument>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using MakeStandIn = std::function<std::shared_ptr<ChatStandIn>()>;

template <class StandIn>
MakeStandIn make()
{
    return [] { return std::make_shared<StandIn>(); };
}

// The history a stopped tool round leaves: the call is stored, its result never came.
QList<ChatMessage> afterAStoppedToolRound()
{
    ChatMessage calling(ChatMessage::Role::assistant, QString());
    calling.toolCalls = {ToolCall{u"call_1"_s, u"get_time"_s, u"{}"_s, std::nullopt}};
    return {ChatMessage(ChatMessage::Role::user, u"What time is it?"_s), calling,
            ChatMessage(ChatMessage::Role::user, u"Never mind, just say hi."_s)};
}

} // namespace

Q_DECLARE_METATYPE(MakeStandIn)

class tst_ChatFamilies : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        QVERIFY(QTest::qWaitFor([] { return ProviderHTTPTransport::openSessionCount() == 0; }, 5000));
    }

    void aTurnAfterAStoppedToolRound_data()
    {
        QTest::addColumn<MakeStandIn>("standIn");
        QTest::addColumn<bool>("offersTools");
        QTest::newRow("OpenAI") << make<OpenAIStandIn>() << true;
        QTest::newRow("an OpenAI-compatible server") << make<CompatibleStandIn>() << true;
        QTest::newRow("Mistral") << make<MistralStandIn>() << true;
        QTest::newRow("xAI") << make<XAIStandIn>() << true;
        QTest::newRow("OpenRouter") << make<OpenRouterStandIn>() << true;
        QTest::newRow("Hugging Face") << make<HuggingFaceStandIn>() << true;
        // Sonar takes no tools: the call is never sent, and roles still take turns.
        QTest::newRow("Perplexity") << make<PerplexityStandIn>() << false;
        QTest::newRow("Ollama Cloud") << make<OllamaCloudStandIn>() << true;
        QTest::newRow("Anthropic") << make<AnthropicStandIn>() << true;
        QTest::newRow("Gemini") << make<GeminiStandIn>() << true;
        QTest::newRow("Cohere") << make<CohereStandIn>() << true;
    }

    // Every service refuses a call without its answer; the next turn of such a conversation
    // still goes through, the call answered as not run.
    void aTurnAfterAStoppedToolRound()
    {
        QFETCH(MakeStandIn, standIn);
        QFETCH(bool, offersTools);
        const std::shared_ptr<ChatStandIn> service = standIn();
        service->replyWithText(u"Hi!"_s);
        const QList<ToolDefinition> tools = offersTools ? QList<ToolDefinition>{timeTool()} : QList<ToolDefinition>{};
        const StreamOutcome outcome = QCoro::waitFor(
            collect(service->chatBackend()->streamWithTools(afterAStoppedToolRound(), service->chatModel(), tools,
                                                            std::nullopt, GenerationContext{})));
        QCOMPARE(service->violations, QStringList{});
        QVERIFY(outcome.endedCleanly());
        QVERIFY(outcome.events.contains(u"token:Hi!"_s));
        QCOMPARE(outcome.events.last(), u"completed"_s);
        if (offersTools)
            QVERIFY(QJsonDocument(service->lastChatBody()).toJson().contains(unansweredToolCallError().toUtf8()));
    }
};

QTEST_GUILESS_MAIN(tst_ChatFamilies)
#include "tst_ChatFamilies.moc"
