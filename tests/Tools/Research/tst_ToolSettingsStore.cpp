/*
 * Drives a settings store over a defaults file in a temporary folder and a keyring held in memory,
 * then compares what the store reports with what the file and the keyring hold. Calling make()
 * twice on one Fixture plays a restart, because the two stores share only the defaults and the
 * keyring. One keyring fails or counts on request; the other holds its answer back until a signal
 * is emitted, so that test has to turn the event loop. Most cases circle around web search, which
 * runs only with an acceptable endpoint, a confirmed host and a credential saved for that host.
 */
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include "CredentialStoreError.h"
#include "DetachedTask.h"
#include "InMemoryCredentialStore.h"
#include "ToolExecutionError.h"
#include "ToolSettingsStore.h"
#include "UserDefaults.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// Its host, gateway.test, is trusted without a confirmation wherever this URL is the default
// endpoint, so most tests reach a working web search without calling confirmWebSearchHost().
const QString gateway = u"https://gateway.test/v1/search"_s;
const QString account = ToolSettingsStore::credentialAccount();
// These texts are compared whole, so a change of wording in the store has to be repeated here.
const QString saveACredential = u"Save a credential before enabling web search."_s;
const QString confirmTheHost = u"Confirm this hostname before enabling web search."_s;
const QString usePublicHost = u"Use a public HTTPS hostname without credentials in the URL."_s;

// The in-memory keyring, with failures on demand and a count of reads.
class ScriptedKeyring final : public InMemoryCredentialStore {
public:
    bool hasCredential(const QString &account) override
    {
        // Thrown before the base class is asked, so the failure shows even when an item is
        // present.
        if (failExistenceCheck)
            throw CredentialStoreError(SecurityStatus::notAvailable);
        return InMemoryCredentialStore::hasCredential(account);
    }
    std::optional<QString> readCredential(const QString &account) override
    {
        // Counted before the failure flag is looked at, so a refused read counts as well: the
        // locked store in the read-once test takes the total from 1 to 2.
        ++reads;
        if (failReads)
            throw CredentialStoreError(SecurityStatus::interactionNotAllowed);
        return InMemoryCredentialStore::readCredential(account);
    }
    void saveCredential(const QString &value, const QString &account) override
    {
        // Refuses before the base class is reached, so the old item stays in place and a test can
        // check that it survived.
        if (failWrites)
            throw CredentialStoreError(SecurityStatus::authFailed);
        InMemoryCredentialStore::saveCredential(value, account);
    }
    void deleteCredential(const QString &account) override
    {
        if (failWrites)
            throw CredentialStoreError(SecurityStatus::authFailed);
        InMemoryCredentialStore::deleteCredential(account);
    }

    // The flags can be flipped in the middle of a test and take effect on stores already made,
    // since the fixture and its stores share one keyring object.
    bool failExistenceCheck = false;
    bool failReads = false;
    bool failWrites = false;
    // A running total over all stores of a fixture that is not reset, so tests compare it with the
    // sum so far.
    int reads = 0;
};

// A keyring that answers the existence check only when told to, as one on the bus answers
// after the window has shown.
class LateKeyring final : public QObject, public InMemoryCredentialStore {
    Q_OBJECT

public:
    // The list is taken by value because the coroutine suspends before using it; a reference could
    // point at a caller's list that is gone by then. A QCoro task starts running when called, so
    // the wait for the signal is in place as soon as the call returns, and an emission before the
    // call is missed.
    QCoro::Task<QSet<QString>> accountsWithCredentials(QStringList accounts) override
    {
        co_await qCoro(this, &LateKeyring::answer);
        // The lookup runs after the signal, so the answer describes the items at the time of the
        // emission, not at the time of the question.
        co_return co_await InMemoryCredentialStore::accountsWithCredentials(accounts);
    }

Q_SIGNALS:
    // Emitted by the test itself; one emission releases every call waiting at that moment.
    void answer();
};

// Defaults in a file of their own, the scripted keyring, and stores made over them (a new
// store is what the next start of the app sees).
struct Fixture {
    // The order of these members matters: the path is built from the folder and the defaults from
    // the path. Destruction runs backwards, so the defaults are gone before the folder is deleted.
    QTemporaryDir folder;
    QString path = folder.filePath(u"defaults.ini"_s);
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(path);
    std::shared_ptr<ScriptedKeyring> keyring = std::make_shared<ScriptedKeyring>();

    // Several stores from one fixture may live at once, each with its own state in memory. Declare
    // the fixture before its stores, so that the stores are destroyed first. Pass another endpoint
    // to play an app with a different default gateway.
    std::unique_ptr<ToolSettingsStore> make(const QString &defaultEndpoint = gateway)
    {
        return std::make_unique<ToolSettingsStore>(*defaults, keyring, defaultEndpoint);
    }

    // Keeps a missing key (nullopt) apart from a stored empty list, a difference the tests rely
    // on: a missing list of tools means the defaults, an empty one means all off. Entries are
    // turned into text, so this does not show whether one was stored as another type.
    std::optional<QStringList> list(const QString &key) const
    {
        const std::optional<QVariantList> stored = defaults->arrayForKey(key);
        if (!stored)
            return std::nullopt;
        QStringList texts;
        for (const QVariant &value : *stored)
            texts.append(value.toString());
        return texts;
    }

    // Gives empty bytes when the file cannot be opened, so a test for the absence of some text
    // should first check that expected text is there.
    QByteArray fileBytes() const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// A store on the default gateway, confirmed, with a credential saved for it and web search
// switched on.
std::unique_ptr<ToolSettingsStore> readyStore(Fixture &f)
{
    auto store = f.make();
    store->saveWebSearchCredential(u"gw-secret"_s);
    // Comes after the save because the store ignores a request to switch web search on while it
    // cannot run. The host needs no confirming, being that of the default endpoint.
    store->setToolEnabled(true, u"web_search"_s);
    return store;
}

// Catches TessaryError and its subclasses only; another exception escapes and fails the test. The
// text returned when nothing is thrown matches no expected message, so a missing error fails the
// comparison.
QString errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const TessaryError &error) {
        return error.message();
    }
    return u"no error"_s;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake. Every test makes its own temporary folder, so none depends on what another left
// behind.
class tst_ToolSettingsStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With nothing stored, only the two tools that need no consent are on. The default host is
    // trusted already, which leaves the missing credential as the one thing in the way of web
    // search.
    void firstStart()
    {
        Fixture f;
        auto store = f.make();
        QCOMPARE(store->enabledToolIDs(), (QSet<QString>{u"calculate"_s, u"get_time"_s}));
        QVERIFY(store->consentedRemoteToolIDs().isEmpty());
        QCOMPARE(store->webSearchEndpoint(), gateway);
        QCOMPARE(store->trustedWebSearchHost(), std::optional(u"gateway.test"_s));
        QVERIFY(!store->hasWebSearchCredential());
        QCOMPARE(store->webSearchIssue(), std::optional(saveACredential));
        QCOMPARE(store->usableToolIDs(), (QSet<QString>{u"calculate"_s, u"get_time"_s}));
        // Nothing had to be dropped, so nothing was written.
        QVERIFY(!f.defaults->contains(ToolSettingsStore::enabledToolsKey()));

        // The app ships no gateway: the user names one.
        Fixture app;
        // A fixture of its own keeps the first store's defaults out of the way. With no gateway
        // there is no host to trust, and the missing URL is reported ahead of the credential,
        // which is missing too.
        auto shipped = app.make(ToolSettingsStore::builtInWebSearchEndpoint());
        QCOMPARE(shipped->webSearchEndpoint(), QString());
        QCOMPARE(shipped->trustedWebSearchHost(), std::nullopt);
        QCOMPARE(shipped->webSearchIssue(), std::optional(u"Enter an HTTPS gateway URL."_s));
        QCOMPARE(shipped->remoteToolConfiguration(), RemoteToolConfiguration());
    }

    void storedSetsAreReadWithTheirConsent_data()
    {
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QStringList>("consent");
        QTest::addColumn<QSet<QString>>("expected");
        QTest::addColumn<std::optional<QStringList>>("writtenBack");
        // Weather is a remote tool and has no consent here, so [weather, calculate] is read as
        // {calculate} and the stored list shrinks to match.
        QTest::newRow("a remote tool without consent is dropped and the list written back")
            << QStringList{u"weather"_s, u"calculate"_s} << QStringList() << QSet<QString>{u"calculate"_s}
            << std::optional(QStringList{u"calculate"_s});
        // The stored order, weather before calculate, shows that nothing was written: a list the
        // store writes is sorted and would start with calculate.
        QTest::newRow("with consent it stays")
            << QStringList{u"weather"_s, u"calculate"_s} << QStringList{u"weather"_s}
            << QSet<QString>{u"calculate"_s, u"weather"_s} << std::optional(QStringList{u"weather"_s, u"calculate"_s});
        // The unknown google_search does not reach the enabled set but stays in the stored list,
        // so an ignored name alone causes no rewrite.
        QTest::newRow("unknown names are ignored, consent for a local tool means nothing")
            << QStringList{u"google_search"_s, u"get_time"_s} << QStringList{u"get_time"_s, u"google_search"_s}
            << QSet<QString>{u"get_time"_s} << std::optional(QStringList{u"google_search"_s, u"get_time"_s});
        // Without the key, calculate and get_time would be on; a stored empty list is taken as a
        // choice and is not replaced by the defaults.
        QTest::newRow("an empty list switches everything off")
            << QStringList() << QStringList() << QSet<QString>() << std::optional(QStringList());
    }
    void storedSetsAreReadWithTheirConsent()
    {
        QFETCH(QStringList, enabled);
        QFETCH(QStringList, consent);
        QFETCH(QSet<QString>, expected);
        QFETCH(std::optional<QStringList>, writtenBack);
        Fixture f;
        // The defaults are filled before make(), because the result is checked straight after
        // construction with no call that would make the store read again.
        f.defaults->setStringList(ToolSettingsStore::enabledToolsKey(), enabled);
        // For rows without consent the key is left out altogether instead of being stored as an
        // empty list.
        if (!consent.isEmpty())
            f.defaults->setStringList(ToolSettingsStore::consentKey(), consent);
        auto store = f.make();
        QCOMPARE(store->enabledToolIDs(), expected);
        QCOMPARE(f.list(ToolSettingsStore::enabledToolsKey()), writtenBack);
    }

    void aStoredListHoldingANumberCountsAsAbsent()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"defaults.ini"_s);
        {
            // As the file holds them: QSettings writes a number or a flag in a list as text,
            // so only a value it stored whole (or a hand edit) gives a list that holds one.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Each line holds one readable tool name followed by an entry that is not text. Both
            // lists name weather, so a store that skipped only the odd entry would end up with
            // weather on and consented, and the test would fail.
            file.write("[General]\n" + ToolSettingsStore::enabledToolsKey().toUtf8()
                       + "=weather, @Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n" + ToolSettingsStore::consentKey().toUtf8()
                       + "=weather, @Variant(\\0\\0\\0\\x1\\x1)\n");
        }
        // The block above has ended, so the file is flushed and closed before the defaults open
        // it.
        UserDefaults defaults(path);
        ToolSettingsStore store(defaults, std::make_shared<InMemoryCredentialStore>(), gateway);
        // One entry of the wrong type discards the whole list: the enabled tools fall back to the
        // defaults and the consent to none.
        QCOMPARE(store.enabledToolIDs(), ToolSettingsStore::defaultEnabledToolIDs());
        QVERIFY(store.consentedRemoteToolIDs().isEmpty());
    }

    void switchingToolsKeepsConsentWithThem()
    {
        Fixture f;
        auto store = f.make();
        QSignalSpy enabledChanges(store.get(), &ToolSettingsStore::enabledToolIDsChanged);

        // Switching a remote tool on is itself the consent, so both sets grow. The two are
        // switched in reverse alphabetical order so that the check for a sorted list means
        // something.
        store->setToolEnabled(true, u"wikipedia_search"_s);
        store->setToolEnabled(true, u"weather"_s);
        QVERIFY(store->enabledToolIDs().contains(u"wikipedia_search"_s));
        QCOMPARE(store->consentedRemoteToolIDs(), (QSet<QString>{u"weather"_s, u"wikipedia_search"_s}));
        // Sorted, whatever the order of switching.
        QCOMPARE(f.list(ToolSettingsStore::enabledToolsKey()),
                 std::optional(QStringList{u"calculate"_s, u"get_time"_s, u"weather"_s, u"wikipedia_search"_s}));
        QCOMPARE(f.list(ToolSettingsStore::consentKey()),
                 std::optional(QStringList{u"weather"_s, u"wikipedia_search"_s}));

        // Switching a remote tool off takes its consent away with it, while the consent of weather
        // is untouched.
        store->setToolEnabled(false, u"wikipedia_search"_s);
        QVERIFY(!store->enabledToolIDs().contains(u"wikipedia_search"_s));
        QCOMPARE(store->consentedRemoteToolIDs(), QSet<QString>{u"weather"_s});
        store->setToolEnabled(false, u"calculate"_s);
        QCOMPARE(f.list(ToolSettingsStore::enabledToolsKey()), std::optional(QStringList{u"get_time"_s, u"weather"_s}));
        // Two tools on and two off make four signals, one for each call that changed something.
        QCOMPARE(enabledChanges.size(), 4);

        // Nothing changes for an unknown name, a tool already on, or web search while it
        // cannot run.
        store->setToolEnabled(true, u"google_search"_s);
        store->setToolEnabled(true, u"weather"_s);
        // Neither a credential nor an error is involved: the store has none saved, and the call
        // passes without effect, leaving the count at 4.
        store->setToolEnabled(true, u"web_search"_s);
        QCOMPARE(enabledChanges.size(), 4);
        QCOMPARE(store->enabledToolIDs(), (QSet<QString>{u"get_time"_s, u"weather"_s}));

        // The next start reads the same.
        auto next = f.make();
        QCOMPARE(next->enabledToolIDs(), store->enabledToolIDs());
        QCOMPARE(next->consentedRemoteToolIDs(), store->consentedRemoteToolIDs());
    }

    // An issue of nullopt means that web search can run with that endpoint. Each row starts from a
    // trusted gateway.test with a credential saved for it.
    void issues_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<std::optional<QString>>("issue");
        QTest::newRow("blanks") << u" \n "_s << std::optional(u"Enter an HTTPS gateway URL."_s);
        QTest::newRow("plain http") << u"http://gateway.test/v1/search"_s << std::optional(usePublicHost);
        QTest::newRow("user and password") << u"https://me:pw@gateway.test/v1/search"_s << std::optional(usePublicHost);
        // The user name is empty, but the @ alone is enough for a refusal.
        QTest::newRow("an empty user") << u"https://@gateway.test/v1/search"_s << std::optional(usePublicHost);
        QTest::newRow("no URL") << u"gateway search"_s << std::optional(usePublicHost);
        QTest::newRow("localhost") << u"https://localhost/v1/search"_s << std::optional(usePublicHost);
        QTest::newRow(".local") << u"https://printer.local/v1/search"_s << std::optional(usePublicHost);
        // Here the name gets as far as the request to confirm it; the refusal comes from
        // confirmWebSearchHost(), as the rows of the next test show.
        QTest::newRow(".localhost is only refused on confirming")
            << u"https://gateway.localhost/v1/search"_s << std::optional(confirmTheHost);
        QTest::newRow("another host") << u"https://other.test/v1/search"_s << std::optional(confirmTheHost);
        // Trimming and lower-casing lead back to gateway.test, and another path or query on that
        // host needs no new confirmation.
        QTest::newRow("the confirmed host, any case, spaces around")
            << u"  HTTPS://Gateway.TEST/v2?x=1 "_s << std::optional<QString>();
    }
    void issues()
    {
        QFETCH(QString, endpoint);
        QFETCH(std::optional<QString>, issue);
        Fixture f;
        auto store = f.make();
        // Saved before the endpoint changes, so that a missing credential does not hide the issue
        // under test. In the row with another host, the unconfirmed host is reported ahead of the
        // credential belonging elsewhere.
        store->saveWebSearchCredential(u"gw-secret"_s);
        const QSet<QString> before = store->enabledToolIDs();
        store->setWebSearchEndpoint(endpoint);
        QCOMPARE(store->webSearchIssue(), issue);
        // Asked for in every row: with an issue the request must leave the enabled set as it was,
        // without one it must add web search.
        store->setToolEnabled(true, u"web_search"_s);
        QCOMPARE(store->isToolUsable(u"web_search"_s), !issue);
        QCOMPARE(store->enabledToolIDs().contains(u"web_search"_s), !issue);
        if (issue)
            QCOMPARE(store->enabledToolIDs(), before);
    }

    // An empty expectation means that confirming is refused. The numeric rows cover several
    // spellings of an address, since a host can be an IP address without looking like one.
    void confirmingAHost_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<std::optional<QString>>("trusted");
        QTest::newRow("dotted IPv4") << u"https://192.168.1.50/v1/search"_s << std::optional<QString>();
        // Refused although the address is public: a gateway has to be given by name.
        QTest::newRow("public IPv4") << u"https://93.184.216.34/v1/search"_s << std::optional<QString>();
        QTest::newRow("an IPv4 number") << u"https://2130706433/v1/search"_s << std::optional<QString>();
        // The same loopback address in short form, with 0x7f for 127 and the last part filling the
        // remaining bytes.
        QTest::newRow("hexadecimal IPv4") << u"https://0x7f.1/v1/search"_s << std::optional<QString>();
        QTest::newRow("bracketed IPv6") << u"https://[2001:db8::1]/v1/search"_s << std::optional<QString>();
        QTest::newRow("localhost") << u"https://localhost/v1/search"_s << std::optional<QString>();
        QTest::newRow(".localhost") << u"https://gateway.localhost/v1/search"_s << std::optional<QString>();
        QTest::newRow(".local") << u"https://printer.local/v1/search"_s << std::optional<QString>();
        QTest::newRow("plain http") << u"http://search.example.com/api"_s << std::optional<QString>();
        QTest::newRow("blank") << u""_s << std::optional<QString>();
        QTest::newRow("a public name in capitals")
            << u"https://Search.Example.COM/api"_s << std::optional(u"search.example.com"_s);
    }
    void confirmingAHost()
    {
        QFETCH(QString, endpoint);
        QFETCH(std::optional<QString>, trusted);
        Fixture f;
        auto store = f.make();
        store->setWebSearchEndpoint(endpoint);
        // Taken after the endpoint was set, because that step may clear the trust by itself; only
        // the effect of confirming is compared.
        const std::optional<QString> before = store->trustedWebSearchHost();
        if (trusted) {
            store->confirmWebSearchHost();
            QCOMPARE(store->trustedWebSearchHost(), trusted);
            // The host is stored in lower case, so Search.Example.COM is kept as
            // search.example.com.
            QCOMPARE(f.defaults->stringForKey(ToolSettingsStore::trustedWebSearchHostKey()), trusted);
        } else {
            // All refusals give the same error, the blank endpoint included, and leave the trust
            // as it was.
            QCOMPARE(errorOf([&] { store->confirmWebSearchHost(); }), ToolExecutionError::insecureEndpoint().message());
            QCOMPARE(store->trustedWebSearchHost(), before);
        }
    }

    void changingTheHostWithdrawsWebSearch()
    {
        Fixture f;
        auto store = readyStore(f);
        QVERIFY(store->isToolUsable(u"web_search"_s));
        QVERIFY(store->consentedRemoteToolIDs().contains(u"web_search"_s));

        // Another path on the same host keeps everything.
        store->setWebSearchEndpoint(u"https://gateway.test/v2/search"_s);
        QVERIFY(store->isToolUsable(u"web_search"_s));

        // Set up only now, so that it counts the signals of the host change alone.
        QSignalSpy trustChanges(store.get(), &ToolSettingsStore::trustedWebSearchHostChanged);
        store->setWebSearchEndpoint(u"https://other.test/v1/search"_s);
        QCOMPARE(store->trustedWebSearchHost(), std::nullopt);
        QVERIFY(!f.defaults->contains(ToolSettingsStore::trustedWebSearchHostKey()));
        QVERIFY(!store->enabledToolIDs().contains(u"web_search"_s));
        QVERIFY(!store->consentedRemoteToolIDs().contains(u"web_search"_s));
        // The list can be dereferenced because switching web search on in readyStore() wrote both
        // keys; withdrawing the tool shortens the lists and keeps the keys.
        QVERIFY(!f.list(ToolSettingsStore::enabledToolsKey())->contains(u"web_search"_s));
        QVERIFY(!f.list(ToolSettingsStore::consentKey())->contains(u"web_search"_s));
        QCOMPARE(trustChanges.size(), 1);

        // Going back does not bring the confirmation back.
        store->setWebSearchEndpoint(gateway);
        QCOMPARE(store->trustedWebSearchHost(), std::nullopt);
        QCOMPARE(store->webSearchIssue(), std::optional(confirmTheHost));
        // The endpoint stays stored even though it equals the default again; restoreDefaults() is
        // what removes this key.
        QCOMPARE(f.defaults->stringForKey(ToolSettingsStore::webSearchEndpointKey()), std::optional(gateway));
        // Cleared, the key is gone: the next start trusts the default host again, which is
        // the endpoint's host only when the endpoint is the default one.
        QCOMPARE(f.make()->trustedWebSearchHost(), std::optional(u"gateway.test"_s));
    }

    // A refused URL is kept as typed, as the field showed it; the settings file then reads back
    // as the same state, the empty consent list included, with web search withdrawn.
    void theSettingsFileAfterARefusedURL()
    {
        Fixture f;
        auto store = readyStore(f);
        store->setToolEnabled(false, u"weather"_s);
        // The host is still gateway.test and only the scheme differs, yet web search loses its
        // switch and its consent: a refused URL counts as a change of host.
        store->setWebSearchEndpoint(u"http://gateway.test/v1/search"_s);
        QCOMPARE(store->webSearchIssue(),
                 std::optional(u"Use a public HTTPS hostname without credentials in the URL."_s));

        auto reopened = f.make();
        QCOMPARE(reopened->webSearchEndpoint(), u"http://gateway.test/v1/search"_s);
        QCOMPARE(reopened->webSearchIssue(), store->webSearchIssue());
        QCOMPARE(reopened->consentedRemoteToolIDs(), QSet<QString>());
        QCOMPARE(reopened->enabledToolIDs(), store->enabledToolIDs());
        QVERIFY(!reopened->isToolUsable(u"web_search"_s));
        // Web search was the only consented tool, so an empty list remains, stored as such and not
        // as a missing key.
        QCOMPARE(f.list(ToolSettingsStore::consentKey()), std::optional(QStringList()));
    }

    void theCredentialBelongsToItsHost()
    {
        Fixture f;
        auto store = readyStore(f);
        RemoteToolConfiguration configuration = store->remoteToolConfiguration();
        QCOMPARE(configuration.webSearchEndpoint, std::optional(QUrl(gateway)));
        QCOMPARE(configuration.webSearchCredential, std::optional(u"gw-secret"_s));
        // The defaults hold the host that the credential was saved for, while the credential
        // itself is in the keyring. Comparing this host with the endpoint's decides whether the
        // credential may be handed out.
        QCOMPARE(f.defaults->stringForKey(ToolSettingsStore::webSearchCredentialHostKey()),
                 std::optional(u"gateway.test"_s));

        // A new gateway, confirmed: the old credential is not sent to it.
        store->setWebSearchEndpoint(u"https://other.test/v1/search"_s);
        store->confirmWebSearchHost();
        // Two separate questions: an item exists, but it was saved for gateway.test and the
        // endpoint is now other.test. The configuration therefore has the endpoint without a
        // credential.
        QVERIFY(store->hasWebSearchCredential());
        QVERIFY(!store->hasCredentialForWebSearchHost());
        QCOMPARE(store->webSearchIssue(),
                 std::optional(u"Save a credential for this hostname before enabling web search."_s));
        configuration = store->remoteToolConfiguration();
        QCOMPARE(configuration.webSearchEndpoint, std::optional(QUrl(u"https://other.test/v1/search"_s)));
        QCOMPARE(configuration.webSearchCredential, std::nullopt);

        // Saved again for it, it is.
        store->saveWebSearchCredential(u" other-secret\n"_s);
        QCOMPARE(store->webSearchIssue(), std::nullopt);
        QCOMPARE(store->remoteToolConfiguration().webSearchCredential, std::optional(u"other-secret"_s));
        QCOMPARE(f.keyring->items().value(account), u"other-secret"_s);

        // Restoring the defaults trusts the default host again, but the credential stays
        // with the host it was saved for.
        store->restoreDefaults();
        QVERIFY(store->hasWebSearchCredential());
        QCOMPARE(f.keyring->items().value(account), u"other-secret"_s);
        // The endpoint is back at gateway.test while the credential now belongs to other.test, so
        // it is withheld, the reverse of the case above.
        QCOMPARE(store->remoteToolConfiguration().webSearchCredential, std::nullopt);
    }

    void aCredentialNeedsAGatewayToBelongTo()
    {
        Fixture f;
        auto store = f.make(ToolSettingsStore::builtInWebSearchEndpoint());
        // The save is refused before the keyring is touched, since there is no host to record with
        // the credential. The message is the endpoint's issue behind the prefix of the argument
        // error.
        QCOMPARE(errorOf([&] { store->saveWebSearchCredential(u"gw-secret"_s); }),
                 u"Invalid tool arguments: Enter an HTTPS gateway URL."_s);
        QVERIFY(f.keyring->items().isEmpty());
        QVERIFY(!store->hasWebSearchCredential());
    }

    void theCredentialIsReadOnceAndOnlyWhenItCanBeUsed()
    {
        Fixture f;
        // The returned store is dropped at once, so only what it left in the defaults and the
        // keyring carries over.
        readyStore(f);
        // The next start: the keyring says an item exists, without reading it.
        auto store = f.make();
        QVERIFY(store->hasWebSearchCredential());
        QCOMPARE(f.keyring->reads, 0);
        QCOMPARE(store->credentialCache(), std::nullopt);
        // Asked for twice on purpose: the first call reads the keyring and fills the cache, the
        // second is answered from the cache, and the count stays at 1.
        QCOMPARE(store->remoteToolConfiguration().webSearchCredential, std::optional(u"gw-secret"_s));
        QCOMPARE(store->remoteToolConfiguration().webSearchCredential, std::optional(u"gw-secret"_s));
        QCOMPARE(f.keyring->reads, 1);
        QCOMPARE(store->credentialCache(), std::optional(u"gw-secret"_s));

        // A failing read is no credential.
        f.keyring->failReads = true;
        // A new store is needed because the earlier one would answer from its cache. The failure
        // does not escape: the endpoint is still given, without a credential.
        auto locked = f.make();
        const RemoteToolConfiguration configuration = locked->remoteToolConfiguration();
        QCOMPARE(configuration.webSearchEndpoint, std::optional(QUrl(gateway)));
        QCOMPARE(configuration.webSearchCredential, std::nullopt);
        QCOMPARE(f.keyring->reads, 2);

        // Without a confirmed gateway nothing is read or given.
        auto unconfirmed = f.make();
        // Reads still fail here, but the total staying at 2 shows that none was tried.
        unconfirmed->setWebSearchEndpoint(u"https://other.test/"_s);
        QCOMPARE(unconfirmed->remoteToolConfiguration(), RemoteToolConfiguration());
        QCOMPARE(f.keyring->reads, 2);
    }

    void savingAndDeletingTheCredential()
    {
        Fixture f;
        auto store = f.make();
        store->saveWebSearchCredential(u"  gw-secret \t"_s);
        QCOMPARE(f.keyring->items().value(account), u"gw-secret"_s);
        QCOMPARE(store->credentialCache(), std::optional(u"gw-secret"_s));
        QVERIFY(store->hasWebSearchCredential());
        // The trust and the credential are independent.
        QCOMPARE(store->trustedWebSearchHost(), std::optional(u"gateway.test"_s));

        // Blanks delete the stored credential and change no tool.
        store->setToolEnabled(true, u"web_search"_s);
        store->saveWebSearchCredential(u" \n "_s);
        QVERIFY(!f.keyring->items().contains(account));
        QVERIFY(!store->hasWebSearchCredential());
        QCOMPARE(store->credentialCache(), std::nullopt);
        QVERIFY(!f.defaults->contains(ToolSettingsStore::webSearchCredentialHostKey()));
        QVERIFY(store->enabledToolIDs().contains(u"web_search"_s));
        QVERIFY(!store->usableToolIDs().contains(u"web_search"_s));
        QCOMPARE(store->webSearchIssue(), std::optional(saveACredential));
    }

    void aKeyringThatRefusesChangesNothing()
    {
        Fixture f;
        auto store = readyStore(f);
        f.keyring->failWrites = true;
        const QString refused = CredentialStoreError(SecurityStatus::authFailed).message();
        // Moved to another confirmed host so that a half-done save would show: the recorded host
        // must still be gateway.test afterwards, not other.test.
        store->setWebSearchEndpoint(u"https://other.test/"_s);
        store->confirmWebSearchHost();
        QCOMPARE(errorOf([&] { store->saveWebSearchCredential(u"new"_s); }), refused);
        QCOMPARE(errorOf([&] { store->removeWebSearchCredential(); }), refused);
        // Blanks mean deletion, so this goes through the keyring's delete and is refused there.
        QCOMPARE(errorOf([&] { store->saveWebSearchCredential(u"  "_s); }), refused);
        QVERIFY(store->hasWebSearchCredential());
        QCOMPARE(store->credentialCache(), std::optional(u"gw-secret"_s));
        QCOMPARE(store->webSearchCredentialHost(), std::optional(u"gateway.test"_s));
        QCOMPARE(f.keyring->items().value(account), u"gw-secret"_s);

        // A keyring that cannot be asked at start-up: no credential.
        f.keyring->failExistenceCheck = true;
        QVERIFY(!f.make()->hasWebSearchCredential());
    }

    // The keyring's answer comes after the start; until then web search cannot run, and
    // whoever decides with the credential waits for it. A save or a removal meanwhile wins
    // over the older answer.
    void aKeyringThatAnswersLater()
    {
        Fixture f;
        // Leaves web search enabled and consented in the defaults, with the credential's host
        // recorded. The credential itself went into the fixture's own keyring, so the late one is
        // given a copy below.
        readyStore(f);
        const auto keyring = std::make_shared<LateKeyring>();
        keyring->saveCredential(u"gw-secret"_s, account);
        ToolSettingsStore store(*f.defaults, keyring, gateway);
        QSignalSpy changed(&store, &ToolSettingsStore::hasWebSearchCredentialChanged);
        QVERIFY(store.isCheckingCredential());
        QVERIFY(!store.hasWebSearchCredential());
        QVERIFY(!store.isToolUsable(u"web_search"_s));

        bool checked = false;
        // Started before the answer, this waiter has to stay suspended through a turn of the event
        // loop and resume only once the check has finished.
        startDetached([&]() -> QCoro::Task<> {
            co_await store.credentialCheckFinished();
            checked = true;
        });
        QCoreApplication::processEvents();
        QVERIFY(!checked);

        Q_EMIT keyring->answer();
        // Turns the event loop until the waiter has run or the time is up, so the test does not
        // depend on how many turns the resumption takes.
        QTRY_VERIFY(checked);
        QVERIFY(!store.isCheckingCredential());
        QVERIFY(store.hasWebSearchCredential());
        QCOMPARE(changed.count(), 1);
        QVERIFY(store.isToolUsable(u"web_search"_s));
        QCOMPARE(store.remoteToolConfiguration().webSearchCredential, std::optional(u"gw-secret"_s));

        // Removed before the keyring answered: the answer that it exists is stale.
        ToolSettingsStore removing(*f.defaults, keyring, gateway);
        // The second store began its own check when it was made. Removing ends that check at once,
        // without waiting for the keyring.
        removing.removeWebSearchCredential();
        QVERIFY(!removing.isCheckingCredential());
        // The item is put back because the late keyring looks only after the signal. Without this
        // it would truthfully answer that nothing is there, and the last check would pass even if
        // the store took the stale answer.
        keyring->saveCredential(u"gw-secret"_s, account);
        Q_EMIT keyring->answer();
        QCoreApplication::processEvents();
        QVERIFY(!removing.hasWebSearchCredential());
    }

    void restoringDefaultsKeepsTheCredential()
    {
        Fixture f;
        auto store = readyStore(f);
        store->setToolEnabled(true, u"arxiv_search"_s);
        store->setToolEnabled(false, u"calculate"_s);
        store->setWebSearchEndpoint(u"https://other.test/v1/search"_s);
        // Gives the restore a trusted host other than the default one to replace.
        store->confirmWebSearchHost();

        store->restoreDefaults();
        QCOMPARE(store->enabledToolIDs(), ToolSettingsStore::defaultEnabledToolIDs());
        QVERIFY(store->consentedRemoteToolIDs().isEmpty());
        QCOMPARE(store->webSearchEndpoint(), gateway);
        QCOMPARE(store->trustedWebSearchHost(), std::optional(u"gateway.test"_s));
        QVERIFY(!f.defaults->contains(ToolSettingsStore::enabledToolsKey()));
        QVERIFY(!f.defaults->contains(ToolSettingsStore::consentKey()));
        QVERIFY(!f.defaults->contains(ToolSettingsStore::webSearchEndpointKey()));
        // Unlike the tools, the consent and the endpoint, whose keys are removed, the trusted host
        // is written out, here as the default endpoint's host.
        QCOMPARE(f.defaults->stringForKey(ToolSettingsStore::trustedWebSearchHostKey()),
                 std::optional(u"gateway.test"_s));
        QVERIFY(store->hasWebSearchCredential());
        QCOMPARE(f.keyring->items().value(account), u"gw-secret"_s);
        // Saved for the default gateway, it is usable there again.
        QCOMPARE(store->webSearchIssue(), std::nullopt);

        // The app's own defaults have no gateway, and trust none.
        Fixture app;
        auto shipped = app.make(ToolSettingsStore::builtInWebSearchEndpoint());
        shipped->setWebSearchEndpoint(u"https://search.example.com/api"_s);
        shipped->confirmWebSearchHost();
        // With no default host to write, the key for the trusted host is removed instead.
        shipped->restoreDefaults();
        QCOMPARE(shipped->trustedWebSearchHost(), std::nullopt);
        QVERIFY(!app.defaults->contains(ToolSettingsStore::trustedWebSearchHostKey()));
        QCOMPARE(shipped->webSearchIssue(), std::optional(u"Enter an HTTPS gateway URL."_s));
    }

    void theCredentialNeverReachesTheSettingsFile()
    {
        Fixture f;
        auto store = readyStore(f);
        store->setWebSearchEndpoint(u"https://other.test/v1/search"_s);
        store->confirmWebSearchHost();
        store->saveWebSearchCredential(u"second-Secret-9f2c"_s);
        store->setToolEnabled(true, u"web_search"_s);
        // The result is not needed; the call is made so that handing out the credential is covered
        // by the search of the file below.
        store->remoteToolConfiguration();
        QVERIFY(f.defaults->status() == UserDefaults::Status::ok);
        const QByteArray bytes = f.fileBytes();
        // These two checks show that the file was read and holds the web search settings, so that
        // finding no secret in it means something.
        QVERIFY(bytes.contains("webSearchEndpoint"));
        QVERIFY(bytes.contains("webSearchCredentialHost=other.test"));
        // Both credentials are looked for, the replaced one too, as plain text and as Base64. On a
        // plain match the failure message prints the file's bytes.
        for (const QByteArray &secret : {QByteArray("gw-secret"), QByteArray("second-Secret-9f2c")}) {
            QVERIFY2(!bytes.contains(secret), bytes.constData());
            QVERIFY(!bytes.contains(secret.toBase64()));
        }
        QCOMPARE(f.keyring->items().value(account), u"second-Secret-9f2c"_s);
    }
};

// Sets up a QCoreApplication without a GUI, which gives the late keyring test its event loop. The
// moc include after it is needed because classes with Q_OBJECT are defined in this .cpp.
QTEST_GUILESS_MAIN(tst_ToolSettingsStore)
#include "tst_ToolSettingsStore.moc"
