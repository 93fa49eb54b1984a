// Runs against a real GNOME Keyring on a private session bus (see run-with-keyring.sh).

#include "AwaitTask.h"
#include "CredentialStoreError.h"
#include "KeychainCredentialStore.h"
#include "ProviderSettingsCoordinator.h"
#include "ProviderSettingsStore.h"
#include "UserDefaults.h"

#include <QCoro/QCoroTask>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>
#include <QtTest>

using namespace tessary;
using namespace Qt::Literals::StringLiterals;

namespace {

// The "server" attribute of our items. secret-tool finds, clears and looks up items by it, so it
// has to equal the name the credential store writes.
const QString service = u"com.vandrel.tessary"_s;

// An exit code of -1 means that the tool didn't start, ran out of time or crashed. It can't be
// mistaken for the tool's own 0 or 1.
struct ToolResult {
    int exitCode = -1;
    QByteArray output;
};

// Runs secret-tool, the keyring's own command-line client. Its "search" prints the
// attributes on stderr, so both outputs are read together except for "lookup", whose output
// is the secret alone.
ToolResult secretTool(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    if (arguments.value(0) != u"lookup")
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(u"secret-tool"_s, arguments);
    if (!process.waitForStarted(10000))
        return {};
    // "store" reads the secret from its standard input up to the end. Closing the channel marks
    // that end; without it the tool would wait until the timeout.
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        // After the kill the process still has to be waited for, because a QProcess must not be
        // destroyed while its program runs.
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput()};
}

// Talks to the keyring service directly, for what secret-tool can't do: moving the default alias,
// locking a collection and asking which items are locked. It blocks for up to ten seconds. A
// failure comes back as an error message and not as an exception, so callers check the reply's
// type.
QDBusMessage callSecrets(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
                                                       u"org.freedesktop.Secret.Service"_s, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
}

} // namespace

// Drives the credential store, the settings store and the settings coordinator against a live
// keyring, and checks the outcome from outside with secret-tool and D-Bus calls, so that a mistake
// shared by writing and reading can't hide. All tests use the one store in m_keyring and the same
// keyring. init() removes our items before each test, but the default alias and the lock state
// carry over, so a test that changes them has to restore them or run last.
class tst_KeychainIntegration : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<KeychainCredentialStore> m_keyring;

private Q_SLOTS:
    // If a check fails here, QtTest runs none of the tests. That matters because init() deletes
    // every item stored under our service name.
    void initTestCase()
    {
        // Never the user's own keyring: the wrapper starts a throwaway one.
        QVERIFY2(qEnvironmentVariable("TESSARY_PRIVATE_KEYRING") == u"1",
                 "run this test through run-with-keyring.sh (ctest does)");
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus");
        bool registered = false;
        // The daemon may still be starting, so its bus name is looked for up to 50 times with a
        // pause of 100 ms, about five seconds when the bus answers at once. An error reply counts
        // as not there yet.
        for (int i = 0; i < 50 && !registered; ++i) {
            QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                               u"org.freedesktop.DBus"_s, u"NameHasOwner"_s);
            call << u"org.freedesktop.secrets"_s;
            const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
            registered = reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
            if (!registered)
                QTest::qWait(100);
        }
        QVERIFY2(registered, "the keyring daemon did not appear on the bus");
        QVERIFY2(!QStandardPaths::findExecutable(u"secret-tool"_s).isEmpty(), "secret-tool is not installed");
        // D-Bus can carry a string map as an argument only once its type is registered.
        // lockedItemCountsAsPresent() sends one to SearchItems.
        qDBusRegisterMetaType<QMap<QString, QString>>();
        m_keyring = KeychainCredentialStore::system();
    }

    void init()
    {
        // Each test starts from a keyring without any item of ours.
        secretTool({u"clear"_s, u"server"_s, service});
        // The listing is checked, and not the result of the clear, so a leftover item fails here
        // and not as a puzzling count later in the test.
        QCOMPARE(secretTool({u"search"_s, u"--all"_s, u"server"_s, service}).output, QByteArray());
    }

    void saveReadReplaceDelete()
    {
        const QString account = ProviderSettingsStore::credentialAccount(ProviderID::openAI);
        // Before anything is saved, the check says no, the read finds nothing, and deleting an
        // absent item passes without an exception.
        QVERIFY(!m_keyring->hasCredential(account));
        QCOMPARE(m_keyring->readCredential(account), std::nullopt);
        m_keyring->deleteCredential(account);

        // Kept byte for byte, blanks included.
        const QString first = u" sk-one é 🔑 "_s;
        m_keyring->saveCredential(first, account);
        QVERIFY(m_keyring->hasCredential(account));
        QCOMPARE(m_keyring->readCredential(account), std::optional(first));

        const ToolResult search = secretTool({u"search"_s, u"--all"_s, u"server"_s, service, u"user"_s, account});
        QCOMPARE(search.exitCode, 0);
        const QString listing = QString::fromUtf8(search.output);
        // secret-tool starts each item with its object path in brackets, so the number of "[/" is
        // the number of items found.
        QCOMPARE(listing.count(u"[/"_s), 1);
        // Schema, server and user are what an item is found by, and the type says how its secret
        // is encoded. A change to any of these would cut users off from keys they have already
        // stored.
        for (const QString &line : {u"schema = org.qt.keychain"_s, u"attribute.server = com.vandrel.tessary"_s,
                                    u"attribute.user = provider.openAI.api-key"_s, u"attribute.type = plaintext"_s})
            QVERIFY2(listing.contains(line), qPrintable(listing));
        QCOMPARE(secretTool({u"lookup"_s, u"server"_s, service, u"user"_s, account}).output, first.toUtf8());

        // Saving again replaces the item in place.
        m_keyring->saveCredential(u"sk-two"_s, account);
        QCOMPARE(m_keyring->readCredential(account), std::optional(u"sk-two"_s));
        // The search leaves out the user, so it counts all items of the service. A second item
        // created by the replacing save would show up as 2.
        QCOMPARE(QString::fromUtf8(secretTool({u"search"_s, u"--all"_s, u"server"_s, service}).output).count(u"[/"_s),
                 1);
        QCOMPARE(secretTool({u"lookup"_s, u"server"_s, service, u"user"_s, account}).output, QByteArray("sk-two"));

        // Accounts are separate items.
        m_keyring->saveCredential(u"ws-secret"_s, u"web-search-credential"_s);
        QCOMPARE(m_keyring->readCredential(u"web-search-credential"_s), std::optional(u"ws-secret"_s));
        QCOMPARE(m_keyring->readCredential(account), std::optional(u"sk-two"_s));

        m_keyring->deleteCredential(account);
        QVERIFY(!m_keyring->hasCredential(account));
        QCOMPARE(m_keyring->readCredential(account), std::nullopt);
        QCOMPARE(secretTool({u"search"_s, u"--all"_s, u"server"_s, service, u"user"_s, account}).output, QByteArray());
        QVERIFY(m_keyring->hasCredential(u"web-search-credential"_s));
        // This deletes the account a second time, after its item is already gone, and must again
        // pass quietly. The web search item stays behind for the next init() to clear.
        m_keyring->deleteCredential(account);
    }

    // The existence check agrees with what a read finds, for items other tools wrote.
    void itemsWrittenByOtherTools()
    {
        // Writes an item with secret-tool, the secret going in through standard input, and returns
        // 0 on success. Attributes are given as name and value in turn.
        auto store = [](const QStringList &attributes, const QByteArray &secret) {
            return secretTool(QStringList{u"store"_s, u"--label=test"_s} + attributes, secret).exitCode;
        };
        // With these attributes an item counts as one of ours. The last case in this test leaves
        // out the schema and is therefore not found.
        const QStringList ours{u"xdg:schema"_s, u"org.qt.keychain"_s, u"server"_s, service};

        // The bytes ff and fe never occur in UTF-8. The item exists, so the check says yes, but
        // reading it has to fail instead of returning damaged text.
        QCOMPARE(
            store(ours + QStringList{u"user"_s, u"provider.gemini.api-key"_s, u"type"_s, u"plaintext"_s}, "sk\xff\xfe"),
            0);
        QVERIFY(m_keyring->hasCredential(u"provider.gemini.api-key"_s));
        try {
            (void)m_keyring->readCredential(u"provider.gemini.api-key"_s);
            QFAIL("bytes that are not UTF-8 were read as text");
        } catch (const CredentialStoreError &error) {
            // The keyring itself reported no failure, so the status is 0 although an error was
            // thrown. A status of 0 in this error must not be read as success.
            QCOMPARE(error.status(), 0);
        }

        // The type attribute makes the read decode the stored text: c2stYjY0 comes back as sk-b64.
        // With the type plaintext it would be returned as it stands.
        QCOMPARE(store(ours + QStringList{u"user"_s, u"provider.cohere.api-key"_s, u"type"_s, u"base64"_s}, "c2stYjY0"),
                 0);
        QVERIFY(m_keyring->hasCredential(u"provider.cohere.api-key"_s));
        QCOMPARE(m_keyring->readCredential(u"provider.cohere.api-key"_s), std::optional(u"sk-b64"_s));

        // Same server and user, but not an item of ours: neither found nor read.
        QCOMPARE(store({u"server"_s, service, u"user"_s, u"provider.mistral.api-key"_s}, "foreign"), 0);
        QVERIFY(!m_keyring->hasCredential(u"provider.mistral.api-key"_s));
        QCOMPARE(m_keyring->readCredential(u"provider.mistral.api-key"_s), std::nullopt);
    }

    // A keyring without a default collection cannot take a new key: the message says so and
    // how to make one, instead of a status number.
    void aKeyringWithoutADefaultCollection()
    {
        // The current default is kept so that it can be put back. A path of "/" is how the service
        // says that there is none, and then the test would have nothing to take away.
        const QDBusMessage alias = callSecrets(u"ReadAlias"_s, {u"default"_s});
        QCOMPARE(alias.type(), QDBusMessage::ReplyMessage);
        const QDBusObjectPath collection = qdbus_cast<QDBusObjectPath>(alias.arguments().value(0));
        QVERIFY(collection.path() != u"/");
        // Pointing the alias at "/" removes it. The collection itself and its items stay.
        QCOMPARE(callSecrets(u"SetAlias"_s, {u"default"_s, QVariant::fromValue(QDBusObjectPath(u"/"_s))}).type(),
                 QDBusMessage::ReplyMessage);
        const QString account = ProviderSettingsStore::credentialAccount(ProviderID::mistral);
        // The error is kept and looked at after the alias is back. A failing check leaves the
        // function at once, and the later tests would then run without a default collection.
        std::optional<CredentialStoreError> failure;
        try {
            m_keyring->saveCredential(u"sk-nowhere"_s, account);
        } catch (const CredentialStoreError &error) {
            failure = error;
        }
        callSecrets(u"SetAlias"_s, {u"default"_s, QVariant::fromValue(collection)});
        QVERIFY(failure);
        QCOMPARE(failure->status(), SecurityStatus::noDefaultCollection);
        QCOMPARE(failure->message(),
                 u"The keyring has no default collection to store API keys in. Create one in Passwords and Keys "
                 u"(File › New › Password Keyring), set it as the default, then try again."_s);
        // The refused save must not leave an item behind.
        QVERIFY(!m_keyring->hasCredential(account));
    }

    void settingsStoreOverTheRealKeyring()
    {
        // Outlives both stores, so the second one starts from the settings the first one left, as
        // after a restart.
        const auto defaults = UserDefaults::temporary();
        // Random, so that a hit in the file search below can only come from this run.
        const QString secret = u"sk-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            ProviderSettingsStore store(*defaults, m_keyring, {ProviderID::anthropic});
            QVERIFY(store.credentialProviders().isEmpty());
            // The settings store trims the key before saving, while the credential store below it
            // keeps blanks as they are. The lookup after this block expects the trimmed text.
            test::await(store.saveCredential(u"  "_s + secret + u" \n"_s, ProviderID::anthropic));
            QCOMPARE(store.credentialProviders(), QSet{ProviderID::anthropic});
        }
        const QString account = ProviderSettingsStore::credentialAccount(ProviderID::anthropic);
        QCOMPARE(secretTool({u"lookup"_s, u"server"_s, service, u"user"_s, account}).output, secret.toUtf8());

        // After a restart the key is found without reading it, and read once consent is given.
        // The check may end before the store's constructor returns: Qt's bus thread can take the
        // keyring's reply before the call is awaited.
        ProviderSettingsStore store(*defaults, m_keyring, {ProviderID::anthropic});
        // Waiting for the snapshot lets the existence check finish, so the provider set is settled
        // before it is compared.
        QCOMPARE(test::await(store.snapshot()).credentialProviders, QSet{ProviderID::anthropic});
        QCOMPARE(store.credentialProviders(), QSet{ProviderID::anthropic});
        // The provider is known to have a key, yet the key itself hasn't been read. Filling the
        // cache at startup would mean reading secrets before consent.
        QVERIFY(store.credentialCache().isEmpty());
        store.allowDataSharing(ProviderID::anthropic);
        QCOMPARE(test::await(store.credential(ProviderID::anthropic)), std::optional(secret));

        // No secret in any file of the test, the keyring's own (encrypted) file included.
        QDirIterator it(qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            // Each file is read whole and searched for the secret's UTF-8 bytes. A file that can't
            // be opened fails the test, since it would otherwise go unchecked.
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(secret.toUtf8()), qPrintable(file.fileName()));
            ++files;
        }
        // With an empty or wrong HOME the loop would find nothing to object to, so at least one
        // file must have been searched.
        QVERIFY(files > 0);

        // A blank key removes the item.
        test::await(store.saveCredential(u" \t"_s, ProviderID::anthropic));
        QVERIFY(store.credentialProviders().isEmpty());
        QVERIFY(!m_keyring->hasCredential(account));
        // The tool's own exit code for "not found" is expected. A tool that failed to run would
        // give -1 and not pass as a removed key.
        QCOMPARE(secretTool({u"lookup"_s, u"server"_s, service, u"user"_s, account}).exitCode, 1);
    }

    // The Settings window's flow for the OpenAI-compatible provider: base URL, consent, key
    // saved, a test whose discovery reads the key back, removal.
    void coordinatorOverTheRealKeyring()
    {
        const auto defaults = UserDefaults::temporary();
        const ProviderID provider = ProviderID::openAICompatible;
        const QString secret = u"sk-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        ProviderSettingsStore store(*defaults, m_keyring, {provider});
        // Filled by the discovery callback with the key it read. It and the store are declared
        // before the coordinator, whose callback refers to both, so they are destroyed after it.
        std::optional<QString> keyAtDiscovery;
        ProviderSettingsCoordinator coordinator(
            store,
            [&store, &keyAtDiscovery](ProviderID id) -> QCoro::Task<QList<ModelDescriptor>> {
                // Discovery asks the store for the key, as a real one would, which needs the
                // consent given below. It then returns one made-up model, the source of "Found 1
                // model" in the messages.
                keyAtDiscovery = co_await store.credential(id);
                co_return QList<ModelDescriptor>{ModelDescriptor{ModelID(id, u"m"_s), u"M"_s}};
            },
            []() -> QCoro::Task<> { co_return; });
        // Setting a draft saves nothing yet; saveBaseURL() takes the draft over. The address has
        // no path, and "/v1" is added on saving.
        coordinator.setBaseURLDraft(provider, u"http://127.0.0.1:11434"_s);
        test::await(coordinator.allowDataSharing(provider));
        test::await(coordinator.saveBaseURL(provider));
        QCOMPARE(store.openAICompatibleBaseURL(), u"http://127.0.0.1:11434/v1"_s);

        coordinator.setCredentialDraft(provider, secret);
        test::await(coordinator.saveCredential(provider));
        // Saving a key also runs discovery, so the message reports both the keyring and the number
        // of models.
        QCOMPARE(coordinator.status(provider),
                 ProviderSettingsStatus::success(u"Credential saved in keyring. Found 1 model."_s));
        const QString account = ProviderSettingsStore::credentialAccount(provider);
        QCOMPARE(secretTool({u"lookup"_s, u"server"_s, service, u"user"_s, account}).output, secret.toUtf8());
        test::await(coordinator.testConnection(provider));
        QCOMPARE(coordinator.status(provider), ProviderSettingsStatus::success(u"Connected. Found 1 model."_s));
        QCOMPARE(keyAtDiscovery, std::optional(secret));
        // The status is shown to the user, so the key must not turn up in its text.
        QVERIFY(!coordinator.status(provider)->message.contains(secret));

        test::await(coordinator.removeCredential(provider));
        QCOMPARE(coordinator.status(provider), ProviderSettingsStatus::success(u"Credential removed."_s));
        QCOMPARE(secretTool({u"lookup"_s, u"server"_s, service, u"user"_s, account}).exitCode, 1);
    }

    // Last: leaves the keyring locked. A locked item still counts as present, and checking
    // for it unlocks nothing.
    void lockedItemCountsAsPresent()
    {
        const QString account = ProviderSettingsStore::credentialAccount(ProviderID::xAI);
        m_keyring->saveCredential(u"sk-x"_s, account);

        const QDBusMessage alias = callSecrets(u"ReadAlias"_s, {u"default"_s});
        QCOMPARE(alias.type(), QDBusMessage::ReplyMessage);
        const QDBusObjectPath collection = qdbus_cast<QDBusObjectPath>(alias.arguments().value(0));
        QVERIFY(collection.path() != u"/");
        // The reply lists the locked objects first and the path of a prompt second. A prompt other
        // than "/" would mean that the lock still waits for the user.
        const QDBusMessage lock = callSecrets(u"Lock"_s, {QVariant::fromValue(QList<QDBusObjectPath>{collection})});
        QCOMPARE(lock.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(qdbus_cast<QDBusObjectPath>(lock.arguments().value(1)).path(), u"/"_s); // locking needs no prompt

        // SearchItems returns two lists, unlocked items first and locked ones second. Only the
        // second is counted, so an item that gets unlocked lowers the result.
        auto lockedItems = [&] {
            const QMap<QString, QString> attributes{
                {u"xdg:schema"_s, u"org.qt.keychain"_s}, {u"server"_s, service}, {u"user"_s, account}};
            const QDBusMessage reply = callSecrets(u"SearchItems"_s, {QVariant::fromValue(attributes)});
            return qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(1)).size();
        };
        // The count is taken before and after the check. If hasCredential() unlocked the item, it
        // would move to the other list and the second count would be 0.
        QCOMPARE(lockedItems(), 1);
        QVERIFY(m_keyring->hasCredential(account));
        QCOMPARE(lockedItems(), 1);
    }
};

// Gives the tests a core application for the event loop without needing a display. Slots run in
// the order of declaration, which keeps the locking test at the end.
QTEST_GUILESS_MAIN(tst_KeychainIntegration)
#include "KeychainIntegration.moc"
