#pragma once

#include "CredentialStoring.h"
#include "ModelID.h"
#include "ProviderDataSharingRecord.h"
#include "ProviderID.h"
#include "ProviderSettingsSnapshot.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>

#include <memory>
#include <optional>

class QDBusConnection;

namespace tessary {

class UserDefaults;

// The user's provider settings while the app runs: which providers are on, the consent
// given to each cloud provider, which providers have an API key in the keyring (and the
// keys read so far), the model chosen for each role, the OpenAI-compatible server's base
// URL and the image-prompt recovery switch. Every change is written to the defaults at
// once; API keys go only to the keyring.
//
// Bound to the main thread. The asynchronous operations other than `snapshot` complete before
// they return (the keyring calls they make are blocking); they are coroutines so that callers
// await them. The existence check at start and on a refresh does not block.
class ProviderSettingsStore final : public QObject {
    Q_OBJECT

public:
    // Defaults keys.
    static QString imageRejectionRecoveryEnabledKey() { return QStringLiteral("imageRejectionRecoveryEnabled"); }
    static QString enabledProvidersKey() { return QStringLiteral("enabledModelProviders"); }
    static QString dataSharingRecordsKey() { return QStringLiteral("providerDataSharingRecords"); }
    static QString selectedChatModelKey() { return QStringLiteral("selectedProviderChatModel"); }
    static QString legacySelectedChatModelKey() { return QStringLiteral("selectedChatModel"); }
    static QString selectedImageModelKey() { return QStringLiteral("selectedProviderImageModel"); }
    static QString selectedStoryTextModelKey() { return QStringLiteral("selectedProviderStoryTextModel"); }
    static QString selectedStoryImageModelKey() { return QStringLiteral("selectedProviderStoryImageModel"); }
    static QString selectedVisionModelKey() { return QStringLiteral("selectedProviderVisionModel"); }
    static QString selectedPromptModelKey() { return QStringLiteral("selectedProviderPromptModel"); }
    static QString openAICompatibleBaseURLKey() { return QStringLiteral("customOpenAICompatibleBaseURL"); }

    // The keyring account of a provider's API key.
    static QString credentialAccount(ProviderID provider);

    // Reads every setting, writes back the enabled list and the normalised model choices,
    // and asks the keyring which providers have a key (never reading one, so no prompt); the
    // answer comes later from the event loop with a keyring that answers over the bus.
    // `localKelvo` is always available.
    ProviderSettingsStore(UserDefaults &defaults, std::shared_ptr<CredentialStoring> credentials,
                          QSet<ProviderID> availableProviders, QObject *parent = nullptr);
    ~ProviderSettingsStore() override;

    UserDefaults &defaults() const { return m_defaults; }
    CredentialStoring &credentials() const { return *m_credentials; }
    const QSet<ProviderID> &availableProviders() const { return m_availableProviders; }

    // Observable state; each has a change signal, never emitted for an equal value.
    const QHash<ProviderID, QString> &credentialCache() const { return m_credentialCache; }
    bool imageRejectionRecoveryEnabled() const { return m_imageRejectionRecoveryEnabled; }
    const QSet<ProviderID> &enabledProviders() const { return m_enabledProviders; }
    const QSet<ProviderID> &credentialProviders() const { return m_credentialProviders; }
    const ProviderDataSharingRecords &dataSharingRecords() const { return m_dataSharingRecords; }
    const std::optional<ModelID> &selectedChatModel() const { return m_selectedChatModel; }
    const std::optional<ModelID> &selectedImageModel() const { return m_selectedImageModel; }
    const std::optional<ModelID> &selectedStoryTextModel() const { return m_selectedStoryTextModel; }
    const std::optional<ModelID> &selectedStoryImageModel() const { return m_selectedStoryImageModel; }
    const std::optional<ModelID> &selectedVisionModel() const { return m_selectedVisionModel; }
    const std::optional<ModelID> &selectedPromptModel() const { return m_selectedPromptModel; }
    const std::optional<QString> &openAICompatibleBaseURL() const { return m_openAICompatibleBaseURL; }

    // Plain assignments of the observable state: they notify but persist nothing. The
    // settings coordinator sets the base URL this way and writes its key itself.
    void setCredentialCache(const QHash<ProviderID, QString> &value);
    void setEnabledProviders(const QSet<ProviderID> &value);
    void setCredentialProviders(const QSet<ProviderID> &value);
    void setDataSharingRecords(const ProviderDataSharingRecords &value);
    void setOpenAICompatibleBaseURL(const std::optional<QString> &value);
    void assignImageRejectionRecoveryEnabled(bool value);
    void assignSelectedChatModel(const std::optional<ModelID> &value);
    void assignSelectedImageModel(const std::optional<ModelID> &value);
    void assignSelectedStoryTextModel(const std::optional<ModelID> &value);
    void assignSelectedStoryImageModel(const std::optional<ModelID> &value);
    void assignSelectedVisionModel(const std::optional<ModelID> &value);
    void assignSelectedPromptModel(const std::optional<ModelID> &value);

    // The settings the registry needs, taken afresh on every call.
    QCoro::Task<ProviderSettingsSnapshot> snapshot();

    ProviderDataSharingAuthorization authorization(ProviderID provider) const;
    // The available providers whose consent is granted, the on-device ones included.
    QSet<ProviderID> consentedProviders() const;

    // The provider's API key: from this run's cache, else read from the keyring (which may
    // ask the user to unlock). Throws ProviderError (invalidRequest) without consent, and
    // passes a failed read on as CredentialStoreError.
    QCoro::Task<std::optional<QString>> credential(ProviderID provider);
    // Trims the typed key; a blank one removes the provider's key instead. Throws
    // CredentialStoreError when the keyring refuses; nothing changes then.
    QCoro::Task<> saveCredential(QString text, ProviderID provider);
    // Throws CredentialStoreError when the keyring refuses; nothing changes then.
    QCoro::Task<> removeCredential(ProviderID provider);

    // Switches a provider on or off. A cloud provider goes on only with current consent;
    // switching it off withdraws consent. `localKelvo` stays on.
    void setEnabled(bool on, ProviderID provider);
    // Grants consent and switches the provider on.
    void allowDataSharing(ProviderID provider);
    // Records a refusal and switches the provider off.
    void denyDataSharing(ProviderID provider);
    // Writes a fresh record for the provider and persists all records.
    void setDataSharing(ProviderDataSharingAuthorization authorization, ProviderID provider);

    // Store a role's model; a model of an unavailable provider is stored as none.
    void setSelectedChatModel(const std::optional<ModelID> &model);
    void setSelectedImageModel(const std::optional<ModelID> &model);
    void setSelectedStoryTextModel(const std::optional<ModelID> &model);
    void setSelectedStoryImageModel(const std::optional<ModelID> &model);
    void setSelectedVisionModel(const std::optional<ModelID> &model);
    void setSelectedPromptModel(const std::optional<ModelID> &model);
    void setImageRejectionRecoveryEnabled(bool enabled);

    // Asks the keyring again which available providers have a key; `credentialProviders`
    // changes when it answers (at once for a store that answers synchronously), and
    // `snapshot` waits for that answer. A failing check counts as no key.
    void refreshCredentialProviders();
    bool isCheckingCredentials() const { return m_checkingCredentials; }
    // Runs the existence check again whenever a keyring service appears on `bus`: a keyring
    // that starts after the app would otherwise hide every key for the whole session.
    void watchKeyringService(const QDBusConnection &bus);

Q_SIGNALS:
    void credentialCacheChanged();
    void imageRejectionRecoveryEnabledChanged();
    void enabledProvidersChanged();
    void credentialProvidersChanged();
    void dataSharingRecordsChanged();
    void selectedChatModelChanged();
    void selectedImageModelChanged();
    void selectedStoryTextModelChanged();
    void selectedStoryImageModelChanged();
    void selectedVisionModelChanged();
    void selectedPromptModelChanged();
    void openAICompatibleBaseURLChanged();
    // The keyring answered the latest existence check.
    void credentialProvidersChecked();

private:
    ProviderSettingsSnapshot currentSnapshot() const;
    bool isAvailable(ProviderID provider) const { return m_availableProviders.contains(provider); }
    std::optional<ModelID> loadStoredModel(const QString &key);
    void storeModel(const QString &key, const std::optional<ModelID> &model);
    std::optional<ModelID> availableOrNone(const std::optional<ModelID> &model) const;
    void persistEnabledProviders();
    void persistDataSharingRecords();
    std::optional<QString> readCredential(ProviderID provider);
    void saveTrimmedCredential(const QString &text, ProviderID provider);
    void deleteCredential(ProviderID provider);

    UserDefaults &m_defaults;
    std::shared_ptr<CredentialStoring> m_credentials;
    QSet<ProviderID> m_availableProviders;
    QHash<ProviderID, QString> m_credentialCache;
    bool m_imageRejectionRecoveryEnabled = false;
    QSet<ProviderID> m_enabledProviders;
    QSet<ProviderID> m_credentialProviders;
    int m_credentialCheck = 0;
    bool m_checkingCredentials = false;
    ProviderDataSharingRecords m_dataSharingRecords;
    std::optional<ModelID> m_selectedChatModel;
    std::optional<ModelID> m_selectedImageModel;
    std::optional<ModelID> m_selectedStoryTextModel;
    std::optional<ModelID> m_selectedStoryImageModel;
    std::optional<ModelID> m_selectedVisionModel;
    std::optional<ModelID> m_selectedPromptModel;
    std::optional<QString> m_openAICompatibleBaseURL;
};

} // namespace tessary
