#pragma once

#include <QCoro/QCoroTask>

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessary {

// Where the app keeps its secrets (a provider's API key, the web-search credential), by
// account name. Every call is synchronous and may throw CredentialStoreError. Values are
// kept byte for byte: callers trim and validate. The system keyring's implementation waits
// for its calls in a local event loop that leaves user input queued (see
// SystemSecurityItemClient), so timers and sockets may run during a call.
class CredentialStoring {
public:
    virtual ~CredentialStoring() = default;

    // Whether an item exists for the account. Never asks the user anything: a locked item
    // counts as present.
    virtual bool hasCredential(const QString &account) = 0;
    // The accounts among `accounts` that have an item, asked without waiting on each answer in
    // turn where the keyring allows it. Never asks the user anything; an account whose check
    // fails counts as having none, and once the keyring turns out to be absent nothing more is
    // asked. Runs `hasCredential` for each account unless overridden.
    virtual QCoro::Task<QSet<QString>> accountsWithCredentials(QStringList accounts);
    // The stored text, or none when there is no item. May ask the user to unlock.
    virtual std::optional<QString> readCredential(const QString &account) = 0;
    // Creates or replaces the account's item.
    virtual void saveCredential(const QString &value, const QString &account) = 0;
    // Removes the account's item; succeeds also when there is none.
    virtual void deleteCredential(const QString &account) = 0;
};

} // namespace tessary
