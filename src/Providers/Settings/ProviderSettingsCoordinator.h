#pragma once

#include <QCoro/QCoroTask>

#include "ModelDescriptor.h"
#include "ProviderID.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tessary {

class ProviderSettingsStore;

// The status line of one provider row.
struct ProviderSettingsStatus {
    enum class Kind { working, success, failure };
    Kind kind = Kind::success;
    QString message;

    static ProviderSettingsStatus working(QString text) { return {Kind::working, std::move(text)}; }
    static ProviderSettingsStatus success(QString text) { return {Kind::success, std::move(text)}; }
    static ProviderSettingsStatus failure(QString text) { return {Kind::failure, std::move(text)}; }

    friend bool operator==(const ProviderSettingsStatus &, const ProviderSettingsStatus &) = default;
};

// The actions behind the provider rows of the Settings window: it keeps what the user typed
// and has not saved (an API key per provider, the OpenAI-compatible base URL), runs each
// action against the provider settings store, checks a provider by running its model
// discovery, keeps one status line per provider, and after every change that can alter the
// offered models lets the workspaces refresh their lists.
//
// Drafts live only here, in memory: nothing reaches the defaults or the keyring before a save
// action. No action throws; every failure ends in a `failure` status whose text is the
// error's own message (never a secret). Bound to the main thread.
class ProviderSettingsCoordinator final : public QObject {
    Q_OBJECT

public:
    // The provider's models, found afresh; throws on failure.
    using Discover = std::function<QCoro::Task<QList<ModelDescriptor>>(ProviderID)>;
    // Lets the workspaces reload their model lists.
    using CatalogDidChange = std::function<QCoro::Task<>()>;

    ProviderSettingsCoordinator(ProviderSettingsStore &settings, Discover discover, CatalogDidChange catalogDidChange,
                                QObject *parent = nullptr);
    ~ProviderSettingsCoordinator() override;

    ProviderSettingsStore &settings() const { return m_settings; }

    std::optional<ProviderSettingsStatus> status(ProviderID provider) const;
    const QHash<ProviderID, ProviderSettingsStatus> &statuses() const { return m_statuses; }
    const QSet<ProviderID> &testingProviders() const { return m_testingProviders; }
    const QHash<ProviderID, QString> &drafts() const { return m_drafts; }
    const QHash<ProviderID, QString> &baseURLDrafts() const { return m_baseURLDrafts; }

    // The typed, unsaved key, or "".
    QString credentialDraft(ProviderID provider) const;
    // The typed, unsaved base URL; else, for openAICompatible, the saved one; else "".
    QString baseURLDraft(ProviderID provider) const;
    // What the rows write as the user types; never persisted.
    void setCredentialDraft(ProviderID provider, const QString &text);
    void setBaseURLDraft(ProviderID provider, const QString &text);

    QCoro::Task<> setEnabled(bool on, ProviderID provider);
    QCoro::Task<> allowDataSharing(ProviderID provider);
    QCoro::Task<> denyDataSharing(ProviderID provider);
    // Stores the trimmed draft in the keyring, then tries discovery when consent is given.
    QCoro::Task<> saveCredential(ProviderID provider);
    QCoro::Task<> removeCredential(ProviderID provider);
    // Validates and stores the drafted base URL (openAICompatible only), then tries discovery.
    QCoro::Task<> saveBaseURL(ProviderID provider);
    // Runs discovery and reports what was found.
    QCoro::Task<> testConnection(ProviderID provider);

    // "0 models", "1 model", "12 models".
    static QString modelCount(qsizetype count);

Q_SIGNALS:
    void statusesChanged();
    void testingProvidersChanged();
    void draftsChanged();
    void baseURLDraftsChanged();

private:
    void setStatus(ProviderID provider, const ProviderSettingsStatus &status);
    void setTesting(ProviderID provider, bool testing);
    // Normalises and stores the drafted base URL; the display form, or throws.
    QString storeBaseURLDraft();
    QCoro::Task<> notifyCatalog();

    ProviderSettingsStore &m_settings;
    QHash<ProviderID, ProviderSettingsStatus> m_statuses;
    QSet<ProviderID> m_testingProviders;
    QHash<ProviderID, QString> m_drafts;
    QHash<ProviderID, QString> m_baseURLDrafts;
    Discover m_discover;
    CatalogDidChange m_catalogDidChange;
};

} // namespace tessary
