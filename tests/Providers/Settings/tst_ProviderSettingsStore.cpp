/*
 * Runs ProviderSettingsStore against a settings file in a temporary directory and a keyring kept
 * in memory that can fail on request. A test first seeds the file or the keyring and then builds a
 * store, because the start-up work under test happens while the store is being built. It then
 * compares the getters, change signals and keyring call counts with what ended up stored. Restarts
 * are played by building another store over the same settings, or by reopening them by path.
 * Consent ties the tests together: it decides which cloud providers stay enabled and whether a key
 * is handed out.
 */
#include "AwaitTask.h"
#include "CredentialStoreError.h"
#include "DeferredCredentialChecks.h"
#include "InMemoryCredentialStore.h"
#include "PrivateBus.h"
#include "ProviderError.h"
#include "ProviderSettingsStore.h"
#include "UserDefaults.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tessary;
using namespace Qt::Literals::StringLiterals;
using tessary::test::await;

namespace {

// An in-memory keyring that can be told to fail, and counts what it was asked.
class ScriptedCredentialStore : public InMemoryCredentialStore {
public:
    using InMemoryCredentialStore::InMemoryCredentialStore;

    // While set, every presence check throws this status, ahead of anything in failHasAccounts. It
    // stands for a keyring that fails as a whole.
    std::optional<qint32> failHas;
    // Accounts whose presence check fails on its own with internalComponent, while the other
    // accounts are answered normally.
    QSet<QString> failHasAccounts;
    std::optional<qint32> failRead;
    std::optional<qint32> failSave;
    std::optional<qint32> failDelete;
    // Both counters go up before a scripted failure is thrown, so a refused call still counts as a
    // question asked. They are plain public fields, and a test may reset them to measure one store
    // alone.
    int hasCalls = 0;
    int readCalls = 0;

    bool hasCredential(const QString &account) override
    {
        ++hasCalls;
        if (failHas)
            throw CredentialStoreError(*failHas);
        if (failHasAccounts.contains(account))
            throw CredentialStoreError(SecurityStatus::internalComponent);
        return InMemoryCredentialStore::hasCredential(account);
    }
    std::optional<QString> readCredential(const QString &account) override
    {
        ++readCalls;
        if (failRead)
            throw CredentialStoreError(*failRead);
        return InMemoryCredentialStore::readCredential(account);
    }
    // The scripted failure comes before the base call, so a failed save leaves the stored item as
    // it was. Tests seed keys through this same method, so seeding has to come before failSave is
    // set.
    void saveCredential(const QString &value, const QString &account) override
    {
        if (failSave)
            throw CredentialStoreError(*failSave);
        InMemoryCredentialStore::saveCredential(value, account);
    }
    // As with saving, a scripted failure throws before the item is touched, so the key is still in
    // the keyring afterwards.
    void deleteCredential(const QString &account) override
    {
        if (failDelete)
            throw CredentialStoreError(*failDelete);
        InMemoryCredentialStore::deleteCredential(account);
    }
};

// The list is held in a variable because both iterators of the range must come from the same
// container.
QSet<ProviderID> allProviders()
{
    const QList<ProviderID> all = allCases<ProviderID>();
    return {all.begin(), all.end()};
}

// The result of fromRawValue is dereferenced unchecked, so each text must be an exact raw value
// such as "openAI". Duplicates collapse in the set.
QSet<ProviderID> providers(const QStringList &raw)
{
    QSet<ProviderID> result;
    for (const QString &text : raw)
        result.insert(*fromRawValue<ProviderID>(text));
    return result;
}

// Keeps the stored order, so a comparison also pins the order in which names were written. A key
// that is missing or is no list gives the single entry "<absent>", which keeps it apart from a
// stored list that is empty.
QStringList storedList(const UserDefaults &defaults, const QString &key)
{
    QStringList result;
    const auto list = defaults.arrayForKey(key);
    if (!list)
        return {QStringLiteral("<absent>")};
    for (const QVariant &element : *list)
        result.append(element.toString());
    return result;
}

// Builds one name and record pair in the stored array form: grantedRecord("openAI") gives
// ["openAI",{"authorization":"granted","disclosureVersion":1,"updatedAt":700000000.5}]. Passing
// another version makes a consent that was given for a different disclosure.
QByteArray grantedRecord(const char *provider, int version = 1)
{
    // The first literal is wrapped in a QByteArray because two plain char pointers cannot be
    // joined with +.
    return QByteArray("[\"") + provider + "\",{\"authorization\":\"granted\",\"disclosureVersion\":"
           + QByteArray::number(version) + ",\"updatedAt\":700000000.5}]";
}

// An INI value line holding `data` the way QSettings stores bytes.
QByteArray iniData(const QByteArray &data)
{
    // The outer quotes keep the commas of the JSON from splitting the value into a list, and the
    // backslashes keep its inner quotes from ending the value early. For example ["a"] becomes
    // "@ByteArray([\"a\"])". Other bytes pass through unchanged, so the data has to be plain text
    // on one line.
    QByteArray escaped;
    for (const char c : data) {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return "\"@ByteArray(" + escaped + ")\"";
}

} // namespace

// Qt Test creates one object and runs all private slots on it, so the fields outlive a single test
// and init() has to renew them. A slot ending in _data supplies the rows for the slot of the same
// name without that ending.
class tst_ProviderSettingsStore : public QObject {
    Q_OBJECT

private:
    // Shared by all tests and removed with its contents when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<UserDefaults> m_defaults;
    // Shared with the stores, so a test can switch failures on or off and read the counters after
    // a store has been built.
    std::shared_ptr<ScriptedCredentialStore> m_keyring;

    // Replaces the whole settings file and reopens it. Call it before makeStore(): the store is
    // given the UserDefaults object that exists at that moment, and this method destroys the
    // earlier one.
    void writeIni(const QByteArray &body)
    {
        m_defaults.reset();
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // QSettings keeps keys without a group under [General], so the body consists of bare
        // key=value lines, each ending in a line break.
        file.write("[General]\n" + body);
        file.close();
        m_defaults = std::make_unique<UserDefaults>(m_path);
    }

    // Each call runs the start-up work again on the current settings and keyring, so a second call
    // in a test acts as a restart. Without an argument every provider is available.
    std::unique_ptr<ProviderSettingsStore> makeStore(QSet<ProviderID> available = allProviders())
    {
        return std::make_unique<ProviderSettingsStore>(*m_defaults, m_keyring, std::move(available));
    }

    // The raw file contents, for showing that an ignored call wrote nothing. A file that cannot be
    // opened gives an empty array.
    QByteArray fileBytes() const
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and again before every data row, so no row
    // sees the settings or scripted failures of the one before.
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The name comes from the test function alone, without the row, so all rows of one test
        // share a path. That is why the file left by the previous row is removed next.
        m_path = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QStringLiteral(".ini"));
        QFile::remove(m_path);
        m_defaults = std::make_unique<UserDefaults>(m_path);
        m_keyring = std::make_shared<ScriptedCredentialStore>();
    }

    void firstStartWithEmptyDefaults()
    {
        // Nothing is stored yet, so the store falls back to its default set, the three on-device
        // providers, and every other setting reads as empty, off or none.
        const auto store = makeStore();
        QCOMPARE(store->enabledProviders(),
                 (QSet{ProviderID::localKelvo, ProviderID::localMLX, ProviderID::appleIntelligence}));
        QVERIFY(store->dataSharingRecords().isEmpty());
        QVERIFY(store->credentialProviders().isEmpty());
        QVERIFY(!store->imageRejectionRecoveryEnabled());
        QCOMPARE(store->selectedChatModel(), std::nullopt);
        QCOMPARE(store->selectedImageModel(), std::nullopt);
        QCOMPARE(store->selectedStoryTextModel(), std::nullopt);
        QCOMPARE(store->selectedStoryImageModel(), std::nullopt);
        QCOMPARE(store->selectedVisionModel(), std::nullopt);
        QCOMPARE(store->selectedPromptModel(), std::nullopt);
        QCOMPARE(store->openAICompatibleBaseURL(), std::nullopt);

        // Start-up writes the default enabled list back, sorted by name. The other settings keep
        // their keys absent, so "never chosen" can still be told from a stored choice.
        const UserDefaults reopened(m_path);
        QCOMPARE(storedList(reopened, ProviderSettingsStore::enabledProvidersKey()),
                 (QStringList{u"appleIntelligence"_s, u"localKelvo"_s, u"localMLX"_s}));
        for (const QString &key :
             {ProviderSettingsStore::selectedChatModelKey(), ProviderSettingsStore::dataSharingRecordsKey(),
              ProviderSettingsStore::selectedStoryTextModelKey()})
            QVERIFY2(!reopened.contains(key), qPrintable(key));
    }

    // What start-up makes of the stored enabled list, the records and the available set.
    void enabledProvidersAtStartUp_data()
    {
        // The expected names are listed in sorted order because the same list is compared with the
        // stored one, where order counts. localKelvo is in every expected list, even where the INI
        // text does not name it, since the store adds it itself.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("available"); // empty: all fifteen
        QTest::addColumn<QStringList>("expected");

        // A consent for disclosure version 1, the version the store accepts. Rows append it where
        // openAI must not be dropped for lack of consent.
        const QByteArray granted = "providerDataSharingRecords=" + iniData(grantedRecord("openAI")) + "\n";
        QTest::newRow("cloud provider without consent is dropped")
            << QByteArray("enabledModelProviders=openAI, localMLX\n") << QStringList{}
            << QStringList{u"localKelvo"_s, u"localMLX"_s};
        // An INI file gives a one-element list back as a plain string.
        QTest::newRow("one-element list") << QByteArray("enabledModelProviders=openAI\n" + granted) << QStringList{}
                                          << QStringList{u"localKelvo"_s, u"openAI"_s};
        // QSettings writes an empty string list as @Invalid(). A list that is present but empty
        // means everything was switched off, so only localKelvo remains. An absent key would bring
        // in the three defaults instead.
        QTest::newRow("empty list") << QByteArray("enabledModelProviders=@Invalid()\n") << QStringList{}
                                    << QStringList{u"localKelvo"_s};
        // Raw values match by exact case, so OPENAI is as unknown as nonsense. Unlike an element
        // of the wrong type, an unknown name costs only itself.
        QTest::newRow("unknown names are dropped")
            << QByteArray("enabledModelProviders=openAI, nonsense, OPENAI\n" + granted) << QStringList{}
            << QStringList{u"localKelvo"_s, u"openAI"_s};
        // The list is treated as unreadable and the defaults take over, so openAI is missing from
        // the result although its consent is valid.
        QTest::newRow("an element that is not text voids the list")
            << QByteArray("enabledModelProviders=openAI, @ByteArray(x)\n" + granted) << QStringList{}
            << QStringList{u"appleIntelligence"_s, u"localKelvo"_s, u"localMLX"_s};
        QTest::newRow("data instead of a list")
            << QByteArray("enabledModelProviders=@ByteArray(openAI)\n") << QStringList{}
            << QStringList{u"appleIntelligence"_s, u"localKelvo"_s, u"localMLX"_s};
        // The record says granted but for version 2, so anthropic is dropped. The stored list
        // itself was readable, so the defaults are not brought in and localKelvo stands alone.
        QTest::newRow("consent for another disclosure")
            << QByteArray("enabledModelProviders=anthropic\nproviderDataSharingRecords="
                          + iniData(grantedRecord("anthropic", 2)) + "\n")
            << QStringList{} << QStringList{u"localKelvo"_s};
        QTest::newRow("denied consent") << QByteArray(
            "enabledModelProviders=openAI\nproviderDataSharingRecords="
            + iniData(R"(["openAI",{"authorization":"denied","disclosureVersion":1,"updatedAt":1}])") + "\n")
                                        << QStringList{} << QStringList{u"localKelvo"_s};
        // Being available is checked apart from consent: openAI has a valid consent and localMLX
        // needs none, yet both go. gemini is available but was never enabled, so it is not added.
        QTest::newRow("unavailable providers are dropped")
            << QByteArray("enabledModelProviders=openAI, localMLX\n" + granted) << QStringList{u"gemini"_s}
            << QStringList{u"localKelvo"_s};
        // The three defaults are cut down to what is available. openAI is available but not a
        // default, which leaves localKelvo.
        QTest::newRow("absent, only localKelvo available")
            << QByteArray() << QStringList{u"openAI"_s} << QStringList{u"localKelvo"_s};
    }

    void enabledProvidersAtStartUp()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, available);
        QFETCH(QStringList, expected);
        writeIni(ini);
        // An empty column stands for the full set, so a row cannot ask for a store with no
        // available providers.
        const auto store = makeStore(available.isEmpty() ? allProviders() : providers(available));
        QCOMPARE(store->enabledProviders(), providers(expected));
        // Holds even for the row that passes gemini alone: the store adds localKelvo to the
        // available set itself.
        QVERIFY(store->availableProviders().contains(ProviderID::localKelvo));

        // The cleaned-up list must also have been written back, so it is read again through a new
        // UserDefaults on the same path.
        m_defaults.reset();
        const UserDefaults reopened(m_path);
        QCOMPARE(storedList(reopened, ProviderSettingsStore::enabledProvidersKey()), expected);
    }

    // Records that cannot be read count as none, and stay stored as they were.
    void unreadableRecordsMeanNoConsent_data()
    {
        // The records are read as a whole or not at all. Several rows hold a complete, valid
        // openAI consent next to one defect, and that consent must not count either.
        QTest::addColumn<QByteArray>("records");
        QTest::newRow("not JSON") << QByteArray("[\"openAI\",{");
        // Three elements: a full pair for openAI, then a provider name with no record after it.
        QTest::newRow("odd length") << QByteArray(
            R"(["openAI",{"authorization":"granted","disclosureVersion":1,"updatedAt":1},"gemini"])");
        QTest::newRow("object form") << QByteArray(
            R"({"openAI":{"authorization":"granted","disclosureVersion":1,"updatedAt":1}})");
        // The openAI pair is well formed, but the unknown name beside it voids the whole array.
        // This is stricter than the enabled list, where an unknown name is merely skipped.
        QTest::newRow("unknown provider") << QByteArray(
            R"(["openAI",{"authorization":"granted","disclosureVersion":1,"updatedAt":1},"acme",{"authorization":"granted","disclosureVersion":1,"updatedAt":1}])");
        QTest::newRow("unknown authorization")
            << QByteArray(R"(["openAI",{"authorization":"Granted","disclosureVersion":1,"updatedAt":1}])");
        QTest::newRow("missing key") << QByteArray(R"(["openAI",{"authorization":"granted","updatedAt":1}])");
        QTest::newRow("fractional version")
            << QByteArray(R"(["openAI",{"authorization":"granted","disclosureVersion":1.5,"updatedAt":1}])");
        // The empty value is a marker. The test body replaces it with plain text, to cover a value
        // of the wrong type.
        QTest::newRow("text instead of data") << QByteArray();
    }

    void unreadableRecordsMeanNoConsent()
    {
        QFETCH(QByteArray, records);
        // Written without @ByteArray(), the text comes back from QSettings as a string and not as
        // bytes.
        const QByteArray stored = records.isEmpty() ? QByteArray("not data") : iniData(records);
        writeIni("enabledModelProviders=openAI, localKelvo\nproviderDataSharingRecords=" + stored + "\n");
        // Read through QSettings as a QVariant, so the later comparison covers the type as well as
        // the contents. It must be taken before the store is built, since start-up is what might
        // change it.
        const QVariant before =
            QSettings(m_path, QSettings::IniFormat).value(ProviderSettingsStore::dataSharingRecordsKey());

        const auto store = makeStore();
        QVERIFY(store->dataSharingRecords().isEmpty());
        QCOMPARE(store->authorization(ProviderID::openAI), ProviderDataSharingAuthorization::undecided);
        // openAI was in the stored list but has no usable consent, so it is dropped. The shortened
        // list is written back while the unreadable records stay untouched.
        QCOMPARE(store->enabledProviders(), QSet{ProviderID::localKelvo});

        m_defaults.reset();
        QCOMPARE(QSettings(m_path, QSettings::IniFormat).value(ProviderSettingsStore::dataSharingRecordsKey()), before);
        const UserDefaults reopened(m_path);
        QCOMPARE(storedList(reopened, ProviderSettingsStore::enabledProvidersKey()), QStringList{u"localKelvo"_s});
    }

    void recordsAreStoredAsAnAlternatingArray()
    {
        const auto store = makeStore();
        // The two timestamps bracket both decisions, so the stored time can be checked without
        // knowing it exactly.
        const Timestamp before = Timestamp::now();
        store->allowDataSharing(ProviderID::openAI);
        store->denyDataSharing(ProviderID::gemini);
        const Timestamp after = Timestamp::now();

        const auto data = m_defaults->dataForKey(ProviderSettingsStore::dataSharingRecordsKey());
        QVERIFY(data);
        const QJsonArray array = QJsonDocument::fromJson(*data).array();
        // Two decisions, each stored as a name followed by its record, make four elements.
        QCOMPARE(array.size(), 4);
        QJsonObject openAI;
        // Steps over whole pairs, so i takes the values 0 and 2. Looking openAI up by name keeps
        // the test independent of the order of the pairs.
        for (int i = 0; i < array.size(); i += 2) {
            if (array.at(i).toString() == u"openAI")
                openAI = array.at(i + 1).toObject();
        }
        QCOMPARE(openAI.value(u"authorization").toString(), u"granted"_s);
        QCOMPARE(openAI.value(u"disclosureVersion").toInteger(), qint64(1));
        const double updatedAt = openAI.value(u"updatedAt").toDouble();
        // Both bounds are inclusive because the clock may not advance between two readings.
        QVERIFY(updatedAt >= before.secondsSinceReferenceDate && updatedAt <= after.secondsSinceReferenceDate);

        // A restart reads them back exactly.
        const auto records = store->dataSharingRecords();
        // The second store reads the same settings while the first is still alive. The comparison
        // is exact, so the fractional seconds have to survive the trip through JSON unchanged.
        const auto restarted = makeStore();
        QCOMPARE(restarted->dataSharingRecords(), records);
        QCOMPARE(restarted->enabledProviders().contains(ProviderID::openAI), true);
        QCOMPARE(restarted->authorization(ProviderID::gemini), ProviderDataSharingAuthorization::denied);
    }

    void consentTransitions()
    {
        const auto store = makeStore();
        // Taken after the store is built, because start-up itself writes the enabled list. From
        // here on, any difference comes from the calls under test.
        const QByteArray untouched = fileBytes();
        QSignalSpy enabledSpy(store.get(), &ProviderSettingsStore::enabledProvidersChanged);
        QSignalSpy recordsSpy(store.get(), &ProviderSettingsStore::dataSharingRecordsChanged);

        // Without consent a cloud provider cannot be switched on.
        store->setEnabled(true, ProviderID::openAI);
        QVERIFY(!store->enabledProviders().contains(ProviderID::openAI));
        QCOMPARE(store->authorization(ProviderID::openAI), ProviderDataSharingAuthorization::undecided);
        QCOMPARE(fileBytes(), untouched);
        QCOMPARE(enabledSpy.count(), 0);

        // Giving consent also switches the provider on, with no separate setEnabled() call. The
        // one step changes the list and the records, so each signal fires once.
        store->allowDataSharing(ProviderID::openAI);
        QCOMPARE(store->authorization(ProviderID::openAI), ProviderDataSharingAuthorization::granted);
        QVERIFY(store->enabledProviders().contains(ProviderID::openAI));
        QCOMPARE(storedList(*m_defaults, ProviderSettingsStore::enabledProvidersKey()),
                 (QStringList{u"appleIntelligence"_s, u"localKelvo"_s, u"localMLX"_s, u"openAI"_s}));
        QCOMPARE(enabledSpy.count(), 1);
        QCOMPARE(recordsSpy.count(), 1);

        // Switching off withdraws consent, with the time of the decision.
        const Timestamp before = Timestamp::now();
        store->setEnabled(false, ProviderID::openAI);
        QVERIFY(!store->enabledProviders().contains(ProviderID::openAI));
        // value() would give a default record if none existed, so the checks on authorization,
        // version and time together show that a real refusal was recorded.
        const ProviderDataSharingRecord record = store->dataSharingRecords().value(ProviderID::openAI);
        QCOMPARE(record.authorization, ProviderDataSharingAuthorization::denied);
        QCOMPARE(record.disclosureVersion, 1);
        QVERIFY(record.updatedAt >= before && record.updatedAt <= Timestamp::now());

        // ... so switching on again does nothing until consent is given again.
        store->setEnabled(true, ProviderID::openAI);
        QVERIFY(!store->enabledProviders().contains(ProviderID::openAI));
        // A new consent replaces the refusal and switches the provider on again. Refusing directly
        // then has the same effect as switching off: the provider leaves the enabled list.
        store->allowDataSharing(ProviderID::openAI);
        QVERIFY(store->enabledProviders().contains(ProviderID::openAI));
        store->denyDataSharing(ProviderID::openAI);
        QVERIFY(!store->enabledProviders().contains(ProviderID::openAI));
        QCOMPARE(store->authorization(ProviderID::openAI), ProviderDataSharingAuthorization::denied);

        // On-device providers need no consent; localKelvo cannot be switched off.
        enabledSpy.clear();
        // With both spies back at zero, the counts below cover the on-device calls alone.
        recordsSpy.clear();
        const QByteArray beforeLocal = fileBytes();
        // Refusing data sharing means nothing for a provider that shares none, so the call is
        // ignored: localMLX stays enabled, and neither the file nor the enabled signal shows any
        // change.
        store->denyDataSharing(ProviderID::localMLX);
        store->setEnabled(false, ProviderID::localKelvo);
        QVERIFY(store->enabledProviders().contains(ProviderID::localKelvo));
        QVERIFY(store->enabledProviders().contains(ProviderID::localMLX));
        QCOMPARE(fileBytes(), beforeLocal);
        QCOMPARE(enabledSpy.count(), 0);
        // Switching an on-device provider off works, but leaves no refusal behind, so no consent
        // is needed to switch it on again.
        store->setEnabled(false, ProviderID::localMLX);
        QVERIFY(!store->enabledProviders().contains(ProviderID::localMLX));
        QVERIFY(!store->dataSharingRecords().contains(ProviderID::localMLX));
        // For an on-device provider this only switches it on. The zero count for the records
        // signal covers this call and the ones since the spy was cleared.
        store->allowDataSharing(ProviderID::localMLX);
        QVERIFY(store->enabledProviders().contains(ProviderID::localMLX));
        QCOMPARE(recordsSpy.count(), 0);
        // On-device providers report granted without having any record.
        QCOMPARE(store->authorization(ProviderID::appleIntelligence), ProviderDataSharingAuthorization::granted);
    }

    void unavailableProviders()
    {
        // Only openAI is passed in, and localKelvo joins it on its own.
        const auto store = makeStore({ProviderID::openAI});
        QCOMPARE(store->availableProviders(), (QSet{ProviderID::openAI, ProviderID::localKelvo}));
        // Consent for an unavailable cloud provider is ignored entirely: it neither enables gemini
        // nor leaves a record that could take effect later. Switching on the unavailable localMLX
        // does nothing either.
        store->allowDataSharing(ProviderID::gemini);
        store->setEnabled(true, ProviderID::gemini);
        store->setEnabled(true, ProviderID::localMLX);
        QCOMPARE(store->enabledProviders(), QSet{ProviderID::localKelvo});
        QVERIFY(store->dataSharingRecords().isEmpty());
        // A refusal is recorded for any cloud provider.
        store->denyDataSharing(ProviderID::gemini);
        QCOMPARE(store->dataSharingRecords().value(ProviderID::gemini).authorization,
                 ProviderDataSharingAuthorization::denied);

        store->allowDataSharing(ProviderID::openAI);
        const auto snapshot = await(store->snapshot());
        // Consent is counted for available providers only, on-device ones included.
        QCOMPARE(snapshot.dataSharingAuthorizedProviders, (QSet{ProviderID::localKelvo, ProviderID::openAI}));
        QCOMPARE(store->consentedProviders(), snapshot.dataSharingAuthorizedProviders);
    }

    void consentForAnotherDisclosureDoesNotCount()
    {
        writeIni("providerDataSharingRecords=" + iniData(grantedRecord("anthropic", 2)) + "\n");
        // A key is in place, so the refusal below can only come from the missing consent and not
        // from an empty keyring.
        m_keyring->saveCredential(u"sk-ant"_s, ProviderSettingsStore::credentialAccount(ProviderID::anthropic));
        const auto store = makeStore();
        QCOMPARE(store->authorization(ProviderID::anthropic), ProviderDataSharingAuthorization::undecided);
        store->setEnabled(true, ProviderID::anthropic);
        QVERIFY(!store->enabledProviders().contains(ProviderID::anthropic));

        try {
            // QFAIL is reached only if no exception is thrown. It records the failure and returns
            // from the test.
            await(store->credential(ProviderID::anthropic));
            QFAIL("a key was handed out without consent");
        } catch (const ProviderError &error) {
            QCOMPARE(error, ProviderError::invalidRequest(
                                ProviderID::anthropic,
                                RedactedProviderMessage(u"Data sharing permission is required in Settings"_s)));
            QCOMPARE(error.message(),
                     u"Anthropic rejected the request: Data sharing permission is required in Settings"_s);
        }
        // Consent is checked before the keyring is asked, so a refused request does not read the
        // key at all.
        QCOMPARE(m_keyring->readCalls, 0);
    }

    void credentialIsReadOnceAndCached()
    {
        m_keyring->saveCredential(u"sk-open"_s, ProviderSettingsStore::credentialAccount(ProviderID::openAI));
        // The item exists although its value is empty, so the presence check counts gemini among
        // the providers with a key.
        m_keyring->saveCredential(u""_s, ProviderSettingsStore::credentialAccount(ProviderID::gemini));
        m_keyring->saveCredential(u"local"_s, ProviderSettingsStore::credentialAccount(ProviderID::localKelvo));
        const auto store = makeStore();
        QCOMPARE(m_keyring->readCalls, 0); // start-up only checks for presence
        QCOMPARE(store->credentialProviders(), (QSet{ProviderID::openAI, ProviderID::gemini, ProviderID::localKelvo}));
        store->allowDataSharing(ProviderID::openAI);
        store->allowDataSharing(ProviderID::gemini);
        QSignalSpy cacheSpy(store.get(), &ProviderSettingsStore::credentialCacheChanged);

        QCOMPARE(await(store->credential(ProviderID::openAI)), std::optional(u"sk-open"_s));
        QCOMPARE(await(store->credential(ProviderID::openAI)), std::optional(u"sk-open"_s));
        // Two requests but one read: the second was answered from the cache, and the cache signal
        // fired only when the key was first stored there.
        QCOMPARE(m_keyring->readCalls, 1);
        QCOMPARE(cacheSpy.count(), 1);

        // An empty key is handed out, but read again every time.
        QCOMPARE(await(store->credential(ProviderID::gemini)), std::optional(u""_s));
        QCOMPARE(await(store->credential(ProviderID::gemini)), std::optional(u""_s));
        // One read for openAI and two for gemini make three, because the empty key never enters
        // the cache.
        QCOMPARE(m_keyring->readCalls, 3);
        QVERIFY(!store->credentialCache().contains(ProviderID::gemini));

        // On-device providers need no consent; a provider without a key gets none.
        QCOMPARE(await(store->credential(ProviderID::localKelvo)), std::optional(u"local"_s));
        // mistral has consent but nothing in the keyring. A missing key is an ordinary empty
        // result, unlike missing consent, which throws.
        store->allowDataSharing(ProviderID::mistral);
        QCOMPARE(await(store->credential(ProviderID::mistral)), std::nullopt);

        // A failed read is passed on and changes nothing.
        store->allowDataSharing(ProviderID::cohere);
        // Saved straight into the keyring after start-up, so the store has no cached copy and must
        // read it, which is where the scripted failure strikes.
        m_keyring->saveCredential(u"sk-co"_s, ProviderSettingsStore::credentialAccount(ProviderID::cohere));
        m_keyring->failRead = SecurityStatus::userCanceled;
        cacheSpy.clear();
        try {
            await(store->credential(ProviderID::cohere));
            QFAIL("the failed read was swallowed");
        } catch (const CredentialStoreError &error) {
            QCOMPARE(error.status(), SecurityStatus::userCanceled);
        }
        QCOMPARE(cacheSpy.count(), 0);
        // Withdrawn consent stops the cached key too.
        store->denyDataSharing(ProviderID::openAI);
        // The openAI key is still readable from the cache at the time of the refusal, so consent
        // has to be checked ahead of the cache as well. The error type shows this too: failRead is
        // still set, and an attempted read would have thrown a CredentialStoreError.
        QVERIFY_THROWS_EXCEPTION(ProviderError, await(store->credential(ProviderID::openAI)));
    }

    void savingTrimsAndABlankKeyRemoves_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // empty: the item is removed
        QTest::newRow("blanks and line breaks") << u"  sk-abc \n\t"_s << u"sk-abc"_s;
        // U+00A0 is a no-break space and U+2028 a line separator, so trimming has to cover Unicode
        // white space and not just ASCII blanks.
        QTest::newRow("unicode spaces") << u"\u00a0sk-abc\u2028"_s << u"sk-abc"_s;
        QTest::newRow("inner blanks kept") << u"sk a b"_s << u"sk a b"_s;
        // Nothing is left after trimming, so saving turns into removing.
        QTest::newRow("blank") << u" \n\t "_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void savingTrimsAndABlankKeyRemoves()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        const QString account = ProviderSettingsStore::credentialAccount(ProviderID::openAI);
        // Seeded before the store is built, so that the start-up check already lists openAI as
        // having a key.
        m_keyring->saveCredential(u"sk-old"_s, account);
        const auto store = makeStore();
        store->allowDataSharing(ProviderID::openAI);
        // Loads the old key into the cache. Without this read, the checks below could not show
        // that saving replaces or drops a cached value.
        QCOMPARE(await(store->credential(ProviderID::openAI)), std::optional(u"sk-old"_s));

        await(store->saveCredential(typed, ProviderID::openAI));
        // Keyring, cache and the set of providers with a key have to agree after either outcome; a
        // stale cache would go on handing out sk-old.
        if (stored.isEmpty()) {
            QVERIFY(!m_keyring->items().contains(account));
            QVERIFY(!store->credentialCache().contains(ProviderID::openAI));
            QVERIFY(!store->credentialProviders().contains(ProviderID::openAI));
        } else {
            QCOMPARE(m_keyring->items().value(account), stored);
            QCOMPARE(store->credentialCache().value(ProviderID::openAI), stored);
            QVERIFY(store->credentialProviders().contains(ProviderID::openAI));
        }
    }

    void credentialChangesNeedNoConsentAndFailuresChangeNothing()
    {
        // Only openAI is passed as available, so gemini below is a provider the store would not
        // let anyone enable.
        const auto store = makeStore({ProviderID::openAI});
        QSignalSpy providersSpy(store.get(), &ProviderSettingsStore::credentialProvidersChanged);

        // A key may wait for a provider that is off, or not even available.
        await(store->saveCredential(u"sk-g"_s, ProviderID::gemini));
        QVERIFY(store->credentialProviders().contains(ProviderID::gemini));
        QCOMPARE(providersSpy.count(), 1);
        await(store->saveCredential(u"sk-g"_s, ProviderID::gemini));
        // The set of providers with a key did not change the second time, so no further signal is
        // sent.
        QCOMPARE(providersSpy.count(), 1);

        // After a failed save the store must not claim a key that the keyring never took, in the
        // set or in the cache.
        m_keyring->failSave = SecurityStatus::notAvailable;
        QVERIFY_THROWS_EXCEPTION(CredentialStoreError, await(store->saveCredential(u"sk-new"_s, ProviderID::openAI)));
        QVERIFY(!store->credentialProviders().contains(ProviderID::openAI));
        QVERIFY(!store->credentialCache().contains(ProviderID::openAI));

        m_keyring->failDelete = SecurityStatus::authFailed;
        QVERIFY_THROWS_EXCEPTION(CredentialStoreError, await(store->removeCredential(ProviderID::gemini)));
        // A blank key removes, and so fails the same way.
        QVERIFY_THROWS_EXCEPTION(CredentialStoreError, await(store->saveCredential(u"  "_s, ProviderID::gemini)));
        // The key is still in the keyring after both failed removals, so the store keeps listing
        // and caching it. The count is still one: none of the three failures sent a signal.
        QVERIFY(store->credentialProviders().contains(ProviderID::gemini));
        QCOMPARE(store->credentialCache().value(ProviderID::gemini), u"sk-g"_s);
        QCOMPARE(providersSpy.count(), 1);

        m_keyring->failDelete.reset();
        // With the scripted failure gone the same call succeeds, and the key leaves the set and
        // the cache together.
        await(store->removeCredential(ProviderID::gemini));
        QVERIFY(!store->credentialProviders().contains(ProviderID::gemini));
        QVERIFY(!store->credentialCache().contains(ProviderID::gemini));
        // Removing what is not there succeeds.
        await(store->removeCredential(ProviderID::gemini));
    }

    void existenceCheckAtStartUp()
    {
        // cohere has a key as well but is left out of the available set below, so its account must
        // never be asked about.
        for (const ProviderID provider : {ProviderID::openAI, ProviderID::gemini, ProviderID::cohere, ProviderID::xAI})
            m_keyring->saveCredential(u"k"_s, ProviderSettingsStore::credentialAccount(provider));
        // One failing check counts as no key and does not stop the others.
        m_keyring->failHasAccounts = {ProviderSettingsStore::credentialAccount(ProviderID::gemini)};
        const auto store = makeStore({ProviderID::openAI, ProviderID::gemini, ProviderID::xAI});
        QCOMPARE(store->credentialProviders(), (QSet{ProviderID::openAI, ProviderID::xAI}));
        // openAI, gemini, xAI and localKelvo make four. The failing check for gemini is counted,
        // and the key for cohere is not looked for.
        QCOMPARE(m_keyring->hasCalls, 4); // the available ones only, localKelvo included
        QCOMPARE(m_keyring->readCalls, 0);

        // With no keyring at all, the first answer says so and the rest are not asked.
        m_keyring->hasCalls = 0;
        m_keyring->failHas = SecurityStatus::notAvailable;
        const auto withoutKeyring = makeStore();
        QVERIFY(withoutKeyring->credentialProviders().isEmpty());
        // All providers are available here, yet one call is enough: notAvailable speaks for the
        // whole keyring, while internalComponent above spoke for one account.
        QCOMPARE(m_keyring->hasCalls, 1);
    }

    // Checks held until they are let through (as the app holds them until its window has
    // painted): nothing is asked of the keyring meanwhile, the store counts as still checking
    // so that a snapshot waits, and the answer follows the release. A key saved meanwhile
    // wins over the older answer, as it does over a slow keyring's.
    void existenceCheckHeldUntilReleased()
    {
        m_keyring->saveCredential(u"sk"_s, ProviderSettingsStore::credentialAccount(ProviderID::openAI));
        // Wraps the scripted keyring, so its counters still show what gets through once the checks
        // are released.
        const auto held = std::make_shared<DeferredCredentialChecks>(m_keyring);
        const auto store = std::make_unique<ProviderSettingsStore>(*m_defaults, held, allProviders());
        QVERIFY(store->isCheckingCredentials());
        std::optional<ProviderSettingsSnapshot> taken;
        // The store and the result are passed as parameters and not captured. The lambda object is
        // a temporary that is gone when the coroutine resumes, so captures would dangle, whereas
        // the references point to locals that outlive the wait.
        auto waiting = [](ProviderSettingsStore &s, std::optional<ProviderSettingsSnapshot> &out) -> QCoro::Task<> {
            out = co_await s.snapshot();
        }(*store, taken);
        QCoreApplication::processEvents();
        // Gives a check that was not really held, or a snapshot that did not wait, time to show up
        // before the assertions that nothing has happened.
        QTest::qWait(20);
        QCOMPARE(m_keyring->hasCalls, 0);
        QVERIFY(!taken);
        QVERIFY(store->credentialProviders().isEmpty());

        held->release();
        // Runs the event loop until the waiting coroutine has resumed and filled in the snapshot,
        // or the time limit is reached.
        QTRY_VERIFY(taken.has_value());
        QVERIFY(m_keyring->hasCalls > 0);
        QCOMPARE(store->credentialProviders(), QSet{ProviderID::openAI});

        // A later check goes straight through; a save made while one is held wins.
        const auto heldAgain = std::make_shared<DeferredCredentialChecks>(m_keyring);
        const auto second = std::make_unique<ProviderSettingsStore>(*m_defaults, heldAgain, allProviders());
        // Saving is not held back together with the checks, so it finishes before the release.
        await(second->saveCredential(u"gk"_s, ProviderID::gemini));
        heldAgain->release();
        QTRY_VERIFY(!second->isCheckingCredentials());
        QVERIFY(second->credentialProviders().contains(ProviderID::gemini));
    }

    // A keyring that starts after the app: the check runs again when it appears on the bus.
    void existenceCheckRunsAgainWhenTheKeyringAppears()
    {
        test::PrivateBus bus;
        QString error;
        QVERIFY2(bus.start(&error), qPrintable(error));
        // Two connections to the same private bus: one plays the app that watches, the other the
        // keyring service that appears later. A private bus keeps a keyring service on the user's
        // session bus out of the test.
        QDBusConnection appBus = QDBusConnection::connectToBus(bus.address(), u"app"_s);
        QDBusConnection keyringBus = QDBusConnection::connectToBus(bus.address(), u"keyring"_s);
        QVERIFY(appBus.isConnected() && keyringBus.isConnected());

        m_keyring->saveCredential(u"sk"_s, ProviderSettingsStore::credentialAccount(ProviderID::openAI));
        // Set before the store is built, so the start-up check finds no keyring and leaves the set
        // empty although a key exists.
        m_keyring->failHas = SecurityStatus::notAvailable;
        auto store = makeStore();
        QVERIFY(store->credentialProviders().isEmpty());
        store->watchKeyringService(appBus);

        // The failure is lifted and the spy attached before the name is registered, since the
        // registration is what sets off the new check and its signal.
        m_keyring->failHas.reset();
        QSignalSpy spy(store.get(), &ProviderSettingsStore::credentialProvidersChanged);
        // The well-known bus name of the Secret Service. Taking the name is enough here, because
        // the answers come from the scripted keyring and not over D-Bus.
        QVERIFY(keyringBus.registerService(u"org.freedesktop.secrets"_s));
        QVERIFY(spy.wait(test::tryPatience));
        QCOMPARE(store->credentialProviders(), QSet{ProviderID::openAI});

        // The store goes first, so that it is no longer watching when the name is given up and the
        // connections are closed.
        store.reset();
        keyringBus.unregisterService(u"org.freedesktop.secrets"_s);
        QDBusConnection::disconnectFromBus(u"app"_s);
        QDBusConnection::disconnectFromBus(u"keyring"_s);
    }

    void storedModelsAreNormalisedAtStartUp_data()
    {
        // The chat column is what the store reports, and storedChat is what the newer key holds
        // afterwards. Where the store settles on a model, start-up writes it back under that key.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("chat");       // empty: none
        QTest::addColumn<QString>("storedChat"); // empty: key absent

        QTest::newRow("bare name") << QByteArray("selectedProviderChatModel=llama3\n") << u"localKelvo:llama3"_s
                                   << u"localKelvo:llama3"_s;
        // qwen is not a provider, so the colon belongs to the model name and the whole text is
        // kept behind localKelvo.
        QTest::newRow("no provider before the colon")
            << QByteArray("selectedProviderChatModel=qwen:7b\n") << u"localKelvo:qwen:7b"_s << u"localKelvo:qwen:7b"_s;
        QTest::newRow("provider model") << QByteArray("selectedProviderChatModel=openAI:gpt-5\n") << u"openAI:gpt-5"_s
                                        << u"openAI:gpt-5"_s;
        QTest::newRow("retired gemini model")
            << QByteArray("selectedProviderChatModel=gemini:gemini-3-pro\n") << u"gemini:gemini-3.1-pro-preview"_s
            << u"gemini:gemini-3.1-pro-preview"_s;
        // The test leaves runware out of the available set. The choice is dropped and its key
        // removed as well, so the model does not return on a later start.
        QTest::newRow("unavailable provider")
            << QByteArray("selectedProviderChatModel=runware:x\n") << QString() << QString();
        // With the newer key absent, the older one supplies the model, and the result is stored
        // under the newer key.
        QTest::newRow("older key, bare name")
            << QByteArray("selectedChatModel=llama3\n") << u"localKelvo:llama3"_s << u"localKelvo:llama3"_s;
        // The older key only ever held the local bridge's own names.
        QTest::newRow("older key, local name with a provider-like tag")
            << QByteArray("selectedChatModel=mistral:7b\n") << u"localKelvo:mistral:7b"_s << u"localKelvo:mistral:7b"_s;
        // An empty text counts as no choice, so it does not become a local model without a name.
        QTest::newRow("older key, empty") << QByteArray("selectedChatModel=\n") << QString() << QString();
        QTest::newRow("new key wins") << QByteArray(
            "selectedProviderChatModel=openAI:gpt-5\nselectedChatModel=llama3\n")
                                      << u"openAI:gpt-5"_s << u"openAI:gpt-5"_s;
    }

    void storedModelsAreNormalisedAtStartUp()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, chat);
        QFETCH(QString, storedChat);
        writeIni(ini);
        // Read before the store is built, to show that start-up copies the older value across but
        // neither changes nor removes it.
        const auto legacyBefore = m_defaults->stringForKey(ProviderSettingsStore::legacySelectedChatModelKey());
        const auto store = makeStore(allProviders() - QSet{ProviderID::runware});

        QCOMPARE(store->selectedChatModel(), chat.isEmpty() ? std::nullopt : std::optional(ModelID(chat)));
        // No row stores a story text model, so it follows the chat model. This is only an
        // effective value: the story key must stay absent, as checked at the end.
        QCOMPARE(store->selectedStoryTextModel(), store->selectedChatModel());
        m_defaults.reset();
        const UserDefaults reopened(m_path);
        QCOMPARE(reopened.stringForKey(ProviderSettingsStore::selectedChatModelKey()),
                 storedChat.isEmpty() ? std::nullopt : std::optional(storedChat));
        QCOMPARE(reopened.stringForKey(ProviderSettingsStore::legacySelectedChatModelKey()), legacyBefore);
        QVERIFY(!reopened.contains(ProviderSettingsStore::selectedStoryTextModelKey()));
    }

    void eachRoleKeepsItsOwnModel()
    {
        // Six roles with six different values, so a key read for the wrong role would show up.
        writeIni("selectedProviderChatModel=openAI:gpt-5\n"
                 "selectedProviderImageModel=runware:flux\n"
                 "selectedProviderStoryTextModel=gemini:gemini-3-pro\n"
                 "selectedProviderStoryImageModel=sdxl\n"
                 "selectedProviderVisionModel=anthropic:claude\n"
                 "selectedProviderPromptModel=xAI:grok\n");
        {
            // xAI is left out, so the prompt model xAI:grok is dropped and its key removed. Unlike
            // the story models, the prompt model has no other role to fall back on in this test.
            const auto store = makeStore(allProviders() - QSet{ProviderID::xAI});
            QCOMPARE(store->selectedImageModel(), std::optional(ModelID(u"runware:flux"_s)));
            // The retired-model rename is for the chat model only.
            QCOMPARE(store->selectedStoryTextModel(), std::optional(ModelID(u"gemini:gemini-3-pro"_s)));
            // A bare name gets the localKelvo prefix in this role too, and the normalised form
            // replaces sdxl in the settings.
            QCOMPARE(store->selectedStoryImageModel(), std::optional(ModelID(u"localKelvo:sdxl"_s)));
            QCOMPARE(store->selectedVisionModel(), std::optional(ModelID(u"anthropic:claude"_s)));
            QCOMPARE(store->selectedPromptModel(), std::nullopt);
            QCOMPARE(m_defaults->stringForKey(ProviderSettingsStore::selectedStoryImageModelKey()),
                     std::optional(u"localKelvo:sdxl"_s));
            QVERIFY(!m_defaults->contains(ProviderSettingsStore::selectedPromptModelKey()));
        }

        // Without its own choice the illustration model is the image model, in memory only.
        m_defaults->removeObject(ProviderSettingsStore::selectedStoryImageModelKey());
        // The first store ended with the inner block, so this one starts from the settings alone,
        // now without an illustration model.
        const auto store = makeStore();
        QCOMPARE(store->selectedStoryImageModel(), std::optional(ModelID(u"runware:flux"_s)));
        QVERIFY(!m_defaults->contains(ProviderSettingsStore::selectedStoryImageModelKey()));
    }

    void modelSettersAndTheRecoverySwitch()
    {
        auto store = makeStore(allProviders() - QSet{ProviderID::runware});
        QSignalSpy spy(store.get(), &ProviderSettingsStore::selectedImageModelChanged);

        // The setter stores the choice at once. Repeating the same value below sends no second
        // signal.
        store->setSelectedImageModel(ModelID(u"openAI:gpt-image-1"_s));
        QCOMPARE(m_defaults->stringForKey(ProviderSettingsStore::selectedImageModelKey()),
                 std::optional(u"openAI:gpt-image-1"_s));
        store->setSelectedImageModel(ModelID(u"openAI:gpt-image-1"_s));
        QCOMPARE(spy.count(), 1);
        // A model of an unavailable provider is stored as none.
        store->setSelectedImageModel(ModelID(u"runware:flux"_s));
        QCOMPARE(store->selectedImageModel(), std::nullopt);
        QVERIFY(!m_defaults->contains(ProviderSettingsStore::selectedImageModelKey()));
        // One signal for choosing the openAI model and one for falling back to none; the repeated
        // value added nothing.
        QCOMPARE(spy.count(), 2);

        store->setSelectedChatModel(ModelID(u"anthropic:claude"_s));
        store->setSelectedStoryTextModel(ModelID(u"localKelvo:llama3"_s));
        store->setSelectedStoryImageModel(ModelID(u"openAI:gpt-image-1"_s));
        store->setSelectedVisionModel(ModelID(u"gemini:vision"_s));
        store->setSelectedPromptModel(ModelID(u"mistral:large"_s));
        // Takes back the choice made two lines earlier, so the restart below has to find no vision
        // model.
        store->setSelectedVisionModel(std::nullopt);
        store->setImageRejectionRecoveryEnabled(true);

        // The new store is built before the old one is released by the assignment, so both exist
        // briefly over the same settings. Setters must already have stored their values by then,
        // and not wait for destruction.
        store = makeStore(allProviders() - QSet{ProviderID::runware});
        QCOMPARE(store->selectedChatModel(), std::optional(ModelID(u"anthropic:claude"_s)));
        QCOMPARE(store->selectedStoryTextModel(), std::optional(ModelID(u"localKelvo:llama3"_s)));
        QCOMPARE(store->selectedStoryImageModel(), std::optional(ModelID(u"openAI:gpt-image-1"_s)));
        QCOMPARE(store->selectedVisionModel(), std::nullopt);
        QCOMPARE(store->selectedPromptModel(), std::optional(ModelID(u"mistral:large"_s)));
        QVERIFY(store->imageRejectionRecoveryEnabled());

        // Plain assignments notify, but are not stored.
        QSignalSpy urlSpy(store.get(), &ProviderSettingsStore::openAICompatibleBaseURLChanged);
        store->setOpenAICompatibleBaseURL(u"http://127.0.0.1:8080/v1"_s);
        store->setOpenAICompatibleBaseURL(u"http://127.0.0.1:8080/v1"_s);
        // Changes the chat model in memory only. The stored value is still the one set before the
        // restart, so the next start would bring it back.
        store->assignSelectedChatModel(std::nullopt);
        QCOMPARE(urlSpy.count(), 1);
        QVERIFY(!m_defaults->contains(ProviderSettingsStore::openAICompatibleBaseURLKey()));
        QCOMPARE(m_defaults->stringForKey(ProviderSettingsStore::selectedChatModelKey()),
                 std::optional(u"anthropic:claude"_s));
    }

    void storedBaseURL_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("expected"); // empty: none
        QTest::newRow("absent") << QByteArray() << QString();
        // Blanks around the text and the slash at the end are removed and the host is lowercased.
        // The address already has a path, so no /v1 is added.
        QTest::newRow("normalised") << QByteArray("customOpenAICompatibleBaseURL=\" https://LLM.Example.com/api/ \"\n")
                                    << u"https://llm.example.com/api"_s;
        // An address without a path gets /v1. Plain http is accepted because the host is a private
        // network address; the same scheme with a public host is refused in the last row.
        QTest::newRow("local http") << QByteArray("customOpenAICompatibleBaseURL=http://192.168.1.20:1234\n")
                                    << u"http://192.168.1.20:1234/v1"_s;
        QTest::newRow("refused scheme") << QByteArray("customOpenAICompatibleBaseURL=ftp://example.com\n") << QString();
        QTest::newRow("public http") << QByteArray("customOpenAICompatibleBaseURL=http://example.com\n") << QString();
    }

    void storedBaseURL()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, expected);
        writeIni(ini);
        // Kept for the final comparison: the store works with the normalised address, while the
        // setting keeps the text exactly as it was written, even when it is refused.
        const auto before = m_defaults->stringForKey(ProviderSettingsStore::openAICompatibleBaseURLKey());
        const auto store = makeStore();
        QCOMPARE(store->openAICompatibleBaseURL(), expected.isEmpty() ? std::nullopt : std::optional(expected));
        // The snapshot must carry the normalised address and not the stored text.
        QCOMPARE(await(store->snapshot()).openAICompatibleBaseURL, store->openAICompatibleBaseURL());
        // The stored text is never rewritten by the store.
        QCOMPARE(m_defaults->stringForKey(ProviderSettingsStore::openAICompatibleBaseURLKey()), before);
    }

    void snapshotCopiesTheSettings()
    {
        writeIni("selectedProviderChatModel=openAI:gpt-5\nselectedProviderImageModel=openAI:gpt-image-1\n"
                 "customOpenAICompatibleBaseURL=https://example.com\n");
        m_keyring->saveCredential(u"k"_s, ProviderSettingsStore::credentialAccount(ProviderID::openAI));
        const auto store = makeStore();
        // Consent also enables openAI, which is why it appears below among both the enabled and
        // the authorized providers.
        store->allowDataSharing(ProviderID::openAI);

        ProviderSettingsSnapshot expected;
        expected.enabledProviders = {ProviderID::localKelvo, ProviderID::localMLX, ProviderID::appleIntelligence,
                                     ProviderID::openAI};
        expected.credentialProviders = {ProviderID::openAI};
        // The two sets coincide only in this setup: the on-device providers are all available and
        // enabled, and openAI is the one cloud provider with consent.
        expected.dataSharingAuthorizedProviders = expected.enabledProviders;
        expected.selectedChatModel = ModelID(u"openAI:gpt-5"_s);
        expected.selectedImageModel = ModelID(u"openAI:gpt-image-1"_s);
        // Neither story model is stored, so the snapshot carries the effective values, taken from
        // the chat and the image model.
        expected.selectedStoryTextModel = expected.selectedChatModel;
        expected.selectedStoryImageModel = expected.selectedImageModel;
        expected.openAICompatibleBaseURL = u"https://example.com/v1"_s;
        QCOMPARE(await(store->snapshot()), expected);

        // Taken afresh each time.
        store->setSelectedVisionModel(ModelID(u"openAI:gpt-5"_s));
        // Vision is the only field that changes, so comparing the whole structure also shows that
        // the setter left the other settings alone.
        expected.selectedVisionModel = ModelID(u"openAI:gpt-5"_s);
        QCOMPARE(await(store->snapshot()), expected);
    }
};

// Creates a QCoreApplication, which gives the coroutines, timers and D-Bus signals an event loop
// without needing a display. The moc output is included below because a class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ProviderSettingsStore)
#include "tst_ProviderSettingsStore.moc"
