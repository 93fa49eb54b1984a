/*
 * Checks how credentials are searched, read, saved and deleted, and what happens when no keyring
 * answers. Most tests put a scripted client under a KeychainCredentialStore: the test sets the
 * status to return, calls the store, then compares the result and the log of calls. The no-keyring
 * test instead uses the system store on a D-Bus address that initTestCase() puts in the
 * environment, which has to happen before anything opens the session bus. It then searches the
 * user's folders on disk for the secret it tried to save.
 */
#include "AppFixtureCredentialStore.h"
#include "AwaitTask.h"
#include "CredentialStoreError.h"
#include "KeychainCredentialStore.h"
#include "PrivateBus.h"
#include "ProviderSettingsStore.h"
#include "SystemSecurityItemClient.h"
#include "UserDefaults.h"

#include <QCoro/QCoroTask>
#include <QDirIterator>
#include <QUuid>
#include <QtTest>

#include <qt6keychain/keychain.h>

using namespace tessary;
using namespace Qt::Literals::StringLiterals;

// Lets an optional byte array travel through a QTest data column, so that a row can tell "no data"
// from "empty data".
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

// Answers every call with what the test set, and remembers what it was asked.
class FakeSecurityItemClient final : public SecurityItemClient {
public:
    // The defaults behave like an empty keychain that accepts writes: nothing is found, and
    // storing or removing succeeds.
    qint32 searchStatus = SecurityStatus::itemNotFound;
    SecurityItemRead readResult{SecurityStatus::itemNotFound, std::nullopt};
    qint32 storeStatus = SecurityStatus::success;
    qint32 removeStatus = SecurityStatus::success;

    // One entry per call in the form "verb service account", for example "search
    // com.vandrel.tessary provider.openAI.api-key". Tests compare the whole list, so an extra call
    // fails them just as a wrong one does.
    QStringList calls;
    QByteArray storedData;

    qint32 search(const QString &service, const QString &account) override
    {
        calls.append(u"search "_s + service + u' ' + account);
        return searchStatus;
    }
    SecurityItemRead read(const QString &service, const QString &account) override
    {
        calls.append(u"read "_s + service + u' ' + account);
        return readResult;
    }
    qint32 store(const QString &service, const QString &account, const QByteArray &data) override
    {
        calls.append(u"store "_s + service + u' ' + account);
        storedData = data;
        return storeStatus;
    }
    qint32 remove(const QString &service, const QString &account) override
    {
        calls.append(u"remove "_s + service + u' ' + account);
        return removeStatus;
    }
};

// Compared word for word, both with the message built from the notAvailable status and with what
// the system store throws.
const QString noKeyringMessage = u"No keyring service is available. Install or unlock a Secret Service keyring "
                                 u"(for example GNOME Keyring) to store API keys."_s;

// Every regular file under `folder` whose bytes contain `needle`.
QStringList filesContaining(const QString &folder, const QByteArray &needle)
{
    QStringList found;
    // Hidden entries are included because settings often live in dot folders such as .config.
    // Symbolic links are left out, so the search stays inside the given folder.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // Files above 64 MiB (67,108,864 bytes) are passed over because each file is read into
        // memory whole. Files that cannot be opened are passed over too.
        if (file.size() > 64 * 1024 * 1024 || !file.open(QIODevice::ReadOnly))
            continue;
        if (file.readAll().contains(needle))
            found.append(path);
    }
    return found;
}

} // namespace

class tst_KeychainCredentialStore : public QObject {
    Q_OBJECT

private:
    // Stays null when the test runs with no bus at all. Otherwise it keeps the daemon running
    // until the test object is destroyed, since the exported address is of use only that long.
    std::unique_ptr<test::PrivateBus> m_bus;
    // Shared with the store under test, so a test can change the scripted answers after the store
    // has been built.
    std::shared_ptr<FakeSecurityItemClient> m_client;
    std::unique_ptr<KeychainCredentialStore> m_store;

private Q_SLOTS:
    // The no-keyring checks below talk to a real bus: a private one with nothing on it, or,
    // when the test is run with TESSARY_TEST_SESSION_BUS=none, no bus at all. Never the
    // session's own bus, whose keyring belongs to the user.
    void initTestCase()
    {
        if (qEnvironmentVariable("TESSARY_TEST_SESSION_BUS") == u"none") {
            // Points at a random socket path where nothing listens. Unsetting the variable would
            // not do, because D-Bus libraries may then look for the user's own bus in its default
            // place.
            qputenv("DBUS_SESSION_BUS_ADDRESS",
                    "unix:path=" + QDir::temp().filePath(QUuid::createUuid().toString(QUuid::WithoutBraces)).toUtf8());
        } else {
            m_bus = std::make_unique<test::PrivateBus>();
            QString error;
            // A failure here makes Qt Test skip the test functions, so none of them runs against
            // the user's own bus.
            QVERIFY2(m_bus->start(&error), qPrintable(error));
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
        }
    }

    void init()
    {
        // Qt Test calls init() before each test function and each data row, so the call log starts
        // empty and no scripted status carries over.
        m_client = std::make_shared<FakeSecurityItemClient>();
        m_store = std::make_unique<KeychainCredentialStore>(u"com.vandrel.tessary"_s, m_client);
    }

    void serviceNames()
    {
        // Service and account together are the key handed to the client. Changing either string
        // would leave credentials saved under the old one unfound. An empty application ID falls
        // back to a fixed service name.
        QCOMPARE(KeychainCredentialStore::defaultService(), u"com.vandrel.tessary"_s);
        QCOMPARE(KeychainCredentialStore::serviceForApplicationID(QString()), u"tessary.osx"_s);
        QCOMPARE(KeychainCredentialStore::serviceForApplicationID(u"org.example.app"_s), u"org.example.app"_s);
        QCOMPARE(KeychainCredentialStore::system()->service(), u"com.vandrel.tessary"_s);
        QCOMPARE(ProviderSettingsStore::credentialAccount(ProviderID::openAI), u"provider.openAI.api-key"_s);
        QCOMPARE(ProviderSettingsStore::credentialAccount(ProviderID::openAICompatible),
                 u"provider.openAICompatible.api-key"_s);
    }

    void existence_data()
    {
        QTest::addColumn<qint32>("status");
        QTest::addColumn<int>("expected"); // 1 present, 0 absent, -1 throws with the status
        QTest::newRow("found") << SecurityStatus::success << 1;
        // A locked item counts as present: the search found it and only reading it would need the
        // user.
        QTest::newRow("locked") << SecurityStatus::interactionNotAllowed << 1;
        QTest::newRow("not found") << SecurityStatus::itemNotFound << 0;
        QTest::newRow("no keyring") << SecurityStatus::notAvailable << -1;
        QTest::newRow("refused") << SecurityStatus::authFailed << -1;
    }

    void existence()
    {
        QFETCH(qint32, status);
        QFETCH(int, expected);
        m_client->searchStatus = status;
        try {
            const bool present = m_store->hasCredential(u"provider.openAI.api-key"_s);
            // A row that expects -1 fails here if nothing is thrown, because the left side is -1
            // and the right side can only be 1 or 0.
            QCOMPARE(expected, present ? 1 : 0);
        } catch (const CredentialStoreError &error) {
            QCOMPARE(expected, -1);
            QCOMPARE(error.status(), status);
        }
        // Only the prompt-free search is used, never a read.
        QCOMPARE(m_client->calls, QStringList{u"search com.vandrel.tessary provider.openAI.api-key"_s});
    }

    void reading_data()
    {
        QTest::addColumn<qint32>("status");
        QTest::addColumn<std::optional<QByteArray>>("data");
        QTest::addColumn<QString>("expected");   // "<none>": no item
        // Zero cannot mean "no error" here, because it is the status expected when the item was
        // found but its data is missing or is not valid UTF-8.
        QTest::addColumn<qint32>("errorStatus"); // 1: no error

        QTest::newRow("text") << SecurityStatus::success << std::optional(QByteArray("sk-é 🔑")) << u"sk-é 🔑"_s << 1;
        QTest::newRow("blanks kept") << SecurityStatus::success << std::optional(QByteArray(" sk \n")) << u" sk \n"_s
                                     << 1;
        QTest::newRow("empty") << SecurityStatus::success << std::optional(QByteArray("")) << QString() << 1;
        QTest::newRow("no item") << SecurityStatus::itemNotFound << std::optional<QByteArray>() << u"<none>"_s << 1;
        QTest::newRow("not UTF-8") << SecurityStatus::success << std::optional(QByteArray("sk\xff\xfe")) << QString()
                                   << 0;
        // UTF-8 forbids encoding a character in more bytes than it needs, so the decoder has to
        // reject this as well as bytes that can never occur.
        QTest::newRow("overlong UTF-8") << SecurityStatus::success << std::optional(QByteArray("\xc0\xaf")) << QString()
                                        << 0;
        QTest::newRow("no data") << SecurityStatus::success << std::optional<QByteArray>() << QString() << 0;
        QTest::newRow("cancelled") << SecurityStatus::userCanceled << std::optional<QByteArray>() << QString()
                                   << SecurityStatus::userCanceled;
        QTest::newRow("no keyring") << SecurityStatus::notAvailable << std::optional<QByteArray>() << QString()
                                    << SecurityStatus::notAvailable;
    }

    void reading()
    {
        QFETCH(qint32, status);
        QFETCH(std::optional<QByteArray>, data);
        QFETCH(QString, expected);
        QFETCH(qint32, errorStatus);
        m_client->readResult = {status, data};
        try {
            const auto text = m_store->readCredential(u"web-search-credential"_s);
            // Reached only when nothing was thrown, so a row that expects an error fails here. A
            // row that expects text fails in the handler instead, where no real status equals its
            // 1.
            QCOMPARE(errorStatus, 1);
            QCOMPARE(text.value_or(u"<none>"_s), expected);
        } catch (const CredentialStoreError &error) {
            QCOMPARE(error.status(), errorStatus);
        }
        QCOMPARE(m_client->calls, QStringList{u"read com.vandrel.tessary web-search-credential"_s});
    }

    void savingKeepsTheBytesAndPassesFailuresOn()
    {
        // The surrounding blanks and the newline must reach the client unchanged. Trimming is not
        // this store's job; ProviderSettingsCoordinator does it before saving.
        const QString value = u"  sk-é\n"_s;
        m_store->saveCredential(value, u"provider.gemini.api-key"_s);
        QCOMPARE(m_client->storedData, value.toUtf8());
        QCOMPARE(m_client->calls, QStringList{u"store com.vandrel.tessary provider.gemini.api-key"_s});

        m_client->storeStatus = SecurityStatus::notAvailable;
        try {
            m_store->saveCredential(u"sk"_s, u"provider.gemini.api-key"_s);
            // QFAIL records the failure and returns rather than throwing, so the handler below
            // cannot swallow it.
            QFAIL("a failed save reported success");
        } catch (const CredentialStoreError &error) {
            QCOMPARE(error.status(), SecurityStatus::notAvailable);
        }
    }

    void deleting_data()
    {
        QTest::addColumn<qint32>("status");
        QTest::addColumn<bool>("throws");
        QTest::newRow("deleted") << SecurityStatus::success << false;
        // Deleting an absent item succeeds, so callers need not check for it first. Other failures
        // carry the client's status.
        QTest::newRow("nothing to delete") << SecurityStatus::itemNotFound << false;
        QTest::newRow("could not delete") << SecurityStatus::ioError << true;
        QTest::newRow("no keyring") << SecurityStatus::notAvailable << true;
    }

    void deleting()
    {
        QFETCH(qint32, status);
        QFETCH(bool, throws);
        m_client->removeStatus = status;
        bool threw = false;
        try {
            m_store->deleteCredential(u"provider.xAI.api-key"_s);
        } catch (const CredentialStoreError &error) {
            threw = true;
            QCOMPARE(error.status(), status);
        }
        QCOMPARE(threw, throws);
    }

    void messages_data()
    {
        QTest::addColumn<qint32>("status");
        QTest::addColumn<QString>("message");
        // Only notAvailable has a text of its own among these rows; the others put the number,
        // with its sign, into a general sentence.
        QTest::newRow("negative") << qint32(-25293) << u"The credential could not be updated (-25293)."_s;
        QTest::newRow("unreadable item") << qint32(0) << u"The credential could not be updated (0)."_s;
        QTest::newRow("positive") << qint32(7) << u"The credential could not be updated (7)."_s;
        QTest::newRow("no keyring") << SecurityStatus::notAvailable << noKeyringMessage;
    }

    void messages()
    {
        QFETCH(qint32, status);
        QFETCH(QString, message);
        QCOMPARE(CredentialStoreError(status).message(), message);
        QCOMPARE(QString::fromUtf8(CredentialStoreError(status).what()), message);
    }

    // QtKeychain would otherwise fall back to a plain settings file when no keyring answers.
    void insecureFallbackIsOff()
    {
        for (const auto kind : {SystemSecurityItemClient::JobKind::read, SystemSecurityItemClient::JobKind::write,
                                SystemSecurityItemClient::JobKind::remove}) {
            // The jobs are only built and inspected, not started, so this needs no keyring. With
            // autoDelete off, a finished job does not delete itself while its holder still uses
            // it.
            const auto job = SystemSecurityItemClient::makeJob(kind, KeychainCredentialStore::defaultService());
            QVERIFY(!job->insecureFallback());
            QVERIFY(!job->autoDelete());
            QCOMPARE(job->service(), u"com.vandrel.tessary"_s);
        }
    }

    void appFixtureStoreKeepsNothing()
    {
        AppFixtureCredentialStore store;
        // The save is accepted and dropped, so the check and the read find nothing, and deleting
        // the absent item must not throw.
        store.saveCredential(u"sk"_s, u"provider.openAI.api-key"_s);
        QVERIFY(!store.hasCredential(u"provider.openAI.api-key"_s));
        QCOMPARE(store.readCredential(u"provider.openAI.api-key"_s), std::nullopt);
        store.deleteCredential(u"provider.openAI.api-key"_s);
    }

    // No keyring: every call fails with a message the user can act on, a read is an error
    // rather than "no key", and the secret lands in no file at all.
    void withoutAKeyringNothingIsStored()
    {
        const auto keyring = KeychainCredentialStore::system();
        // A fresh UUID in each run means that a match on disk can only come from this run, not
        // from a file an earlier one left behind.
        const QString secret = u"sk-tessary-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString account = ProviderSettingsStore::credentialAccount(ProviderID::openAI);

        // The QCOMPARE and QFAIL macros return from the lambda only. A failure is recorded and the
        // calls after it still run, so one run shows every operation that misbehaves.
        auto expectNoKeyring = [&](const std::function<void()> &call, const char *what) {
            try {
                call();
                QFAIL(qPrintable(QString::fromLatin1(what) + u" succeeded without a keyring"_s));
            } catch (const CredentialStoreError &error) {
                QCOMPARE(error.status(), SecurityStatus::notAvailable);
                QCOMPARE(error.message(), noKeyringMessage);
            }
        };
        expectNoKeyring([&] { keyring->saveCredential(secret, account); }, "saving");
        expectNoKeyring([&] { (void)keyring->readCredential(account); }, "reading");
        expectNoKeyring([&] { (void)keyring->hasCredential(account); }, "the existence check");
        expectNoKeyring([&] { keyring->deleteCredential(account); }, "deleting");

        // The same through the settings store, with the app's own defaults file.
        UserDefaults defaults;
        ProviderSettingsStore store(defaults, keyring, {ProviderID::openAI});
        QVERIFY(store.credentialProviders().isEmpty());
        // Consent is a setting, so granting it makes the store write its defaults file. Without
        // that file the search on disk would have less to look at, and the existence check below
        // guards this.
        store.allowDataSharing(ProviderID::openAI);
        expectNoKeyring([&] { test::await(store.saveCredential(secret, ProviderID::openAI)); }, "saving a key");
        expectNoKeyring([&] { (void)test::await(store.credential(ProviderID::openAI)); }, "reading a key");
        QVERIFY(store.credentialProviders().isEmpty());
        // A failed save must not leave the key in the in-memory cache either, or the app would
        // seem to have a key that the keyring lacks.
        QVERIFY(store.credentialCache().isEmpty());
        QVERIFY2(QFileInfo::exists(defaults.filePath()),
                 "the settings were written, so the search below looks at real files");

        QStringList folders;
        for (const char *variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString folder = qEnvironmentVariable(variable);
            // All five variables must be set when the test runs; an unset one fails the test
            // instead of quietly narrowing the search.
            QVERIFY2(!folder.isEmpty(), variable);
            folders.append(folder);
        }
        for (const QString &folder : std::as_const(folders)) {
            // The Base64 form is searched as well, because a file that stores binary values as
            // text would not contain the plain secret.
            for (const QByteArray &form : {secret.toUtf8(), secret.toUtf8().toBase64()}) {
                const QStringList found = filesContaining(folder, form);
                QVERIFY2(found.isEmpty(), qPrintable(u"the secret was written to "_s + found.join(u", ")));
            }
        }
    }
};

QTEST_GUILESS_MAIN(tst_KeychainCredentialStore)
#include "tst_KeychainCredentialStore.moc"
