#pragma once

#include "CredentialStoring.h"

#include <coroutine>
#include <memory>
#include <vector>

namespace tessary {

// A credential store whose checks for existing items (`accountsWithCredentials`) wait until
// they are let through; every other call goes straight to the store. The app holds the checks
// it makes at start-up until its window has painted, so that the keyring's work and its
// answers do not delay the first frame.
class DeferredCredentialChecks final : public CredentialStoring {
public:
    explicit DeferredCredentialChecks(std::shared_ptr<CredentialStoring> store);
    // Lets the held checks through.
    ~DeferredCredentialChecks() override;

    // Lets the held checks (in the order they were made) and every later one through, from the
    // event loop. Does nothing once done.
    void release();
    bool isReleased() const;

    bool hasCredential(const QString &account) override { return m_store->hasCredential(account); }
    QCoro::Task<QSet<QString>> accountsWithCredentials(QStringList accounts) override;
    std::optional<QString> readCredential(const QString &account) override { return m_store->readCredential(account); }
    void saveCredential(const QString &value, const QString &account) override
    {
        m_store->saveCredential(value, account);
    }
    void deleteCredential(const QString &account) override { m_store->deleteCredential(account); }

private:
    struct Gate {
        bool open = false;
        std::vector<std::coroutine_handle<>> waiting;
    };

    std::shared_ptr<CredentialStoring> m_store;
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
};

} // namespace tessary
