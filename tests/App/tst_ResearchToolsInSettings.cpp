#include "ChatSessionTestSupport.h"

#include "ChatToolSettingsFromStore.h"
#include "RemoteResearchTools.h"
#include "SettingsWindow.h"
#include "StandInNetwork.h"
#include "TessaryApp.h"
#include "ToolSettingsStore.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

const QString gatewayEndpoint = u"https://gateway.test/v1/search"_s;

QStringList toolNames(const QList<ToolDefinition> &tools)
{
    QStringList names;
    for (const ToolDefinition &tool : tools)
        names.append(tool.function.name);
    names.sort();
    return names;
}

// A chat over the scripted backend whose tools come from a tool settings store, which the
// Settings window edits; the network tools reach a gateway stand-in on loopback.
struct ChatWithSettings {
    Harness h;
    std::shared_ptr<InMemoryCredentialStore> keyring = std::make_shared<InMemoryCredentialStore>();
    ToolSettingsStore store{*h.defaults, keyring, gatewayEndpoint};
    LoopbackServer gateway{LoopbackServer::Tls::research};
    std::shared_ptr<MappedHostResolver> resolver = std::make_shared<MappedHostResolver>();
    LoopbackDialer dialer;
    ChatToolSettingsFromStore::ToolsFactory tools = [this](const RemoteToolConfiguration &configuration) {
        return std::static_pointer_cast<RemoteToolExecuting>(
            RemoteResearchTools::make(configuration, resolver, dialer.transport()));
    };
    SettingsWindow window{*h.defaults, SettingsTab::tools, {}, SettingsWindow::Dependencies{{&store, tools, QUrl()}}};

    ChatWithSettings()
    {
        resolver->answer(u"gateway.test"_s, {gatewayAddress});
        dialer.route(gatewayAddress, gateway.port());
        h.configuration.toolSettings = std::make_shared<ChatToolSettingsFromStore>(store, tools);
        h.make();
    }

    ResearchToolsSettingsSection *section() const
    {
        return qobject_cast<ResearchToolsSettingsSection *>(window.page(SettingsTab::tools));
    }
    QCheckBox *toggle(const QString &id) const { return window.findChild<QCheckBox *>(u"settings-tool-"_s + id); }

    // The tools offered to the model in a new turn, which then ends.
    QStringList offeredTools(const QString &text)
    {
        h.backend->replies.append({{InferenceEvent::token(u"ok"_s), InferenceEvent::completed()}, nullptr});
        const QStringList names = toolNames(h.sendAndWaitForStream(text).tools);
        if (!h.waitUntilIdle())
            QTest::qFail("the turn did not end", __FILE__, __LINE__);
        return names;
    }
};

} // namespace

class tst_ResearchToolsInSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aToolSwitchedOffInSettingsIsNotOfferedNextTurn()
    {
        ChatWithSettings chat;
        QVERIFY(chat.section());
        QCOMPARE(chat.offeredTools(u"one"_s), (QStringList{u"calculate"_s, u"get_time"_s}));

        chat.toggle(u"calculate"_s)->click();
        chat.toggle(u"weather"_s)->click();
        chat.section()->consentAlert()->findChild<QPushButton *>(u"settings-remote-tool-consent-allow"_s)->click();
        QCOMPARE(chat.offeredTools(u"two"_s), (QStringList{u"get_time"_s, u"weather"_s}));

        // Web search joins only once the gateway is ready, and leaves while it is not.
        chat.gateway.enqueue(
            LoopbackReply::json(200, "{\"results\":[{\"title\":\"T\",\"url\":\"https://t.example/\"}]}"));
        QTest::keyClicks(chat.window.findChild<QLineEdit *>(u"settings-web-search-credential"_s), u"gw-secret"_s);
        test::await(chat.section()->saveAndTestGateway());
        QVERIFY(!chat.section()->status()->isError);
        chat.toggle(u"web_search"_s)->click();
        chat.section()->consentAlert()->findChild<QPushButton *>(u"settings-remote-tool-consent-allow"_s)->click();
        QCOMPARE(chat.offeredTools(u"three"_s), (QStringList{u"get_time"_s, u"weather"_s, u"web_search"_s}));
        chat.window.findChild<QPushButton *>(u"settings-remove-gateway-credential"_s)->click();
        QVERIFY(chat.store.enabledToolIDs().contains(u"web_search"_s));
        QCOMPARE(chat.offeredTools(u"four"_s), (QStringList{u"get_time"_s, u"weather"_s}));
    }

    void aTurnSearchesTheWebThroughTheGateway()
    {
        ChatWithSettings chat;
        chat.store.saveWebSearchCredential(u"gw-secret"_s);
        chat.store.setToolEnabled(true, u"web_search"_s);
        chat.gateway.enqueue(LoopbackReply(200)
                                 .header("Content-Type", "application/json")
                                 .chunked()
                                 .part("{\"results\":[{\"title\":\"Green tea\",")
                                 .part("\"url\":\"https://tea.example/green\",\"snippet\":\"Unoxidised.\"}]}"));
        const ToolCall search{u"call_w"_s, u"web_search"_s, u"{\"query\":\"green tea\"}"_s, std::nullopt};
        chat.h.backend->replies = {{{InferenceEvent::toolCallCompleted(search)}, nullptr},
                                   {{InferenceEvent::token(u"Green tea is unoxidised."_s)}, nullptr}};
        chat.h.sendAndWaitForStream(u"What is green tea?"_s);
        QVERIFY(chat.h.waitUntilIdle(30000));

        const ChatConversation &c = chat.h.active();
        QCOMPARE(roles(c), (QStringList{u"user"_s, u"assistant"_s, u"tool"_s, u"assistant"_s}));
        QCOMPARE(c.messages[2].content,
                 u"{\"provider\":\"web\",\"results\":[{\"snippet\":\"Unoxidised.\",\"title\":\"Green tea\",\"url\":"
                 "\"https://tea.example/green\"}],\"type\":\"search\"}"_s);
        QCOMPARE(c.messages[3].content, u"Green tea is unoxidised."_s);
        const ReceivedRequest request = chat.gateway.lastRequest();
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer gw-secret"));
        QCOMPARE(request.body, QByteArray("{\"q\":\"green tea\"}"));
        QCOMPARE(chat.dialer.dialled(), QStringList{gatewayAddress});
    }

    void theAppsToolsTabEditsTheAppsStore()
    {
        TessaryApp app(HarnessSetup{});
        SettingsWindow &window = app.openSettings(SettingsTab::tools);
        QVERIFY(qobject_cast<ResearchToolsSettingsSection *>(window.page(SettingsTab::tools)));
        window.findChild<QCheckBox *>(u"settings-tool-calculate"_s)->click();
        QCOMPARE(app.toolSettings().enabledToolIDs(), QSet<QString>{u"get_time"_s});
        // The app ships no gateway: the user names one.
        QCOMPARE(app.toolSettings().webSearchIssue(), std::optional(u"Enter an HTTPS gateway URL."_s));
        QCOMPARE(app.toolSettings().remoteToolConfiguration(), RemoteToolConfiguration());
    }
};

QTEST_MAIN(tst_ResearchToolsInSettings)
#include "tst_ResearchToolsInSettings.moc"
