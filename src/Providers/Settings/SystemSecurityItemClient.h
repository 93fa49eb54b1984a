#pragma once

#include "SecurityItemClient.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <memory>
#include <optional>

namespace QKeychain {
class Job;
}

namespace tessary {

// Keyring items through QtKeychain (which speaks to the Secret Service through libsecret),
// and the existence check through the Secret Service's own SearchItems over D-Bus, which
// lists locked items without ever prompting.
//
// QtKeychain only offers jobs that finish through the event loop, while CredentialStoring
// is synchronous: read, store and remove wait for their job in a local QEventLoop that
// leaves user input queued. Timers, sockets and queued calls still run meanwhile, so a
// caller must not rely on nothing else happening during the call. The existence check
// blocks on the bus without running the event loop at all.
//
// Nothing is ever written anywhere but the keyring: QtKeychain's plain-text fallback is
// switched off on every job.
class SystemSecurityItemClient final : public SecurityItemClient {
public:
    // The attributes QtKeychain gives each item it writes through libsecret: its schema,
    // "server" = service, "user" = account and "type" = "plaintext" (text data) or
    // "base64" (binary data). It finds only items with all four.
    static QString itemSchema() { return QStringLiteral("org.qt.keychain"); }

    enum class JobKind { read, write, remove };
    // A QtKeychain job as every call makes it: no plain-text fallback, no auto-delete.
    static std::unique_ptr<QKeychain::Job> makeJob(JobKind kind, const QString &service);

    // Uses the session bus as QtKeychain does.
    SystemSecurityItemClient();
    // The existence check asks the Secret Service on `bus` (tests use a private bus).
    explicit SystemSecurityItemClient(QDBusConnection bus);

    qint32 search(const QString &service, const QString &account) override;
    // Sends every search at once and awaits the answers on the event loop.
    QCoro::Task<QList<qint32>> searchAll(QString service, QStringList accounts) override;
    SecurityItemRead read(const QString &service, const QString &account) override;
    qint32 store(const QString &service, const QString &account, const QByteArray &data) override;
    qint32 remove(const QString &service, const QString &account) override;

private:
    static QDBusMessage searchCall(const QString &service, const QString &account, const QString &type);
    // success, itemNotFound or what the failure means.
    static qint32 searchStatus(const QDBusMessage &reply);
    static const QStringList &itemTypes();
    qint32 runJob(QKeychain::Job &job);
    // Whether anything on the bus provides (or could be started to provide) the Secret
    // Service: tells "no keyring" apart from a keyring that failed.
    bool secretServiceReachable();
    // Something owns the Secret Service's name now.
    bool secretServiceRuns();
    // The Secret Service names a collection under its "default" alias.
    bool hasDefaultCollection();

    // The bus asked for; none means the session bus, connected at the first question so
    // that making the client waits for nothing.
    QDBusConnection bus() const { return m_bus ? *m_bus : QDBusConnection::sessionBus(); }

    std::optional<QDBusConnection> m_bus;
};

} // namespace tessary
