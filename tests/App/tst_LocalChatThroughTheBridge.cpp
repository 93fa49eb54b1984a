// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "BridgeStack.h"
#include "ChatView.h"
#include "UnusedLoopbackPort.h"
#include "ChatViewModel.h"
#include "Composer.h"
#include "ComposerTextField.h"
#include "ContentView.h"
#include "ImageGenerationViewModel.h"
#include "InferenceError.h"
#include "ProviderAdapter.h"
#include "StackViewModel.h"
#include "StandInImageServer.h"
#include "StandInOllama.h"
#include "TessaryApp.h"

#include <QToolButton>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int bridgePatience = 30'000;

// The app as it ships, looking for its bridge on `port`.
std::unique_ptr<TessaryApp> appOnBridgePort(quint16 port)
{
    qputenv("TESSARY_BRIDGE_PORT", QByteArray::number(port));
    auto app = std::make_unique<TessaryApp>(HarnessSetup{std::nullopt, true, std::nullopt});
    qunsetenv("TESSARY_BRIDGE_PORT");
    return app;
}

// "llama3" answers "You said:" and the user's words; "endless" says two words and keeps its
// reply open until the client goes.
BridgeStack::Models models()
{
    StandInOllamaModel endless;
    endless.tokens = 2;
    endless.endless = true;
    return {{u"llama3"_s, StandInOllamaModel()}, {u"endless"_s, endless}};
}

const ChatMessage *lastReply(const ChatViewModel &chat)
{
    const ChatConversation *conversation = chat.activeConversation();
    if (!conversation || conversation->messages.isEmpty())
        return nullptr;
    return &conversation->messages.last();
}

QString lastReplyText(const ChatViewModel &chat)
{
    const ChatMessage *reply = lastReply(chat);
    return reply && reply->role == ChatMessage::Role::assistant ? reply->content : QString();
}

} // namespace

// A chat turn on a model of the local bridge, from the chat view of the app as composed, with
// the real bridge program in front of the stand-in Ollama.
class tst_LocalChatThroughTheBridge : public QObject {
    Q_OBJECT

    std::unique_ptr<BridgeStack> m_stack;
    std::unique_ptr<TessaryApp> m_app;
    ContentView *m_window = nullptr;

    // False when the bridge or the stand-in did not come up.
    bool launch()
    {
        m_stack = std::make_unique<BridgeStack>(models());
        if (!m_stack->isUp())
            return false;
        m_app = appOnBridgePort(m_stack->bridgePort);
        m_window = &m_app->showMainWindow();
        if (!QTest::qWaitForWindowExposed(m_window))
            return false;
        m_window->findChild<QToolButton *>(u"workspace-navigation-chat"_s)->click();
        // The refresh finds the bridge up, which lets the composer send to its models.
        await(m_app->refreshServices());
        return true;
    }
    ChatViewModel &chat() const { return m_app->chatModel(); }
    Composer *composer() const { return m_window->chatView()->composer(); }

    void type(const QString &text)
    {
        ComposerTextField *field = composer()->textField();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }

private Q_SLOTS:
    void cleanup()
    {
        m_window = nullptr;
        m_app.reset();
        m_stack.reset();
    }

    void aTurnStreamsThroughTheBridge()
    {
        QVERIFY(launch());
        // The bridge's models reach the chat under their own names.
        QList<ModelID> listed;
        for (const ModelDescriptor &model : chat().providerModels())
            listed.append(model.id);
        QVERIFY2(listed.contains(ModelID(u"localKelvo:llama3:latest"_s)),
                 qPrintable(chat().errorMessage().value_or(QString())));
        QVERIFY(listed.contains(ModelID(u"localKelvo:endless:latest"_s)));
        chat().selectProviderModel(ModelID(u"localKelvo:llama3:latest"_s));

        type(u"Hello there"_s);
        QVERIFY(chat().isGenerating());
        QTRY_VERIFY_WITH_TIMEOUT(!chat().isGenerating(), bridgePatience);
        QCOMPARE(chat().errorMessage(), std::nullopt);
        QCOMPARE(lastReplyText(chat()), u"You said: Hello there"_s);
        QCOMPARE(lastReply(chat())->modelName, u"llama3"_s);
        // Every job is stopped at the bridge after its reply; the stop was confirmed.
        QVERIFY(!chat().canRetryStop());
        const QJsonObject log = m_stack->ollamaLog();
        QCOMPARE(log.value(u"chat_requests"_s).toInt(), 1);
        QCOMPARE(log.value(u"chats_closed_by_client"_s).toInt(), 0);
    }

    // A model pulled while the app runs (by its own download or by another program) reaches
    // the picker with the next health check, without Refresh Services.
    void theBridgeImageModelsReachTheStudio()
    {
        // A bridge with an image server behind it and no chat model: its image models are
        // offered, the bridge's one provider entry carrying them.
        StandInImageServer images;
        QVERIFY(images.listen());
        qputenv("TESSARY_BRIDGE_IMAGE_UPSTREAM", images.origin().toString().toUtf8());
        m_stack = std::make_unique<BridgeStack>(BridgeStack::Models{});
        qunsetenv("TESSARY_BRIDGE_IMAGE_UPSTREAM");
        QVERIFY(m_stack->isUp());
        m_app = appOnBridgePort(m_stack->bridgePort);
        await(m_app->refreshServices());
        ImageGenerationViewModel &studio = m_app->imageModel();
        QStringList listed;
        for (const ModelDescriptor &model : studio.providerModels())
            listed.append(model.id.rawValue());
        QVERIFY2(listed.contains(u"localKelvo:dreamshaper-8"_s), qPrintable(listed.join(u", "_s)));
        const auto local = std::find_if(
            studio.providerAvailability().begin(), studio.providerAvailability().end(),
            [](const ProviderWorkspaceAvailability &entry) { return entry.providerID == ProviderID::localKelvo; });
        QVERIFY(local != studio.providerAvailability().end());
        QVERIFY2(local->isAvailable, qPrintable(local->explanation.value_or(QString())));
    }

    void aModelPulledLaterIsListed()
    {
        m_stack = std::make_unique<BridgeStack>(models());
        QVERIFY(m_stack->isUp());
        qputenv("OLLAMA_HOST", "127.0.0.1:" + QByteArray::number(m_stack->ollamaPort));
        m_app = appOnBridgePort(m_stack->bridgePort);
        qunsetenv("OLLAMA_HOST");
        m_window = &m_app->showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        await(m_app->refreshServices());
        const auto listed = [this](const QString &id) {
            return std::any_of(chat().providerModels().cbegin(), chat().providerModels().cend(),
                               [&id](const ModelDescriptor &model) { return model.id == ModelID(id); });
        };
        QVERIFY(listed(u"localKelvo:llama3:latest"_s));
        QVERIFY(!listed(u"localKelvo:granite3.3:2b"_s));

        QVERIFY(StandInOllama::install(m_stack->models.path(), u"granite3.3:2b"_s, StandInOllamaModel()));
        await(m_app->stack().refresh());
        QTRY_VERIFY_WITH_TIMEOUT(listed(u"localKelvo:granite3.3:2b"_s), bridgePatience);
    }

    // Stop while the model still talks: the bridge confirms its cancel, the model server sees
    // its request closed, and the gate is free for the next turn.
    void stopConfirmsThroughTheBridge()
    {
        QVERIFY(launch());
        chat().selectProviderModel(ModelID(u"localKelvo:endless:latest"_s));
        type(u"Keep going"_s);
        QTRY_VERIFY_WITH_TIMEOUT(lastReplyText(chat()).contains(u"tok1"_s), bridgePatience);
        QVERIFY(chat().isGenerating());

        composer()->findChild<QToolButton *>(u"chat-composer-submit"_s)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!chat().isGenerating() && !chat().isStopping(), bridgePatience);
        QCOMPARE(chat().errorMessage(), std::nullopt);
        QVERIFY(!chat().canRetryStop());
        QCOMPARE(lastReplyText(chat()), u"tok0 tok1 "_s);
        QTRY_COMPARE_WITH_TIMEOUT(m_stack->ollamaLog().value(u"chats_closed_by_client"_s).toInt(), 1, bridgePatience);

        chat().selectProviderModel(ModelID(u"localKelvo:llama3:latest"_s));
        type(u"Next"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!chat().isGenerating(), bridgePatience);
        QCOMPARE(chat().errorMessage(), std::nullopt);
        QCOMPARE(lastReplyText(chat()), u"You said: Next"_s);
    }

    // No bridge answers: the app starts, the refresh ends, and the bridge's provider says it
    // is offline.
    void noBridgeRunning()
    {
        const RefusingLoopbackPort refusing;
        m_app = appOnBridgePort(refusing.port());
        m_window = &m_app->showMainWindow();
        await(m_app->refreshServices());
        for (const ModelDescriptor &model : chat().providerModels())
            QVERIFY(model.id.providerID() != ProviderID::localKelvo);

        const std::shared_ptr<ProviderAdapter> bridge = m_app->adapters().first();
        QCOMPARE(bridge->descriptor().id, ProviderID::localKelvo);
        try {
            await(bridge->discoverModels({}));
            QFAIL("an absent bridge listed models");
        } catch (const InferenceError &error) {
            QCOMPARE(error.message(), InferenceError::kelvoUnavailable().message());
        }
    }
};

QTEST_MAIN(tst_LocalChatThroughTheBridge)
#include "tst_LocalChatThroughTheBridge.moc"
