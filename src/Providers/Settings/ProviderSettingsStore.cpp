/*
 * Holds the provider settings in memory, mirrors them to the user defaults and keeps the API keys
 * in a separate credential store. The constructor loads each stored value, drops what is no longer
 * available or permitted, and writes the cleaned provider list and model choices back. Later
 * changes assign the field, emit a signal if it differs, then persist. Consent, as judged by
 * authorization(), gates the enabling of cloud providers and the reading of keys. Which providers
 * have a key is learned asynchronously, and snapshot() waits for that answer while the rest of the
 * class works without it.
 */
#include "ProviderSettingsStore.h"

#include <QCoro/QCoroSignal>

#include "CredentialStoreError.h"
#include "DetachedTask.h"
#include "OpenAICompatibleEndpoint.h"
#include "ProviderError.h"
#include "RedactedProviderMessage.h"
#include "UserDefaults.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>

#include <algorithm>

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(lcProviderSettings, "tessary.providers.settings")

template <class T>
bool assignField(T &field, const T &value)
{
    // The field is assigned before the caller emits its signal, so a slot that reads the store
    // back sees the new value.
    if (field == value)
        return false;
    field = value;
    return true;
}

// The model a stored text names: the text itself when it starts with a provider's raw
// value and ":", else a local bridge model ("localKelvo:" + the whole text).
ModelID storedModel(const QString &text)
{
    return ModelID(text);
}

} // namespace

QString ProviderSettingsStore::credentialAccount(ProviderID provider)
{
    // The same name is used to save, read, delete and look up a key, for example
    // "provider.localKelvo.api-key". Changing its form would leave keys that are already stored
    // out of reach.
    return QStringLiteral("provider.") + rawValue(provider) + QStringLiteral(".api-key");
}

ProviderSettingsStore::ProviderSettingsStore(UserDefaults &defaults, std::shared_ptr<CredentialStoring> credentials,
                                             QSet<ProviderID> availableProviders, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_credentials(std::move(credentials))
    , m_availableProviders(std::move(availableProviders))
{
    Q_ASSERT(m_credentials);
    // The local bridge is available whatever the caller passed in, so the code below can enable it
    // and keep its models without a special case.
    m_availableProviders.insert(ProviderID::localKelvo);

    m_imageRejectionRecoveryEnabled = m_defaults.boolForKey(imageRejectionRecoveryEnabledKey());

    // Unreadable records count as none; the stored data stays until the next consent change.
    if (const auto data = m_defaults.dataForKey(dataSharingRecordsKey())) {
        try {
            m_dataSharingRecords = decodeDataSharingRecords(*data);
        } catch (const json::JsonCodingError &error) {
            qCWarning(lcProviderSettings) << "ignoring unreadable data sharing records:" << error.message();
        }
    }

    // Applies the same rule as authorization(), limited to available providers: on-device ones
    // need no record, others need a granted record for the current disclosure. It must follow the
    // decoding above, or every cloud provider would look undecided.
    QSet<ProviderID> permitted;
    for (const ProviderID provider : allCases<ProviderID>()) {
        if (!isAvailable(provider))
            continue;
        if (isOnDevice(provider)) {
            permitted.insert(provider);
            continue;
        }
        const auto record = m_dataSharingRecords.constFind(provider);
        if (record != m_dataSharingRecords.constEnd()
            && record->authorization == ProviderDataSharingAuthorization::granted
            && record->disclosureVersion == ProviderDataSharingRecord::currentDisclosureVersion) {
            permitted.insert(provider);
        }
    }

    // One element that is not text makes the whole list count as missing. An empty list is a valid
    // one, since all_of is true for no elements: it enables just the local bridge, whereas a
    // missing list enables every available on-device provider.
    const auto storedEnabled = m_defaults.arrayForKey(enabledProvidersKey());
    const bool allText = storedEnabled
                         && std::all_of(storedEnabled->cbegin(), storedEnabled->cend(),
                                        [](const QVariant &v) { return v.metaType().id() == QMetaType::QString; });
    if (allText) {
        for (const QVariant &element : *storedEnabled) {
            // Names that match no provider are skipped, and so are providers outside `permitted`.
            // A cloud provider whose consent was given for another disclosure therefore drops out
            // here.
            const auto provider = fromRawValue<ProviderID>(element.toString());
            if (provider && permitted.contains(*provider))
                m_enabledProviders.insert(*provider);
        }
        m_enabledProviders.insert(ProviderID::localKelvo);
    } else {
        for (const ProviderID provider : allCases<ProviderID>()) {
            if (isOnDevice(provider) && isAvailable(provider))
                m_enabledProviders.insert(provider);
        }
    }
    // Written back at once, so the stored list drops providers that lost consent.
    persistEnabledProviders();

    // The chat model may still sit under the key older versions used. That key held the
    // local bridge's own model name (such as "mistral:7b"), never a provider model, so it
    // always names a local model.
    std::optional<ModelID> chat;
    // The current key wins whenever it holds a text; the legacy key is looked at only when it does
    // not.
    if (const auto stored = m_defaults.stringForKey(selectedChatModelKey())) {
        chat = storedModel(*stored);
    } else if (const auto legacy = m_defaults.stringForKey(legacySelectedChatModelKey());
               legacy && !legacy->isEmpty()) {
        // Built with an explicit provider, because "mistral:7b" has a colon of its own and must
        // not be parsed as a provider prefix.
        chat = ModelID(ProviderID::localKelvo, *legacy);
    }
    // Swaps one model name for its successor before the value is stored, so the defaults hold the
    // new name from now on.
    if (chat && chat->rawValue() == u"gemini:gemini-3-pro")
        chat = ModelID(QStringLiteral("gemini:gemini-3.1-pro-preview"));
    chat = availableOrNone(chat);
    // Always writes under the current key, which also carries a legacy choice over. With no usable
    // model the key is removed.
    storeModel(selectedChatModelKey(), chat);
    m_selectedChatModel = chat;

    // Order matters from here on: the chat and image choices must be settled before the story
    // choices that fall back to them. As a fallback is not stored, the next start takes whatever
    // chat or image model is chosen by then. The vision and prompt choices have no fallback and
    // may stay empty.
    m_selectedImageModel = loadStoredModel(selectedImageModelKey());
    m_selectedStoryTextModel = loadStoredModel(selectedStoryTextModelKey());
    if (!m_selectedStoryTextModel)
        m_selectedStoryTextModel = m_selectedChatModel; // in memory only
    m_selectedStoryImageModel = loadStoredModel(selectedStoryImageModelKey());
    if (!m_selectedStoryImageModel)
        m_selectedStoryImageModel = m_selectedImageModel; // in memory only
    m_selectedVisionModel = loadStoredModel(selectedVisionModelKey());
    m_selectedPromptModel = loadStoredModel(selectedPromptModelKey());

    // The keyring answers later: start-up does not wait on it, decisions through `snapshot` do.
    refreshCredentialProviders();

    // The stored text is left as it is, also when it no longer passes.
    if (const auto baseURL = m_defaults.stringForKey(openAICompatibleBaseURLKey())) {
        try {
            // Only the value in memory is normalised. A text that the endpoint rejects counts as
            // no URL.
            m_openAICompatibleBaseURL = OpenAICompatibleEndpoint(*baseURL).displayBaseURL();
        } catch (const OpenAICompatibleEndpointError &) {
            m_openAICompatibleBaseURL.reset();
        }
    }
}

ProviderSettingsStore::~ProviderSettingsStore() = default;

std::optional<ModelID> ProviderSettingsStore::availableOrNone(const std::optional<ModelID> &model) const
{
    // Asks only whether the provider is available. A model of a provider that is switched off or
    // lacks consent is kept, so the choice survives until the provider is enabled again.
    if (model && isAvailable(model->providerID()))
        return model;
    return std::nullopt;
}

std::optional<ModelID> ProviderSettingsStore::loadStoredModel(const QString &key)
{
    std::optional<ModelID> model;
    if (const auto text = m_defaults.stringForKey(key))
        model = availableOrNone(storedModel(*text));
    // Writing back brings the stored text into its full form: "mistral:7b" becomes
    // "localKelvo:mistral:7b". A model of an unavailable provider has become empty by now, so its
    // key is removed.
    storeModel(key, model);
    return model;
}

void ProviderSettingsStore::storeModel(const QString &key, const std::optional<ModelID> &model)
{
    // No choice is stored as an absent key and not as an empty text, which would be read back as a
    // model name.
    if (model)
        m_defaults.setString(key, model->rawValue());
    else
        m_defaults.removeObject(key);
}

void ProviderSettingsStore::refreshCredentialProviders()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // The accounts are gathered up front and asked for in one call, so the task needs nothing from
    // this object until the answer arrives.
    QStringList accounts;
    for (const ProviderID provider : allCases<ProviderID>()) {
        if (isAvailable(provider))
            accounts.append(credentialAccount(provider));
    }
    // A newer check, or a key saved or removed meanwhile, makes an older answer stale.
    const int check = ++m_credentialCheck;
    // Stays up until the newest check has answered; snapshot() waits on it.
    m_checkingCredentials = true;
    // The task may outlive this object. It therefore holds its own share of the credential store
    // and only a guarded pointer to this one.
    startDetached([self = QPointer<ProviderSettingsStore>(this), credentials = m_credentials, accounts,
                   check]() -> QCoro::Task<> {
        const QSet<QString> found = co_await credentials->accountsWithCredentials(accounts);
        // Suppose check 1 is running when a key is saved and check 2 starts. Answer 1 then
        // compares 1 with 2 and is dropped, leaving the flag up, so waiters stay until answer 2.
        if (!self || self->m_credentialCheck != check)
            co_return;
        QSet<ProviderID> providers;
        for (const ProviderID provider : allCases<ProviderID>()) {
            if (self->isAvailable(provider) && found.contains(credentialAccount(provider)))
                providers.insert(provider);
        }
        // The flag and the set are both updated before the signal, because a waiting snapshot()
        // tests the flag again and then copies the set.
        self->m_checkingCredentials = false;
        self->setCredentialProviders(providers);
        Q_EMIT self->credentialProvidersChecked();
    });
}

void ProviderSettingsStore::watchKeyringService(const QDBusConnection &bus)
{
    // Only registration is watched: a keyring service that starts after this program triggers a
    // new check, while one that goes away leaves the last known set in place. The watcher is a
    // child of this object and is deleted with it.
    auto *watcher = new QDBusServiceWatcher(QStringLiteral("org.freedesktop.secrets"), bus,
                                            QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &ProviderSettingsStore::refreshCredentialProviders);
}

// Observable assignments.

void ProviderSettingsStore::setCredentialCache(const QHash<ProviderID, QString> &value)
{
    // The setters in this group change memory and notify; none of them writes to the defaults or
    // the keyring. Whoever calls one has to persist the value separately.
    if (assignField(m_credentialCache, value))
        Q_EMIT credentialCacheChanged();
}

void ProviderSettingsStore::setEnabledProviders(const QSet<ProviderID> &value)
{
    if (assignField(m_enabledProviders, value))
        Q_EMIT enabledProvidersChanged();
}

void ProviderSettingsStore::setCredentialProviders(const QSet<ProviderID> &value)
{
    if (assignField(m_credentialProviders, value))
        Q_EMIT credentialProvidersChanged();
}

void ProviderSettingsStore::setDataSharingRecords(const ProviderDataSharingRecords &value)
{
    if (assignField(m_dataSharingRecords, value))
        Q_EMIT dataSharingRecordsChanged();
}

void ProviderSettingsStore::setOpenAICompatibleBaseURL(const std::optional<QString> &value)
{
    // Takes the text as given, without normalising or checking it; callers pass a form that has
    // already been through the endpoint.
    if (assignField(m_openAICompatibleBaseURL, value))
        Q_EMIT openAICompatibleBaseURLChanged();
}

void ProviderSettingsStore::assignImageRejectionRecoveryEnabled(bool value)
{
    if (assignField(m_imageRejectionRecoveryEnabled, value))
        Q_EMIT imageRejectionRecoveryEnabledChanged();
}

void ProviderSettingsStore::assignSelectedChatModel(const std::optional<ModelID> &value)
{
    if (assignField(m_selectedChatModel, value))
        Q_EMIT selectedChatModelChanged();
}

void ProviderSettingsStore::assignSelectedImageModel(const std::optional<ModelID> &value)
{
    if (assignField(m_selectedImageModel, value))
        Q_EMIT selectedImageModelChanged();
}

void ProviderSettingsStore::assignSelectedStoryTextModel(const std::optional<ModelID> &value)
{
    if (assignField(m_selectedStoryTextModel, value))
        Q_EMIT selectedStoryTextModelChanged();
}

void ProviderSettingsStore::assignSelectedStoryImageModel(const std::optional<ModelID> &value)
{
    if (assignField(m_selectedStoryImageModel, value))
        Q_EMIT selectedStoryImageModelChanged();
}

void ProviderSettingsStore::assignSelectedVisionModel(const std::optional<ModelID> &value)
{
    if (assignField(m_selectedVisionModel, value))
        Q_EMIT selectedVisionModelChanged();
}

void ProviderSettingsStore::assignSelectedPromptModel(const std::optional<ModelID> &value)
{
    if (assignField(m_selectedPromptModel, value))
        Q_EMIT selectedPromptModelChanged();
}

// Reading.

ProviderSettingsSnapshot ProviderSettingsStore::currentSnapshot() const
{
    ProviderSettingsSnapshot snapshot;
    snapshot.enabledProviders = m_enabledProviders;
    snapshot.credentialProviders = m_credentialProviders;
    // Worked out afresh for each snapshot, as consent depends on the records and the current
    // disclosure version and is not kept as a set.
    snapshot.dataSharingAuthorizedProviders = consentedProviders();
    snapshot.selectedChatModel = m_selectedChatModel;
    snapshot.selectedImageModel = m_selectedImageModel;
    snapshot.selectedStoryTextModel = m_selectedStoryTextModel;
    snapshot.selectedStoryImageModel = m_selectedStoryImageModel;
    snapshot.openAICompatibleBaseURL = m_openAICompatibleBaseURL;
    snapshot.selectedVisionModel = m_selectedVisionModel;
    snapshot.selectedPromptModel = m_selectedPromptModel;
    return snapshot;
}

QCoro::Task<ProviderSettingsSnapshot> ProviderSettingsStore::snapshot()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Which providers have a key decides what is usable: wait for the keyring's answer.
    while (m_checkingCredentials)
        co_await qCoro(this, &ProviderSettingsStore::credentialProvidersChecked);
    // Nothing suspends between seeing the flag down and this copy, so the values belong together.
    // The wait is a loop because another check may have started before this task resumed.
    co_return currentSnapshot();
}

ProviderDataSharingAuthorization ProviderSettingsStore::authorization(ProviderID provider) const
{
    // On-device providers are granted without a record, so a stored record for one has no effect.
    if (isOnDevice(provider))
        return ProviderDataSharingAuthorization::granted;
    const auto record = m_dataSharingRecords.constFind(provider);
    if (record == m_dataSharingRecords.constEnd())
        return ProviderDataSharingAuthorization::undecided;
    // A record made for another disclosure stops counting.
    if (record->disclosureVersion != ProviderDataSharingRecord::currentDisclosureVersion)
        return ProviderDataSharingAuthorization::undecided;
    // May be a denial as well as a grant. If the current disclosure version were raised from 1 to
    // 2, a grant recorded under 1 would stop above as undecided, and the user would have to decide
    // again.
    return record->authorization;
}

QSet<ProviderID> ProviderSettingsStore::consentedProviders() const
{
    QSet<ProviderID> result;
    // Goes through the available providers and not the records, so consent kept for an unavailable
    // provider is left out.
    for (const ProviderID provider : m_availableProviders) {
        if (authorization(provider) == ProviderDataSharingAuthorization::granted)
            result.insert(provider);
    }
    return result;
}

// Credentials.

QCoro::Task<std::optional<QString>> ProviderSettingsStore::credential(ProviderID provider)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // The body never suspends: the keyring is read on this thread, and a refusal or keyring error
    // reaches the caller when it awaits the task.
    co_return readCredential(provider);
}

std::optional<QString> ProviderSettingsStore::readCredential(ProviderID provider)
{
    // The consent test must stay ahead of the cache lookup. Withdrawing consent does not clear the
    // cache, so the other order would still hand out a key after a denial.
    if (authorization(provider) != ProviderDataSharingAuthorization::granted) {
        throw ProviderError::invalidRequest(
            provider, RedactedProviderMessage(QStringLiteral("Data sharing permission is required in Settings")));
    }
    if (const auto cached = m_credentialCache.constFind(provider); cached != m_credentialCache.constEnd())
        return *cached;
    std::optional<QString> key = m_credentials->readCredential(credentialAccount(provider));
    if (!key)
        return std::nullopt;
    // An empty key is handed out as it is, but not remembered: it is read again next time.
    if (!key->isEmpty()) {
        // Changes are made on a copy and handed to the setter. Editing the member in place would
        // make the comparison there find no difference, and no signal would be sent. The other
        // sets and records are changed the same way.
        auto cache = m_credentialCache;
        cache.insert(provider, *key);
        setCredentialCache(cache);
    }
    return key;
}

QCoro::Task<> ProviderSettingsStore::saveCredential(QString text, ProviderID provider)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Text that is blank after trimming, such as "  ", means removal. An unwanted removal has to
    // be prevented by the caller, as the coordinator does for blank drafts.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        deleteCredential(provider);
    else
        saveTrimmedCredential(trimmed, provider);
    co_return;
}

QCoro::Task<> ProviderSettingsStore::removeCredential(ProviderID provider)
{
    Q_ASSERT(QThread::currentThread() == thread());
    deleteCredential(provider);
    co_return;
}

void ProviderSettingsStore::saveTrimmedCredential(const QString &text, ProviderID provider)
{
    // Neither consent nor availability matters here: a key may wait for a provider that
    // is switched off.
    m_credentials->saveCredential(text, credentialAccount(provider));
    // Reached only once the keyring has taken the key. If it throws, the cache and the provider
    // set keep describing what was stored before.
    auto cache = m_credentialCache;
    cache.insert(provider, text);
    setCredentialCache(cache);
    auto providers = m_credentialProviders;
    providers.insert(provider);
    setCredentialProviders(providers);
    // A check in progress may have looked before this key was written, and its answer would
    // replace the set just updated. Starting a newer one makes that answer stale.
    if (m_checkingCredentials)
        refreshCredentialProviders();
}

void ProviderSettingsStore::deleteCredential(ProviderID provider)
{
    // The keyring goes first here too: if the deletion throws, the key still counts as present and
    // stays in the cache.
    m_credentials->deleteCredential(credentialAccount(provider));
    auto cache = m_credentialCache;
    cache.remove(provider);
    setCredentialCache(cache);
    auto providers = m_credentialProviders;
    providers.remove(provider);
    setCredentialProviders(providers);
    // Without a new check, an answer gathered before the deletion could bring the provider back
    // into the set.
    if (m_checkingCredentials)
        refreshCredentialProviders();
}

// Switching and consent.

void ProviderSettingsStore::setEnabled(bool on, ProviderID provider)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!isAvailable(provider))
        return;
    auto enabled = m_enabledProviders;
    // `on` is ignored for the local bridge: asking to switch it off leaves it enabled.
    if (provider == ProviderID::localKelvo) {
        enabled.insert(provider);
    } else if (on) {
        // Enabling never creates consent. Without it the call returns with nothing changed or
        // written, and the caller can tell from enabledProviders().
        if (authorization(provider) != ProviderDataSharingAuthorization::granted)
            return;
        enabled.insert(provider);
    } else {
        enabled.remove(provider);
        // Switching a cloud provider off also withdraws consent. A later setEnabled(true) is then
        // refused until allowDataSharing() is called. On-device providers can be switched freely.
        if (!isOnDevice(provider))
            setDataSharing(ProviderDataSharingAuthorization::denied, provider);
    }
    setEnabledProviders(enabled);
    persistEnabledProviders();
}

void ProviderSettingsStore::allowDataSharing(ProviderID provider)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!isAvailable(provider))
        return;
    // No consent record is written for an on-device provider; it passes the check in setEnabled()
    // as it is.
    if (isOnDevice(provider)) {
        setEnabled(true, provider);
        return;
    }
    // Consent is recorded before the provider is enabled, so slots told of the enabled set already
    // find the grant. The set is copied afterwards, which keeps any change made by a slot during
    // the first signal.
    setDataSharing(ProviderDataSharingAuthorization::granted, provider);
    auto enabled = m_enabledProviders;
    enabled.insert(provider);
    setEnabledProviders(enabled);
    persistEnabledProviders();
}

void ProviderSettingsStore::denyDataSharing(ProviderID provider)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // On-device providers have no consent to withdraw, so a denial leaves them enabled. For others
    // the denial is recorded even if the provider is not available.
    if (isOnDevice(provider))
        return;
    setDataSharing(ProviderDataSharingAuthorization::denied, provider);
    auto enabled = m_enabledProviders;
    enabled.remove(provider);
    setEnabledProviders(enabled);
    persistEnabledProviders();
}

void ProviderSettingsStore::setDataSharing(ProviderDataSharingAuthorization authorization, ProviderID provider)
{
    Q_ASSERT(QThread::currentThread() == thread());
    auto records = m_dataSharingRecords;
    // Replaces the provider's earlier record, so only the latest decision is kept. The new time
    // usually makes the records differ even when the same answer is given twice, and the change is
    // then announced.
    records.insert(provider, {authorization, ProviderDataSharingRecord::currentDisclosureVersion, Timestamp::now()});
    setDataSharingRecords(records);
    persistDataSharingRecords();
}

void ProviderSettingsStore::persistEnabledProviders()
{
    QStringList raw;
    for (const ProviderID provider : std::as_const(m_enabledProviders))
        raw.append(rawValue(provider));
    // QSet has no fixed iteration order; sorting makes the same set always produce the same stored
    // list.
    std::sort(raw.begin(), raw.end());
    m_defaults.setStringList(enabledProvidersKey(), raw);
}

void ProviderSettingsStore::persistDataSharingRecords()
{
    try {
        // Encoding finishes before setData() is called, so an encoding error leaves the previously
        // stored records untouched.
        m_defaults.setData(dataSharingRecordsKey(), encodeDataSharingRecords(m_dataSharingRecords));
    } catch (const json::JsonCodingError &error) {
        // The records in memory still count for this run.
        qCWarning(lcProviderSettings) << "could not encode data sharing records:" << error.message();
    }
}

// Model choices.

void ProviderSettingsStore::setSelectedChatModel(const std::optional<ModelID> &model)
{
    // A model of an unavailable provider becomes no choice: the current one is cleared and its key
    // removed, and the new value is not merely ignored. The other model setters follow the same
    // steps.
    const auto value = availableOrNone(model);
    assignSelectedChatModel(value);
    storeModel(selectedChatModelKey(), value);
}

void ProviderSettingsStore::setSelectedImageModel(const std::optional<ModelID> &model)
{
    const auto value = availableOrNone(model);
    assignSelectedImageModel(value);
    storeModel(selectedImageModelKey(), value);
}

void ProviderSettingsStore::setSelectedStoryTextModel(const std::optional<ModelID> &model)
{
    // Clearing this choice leaves it empty for the rest of the run. The fallback to the chat model
    // is applied only in the constructor, so it returns at the next start, and changing the chat
    // model meanwhile does not alter this one.
    const auto value = availableOrNone(model);
    assignSelectedStoryTextModel(value);
    storeModel(selectedStoryTextModelKey(), value);
}

void ProviderSettingsStore::setSelectedStoryImageModel(const std::optional<ModelID> &model)
{
    const auto value = availableOrNone(model);
    assignSelectedStoryImageModel(value);
    storeModel(selectedStoryImageModelKey(), value);
}

void ProviderSettingsStore::setSelectedVisionModel(const std::optional<ModelID> &model)
{
    const auto value = availableOrNone(model);
    assignSelectedVisionModel(value);
    storeModel(selectedVisionModelKey(), value);
}

void ProviderSettingsStore::setSelectedPromptModel(const std::optional<ModelID> &model)
{
    const auto value = availableOrNone(model);
    assignSelectedPromptModel(value);
    storeModel(selectedPromptModelKey(), value);
}

void ProviderSettingsStore::setImageRejectionRecoveryEnabled(bool enabled)
{
    assignImageRejectionRecoveryEnabled(enabled);
    // Written even when the value did not change, so the defaults then hold an explicit true or
    // false.
    m_defaults.setBool(imageRejectionRecoveryEnabledKey(), enabled);
}

} // namespace tessary
