/*
 * Drives ProviderSettingsCoordinator through connection tests, saves, removals and switches, and
 * checks the status line it leaves for each provider. A fixture joins a real settings store on
 * temporary defaults to an in-memory keyring that can refuse, and supplies the two hooks the
 * coordinator calls: one discovers models, the other counts catalog refreshes. A test scripts the
 * outcome, awaits one coordinator call, then compares status, drafts, stored values and counters.
 * The counters add up within a test, so the order of the steps matters.
 */
#include "AwaitTask.h"
#include "CredentialStoreError.h"
#include "InMemoryCredentialStore.h"
#include "ProviderError.h"
#include "ProviderSettingsCoordinator.h"
#include "ProviderSettingsStore.h"
#include "UserDefaults.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;
using tessary::test::await;

namespace {

// An in-memory keyring that can be told to refuse saves and deletions.
class RefusingKeyring : public InMemoryCredentialStore {
public:
    // When set, the operation throws this status before it reaches the base class, so what the
    // keyring already holds stays as it was.
    std::optional<qint32> failSave;
    std::optional<qint32> failDelete;

    void saveCredential(const QString &value, const QString &account) override
    {
        if (failSave)
            throw CredentialStoreError(*failSave);
        InMemoryCredentialStore::saveCredential(value, account);
    }
    void deleteCredential(const QString &account) override
    {
        if (failDelete)
            throw CredentialStoreError(*failDelete);
        InMemoryCredentialStore::deleteCredential(account);
    }
};

// Builds IDs that start with "openAI:" whichever provider is asked; models(2) gives openAI:m0 and
// openAI:m1. The tests look only at how many there are.
QList<ModelDescriptor> models(int count)
{
    QList<ModelDescriptor> list;
    for (int index = 0; index < count; ++index)
        list.append(ModelDescriptor{ModelID(u"openAI:m%1"_s.arg(index)), u"M%1"_s.arg(index)});
    return list;
}

// A coordinator over a real store with an in-memory keyring and scripted hooks.
struct Fixture {
    // Members are built in the order declared and destroyed in reverse. The store needs the
    // defaults, the keyring and the provider set before it, and the coordinator needs the store.
    // The hooks capture this, so a fixture must stay where it was created.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    std::shared_ptr<RefusingKeyring> keyring = std::make_shared<RefusingKeyring>();
    // Holds every case of ProviderID, so that no test has to name the providers it needs.
    QSet<ProviderID> all = [] {
        QSet<ProviderID> set;
        for (const ProviderID provider : allCases<ProviderID>())
            set.insert(provider);
        return set;
    }();
    ProviderSettingsStore store{*defaults, keyring, all};
    // What discovery answers: a model count, or an error when none.
    std::optional<int> discovered = 0;
    // Lists providers in the order they were asked about. An empty list proves that a step stopped
    // before discovery.
    QList<ProviderID> discoveries;
    // What the coordinator showed while discovery ran.
    std::optional<ProviderSettingsStatus> statusDuringDiscovery;
    bool testingDuringDiscovery = false;
    int catalogChanges = 0;
    // The hook records the request and the coordinator's state first and only then answers, so a
    // failing discovery is recorded too. It reads the coordinator while that object is waiting for
    // it, which is the only moment the "working" status can be seen.
    ProviderSettingsCoordinator coordinator{store,
                                            [this](ProviderID provider) -> QCoro::Task<QList<ModelDescriptor>> {
                                                discoveries.append(provider);
                                                statusDuringDiscovery = coordinator.status(provider);
                                                testingDuringDiscovery =
                                                    coordinator.testingProviders().contains(provider);
                                                // Thrown inside a coroutine, the error reaches the
                                                // coordinator when it awaits the task, as a failing
                                                // network request would.
                                                if (!discovered)
                                                    throw ProviderError::invalidRequest(provider);
                                                co_return models(*discovered);
                                            },
                                            [this]() -> QCoro::Task<> {
                                                // Counts refreshes and does nothing else; the
                                                // co_return makes the lambda a coroutine, as its
                                                // return type requires.
                                                ++catalogChanges;
                                                co_return;
                                            }};

    std::optional<ProviderSettingsStatus> status(ProviderID provider) const { return coordinator.status(provider); }
};

const QString noConsent =
    u"Credential saved in keyring. Allow data sharing and enable this provider before connecting."_s;

} // namespace

class tst_ProviderSettingsCoordinator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void testConnectionReportsByProviderClass_data()
    {
        QTest::addColumn<ProviderID>("provider");
        QTest::addColumn<int>("found");
        QTest::addColumn<bool>("failure");
        QTest::addColumn<QString>("text");
        // Added for providers where a successful discovery does not prove the key is accepted, so
        // the status does not claim it.
        const QString verified = u". The credential is verified when you make a request."_s;
        QTest::newRow("huggingFace, one")
            << ProviderID::huggingFace << 1 << false << u"Catalog ready with 1 model"_s + verified;
        // Finding no models is a success here but a failure for localKelvo below, where it means
        // that no local service answered with one.
        QTest::newRow("perplexity, none")
            << ProviderID::perplexity << 0 << false << u"Catalog ready with 0 models"_s + verified;
        QTest::newRow("localMLX") << ProviderID::localMLX << 2 << false << u"Catalog ready with 2 models"_s + verified;
        QTest::newRow("kelvo, some") << ProviderID::localKelvo << 3 << false
                                     << u"Local catalog found 3 models. This does not verify every local service."_s;
        QTest::newRow("kelvo, none") << ProviderID::localKelvo << 0 << true
                                     << u"No local models were found. Start the local services and try again."_s;
        QTest::newRow("openAI") << ProviderID::openAI << 12 << false << u"Connected. Found 12 models."_s;
        // One model takes the singular, while zero and the higher counts take the plural.
        QTest::newRow("mistral, one") << ProviderID::mistral << 1 << false << u"Connected. Found 1 model."_s;
    }
    void testConnectionReportsByProviderClass()
    {
        QFETCH(ProviderID, provider);
        QFETCH(int, found);
        QFETCH(bool, failure);
        QFETCH(QString, text);
        Fixture f;
        f.discovered = found;
        // The cloud rows run without any consent having been given: testConnection() asks
        // discovery regardless, unlike saveCredential(), which holds it back.
        await(f.coordinator.testConnection(provider));
        QCOMPARE(f.status(provider),
                 failure ? ProviderSettingsStatus::failure(text) : ProviderSettingsStatus::success(text));
        // Both values were captured inside the discovery hook. By the time await() returns, the
        // final status has replaced this one and the provider has left the testing set.
        QCOMPARE(f.statusDuringDiscovery, ProviderSettingsStatus::working(u"Checking model discovery\u2026"_s));
        QVERIFY(f.testingDuringDiscovery);
        QVERIFY(f.coordinator.testingProviders().isEmpty());
        // Discovery answered in each of these rows, so the catalog is refreshed once, even where
        // the count of zero is reported as a failure.
        QCOMPARE(f.catalogChanges, 1);
    }

    void aFailedTestShowsTheErrorAndRefreshesNothing()
    {
        Fixture f;
        // An empty optional makes the hook throw, which differs from its default of 0, a
        // successful answer without models.
        f.discovered.reset();
        await(f.coordinator.testConnection(ProviderID::openAI));
        QCOMPARE(f.status(ProviderID::openAI),
                 ProviderSettingsStatus::failure(ProviderError::invalidRequest(ProviderID::openAI).message()));
        // With no answer there is nothing new to show, so the catalog is left alone. The testing
        // mark has to go all the same, or the provider would look busy for good.
        QCOMPARE(f.catalogChanges, 0);
        QVERIFY(f.coordinator.testingProviders().isEmpty());
    }

    void aCompatibleTestSavesTheBaseURLFirst()
    {
        Fixture f;
        // A refused URL: nothing saved, no discovery.
        f.coordinator.setBaseURLDraft(ProviderID::openAICompatible, u"ftp://192.168.1.50/v1"_s);
        // The draft is checked before anything else happens, so a bad scheme ends the test with no
        // URL stored and no request made.
        await(f.coordinator.testConnection(ProviderID::openAICompatible));
        QCOMPARE(f.status(ProviderID::openAICompatible),
                 ProviderSettingsStatus::failure(u"Enter an absolute http or https URL."_s));
        QVERIFY(f.discoveries.isEmpty());
        QVERIFY(!f.store.openAICompatibleBaseURL());
        QVERIFY(f.coordinator.testingProviders().isEmpty());

        // A valid one is saved in its normalised form even though discovery then fails.
        f.discovered.reset();
        f.coordinator.setBaseURLDraft(ProviderID::openAICompatible, u"  http://127.0.0.1:11434  "_s);
        await(f.coordinator.testConnection(ProviderID::openAICompatible));
        QCOMPARE(f.store.openAICompatibleBaseURL(), u"http://127.0.0.1:11434/v1"_s);
        QCOMPARE(f.defaults->stringForKey(ProviderSettingsStore::openAICompatibleBaseURLKey()),
                 u"http://127.0.0.1:11434/v1"_s);
        QCOMPARE(f.coordinator.baseURLDraft(ProviderID::openAICompatible), u"http://127.0.0.1:11434/v1"_s);
        QCOMPARE(f.status(ProviderID::openAICompatible)->kind, ProviderSettingsStatus::Kind::failure);
        // A single entry covers both attempts: the refused URL added none and the valid one added
        // one.
        QCOMPARE(f.discoveries, QList<ProviderID>{ProviderID::openAICompatible});
    }

    void saveBaseURL()
    {
        Fixture f;
        // Only the OpenAI-compatible provider has a base URL.
        f.coordinator.setBaseURLDraft(ProviderID::openAI, u"http://127.0.0.1:1/v1"_s);
        // For a provider without a base URL the call does nothing: it leaves no status, not even
        // an error.
        await(f.coordinator.saveBaseURL(ProviderID::openAI));
        QVERIFY(!f.status(ProviderID::openAI));
        QVERIFY(f.discoveries.isEmpty());

        f.discovered = 2;
        f.coordinator.setBaseURLDraft(ProviderID::openAICompatible, u"HTTP://LOCALHOST:8080/api/"_s);
        await(f.coordinator.saveBaseURL(ProviderID::openAICompatible));
        // Read back from the store because the typed text is normalised on saving; the status has
        // to quote the saved form, not the draft.
        const QString saved = *f.store.openAICompatibleBaseURL();
        QCOMPARE(f.status(ProviderID::openAICompatible),
                 ProviderSettingsStatus::success(u"Saved "_s + saved + u". Found 2 models."_s));
        QCOMPARE(f.catalogChanges, 1);

        // From here on discovery would fail. The two saves below still report success, because the
        // URL itself was saved; only the second half of the sentence tells what became of the
        // models.
        f.discovered.reset();
        // Test Connection is off while the provider is: the status points at what turns it on.
        f.store.setEnabledProviders(f.store.enabledProviders() - QSet{ProviderID::openAICompatible});
        // The provider was switched off on the store directly, which leaves the coordinator's
        // status line to this save alone.
        await(f.coordinator.saveBaseURL(ProviderID::openAICompatible));
        QCOMPARE(f.status(ProviderID::openAICompatible),
                 ProviderSettingsStatus::success(u"Saved "_s + saved
                                                 + u". Enable Custom OpenAI-compatible to load its models."_s));
        f.store.setEnabledProviders(f.store.enabledProviders() + QSet{ProviderID::openAICompatible});
        await(f.coordinator.saveBaseURL(ProviderID::openAICompatible));
        QCOMPARE(f.status(ProviderID::openAICompatible),
                 ProviderSettingsStatus::success(u"Saved "_s + saved
                                                 + u". Catalog refresh failed; use Test Connection to retry."_s));

        // A refused draft keeps the saved URL.
        f.coordinator.setBaseURLDraft(ProviderID::openAICompatible, u"not a url"_s);
        // A refusal must not clear the setting, or one typing mistake would cost the user a
        // working address.
        await(f.coordinator.saveBaseURL(ProviderID::openAICompatible));
        QCOMPARE(f.status(ProviderID::openAICompatible)->kind, ProviderSettingsStatus::Kind::failure);
        QCOMPARE(f.store.openAICompatibleBaseURL(), saved);
    }

    void aSavedBaseURLSeedsTheDraft()
    {
        Fixture f;
        f.defaults->setString(ProviderSettingsStore::openAICompatibleBaseURLKey(), u"http://10.0.0.2:8000/v1"_s);
        // The fixture's own store and coordinator were built before the key was written, so a
        // second pair is needed to see what they load at construction. Its hooks can be empty
        // because nothing here runs discovery.
        ProviderSettingsStore store(*f.defaults, f.keyring, f.all);
        ProviderSettingsCoordinator coordinator(store, {}, {});
        QCOMPARE(coordinator.baseURLDrafts().value(ProviderID::openAICompatible), u"http://10.0.0.2:8000/v1"_s);
        // A provider with no draft gives an empty string, so callers need no separate check for a
        // missing entry.
        QCOMPARE(coordinator.baseURLDraft(ProviderID::openAI), QString());
        QCOMPARE(coordinator.credentialDraft(ProviderID::openAI), QString());
    }

    void saveCredential()
    {
        Fixture f;
        const QString account = ProviderSettingsStore::credentialAccount(ProviderID::openAI);
        // Saved straight to the keyring, past the coordinator, so that the steps below have an
        // existing key that could be lost.
        f.keyring->saveCredential(u"old-key"_s, account);

        // Blanks never reach the store, so they cannot remove the saved key.
        f.coordinator.setCredentialDraft(ProviderID::openAI, u" \n\t "_s);
        await(f.coordinator.saveCredential(ProviderID::openAI));
        QCOMPARE(f.status(ProviderID::openAI), ProviderSettingsStatus::failure(u"Enter a credential before saving."_s));
        QCOMPARE(f.keyring->readCredential(account), u"old-key"_s);
        // A refused save keeps the draft exactly as typed, blanks included; only a successful one
        // clears it.
        QCOMPARE(f.coordinator.credentialDraft(ProviderID::openAI), u" \n\t "_s);

        // Without consent: saved, trimmed, no discovery.
        f.coordinator.setCredentialDraft(ProviderID::openAI, u"  sk-new \n"_s);
        await(f.coordinator.saveCredential(ProviderID::openAI));
        QCOMPARE(f.keyring->readCredential(account), u"sk-new"_s);
        QCOMPARE(f.coordinator.credentialDraft(ProviderID::openAI), QString());
        // Asking a cloud provider for its models already sends it the key, so without consent the
        // key is saved and discovery is not called.
        QVERIFY(f.discoveries.isEmpty());
        QCOMPARE(f.status(ProviderID::openAI), ProviderSettingsStatus::success(noConsent));
        // The refused blank save refreshed nothing, so this first real save brings the count to 1.
        QCOMPARE(f.catalogChanges, 1);

        // With consent: discovery runs.
        f.store.allowDataSharing(ProviderID::openAI);
        f.discovered = 1;
        f.coordinator.setCredentialDraft(ProviderID::openAI, u"sk-2"_s);
        await(f.coordinator.saveCredential(ProviderID::openAI));
        QCOMPARE(f.status(ProviderID::openAI),
                 ProviderSettingsStatus::success(u"Credential saved in keyring. Found 1 model."_s));
        // The key is in the keyring before discovery runs, so a failing discovery changes the
        // wording but not the success.
        f.discovered.reset();
        f.coordinator.setCredentialDraft(ProviderID::openAI, u"sk-3"_s);
        await(f.coordinator.saveCredential(ProviderID::openAI));
        QCOMPARE(f.status(ProviderID::openAI),
                 ProviderSettingsStatus::success(u"Credential saved in keyring. The live catalog could not be "
                                                 "refreshed; use Test Connection to retry."_s));
        // Three saves, three refreshes: without consent, with models found and with discovery
        // failing. A failed connection test, by contrast, refreshes nothing.
        QCOMPARE(f.catalogChanges, 3);

        // A refusing keyring: its message, the draft kept, nothing refreshed.
        f.keyring->failSave = SecurityStatus::authFailed;
        f.coordinator.setCredentialDraft(ProviderID::openAI, u"sk-4"_s);
        await(f.coordinator.saveCredential(ProviderID::openAI));
        QCOMPARE(f.status(ProviderID::openAI),
                 ProviderSettingsStatus::failure(CredentialStoreError(SecurityStatus::authFailed).message()));
        // Keeping the draft lets the user try again without typing the key once more, and sk-3
        // from the last good save stays in the keyring.
        QCOMPARE(f.coordinator.credentialDraft(ProviderID::openAI), u"sk-4"_s);
        QCOMPARE(f.keyring->readCredential(account), u"sk-3"_s);
        QCOMPARE(f.catalogChanges, 3);
    }

    void removeCredential()
    {
        Fixture f;
        const QString account = ProviderSettingsStore::credentialAccount(ProviderID::xAI);
        // There is both a typed draft and a saved key, so the test can tell which of the two each
        // outcome touches.
        f.coordinator.setCredentialDraft(ProviderID::xAI, u"typed"_s);
        f.keyring->saveCredential(u"k"_s, account);
        f.keyring->failDelete = SecurityStatus::interactionNotAllowed;
        await(f.coordinator.removeCredential(ProviderID::xAI));
        QCOMPARE(f.status(ProviderID::xAI), ProviderSettingsStatus::failure(
                                                CredentialStoreError(SecurityStatus::interactionNotAllowed).message()));
        // The failed removal changes nothing but the status: the draft stays and no refresh is
        // counted.
        QCOMPARE(f.coordinator.credentialDraft(ProviderID::xAI), u"typed"_s);
        QCOMPARE(f.catalogChanges, 0);

        f.keyring->failDelete.reset();
        await(f.coordinator.removeCredential(ProviderID::xAI));
        QCOMPARE(f.status(ProviderID::xAI), ProviderSettingsStatus::success(u"Credential removed."_s));
        QVERIFY(!f.keyring->hasCredential(account));
        // A successful removal clears the draft along with the saved key, so no secret is left in
        // the field.
        QCOMPARE(f.coordinator.credentialDraft(ProviderID::xAI), QString());
        QCOMPARE(f.catalogChanges, 1);
    }

    // The line says what happened: the store refuses a cloud provider without consent and
    // keeps the local bridge on.
    void switchingReportsTheResultingState()
    {
        Fixture f;
        // The request is refused because consent has not been given, and the status must say so
        // instead of repeating what was asked for.
        await(f.coordinator.setEnabled(true, ProviderID::anthropic));
        QCOMPARE(f.status(ProviderID::anthropic),
                 ProviderSettingsStatus::failure(u"Allow data sharing before enabling this provider."_s));
        QVERIFY(!f.store.enabledProviders().contains(ProviderID::anthropic));

        // Giving consent also switches the provider on, so no second call to setEnabled() is
        // needed.
        await(f.coordinator.allowDataSharing(ProviderID::anthropic));
        QCOMPARE(f.status(ProviderID::anthropic),
                 ProviderSettingsStatus::success(u"Data sharing allowed. Provider enabled."_s));
        QVERIFY(f.store.enabledProviders().contains(ProviderID::anthropic));

        await(f.coordinator.setEnabled(false, ProviderID::anthropic));
        QCOMPARE(f.status(ProviderID::anthropic),
                 ProviderSettingsStatus::success(u"Provider disabled and data sharing permission withdrawn."_s));
        // Switching a cloud provider off takes the consent back as well, which leaves its
        // authorization denied and not merely unused.
        QCOMPARE(f.store.authorization(ProviderID::anthropic), ProviderDataSharingAuthorization::denied);

        await(f.coordinator.denyDataSharing(ProviderID::gemini));
        QCOMPARE(f.status(ProviderID::gemini),
                 ProviderSettingsStatus::success(u"Provider remains disabled. No data will be sent."_s));

        // A local provider can be switched on without the consent step that anthropic needed
        // above.
        await(f.coordinator.setEnabled(true, ProviderID::localMLX));
        QCOMPARE(f.status(ProviderID::localMLX), ProviderSettingsStatus::success(u"Provider enabled."_s));

        await(f.coordinator.setEnabled(false, ProviderID::localKelvo));
        QCOMPARE(f.status(ProviderID::localKelvo),
                 ProviderSettingsStatus::failure(u"The local provider stays enabled."_s));
        QVERIFY(f.store.enabledProviders().contains(ProviderID::localKelvo));
        // Six calls, six refreshes: the two refused switches, anthropic at the start and
        // localKelvo at the end, count like the others.
        QCOMPARE(f.catalogChanges, 6);
    }

    // Typing is a draft: neither the defaults file nor the keyring sees it before a save.
    void draftsStayInMemory()
    {
        Fixture f;
        // The spy has to exist before the first draft is set, or that signal would be missed.
        QSignalSpy drafts(&f.coordinator, &ProviderSettingsCoordinator::draftsChanged);
        f.coordinator.setCredentialDraft(ProviderID::openAI, u"sk-draft-7741"_s);
        // Setting the same text again changes nothing, so it must not emit a second signal.
        f.coordinator.setCredentialDraft(ProviderID::openAI, u"sk-draft-7741"_s);
        QCOMPARE(drafts.count(), 1);
        f.coordinator.setCredentialDraft(ProviderID::openAICompatible, u"local-draft-7741"_s);
        // The port repeats the 7741 found in both credential drafts, so one search of the file
        // covers all three.
        f.coordinator.setBaseURLDraft(ProviderID::openAICompatible, u"http://10.1.2.3:7741/v1"_s);
        QVERIFY(f.keyring->items().isEmpty());
        QVERIFY(!f.store.openAICompatibleBaseURL());
        QFile file(f.defaults->filePath());
        // The bytes on disk are checked, not the store's view of them. If no defaults file exists
        // yet, the array is empty and the check holds.
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        QVERIFY(!bytes.contains("7741"));
    }
};

// Supplies its own main() with a QCoreApplication and no display, so this test and the keychain
// one are built as separate programs.
QTEST_GUILESS_MAIN(tst_ProviderSettingsCoordinator)
#include "tst_ProviderSettingsCoordinator.moc"
