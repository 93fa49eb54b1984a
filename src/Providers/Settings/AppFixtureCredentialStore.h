#pragma once

#include "CredentialStoring.h"

namespace tessary {

// The store of the test harness: reports no credential, reads none, and ignores saves and
// deletions, so a harness run never touches the user's keyring.
class AppFixtureCredentialStore final : public CredentialStoring {
public:
    bool hasCredential(const QString &) override { return false; }
    std::optional<QString> readCredential(const QString &) override { return std::nullopt; }
    void saveCredential(const QString &, const QString &) override {}
    void deleteCredential(const QString &) override {}
};

} // namespace tessary
