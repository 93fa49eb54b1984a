#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "GenerationSettingsSection.h"
#include "InMemoryCredentialStore.h"
#include "LoopbackServer.h"
#include "ModelBrowserRow.h"
#include "ModelBrowserView.h"
#include "ProviderHTTPTransport.h"
#include "ProviderModelPicker.h"
#include "ProviderSettingsStore.h"
#include "RunwareDiscoveredModelStore.h"
#include "RunwareModelSearch.h"
#include "RunwareModelSearchView.h"
#include "RunwareServiceStandIn.h"
#include "SettingsWindow.h"
#include "UserDefaults.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace tessary;
using tessary::test::LoopbackServer;
using tessary::test::RunwareServiceStandIn;
using namespace Qt::StringLiterals;

namespace {

// One waiting call's release.
class CallGate final : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

// The registry's model lists: each call waits until the test answers it, then lists one chat or
// image model named after the call.
class RegistryLists {
public:
    // Doubles as the number of the next call and the total so far.
    int calls = 0;
    bool answersAtOnce = false;
    // Gates stay here once created, so the pointer a suspended call holds remains valid until the
    // registry is destroyed.
    std::map<int, std::unique_ptr<CallGate>> gates;

    QCoro::Task<QList<ModelDescriptor>> availableModels(ModelCapability capability, CancellationToken)
    {
        // The number is taken before any waiting, so it reflects the order in which calls started,
        // not the order in which they are answered.
        const int call = calls++;
        if (!answersAtOnce) {
            CallGate *gate = gates.emplace(call, std::make_unique<CallGate>()).first->second.get();
            co_await qCoro(gate, &CallGate::opened);
        }
        // The third call, for example, lists openAI:call-2, so the id on the page tells which call
        // filled a list. The cancellation token is ignored: an answer arrives even if the caller
        // has cancelled.
        ModelDescriptor model{ModelID(u"openAI:call-"_s + QString::number(call)), u"Call "_s + QString::number(call)};
        model.capabilities.insert(capability);
        co_return QList<ModelDescriptor>{model};
    }
    // The call must already have started and be waiting. Otherwise no gate exists for it and at()
    // throws.
    void answer(int call) { Q_EMIT gates.at(call)->opened(); }
};

// Member order matters, since destruction runs backwards: the window goes first, while the
// settings, registry, service and log that its callbacks use still exist. The callbacks capture
// this, so a fixture must stay where it was built.
struct GenerationFixture {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    std::shared_ptr<InMemoryCredentialStore> keyring = std::make_shared<InMemoryCredentialStore>();
    std::unique_ptr<ProviderSettingsStore> settings;
    RegistryLists registry;
    RunwareServiceStandIn runware;
    QStringList events;
    std::unique_ptr<SettingsWindow> window;

    GenerationFixture()
    {
        const QList<ProviderID> all = allCases<ProviderID>();
        settings =
            std::make_unique<ProviderSettingsStore>(*defaults, keyring, QSet<ProviderID>(all.begin(), all.end()));
        // Logging the change signal places the new default among the other events, so a test can
        // prove that it was set before anything was reloaded.
        QObject::connect(settings.get(), &ProviderSettingsStore::selectedImageModelChanged, settings.get(), [this] {
            events.append(u"default image "_s + settings->selectedImageModel().value_or(ModelID()).rawValue());
        });
    }

    GenerationSettingsDependencies dependencies()
    {
        GenerationSettingsDependencies d;
        d.settings = settings.get();
        // Logged once per capability, so a single refresh of the page leaves two "load" entries,
        // one for chat and one for image models.
        d.availableModels = [this](ModelCapability capability, CancellationToken token) {
            events.append(u"load"_s);
            return registry.availableModels(capability, std::move(token));
        };
        d.invalidate = [this](ProviderID provider) { events.append(u"invalidate "_s + rawValue(provider)); };
        // The coroutine never suspends, so it has finished before the closure holding this could
        // go away.
        d.catalogDidChange = [this]() -> QCoro::Task<> {
            events.append(u"catalog changed"_s);
            co_return;
        };
        d.localIsAvailable = [] { return false; };
        d.makeRunwareSearch = [this] {
            ProviderHTTPTransport::Configuration tls;
            tls.sslConfiguration = LoopbackServer::clientConfiguration();
            return std::make_shared<RunwareModelSearchClient>(RunwareModelSearchClient::Configuration{
                std::make_shared<ProviderHTTPTransport>(tls), {}, runware.origin()});
        };
        // Built on the fixture's own defaults, so a second store opened on them by a test reads
        // what the page saved.
        d.makeRunwareStore = [this] { return std::make_shared<RunwareDiscoveredModelStore>(*defaults); };
        return d;
    }

    // Replaces any earlier window, so references from a previous call, including those to its page
    // or sheet, end here.
    SettingsWindow &open(SettingsTab tab)
    {
        SettingsWindow::Dependencies d;
        d.generation = dependencies();
        window = std::make_unique<SettingsWindow>(
            *defaults, tab, [](SettingsTab) {}, std::move(d));
        window->show();
        return *window;
    }

    // Valid only after open(), because the page belongs to the current window.
    GenerationSettingsSection &page()
    {
        return *qobject_cast<GenerationSettingsSection *>(window->page(SettingsTab::generation));
    }

    // Blocks until the key is stored, so a window opened afterwards finds it in place.
    void keyRunware(const QString &key = QString::fromLatin1(RunwareServiceStandIn::key))
    {
        settings->allowDataSharing(ProviderID::runware);
        test::await(settings->saveCredential(key, ProviderID::runware));
    }

    // The sheet has to exist as soon as the click returns. Opening it also starts a search, which
    // callers wait for before checking results.
    RunwareModelSearchView &openSheet()
    {
        page().findRunwareModelsButton()->click();
        RunwareModelSearchView *sheet = page().runwareModelSearch();
        Q_ASSERT(sheet);
        return *sheet;
    }
};

QJsonObject runwareResult(const QString &air, const QString &name)
{
    return QJsonObject{{u"air"_s, air}, {u"name"_s, name}};
}

QStringList modelIDs(const QList<ModelDescriptor> &models)
{
    QStringList ids;
    for (const ModelDescriptor &model : models)
        ids.append(model.id.rawValue());
    return ids;
}

} // namespace

class tst_GenerationSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Holds back all four calls so that the test chooses the finishing order. Calls 0 and 1 belong
    // to the switch, 2 and 3 to the page. Within each pair the chat list is asked for first, so
    // even numbers are chat and odd ones image.
    void switchingToTheTabStartsTwoLoadsAndTheLastWins()
    {
        GenerationFixture f;
        SettingsWindow &window = f.open(SettingsTab::providers);
        window.setSelectedTab(SettingsTab::generation);
        // The switch's load and the page's, each asking for both lists at once.
        QTRY_COMPARE(f.registry.calls, 4);
        // A started load must not show anything before its answers arrive.
        QVERIFY(f.page().textModels().isEmpty());
        // The page's load finishes first, the switch's last: the switch's lists stay.
        f.registry.answer(2);
        f.registry.answer(3);
        QTRY_COMPARE(modelIDs(f.page().textModels()), QStringList{u"openAI:call-2"_s});
        QCOMPARE(modelIDs(f.page().imageModels()), QStringList{u"openAI:call-3"_s});
        // The older load now finishes and replaces the newer one's lists: what counts is which
        // load ends last, not which began last.
        f.registry.answer(0);
        f.registry.answer(1);
        QTRY_COMPARE(modelIDs(f.page().textModels()), QStringList{u"openAI:call-0"_s});
        QCOMPARE(modelIDs(f.page().imageModels()), QStringList{u"openAI:call-1"_s});
        QVERIFY(!f.page().textAvailability().isEmpty() && !f.page().imageAvailability().isEmpty());
        // Chat and Story text offer the chat list, Images and Story images the image list.
        QCOMPARE(f.page().pickers().size(), 4);
    }

    void eachDefaultWritesItsKey_data()
    {
        // The row is the index into pickers(). A window opened directly on this tab loads once, so
        // call 0 supplies both chat rows and call 1 both image rows.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("model");
        QTest::newRow("Chat") << 0 << ProviderSettingsStore::selectedChatModelKey() << u"openAI:call-0"_s;
        QTest::newRow("Images") << 1 << ProviderSettingsStore::selectedImageModelKey() << u"openAI:call-1"_s;
        QTest::newRow("Story text") << 2 << ProviderSettingsStore::selectedStoryTextModelKey() << u"openAI:call-0"_s;
        QTest::newRow("Story images") << 3 << ProviderSettingsStore::selectedStoryImageModelKey() << u"openAI:call-1"_s;
    }

    void eachDefaultWritesItsKey()
    {
        QFETCH(int, row);
        QFETCH(QString, key);
        QFETCH(QString, model);
        GenerationFixture f;
        f.registry.answersAtOnce = true;
        f.open(SettingsTab::generation);
        QTRY_VERIFY(!f.page().textModels().isEmpty());
        // Remembered to show later that choosing a default does not load the lists again.
        const int calls = f.registry.calls;
        f.events.clear();
        ProviderModelPicker *picker = f.page().pickers().at(row);
        picker->setBrowserPresented(true);
        QVERIFY(picker->browser());
        // Takes the first row found. The id check below confirms that the picker offers the list
        // meant for it.
        ModelBrowserRow *choice = picker->browser()->findChild<ModelBrowserRow *>();
        QVERIFY(choice);
        QCOMPARE(choice->model().id.rawValue(), model);
        choice->click();
        QCOMPARE(f.defaults->stringForKey(key), model);
        QTRY_COMPARE(f.events.count(u"catalog changed"_s), 1);
        QCOMPARE(f.registry.calls, calls);
        // The other three keys must still be absent, not merely different: choosing a chat model,
        // for instance, must not fill in the story text default.
        for (const QString &other :
             {ProviderSettingsStore::selectedChatModelKey(), ProviderSettingsStore::selectedImageModelKey(),
              ProviderSettingsStore::selectedStoryTextModelKey(), ProviderSettingsStore::selectedStoryImageModelKey()})
            if (other != key)
                QCOMPARE(f.defaults->stringForKey(other), std::nullopt);
    }

    void runwareSheetSearchesFluxAndAdopts()
    {
        GenerationFixture f;
        f.registry.answersAtOnce = true;
        f.keyRunware();
        // The first result can be adopted and the second cannot. Both must be listed, the second
        // with its button disabled.
        f.runware.searchResults = {runwareResult(u"runware:100@1"_s, u"Flux Dev"_s),
                                   runwareResult(u"Alibaba:Qwen-Image@2.1-Pro"_s, u"Qwen"_s)};
        f.open(SettingsTab::generation);
        // Enabled without a saved key too; opening searches "flux" without any input.
        QVERIFY(f.page().findRunwareModelsButton()->isEnabled());
        RunwareModelSearchView &sheet = f.openSheet();
        QCOMPARE(sheet.queryField()->text(), u"flux"_s);
        QTRY_VERIFY(sheet.hasSearched());
        // Exactly one request shows that opening the sheet does not search twice.
        QCOMPARE(f.runware.searches(), 1);
        QCOMPARE(sheet.results().size(), 2);
        const QList<QPushButton *> use = sheet.resultList()->findChildren<QPushButton *>(u"runware-result-use"_s);
        QCOMPARE(use.size(), 2);
        QVERIFY(use[0]->isEnabled());
        QVERIFY(!use[1]->isEnabled());
        QVERIFY(sheet.resultList()->findChild<QWidget *>(u"runware-result-preview"_s));

        // Adoption: the default first, then the registry, the workspaces and this tab.
        f.events.clear();
        use[0]->click();
        QCOMPARE(sheet.statusMessage(), u"Saved Flux Dev and set it as the default image model."_s);
        QCOMPARE(sheet.footer()->text(), *sheet.statusMessage());
        // Waits for the fifth entry before comparing the whole list, since the later steps may
        // need the event loop.
        QTRY_COMPARE(f.events.size(), 5);
        // The model id is the provider name followed by the AIR id. That AIR id itself starts with
        // "runware:", hence the doubled prefix. The two loads at the end are the chat and image
        // lists.
        QCOMPARE(f.events, (QStringList{u"default image runware:runware:100@1"_s, u"invalidate runware"_s,
                                        u"catalog changed"_s, u"load"_s, u"load"_s}));
        // A fresh store on the same defaults proves that the model was written there and not just
        // kept in the sheet.
        QCOMPARE(RunwareDiscoveredModelStore(*f.defaults).models().size(), 1);
        // The next search clears the message.
        sheet.search();
        QVERIFY(!sheet.statusMessage());
        // Lets the running search end before the fixture is torn down.
        QTRY_VERIFY(!sheet.isSearching());
    }

    void runwareSheetFailures_data()
    {
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("buttonEnabled");
        QTest::addColumn<QString>("message");
        // The button stays enabled without a key, so the error has to come from the search itself.
        QTest::newRow("no key") << false << u"flux"_s << true << u"Save a Runware API key before searching models."_s;
        QTest::newRow("blank") << true << u"   "_s << true
                               << u"Enter a search term such as flux, seedream, or an AIR id."_s;
        // One character over the limit: the button is disabled, and a search started from the
        // keyboard still reports the reason.
        QTest::newRow("too long") << true << QString(101, u'a') << false
                                  << u"Keep the Runware search under 100 characters."_s;
        // The button counts the raw text, here 101 characters, and is disabled. The search trims
        // first, is left with 100 and goes through. An empty message in this table stands for a
        // search that succeeds.
        QTest::newRow("trimmed to 100") << true << QString(100, u'a') + u' ' << false << QString();
    }

    void runwareSheetFailures()
    {
        QFETCH(bool, keyed);
        QFETCH(QString, query);
        QFETCH(bool, buttonEnabled);
        QFETCH(QString, message);
        GenerationFixture f;
        f.registry.answersAtOnce = true;
        // Data sharing is allowed in both branches, so the case without a key differs from the
        // others by the key alone.
        if (keyed)
            f.keyRunware();
        else
            f.settings->allowDataSharing(ProviderID::runware);
        f.open(SettingsTab::generation);
        RunwareModelSearchView &sheet = f.openSheet();
        // The search started by opening the sheet must be over first, or its outcome could be
        // mistaken for that of the query typed next.
        QTRY_VERIFY(sheet.hasSearched() && !sheet.isSearching());
        sheet.queryField()->setText(query);
        QCOMPARE(sheet.searchButton()->isEnabled(), buttonEnabled);
        // Return searches even when the button is disabled.
        QTest::keyClick(sheet.queryField(), Qt::Key_Return);
        QTRY_VERIFY(!sheet.isSearching());
        if (message.isEmpty()) {
            QCOMPARE(sheet.searchError(), std::nullopt);
            QVERIFY(!sheet.errorLabel()->isVisible());
            QVERIFY(sheet.emptyView()->isVisible());
        } else {
            QCOMPARE(sheet.searchError(), message);
            QVERIFY(sheet.errorLabel()->isVisible());
            // The visible label carries the message, while its accessible name adds a prefix that
            // tells screen reader users what kind of text it is.
            QCOMPARE(sheet.errorLabel()->accessibleName(), u"Search error: "_s + message);
            QVERIFY(sheet.results().isEmpty());
        }
    }

    void runwareSheetKeepsTheDefaultWhenTheStoreRefuses()
    {
        GenerationFixture f;
        f.registry.answersAtOnce = true;
        f.keyRunware();
        // A default is set beforehand, so the refusal can be shown to leave an existing choice
        // untouched.
        f.settings->setSelectedImageModel(ModelID(u"openAI:call-1"_s));
        f.open(SettingsTab::generation);
        RunwareModelSearchView &sheet = f.openSheet();
        QTRY_VERIFY(sheet.hasSearched());
        f.events.clear();
        RunwareSearchModel refused;
        // The leading space is what makes this id unacceptable. The model goes straight to
        // useModel(), so the refusal is tested without relying on a disabled button.
        refused.air = u" bad"_s;
        refused.name = u"Bad"_s;
        sheet.useModel(refused);
        QCOMPARE(sheet.statusMessage(), u"Runware described this model in a way Tessary can’t keep."_s);
        QCOMPARE(f.settings->selectedImageModel(), ModelID(u"openAI:call-1"_s));
        // Gives queued work a turn in the event loop, so a late notification would still reach the
        // log before the check that it is empty.
        QTest::qWait(0);
        QVERIFY(f.events.isEmpty());
    }
};

// Widgets need a full QApplication, unlike tests that can run without a GUI. The moc include below
// also covers CallGate, which declares its signal in this source file.
QTEST_MAIN(tst_GenerationSettings)
#include "tst_GenerationSettings.moc"
