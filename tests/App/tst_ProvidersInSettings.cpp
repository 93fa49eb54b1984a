#include <QCoro/QCoroTask>

#include "ChatViewModel.h"
#include "LoopbackServer.h"
#include "ProviderCredentialRow.h"
#include "ProviderSettingsSection.h"
#include "ProviderSettingsStore.h"
#include "AccessibilityAnnouncement.h"
#include "SettingsWindow.h"
#include "SettingsTab.h"
#include "TessaryApp.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

const ProviderID compatible = ProviderID::openAICompatible;

template <class T>
T *part(const QWidget &row, const QString &name)
{
    return row.findChild<T *>(u"provider-openAICompatible-"_s + name);
}

QString statusText(const QWidget &row)
{
    return part<QLabel>(row, u"status"_s)->text();
}

} // namespace

class tst_ProvidersInSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Ctrl+Tab from inside a page says the tab it lands on.
    void controlTabSaysTheTab()
    {
        TessaryApp app(HarnessSetup{});
        app.showMainWindow();
        SettingsWindow &window = app.openSettings(SettingsTab::providers);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *tabs = window.findChild<QTabWidget *>();
        QVERIFY(tabs);
        QWidget *inside = window.page(SettingsTab::providers)->findChild<QCheckBox *>();
        QVERIFY(inside);
        inside->setFocus(Qt::TabFocusReason);
        QTest::keyClick(inside, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(window.selectedTab(), SettingsTab::generation);
        QCOMPARE(AccessibilityAnnouncement::lastText(*tabs), settingsTabLabel(SettingsTab::generation) + u" tab"_s);
    }

    // A new user points the OpenAI-compatible provider at a server, saves a key, tests the
    // connection and picks one of the server's models in the chat.
    void fromAKeyInSettingsToAStreamedReply()
    {
        LoopbackServer server;
        server.on(
            "GET", u"/v1/models"_s,
            LoopbackReply::json(
                200,
                R"({"object":"list","data":[{"id":"tiny-model","memory_requirement_bytes":5},{"id":"other-model"}]})"));

        TessaryApp app(HarnessSetup{});
        app.showMainWindow();
        SettingsWindow &window = app.openSettings();
        QCOMPARE(window.selectedTab(), SettingsTab::providers);
        auto *section = qobject_cast<ProviderSettingsSection *>(window.page(SettingsTab::providers));
        QVERIFY(section);
        ProviderCredentialRow *row = section->row(compatible);
        row->setExpanded(true);

        part<QCheckBox>(*row, u"toggle"_s)->click();
        QVERIFY(row->consentAlert());
        row->consentAlert()->findChild<QPushButton *>(u"consent-allow"_s)->click();
        QTRY_VERIFY(app.providerSettings().enabledProviders().contains(compatible));

        const QString baseURL = server.url(u"/v1"_s).toString();
        // Return in a field saves it, as its button does.
        QTest::keyClicks(part<QLineEdit>(*row, u"base-url"_s), baseURL);
        QTest::keyClick(part<QLineEdit>(*row, u"base-url"_s), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(statusText(*row), u"Saved "_s + baseURL + u". Found 2 models."_s, 30000);
        QCOMPARE(app.providerSettings().openAICompatibleBaseURL(), baseURL);

        QTest::keyClicks(part<QLineEdit>(*row, u"credential"_s), u"sk-local-e2e"_s);
        QTest::keyClick(part<QLineEdit>(*row, u"credential"_s), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(statusText(*row), u"Credential saved in keyring. Found 2 models."_s, 30000);
        QCOMPARE(part<QLineEdit>(*row, u"credential"_s)->text(), QString());

        part<QPushButton>(*row, u"test"_s)->click();
        QTRY_COMPARE_WITH_TIMEOUT(statusText(*row), u"Connected. Found 2 models."_s, 30000);
        QCOMPARE(server.lastRequest().header("Authorization"), QByteArray("Bearer sk-local-e2e"));

        // The chat's model list followed the change; a turn streams from the stand-in.
        ChatViewModel &chat = app.chatModel();
        const auto offered = [&chat] {
            for (const ModelDescriptor &model : chat.providerModels()) {
                if (model.id.providerID() == compatible && model.id.rawValue().endsWith(u"tiny-model"))
                    return std::optional(model.id);
            }
            return std::optional<ModelID>();
        };
        QTRY_VERIFY_WITH_TIMEOUT(offered().has_value(), 30000);
        chat.selectProviderModel(offered());
        QCOMPARE(chat.selectedProviderModelID(), offered());
        // A server on this computer runs its models here: admitted, the turn streams from it
        // with the saved key.
        server.on(
            "POST", u"/v1/chat/completions"_s,
            LoopbackReply::eventStream({
                "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"Hello \"}}]}\n\n",
                "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"from the server.\"},"
                "\"finish_reason\":\"stop\"}]}\n\n",
                "data: [DONE]\n\n",
            }));
        chat.setDraft(u"Say hello"_s);
        chat.send();
        QTRY_VERIFY_WITH_TIMEOUT(!chat.isGenerating(), 30000);
        QCOMPARE(chat.errorMessage(), std::nullopt);
        const ChatConversation *conversation = chat.activeConversation();
        QVERIFY(conversation && !conversation->messages.isEmpty());
        QCOMPARE(conversation->messages.last().content, u"Hello from the server."_s);
        QCOMPARE(server.lastRequest().path(), u"/v1/chat/completions"_s);
        QCOMPARE(server.lastRequest().header("Authorization"), QByteArray("Bearer sk-local-e2e"));
        // The turn's stopped deadline unwinds over a few event-loop hops after the turn ends;
        // let them run before the app goes, or its task frames outlive it.
        for (int hop = 0; hop < 10; ++hop)
            QCoreApplication::sendPostedEvents();
    }
};

QTEST_MAIN(tst_ProvidersInSettings)
#include "tst_ProvidersInSettings.moc"
