// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>
#include <QtTest>

#include "AccessibilityAnnouncement.h"
#include "AwaitTask.h"
#include "CredentialStoreError.h"
#include "InMemoryCredentialStore.h"
#include "RemoteResearchTools.h"
#include "ResearchToolsSettingsSection.h"
#include "StandInNetwork.h"
#include "ToolSettingsStore.h"
#include "UserDefaults.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The store's default endpoint. Its host is also the name the fake resolver answers and the one in
// the expected labels, so these have to change together.
const QString gatewayEndpoint = u"https://gateway.test/v1/search"_s;
// A reply with one result, which is enough for the connection test to pass.
const QByteArray gatewayAnswer = "{\"results\":[{\"title\":\"Tessary\",\"url\":\"https://tessary.example/\"}]}";
const QString account = ToolSettingsStore::credentialAccount();

// The in-memory keyring, refusing changes on demand.
class RefusingKeyring final : public InMemoryCredentialStore {
public:
    // Throws before the base class is reached, so a refused save leaves the stored items as they
    // were. The parameter hides the file's constant of the same name.
    void saveCredential(const QString &value, const QString &account) override
    {
        if (refuse)
            throw CredentialStoreError(SecurityStatus::authFailed);
        InMemoryCredentialStore::saveCredential(value, account);
    }
    // Refuses in the same way, so the old credential is still there after a failed removal.
    void deleteCredential(const QString &account) override
    {
        if (refuse)
            throw CredentialStoreError(SecurityStatus::authFailed);
        InMemoryCredentialStore::deleteCredential(account);
    }
    // Read on every call, so a test can save a credential first and start refusing afterwards.
    // Reading from the keyring is not affected.
    bool refuse = false;
};

// The tab on its own, over a fresh store whose default gateway is an HTTPS stand-in on
// loopback, reached under its name through the fake resolver.
struct Tab {
    // Members are initialised in the order they are declared, and this struct depends on it:
    // defaults, then their preparation, then the store, and the section last. Destruction runs the
    // other way, so the section goes before the store it points to.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    std::shared_ptr<RefusingKeyring> keyring = std::make_shared<RefusingKeyring>();
    // What the defaults hold before the store reads them.
    const bool prepared;
    // Must stay below "prepared": the store reads the defaults when it is constructed, and values
    // written later would not be part of its starting state.
    ToolSettingsStore store{*defaults, keyring, gatewayEndpoint};
    LoopbackServer gateway{LoopbackServer::Tls::research};
    std::shared_ptr<MappedHostResolver> resolver = std::make_shared<MappedHostResolver>();
    LoopbackDialer dialer;
    // Keeps the store's address and a lambda that captures this, so a Tab has to stay where it was
    // constructed.
    ResearchToolsSettingsSection section{ResearchToolsSettingsSection::Dependencies{
        &store,
        [this](const RemoteToolConfiguration &configuration) -> std::shared_ptr<RemoteToolExecuting> {
            // Builds the real tool with the fake resolver and dialer, so a gateway test sends an
            // actual request that ends at the loopback server.
            return RemoteResearchTools::make(configuration, resolver, dialer.transport());
        },
        QUrl(u"https://www.example.com/privacy.html"_s)}};

    explicit Tab(const std::function<void(UserDefaults &)> &prepare = {})
        : prepared((prepare ? prepare(*defaults) : void(), true))
    {
        // Completes the route: the name gateway.test resolves to gatewayAddress, and the dialer
        // turns that address into the port the loopback server listens on.
        resolver->answer(u"gateway.test"_s, {gatewayAddress});
        dialer.route(gatewayAddress, gateway.port());
    }

    // Returns a widget by name and never null. It ends the whole program when there is none,
    // because QVERIFY leaves a function with a plain return and cannot be used in one that returns
    // a value.
    template <class T>
    T *find(const QString &name) const
    {
        T *widget = section.findChild<T *>(name);
        if (!widget)
            qFatal("no widget %s", qPrintable(name));
        return widget;
    }
    QCheckBox *toggle(const QString &id) const { return find<QCheckBox>(u"settings-tool-"_s + id); }
    QPushButton *button(const QString &name) const { return find<QPushButton>(u"settings-"_s + name); }
    QString label(const QString &name) const { return find<QLabel>(u"settings-"_s + name)->text(); }
    // isVisibleTo() asks whether the widget would be visible if the section were. Most tests never
    // show the section, and isVisible() would then be false for everything.
    bool shows(const QString &name) const { return find<QWidget>(u"settings-"_s + name)->isVisibleTo(&section); }
    QString announced() const { return AccessibilityAnnouncement::lastText(section); }
    // The status label has an accessible name apart from its text: it starts with "Success. " or
    // "Error. ", while the visible text is the bare message.
    QString spokenStatus() const { return find<QLabel>(u"settings-tools-status"_s)->accessibleName(); }

    // Types key by key after whatever the field already holds, so a second call adds to the draft.
    void typeCredential(const QString &text)
    {
        QTest::keyClicks(find<QLineEdit>(u"settings-web-search-credential"_s), text);
    }
    void typeEndpoint(const QString &text)
    {
        // Everything is selected first, so that the first key replaces the old address. Each
        // further key is an edit of its own, and the store sees the unfinished addresses too.
        auto *field = find<QLineEdit>(u"settings-web-search-endpoint"_s);
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    // Saves a credential through the tab, then lets the gateway's test pass.
    void saveCredential(const QString &credential = u"gw-secret"_s)
    {
        // The reply is queued before anything is sent, so it is waiting when the request arrives.
        gateway.enqueue(LoopbackReply::json(200, gatewayAnswer));
        typeCredential(credential);
        // Returns only when saving and testing have finished, so callers can check the status at
        // once. Each call adds one request to the gateway's count.
        test::await(section.saveAndTestGateway());
    }
};

} // namespace

// Each test builds its own Tab, so the store, keyring, gateway and request count start fresh. Most
// tests click a control and then compare what the store holds with what the tab shows and
// announces.
class tst_ResearchToolsSettingsSection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theToolsAsTheStoreHasThem()
    {
        Tab tab;
        QStringList titles;
        // The boxes come in the order in which they became children, so the comparison checks the
        // order of the tools as well as their titles.
        for (QCheckBox *toggle : tab.section.findChildren<QCheckBox *>())
            titles.append(toggle->text());
        QCOMPARE(titles,
                 (QStringList{u"Calculator"_s, u"Time"_s, u"Weather"_s, u"Wikipedia"_s, u"arXiv"_s, u"Web search"_s}));
        // In a fresh store the local tools are on, while a remote one such as weather is off until
        // the user agrees to it.
        QVERIFY(tab.toggle(u"calculate"_s)->isChecked());
        QVERIFY(tab.toggle(u"get_time"_s)->isChecked());
        QVERIFY(!tab.toggle(u"weather"_s)->isChecked());
        QCOMPARE(tab.toggle(u"weather"_s)->accessibleDescription(), u"Controls whether the model may call this tool"_s);

        // Web search stays off and cannot be switched on while the gateway is not ready, even
        // when the stored set holds it.
        Tab unconfirmed([](UserDefaults &defaults) {
            // The tool is switched on and consented to, but the endpoint names other.test while
            // the trusted host is still gateway.test. The missing confirmation alone has to keep
            // the tool off.
            defaults.setStringList(ToolSettingsStore::enabledToolsKey(), {u"calculate"_s, u"web_search"_s});
            defaults.setStringList(ToolSettingsStore::consentKey(), {u"web_search"_s});
            defaults.setString(ToolSettingsStore::webSearchEndpointKey(), u"https://other.test/v1/search"_s);
        });
        QVERIFY(unconfirmed.store.enabledToolIDs().contains(u"web_search"_s));
        QCheckBox *webSearch = unconfirmed.toggle(u"web_search"_s);
        // The box shows whether the tool is on and the gateway is ready, not just the stored set,
        // which still holds the tool.
        QVERIFY(!webSearch->isChecked());
        QVERIFY(!webSearch->isEnabled());
        QCOMPARE(webSearch->accessibleDescription(), u"Configure, confirm, and authenticate the gateway first"_s);
        QVERIFY(unconfirmed.shows(u"web-search-issue"_s));
        // No credential is saved either, yet the issue names the hostname: the problems are
        // reported one at a time, and confirming the host comes first.
        QCOMPARE(unconfirmed.label(u"web-search-issue"_s), u"Confirm this hostname before enabling web search."_s);
        QCOMPARE(unconfirmed.find<QLabel>(u"settings-web-search-issue"_s)->accessibleName(),
                 u"Web search unavailable. Confirm this hostname before enabling web search."_s);
        QVERIFY(!unconfirmed.button(u"test-saved-gateway-key"_s)->isEnabled());
        // The host confirmed is still shown, for what it is.
        QCOMPARE(unconfirmed.label(u"trusted-gateway-host"_s), u"Trusted host: gateway.test"_s);
    }

    void switchingToolsOnAndOff()
    {
        Tab tab;
        // Local tools switch at once, both ways.
        tab.toggle(u"calculate"_s)->click();
        QVERIFY(!tab.store.enabledToolIDs().contains(u"calculate"_s));
        tab.toggle(u"calculate"_s)->click();
        QVERIFY(tab.store.enabledToolIDs().contains(u"calculate"_s));
        QCOMPARE(tab.section.consentAlert(), nullptr);

        // A remote tool asks first; Cancel leaves it off with no consent.
        QCheckBox *weather = tab.toggle(u"weather"_s);
        weather->click();
        QCOMPARE(tab.section.pendingRemoteToolID(), std::optional(u"weather"_s));
        QVERIFY(!tab.store.enabledToolIDs().contains(u"weather"_s));
        // The click has already ticked the box by itself, so the section has to take the tick back
        // while the question is open.
        QVERIFY(!weather->isChecked());
        QMessageBox *alert = tab.section.consentAlert();
        QVERIFY(alert);
        QCOMPARE(alert->text(), u"Allow remote research?"_s);
        QCOMPARE(alert->informativeText(),
                 u"Weather sends the location from the model’s tool call to wttr.in. The response becomes part of "
                 "this conversation."_s);
        alert->findChild<QPushButton *>(u"settings-remote-tool-consent-cancel"_s)->click();
        QCOMPARE(tab.section.pendingRemoteToolID(), std::nullopt);
        QVERIFY(!tab.store.enabledToolIDs().contains(u"weather"_s));
        QVERIFY(tab.store.consentedRemoteToolIDs().isEmpty());

        // Allow switches it on and keeps the consent.
        weather->click();
        // Fetched again from the section, because the first alert was answered and each click on
        // the tool asks with a new question.
        tab.section.consentAlert()->findChild<QPushButton *>(u"settings-remote-tool-consent-allow"_s)->click();
        QVERIFY(weather->isChecked());
        QVERIFY(tab.store.enabledToolIDs().contains(u"weather"_s));
        QCOMPARE(tab.store.consentedRemoteToolIDs(), QSet<QString>{u"weather"_s});

        // Off at once, and the next time on asks again.
        weather->click();
        QVERIFY(!tab.store.enabledToolIDs().contains(u"weather"_s));
        // Switching off withdraws the consent as well. If it stayed, the next click would switch
        // the tool on without asking.
        QVERIFY(tab.store.consentedRemoteToolIDs().isEmpty());
        weather->click();
        QVERIFY(tab.section.consentAlert());
        // Escape has to count as Cancel: closing the question without an answer must not switch
        // the tool on.
        QTest::keyClick(tab.section.consentAlert(), Qt::Key_Escape);
        QVERIFY(!tab.store.enabledToolIDs().contains(u"weather"_s));
    }

    void disclosures_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<std::optional<QString>>("trusted");
        QTest::addColumn<QString>("text");
        // Shared by the tools that are known. The unknown one has a sentence of its own, written
        // out in its row.
        const QString tail = u". The response becomes part of this conversation."_s;
        QTest::newRow("wikipedia")
            << u"wikipedia_search"_s << std::optional<QString>()
            << u"Wikipedia sends the search terms from the model’s tool call to en.wikipedia.org"_s + tail;
        QTest::newRow("arxiv") << u"arxiv_search"_s << std::optional<QString>()
                               << u"arXiv sends the search terms from the model’s tool call to export.arxiv.org"_s
                                      + tail;
        // Only web search depends on the trusted host, since its destination is the user's choice.
        // Without a confirmed host the text says "your configured gateway" and does not name one
        // that was merely typed.
        QTest::newRow("web search, confirmed") << u"web_search"_s << std::optional(u"gateway.test"_s)
                                               << u"Web search sends the search terms from the model’s tool call to "
                                                  "gateway.test"_s
                                                      + tail;
        QTest::newRow("web search, unconfirmed")
            << u"web_search"_s << std::optional<QString>()
            << u"Web search sends the search terms from the model’s tool call to your configured gateway"_s + tail;
        QTest::newRow("unknown") << u"google_search"_s << std::optional<QString>()
                                 << u"This tool sends the model’s tool query to a remote service. The response "
                                    "becomes part of this conversation."_s;
    }
    void disclosures()
    {
        QFETCH(QString, id);
        QFETCH(std::optional<QString>, trusted);
        QFETCH(QString, text);
        QCOMPARE(ResearchToolsSettingsSection::remoteToolDisclosure(id, trusted), text);
    }

    void confirmingTheHost_data()
    {
        // The first two rows fail for different reasons, the scheme and an address from a private
        // range, and share one message.
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("isError");
        const QString refused = u"Gateway URL is not a valid public HTTPS address."_s;
        QTest::newRow("plain http") << u"http://search.example.com/api"_s << refused << true;
        QTest::newRow("a private address") << u"https://192.168.1.50/api"_s << refused << true;
        // The host is typed in mixed case and expected in lower case afterwards, since host names
        // do not distinguish case.
        QTest::newRow("a public name") << u"https://Search.Example.com/api"_s << u"Gateway hostname confirmed."_s
                                       << false;
    }
    void confirmingTheHost()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, message);
        QFETCH(bool, isError);
        Tab tab;
        // The default gateway counts as confirmed from the start, so the label has something to
        // lose when the address is edited.
        QVERIFY(tab.shows(u"trusted-gateway-host"_s));
        tab.typeEndpoint(endpoint);
        // Every edit reaches the store, which drops the confirmation of the old host.
        QCOMPARE(tab.store.webSearchEndpoint(), endpoint);
        QVERIFY(!tab.shows(u"trusted-gateway-host"_s));

        tab.button(u"confirm-gateway-host"_s)->click();
        QCOMPARE(tab.section.status(), std::optional(ResearchToolsSettingsSection::Status{message, isError}));
        QCOMPARE(tab.label(u"tools-status"_s), message);
        QCOMPARE(tab.spokenStatus(), (isError ? u"Error. "_s : u"Success. "_s) + message);
        // A success is announced without a prefix, while the label's spoken name has one in both
        // cases.
        QCOMPARE(tab.announced(), (isError ? u"Error. "_s : QString()) + message);
        // A refused address does not bring back the trust in the old host: the label stays hidden
        // until a host is confirmed.
        QCOMPARE(tab.shows(u"trusted-gateway-host"_s), !isError);
        if (!isError)
            QCOMPARE(tab.label(u"trusted-gateway-host"_s), u"Trusted host: search.example.com"_s);
    }

    void saveAndTestThenTestTheSavedKey()
    {
        Tab tab;
        QVERIFY(!tab.button(u"save-and-test-gateway"_s)->isEnabled());
        QCOMPARE(tab.label(u"web-search-credential-state"_s), u"No credential saved"_s);
        tab.saveCredential();

        // The credential travels as a bearer token, and the body carries a fixed query, so the
        // test sends nothing the user has typed elsewhere.
        QCOMPARE(tab.gateway.lastRequest().header("Authorization"), QByteArray("Bearer gw-secret"));
        QCOMPARE(tab.gateway.lastRequest().body, QByteArray("{\"q\":\"Tessary gateway connection test\"}"));
        // The draft is cleared once the credential is in the keyring, so the secret does not stay
        // in the field.
        QCOMPARE(tab.section.credentialDraft(), QString());
        QCOMPARE(tab.keyring->items().value(account), u"gw-secret"_s);
        const QString verified = u"Credential saved and gateway connection verified."_s;
        QCOMPARE(tab.section.status(), std::optional(ResearchToolsSettingsSection::Status{verified, false}));
        QCOMPARE(tab.spokenStatus(), u"Success. "_s + verified);
        QCOMPARE(tab.announced(), verified);
        QCOMPARE(tab.label(u"web-search-credential-state"_s), u"Credential saved in keyring"_s);
        QVERIFY(!tab.shows(u"web-search-issue"_s));
        QVERIFY(tab.toggle(u"web_search"_s)->isEnabled());

        // The gateway refuses the key: an error, and the credential and the trust stay.
        tab.gateway.enqueue(LoopbackReply::json(401, "{\"error\":\"invalid key\"}"));
        tab.button(u"test-saved-gateway-key"_s)->click();
        // The click only starts the test. The flag has to be up when click() returns, or this wait
        // would end before the reply has arrived.
        QTRY_VERIFY(!tab.section.isTestingGateway());
        const QString rejected = u"The gateway rejected the saved credential."_s;
        QCOMPARE(tab.section.status(), std::optional(ResearchToolsSettingsSection::Status{rejected, true}));
        QCOMPARE(tab.announced(), u"Error. "_s + rejected);
        QVERIFY(tab.store.hasWebSearchCredential());
        QCOMPARE(tab.store.trustedWebSearchHost(), std::optional(u"gateway.test"_s));

        tab.gateway.enqueue(LoopbackReply::json(200, gatewayAnswer));
        test::await(tab.section.testSavedGatewayKey());
        QCOMPARE(tab.section.status(),
                 std::optional(ResearchToolsSettingsSection::Status{u"Gateway connection verified."_s, false}));
        // One request each for saving, for the refused key and for the last test.
        QCOMPARE(tab.gateway.requestCount(), 3);
    }

    void oneTestAtATime()
    {
        Tab tab;
        tab.saveCredential();
        tab.gateway.enqueue(LoopbackReply::json(200, gatewayAnswer));
        // A QCoro task runs at once up to its first suspension, so the flag and the progress bar
        // can be checked before the event loop turns. The task is kept so that it can be awaited
        // below.
        QCoro::Task<> first = tab.section.testSavedGatewayKey();
        QVERIFY(tab.section.isTestingGateway());
        QVERIFY(tab.find<QProgressBar>(u"settings-gateway-test-progress"_s)->isVisibleTo(&tab.section));
        for (const QString &name :
             {u"save-and-test-gateway"_s, u"test-saved-gateway-key"_s, u"remove-gateway-credential"_s})
            QVERIFY(!tab.button(name)->isEnabled());
        // What needs no request stays usable while the test runs.
        QVERIFY(tab.button(u"restore-tool-defaults"_s)->isEnabled());
        QVERIFY(tab.button(u"confirm-gateway-host"_s)->isEnabled());

        // A second start while one runs changes nothing.
        const auto before = tab.section.status();
        // No reply was queued for this call. It has to return before sending anything, and it must
        // leave the flag to the test that is still running.
        test::await(tab.section.testGateway(u"second"_s));
        QCOMPARE(tab.section.status(), before);
        QVERIFY(tab.section.isTestingGateway());

        // A task can be moved but not copied, so it is handed over to the wait.
        test::await(std::move(first));
        QVERIFY(!tab.section.isTestingGateway());
        QVERIFY(!tab.find<QProgressBar>(u"settings-gateway-test-progress"_s)->isVisibleTo(&tab.section));
        // One request from saving and one from the first test; the second start added none.
        QCOMPARE(tab.gateway.requestCount(), 2);
        QCOMPARE(tab.section.status()->message, u"Gateway connection verified."_s);
    }

    void aBlankDraftNeverDeletesTheSavedCredential()
    {
        Tab tab;
        tab.saveCredential();
        tab.typeCredential(u"   "_s);
        QVERIFY(!tab.button(u"save-and-test-gateway"_s)->isEnabled());
        // Called directly although the button is disabled, which shows that the method checks the
        // draft itself and does not rely on the button.
        test::await(tab.section.saveAndTestGateway());
        QCOMPARE(tab.section.status(),
                 std::optional(ResearchToolsSettingsSection::Status{u"Enter a credential before saving."_s, true}));
        QCOMPARE(tab.keyring->items().value(account), u"gw-secret"_s);
        QVERIFY(tab.store.hasWebSearchCredential());
        // The single request is the one from saving at the start: a blank draft neither changes
        // the keyring nor reaches the gateway.
        QCOMPARE(tab.gateway.requestCount(), 1);
    }

    void aFailedSaveKeepsTheDraft()
    {
        Tab tab;
        tab.keyring->refuse = true;
        tab.typeCredential(u"gw-secret"_s);
        tab.button(u"save-and-test-gateway"_s)->click();
        // The expected text is taken from an equal exception, so the tab has to show the keyring's
        // own message.
        const QString refused = CredentialStoreError(SecurityStatus::authFailed).message();
        QTRY_COMPARE(tab.section.status(), std::optional(ResearchToolsSettingsSection::Status{refused, true}));
        QCOMPARE(tab.announced(), u"Error. "_s + refused);
        // The draft is cleared only after a successful save, so here the user can try again
        // without typing the secret anew.
        QCOMPARE(tab.section.credentialDraft(), u"gw-secret"_s);
        // Saving comes before testing, and a save that throws ends the sequence: nothing is sent.
        QCOMPARE(tab.gateway.requestCount(), 0);
    }

    void aGatewayThatIsNotReadyIsNotTested()
    {
        Tab tab;
        QVERIFY(!tab.button(u"test-saved-gateway-key"_s)->isEnabled());
        test::await(tab.section.testSavedGatewayKey());
        // The store's issue text comes after the prefix of the error that carries it, while the
        // issue label in the tab shows the same sentence alone.
        const QString message = u"Invalid tool arguments: Save a credential before enabling web search."_s;
        QCOMPARE(tab.section.status(), std::optional(ResearchToolsSettingsSection::Status{message, true}));
        QCOMPARE(tab.announced(), u"Error. "_s + message);
        QCOMPARE(tab.gateway.requestCount(), 0);
    }

    void aNewHostDoesNotGetTheOldCredential()
    {
        Tab tab;
        tab.saveCredential();
        // The new name leads to the same server on purpose. A request sent to other.test by
        // mistake would arrive there and raise the count checked at the end.
        tab.resolver->answer(u"other.test"_s, {gatewayAddress});
        tab.typeEndpoint(u"https://other.test/v1/search"_s);
        tab.button(u"confirm-gateway-host"_s)->click();
        // The credential stays bound to the host it was saved for. Confirming another host does
        // not carry it over, so the label names the old one and the issue asks for a new
        // credential.
        QCOMPARE(tab.label(u"web-search-credential-state"_s), u"Credential saved for gateway.test"_s);
        QCOMPARE(tab.label(u"web-search-issue"_s),
                 u"Save a credential for this hostname before enabling web search."_s);
        QVERIFY(!tab.button(u"test-saved-gateway-key"_s)->isEnabled());
        test::await(tab.section.testSavedGatewayKey());
        QVERIFY(tab.section.status()->isError);
        QCOMPARE(tab.gateway.requestCount(), 1);
    }

    void removingTheCredential()
    {
        Tab tab;
        tab.saveCredential();
        // Set on the store directly, which goes past the consent question of the tab.
        tab.store.setToolEnabled(true, u"web_search"_s);
        tab.typeCredential(u"draft"_s);
        // Removal finishes within the click, so the checks below need no waiting.
        tab.button(u"remove-gateway-credential"_s)->click();
        QVERIFY(!tab.keyring->items().contains(account));
        QCOMPARE(tab.label(u"web-search-credential-state"_s), u"No credential saved"_s);
        QVERIFY(!tab.button(u"remove-gateway-credential"_s)->isEnabled());
        QCOMPARE(tab.section.credentialDraft(), QString());
        QCOMPARE(tab.section.status(),
                 std::optional(ResearchToolsSettingsSection::Status{u"Credential removed."_s, false}));
        QCOMPARE(tab.announced(), u"Credential removed."_s);
        // The store's copy in memory has to go together with the keyring's item, or the removed
        // credential could still be used.
        QCOMPARE(tab.store.credentialCache(), std::nullopt);
        // The tool stays switched on; it simply cannot run.
        QVERIFY(tab.store.enabledToolIDs().contains(u"web_search"_s));
        QCOMPARE(tab.label(u"web-search-issue"_s), u"Save a credential before enabling web search."_s);

        // A keyring that refuses leaves everything as it was.
        tab.saveCredential();
        // Switched on only after the save, which would otherwise be refused too and leave nothing
        // to remove.
        tab.keyring->refuse = true;
        tab.button(u"remove-gateway-credential"_s)->click();
        // The item is still in the keyring, so the store must go on reporting it and the button
        // must stay enabled for another try.
        QVERIFY(tab.section.status()->isError);
        QVERIFY(tab.store.hasWebSearchCredential());
        QVERIFY(tab.button(u"remove-gateway-credential"_s)->isEnabled());
    }

    void restoringDefaultsTouchesNoViewState()
    {
        Tab tab;
        tab.saveCredential();
        tab.toggle(u"calculate"_s)->click();
        // This also drops the trust in gateway.test, so the restored label below shows that the
        // defaults bring back the host's confirmation and not just the address.
        tab.typeEndpoint(u"https://other.test/api"_s);
        tab.typeCredential(u"draft"_s);
        // Taken just before the click: restoring has to leave the last message as it is, without
        // one of its own.
        const auto status = tab.section.status();
        tab.button(u"restore-tool-defaults"_s)->click();
        QCOMPARE(tab.find<QLineEdit>(u"settings-web-search-endpoint"_s)->text(), gatewayEndpoint);
        QVERIFY(tab.toggle(u"calculate"_s)->isChecked());
        QCOMPARE(tab.label(u"trusted-gateway-host"_s), u"Trusted host: gateway.test"_s);
        QCOMPARE(tab.section.status(), status);
        // Neither the draft nor the saved credential belongs to the defaults. Clearing them here
        // would cost the user a secret that restoring cannot bring back.
        QCOMPARE(tab.section.credentialDraft(), u"draft"_s);
        QCOMPARE(tab.keyring->items().value(account), u"gw-secret"_s);
    }

    void everyControlIsNamedAndReachable()
    {
        Tab tab;
        tab.section.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab.section));
        QList<QWidget *> controls;
        // Picks up whatever is a button or a line edit, with or without an object name, so a new
        // control is checked without being listed here.
        for (QWidget *widget : tab.section.findChildren<QWidget *>()) {
            if (qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget))
                controls.append(widget);
        }
        // The sum is 14, and the six are the tools' check boxes. A control added to the tab has to
        // be counted here.
        QCOMPARE(controls.size(), 6 + 1 + 2 + 1 + 3 + 1);
        for (QWidget *control : std::as_const(controls)) {
            const auto *button = qobject_cast<QAbstractButton *>(control);
            // A button without an accessible name is read by its visible text, so that counts as
            // its name. A line edit has no such fallback and needs a name of its own.
            const QString name =
                control->accessibleName().isEmpty() && button ? button->text() : control->accessibleName();
            QVERIFY2(!name.isEmpty(), qPrintable(control->objectName()));
            QVERIFY2(control->focusPolicy() & Qt::TabFocus, qPrintable(control->objectName()));
        }
        QCOMPARE(tab.find<QLineEdit>(u"settings-web-search-endpoint"_s)->accessibleName(), u"Web search service URL"_s);
        QCOMPARE(tab.find<QLineEdit>(u"settings-web-search-credential"_s)->accessibleName(),
                 u"Web search credential"_s);
        QCOMPARE(tab.find<QLineEdit>(u"settings-web-search-credential"_s)->echoMode(), QLineEdit::Password);
        QCOMPARE(tab.button(u"save-and-test-gateway"_s)->accessibleName(), u"Save & Test"_s);
    }
};

// Defines main() with the application object the widgets need; the included .moc file holds the
// meta-object code for the test class above.
QTEST_MAIN(tst_ResearchToolsSettingsSection)
#include "tst_ResearchToolsSettingsSection.moc"
