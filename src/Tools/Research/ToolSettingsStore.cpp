/*
 * Holds the user's tool choices and decides when web search may run. Choices are written to the
 * defaults as they change, while the credential itself stays in the credential store, with only
 * its presence, its host and a cached copy held here. Web search needs a well-formed endpoint, a
 * confirmed host and a credential saved for that same host; moving the endpoint to another host
 * withdraws trust, consent and the enabled state together. Credential checks run in the background
 * and are numbered, so a late answer cannot undo a newer save or removal.
 */
#include "ToolSettingsStore.h"

#include <QCoro/QCoroSignal>

#include "CredentialStoreError.h"
#include "CredentialStoring.h"
#include "DetachedTask.h"
#include "ToolExecutionError.h"
#include "ToolRegistry.h"
#include "URLSafetyValidator.h"
#include "UserDefaults.h"
#include "isBlockedAddress.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(lcToolSettings, "tessary.tools.settings")

const QString webSearchID = u"web_search"_s;

// A stored list of texts as a set; none when absent or when any element is not a text.
std::optional<QSet<QString>> storedTextSet(const UserDefaults &defaults, const QString &key)
{
    const std::optional<QVariantList> list = defaults.arrayForKey(key);
    if (!list)
        return std::nullopt;
    QSet<QString> set;
    for (const QVariant &element : *list) {
        if (element.metaType().id() != QMetaType::QString)
            return std::nullopt;
        set.insert(element.toString());
    }
    return set;
}

// A QSet iterates in no fixed order, so sorting makes equal sets give the same stored list.
QStringList sorted(const QSet<QString> &set)
{
    QStringList list(set.cbegin(), set.cend());
    std::sort(list.begin(), list.end());
    return list;
}

// The gateway URL of an endpoint text, by the rules of webSearchURL().
std::optional<QUrl> gatewayURL(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != u"https" || url.host(QUrl::FullyEncoded).isEmpty())
        return std::nullopt;
    // A user name or a password, even an empty one.
    if (url.authority(QUrl::FullyEncoded).contains(u'@'))
        return std::nullopt;
    return url;
}

std::optional<QString> gatewayHost(const QString &text)
{
    const std::optional<QUrl> url = gatewayURL(text);
    if (!url)
        return std::nullopt;
    // Trust and credentials are tied to this lower-cased host alone, so a new path or port on the
    // same host keeps both.
    return url->host(QUrl::FullyEncoded).toLower();
}

} // namespace

const QSet<QString> &ToolSettingsStore::remoteToolIDs()
{
    static const QSet<QString> ids{u"weather"_s, u"wikipedia_search"_s, u"arxiv_search"_s, webSearchID};
    return ids;
}

const QSet<QString> &ToolSettingsStore::defaultEnabledToolIDs()
{
    static const QSet<QString> ids{u"calculate"_s, u"get_time"_s};
    return ids;
}

ToolSettingsStore::ToolSettingsStore(UserDefaults &defaults, std::shared_ptr<CredentialStoring> credentials,
                                     QString defaultWebSearchEndpoint, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_credentials(std::move(credentials))
    , m_defaultWebSearchEndpoint(std::move(defaultWebSearchEndpoint))
{
    // The store must not be null: the credential check at the end of this constructor already uses
    // it.
    Q_ASSERT(m_credentials);
    // Consent is loaded before the enabled tools because it filters them below. A list that cannot
    // be read counts as no consent.
    m_consentedRemoteToolIDs = storedTextSet(m_defaults, consentKey()).value_or(QSet<QString>()) & remoteToolIDs();

    const std::optional<QSet<QString>> stored = storedTextSet(m_defaults, enabledToolsKey());
    // A stored set that is empty stays empty; the defaults apply only when no set could be read.
    const QSet<QString> candidates = stored ? *stored & ToolRegistry::knownToolIDs() : defaultEnabledToolIDs();
    m_enabledToolIDs = candidates;
    // A remote tool never starts enabled without consent: stored tools "calculate" and "weather"
    // with no consent leave just "calculate". The shortened set is then written back.
    m_enabledToolIDs.removeIf(
        [this](const QString &id) { return remoteToolIDs().contains(id) && !m_consentedRemoteToolIDs.contains(id); });
    if (m_enabledToolIDs != candidates)
        m_defaults.setStringList(enabledToolsKey(), sorted(m_enabledToolIDs));

    m_webSearchEndpoint = m_defaults.stringForKey(webSearchEndpointKey()).value_or(m_defaultWebSearchEndpoint);
    // The default gateway's host is trusted only while the key is absent. A key that is present
    // but yields no text leaves no host trusted.
    m_trustedWebSearchHost = m_defaults.contains(trustedWebSearchHostKey())
                                 ? m_defaults.stringForKey(trustedWebSearchHostKey())
                                 : defaultTrustedHost();
    m_webSearchCredentialHost = m_defaults.stringForKey(webSearchCredentialHostKey());

    // Asks without reading, so nothing prompts at start-up, and without waiting for the answer.
    checkCredential();
}

void ToolSettingsStore::checkCredential()
{
    // The number marks this check as the latest. Saving or removing a credential raises it too,
    // which makes any answer still on its way out of date.
    const int check = ++m_credentialCheck;
    m_checkingCredential = true;
    // g++ 12 cannot build a braced list inside the coroutine: the list is made out here.
    startDetached([self = QPointer<ToolSettingsStore>(this), credentials = m_credentials,
                   accounts = QStringList{credentialAccount()}, check]() -> QCoro::Task<> {
        const QSet<QString> found = co_await credentials->accountsWithCredentials(accounts);
        // The store may be gone after the wait, so the pointer is tested before anything is read
        // through it. If check 1 is under way when a credential is saved, the counter becomes 2
        // and an answer of "none stored" from check 1 is dropped.
        if (!self || self->m_credentialCheck != check)
            co_return;
        const bool stored = found.contains(credentialAccount());
        const bool changed = self->m_hasWebSearchCredential != stored;
        self->m_hasWebSearchCredential = stored;
        if (changed)
            Q_EMIT self->hasWebSearchCredentialChanged();
        self->endCredentialCheck();
    });
}

void ToolSettingsStore::endCredentialCheck()
{
    // Saving and removing also end the check, often when none is running; the signal is sent only
    // if one was.
    if (!m_checkingCredential)
        return;
    // Cleared before the signal, because a waiter tests this flag again when it wakes and would
    // otherwise go back to waiting.
    m_checkingCredential = false;
    Q_EMIT credentialChecked();
}

QCoro::Task<> ToolSettingsStore::credentialCheckFinished()
{
    // Returns at once when no check is running. The loop is needed because another check may have
    // begun by the time the waiter resumes.
    while (m_checkingCredential)
        co_await qCoro(this, &ToolSettingsStore::credentialChecked);
}

ToolSettingsStore::~ToolSettingsStore() = default;

std::optional<QString> ToolSettingsStore::defaultTrustedHost() const
{
    return gatewayHost(m_defaultWebSearchEndpoint);
}

void ToolSettingsStore::setWebSearchEndpoint(const QString &text)
{
    const bool changed = m_webSearchEndpoint != text;
    m_webSearchEndpoint = text;
    // The text is kept as typed, even when it is no usable URL, so that webSearchIssue() can
    // explain what is wrong with it.
    m_defaults.setString(webSearchEndpointKey(), text);
    if (changed)
        Q_EMIT webSearchEndpointChanged();

    const std::optional<QString> host = webSearchHost();
    // Unusable text has no host, so it withdraws an existing trust just as a different host does.
    // Typing the old host again does not bring the trust back; it has to be confirmed anew.
    if (host == m_trustedWebSearchHost)
        return;
    // Trust goes first, so listeners to the changes of the tool sets already see the new host as
    // unconfirmed. The credential keeps the host it was saved for and therefore does not count for
    // the new one.
    setTrustedWebSearchHost(std::nullopt);
    QSet<QString> enabled = m_enabledToolIDs;
    enabled.remove(webSearchID);
    QSet<QString> consented = m_consentedRemoteToolIDs;
    consented.remove(webSearchID);
    setEnabledToolIDs(enabled);
    setConsentedRemoteToolIDs(consented);
    writeToolSets();
}

std::optional<QUrl> ToolSettingsStore::webSearchURL() const
{
    return gatewayURL(m_webSearchEndpoint);
}

std::optional<QString> ToolSettingsStore::webSearchHost() const
{
    return gatewayHost(m_webSearchEndpoint);
}

bool ToolSettingsStore::hasCredentialForWebSearchHost() const
{
    const std::optional<QString> host = webSearchHost();
    // The test for a host is needed: with no usable endpoint and no saved host, two empty
    // optionals would compare equal.
    return m_hasWebSearchCredential && host && m_webSearchCredentialHost == host;
}

// Reports the first obstacle in the order the user has to clear them, or nothing when web search
// is ready. Whether the tool is switched on plays no part.
std::optional<QString> ToolSettingsStore::webSearchIssue() const
{
    if (m_webSearchEndpoint.trimmed().isEmpty())
        return u"Enter an HTTPS gateway URL."_s;
    const std::optional<QString> host = webSearchHost();
    // Catches the plain local names early; confirmWebSearchHost() refuses further forms, such as
    // numeric addresses.
    if (!host || *host == u"localhost" || host->endsWith(u".local"))
        return u"Use a public HTTPS hostname without credentials in the URL."_s;
    if (m_trustedWebSearchHost != host)
        return u"Confirm this hostname before enabling web search."_s;
    if (!m_hasWebSearchCredential)
        return u"Save a credential before enabling web search."_s;
    // A credential saved for another gateway is never sent to this one.
    if (m_webSearchCredentialHost != host)
        return u"Save a credential for this hostname before enabling web search."_s;
    return std::nullopt;
}

bool ToolSettingsStore::isToolUsable(const QString &id) const
{
    if (!m_enabledToolIDs.contains(id))
        return false;
    // Web search can stay enabled and still be unusable, for instance after its credential was
    // removed. The other tools need only be enabled.
    return id != webSearchID || !webSearchIssue();
}

QSet<QString> ToolSettingsStore::usableToolIDs() const
{
    QSet<QString> usable;
    for (const QString &id : ToolRegistry::knownToolIDs()) {
        if (isToolUsable(id))
            usable.insert(id);
    }
    return usable;
}

void ToolSettingsStore::setToolEnabled(bool enabled, const QString &id)
{
    if (!ToolRegistry::knownToolIDs().contains(id))
        return;
    // Both sets are changed as copies and then applied, so no signal goes out while the new values
    // are still being worked out.
    QSet<QString> tools = m_enabledToolIDs;
    QSet<QString> consented = m_consentedRemoteToolIDs;
    if (enabled) {
        // The request is dropped without an error; a caller learns the reason from
        // webSearchIssue().
        if (id == webSearchID && webSearchIssue())
            return;
        tools.insert(id);
        // Switching a remote tool on is itself the consent.
        if (remoteToolIDs().contains(id))
            consented.insert(id);
    } else {
        // Switching a remote tool on again asks for consent again.
        tools.remove(id);
        consented.remove(id);
    }
    setEnabledToolIDs(tools);
    setConsentedRemoteToolIDs(consented);
    writeToolSets();
}

void ToolSettingsStore::confirmWebSearchHost()
{
    const std::optional<QString> host = webSearchHost();
    if (!host)
        throw ToolExecutionError::insecureEndpoint();
    // The local names are compared without outer dots, so "localhost." is refused like
    // "localhost".
    const QString bare = URLSafetyValidator::withoutOuterDots(*host);
    const bool localName = bare == u"localhost" || bare.endsWith(u".localhost") || bare.endsWith(u".local");
    const bool dottedNumbers =
        std::all_of(host->cbegin(), host->cend(), [](QChar c) { return c.isDigit() || c == u'.'; });
    // An address in any form the resolver reads as one ("0x7f.1", "2130706433") is no
    // host name either.
    if (localName || host->contains(u':') || dottedNumbers || isIPAddressLiteral(bare))
        throw ToolExecutionError::insecureEndpoint();
    // Stores the host as webSearchHost() gives it, outer dots included, because later checks
    // compare the two texts exactly.
    setTrustedWebSearchHost(*host);
}

void ToolSettingsStore::saveWebSearchCredential(const QString &text)
{
    const QString credential = text.trimmed();
    // Saving blank text is the way to clear the credential, and it works without a usable
    // endpoint.
    if (credential.isEmpty()) {
        removeWebSearchCredential();
        return;
    }
    const std::optional<QString> host = webSearchHost();
    if (!host)
        throw ToolExecutionError::invalidArguments(u"Enter an HTTPS gateway URL."_s);
    // The store is written first: if it throws, the flag, the cache and the saved host all keep
    // their old values. The host need not be confirmed yet, since the credential is bound to it
    // either way.
    m_credentials->saveCredential(credential, credentialAccount());
    ++m_credentialCheck;
    setCredentialState(credential, true, host);
    endCredentialCheck();
}

void ToolSettingsStore::removeWebSearchCredential()
{
    // Deleted from the store first, so a failure leaves the state here as it was.
    m_credentials->deleteCredential(credentialAccount());
    ++m_credentialCheck;
    setCredentialState(std::nullopt, false, std::nullopt);
    endCredentialCheck();
}

void ToolSettingsStore::restoreDefaults()
{
    setEnabledToolIDs(defaultEnabledToolIDs());
    setConsentedRemoteToolIDs({});
    // This call may write the endpoint and both tool sets and clear the trusted host. The keys are
    // therefore removed after it and the default host is trusted last. The saved credential is
    // left alone.
    setWebSearchEndpoint(m_defaultWebSearchEndpoint);
    m_defaults.removeObject(enabledToolsKey());
    m_defaults.removeObject(consentKey());
    m_defaults.removeObject(webSearchEndpointKey());
    setTrustedWebSearchHost(defaultTrustedHost());
}

RemoteToolConfiguration ToolSettingsStore::remoteToolConfiguration()
{
    RemoteToolConfiguration configuration;
    const std::optional<QUrl> url = webSearchURL();
    const std::optional<QString> host = webSearchHost();
    // Without a confirmed host the result has no gateway at all, and a web search then fails while
    // the other tools keep their endpoints.
    if (!url || !host || m_trustedWebSearchHost != host)
        return configuration;
    configuration.webSearchEndpoint = *url;
    if (!hasCredentialForWebSearchHost())
        return configuration;
    // The secret is read on first need and then served from the cache. A failed read is logged and
    // leaves the cache empty, so the next call tries again.
    if (!m_credentialCache) {
        try {
            const std::optional<QString> stored = m_credentials->readCredential(credentialAccount());
            // Passes the current flag and host back in, so that only the cache changes.
            if (stored && !stored->isEmpty())
                setCredentialState(*stored, m_hasWebSearchCredential, m_webSearchCredentialHost);
        } catch (const CredentialStoreError &error) {
            qCWarning(lcToolSettings) << "cannot read the web search credential:" << error.message();
        }
    }
    configuration.webSearchCredential = m_credentialCache;
    return configuration;
}

void ToolSettingsStore::setEnabledToolIDs(const QSet<QString> &ids)
{
    if (m_enabledToolIDs == ids)
        return;
    m_enabledToolIDs = ids;
    Q_EMIT enabledToolIDsChanged();
}

void ToolSettingsStore::setConsentedRemoteToolIDs(const QSet<QString> &ids)
{
    if (m_consentedRemoteToolIDs == ids)
        return;
    m_consentedRemoteToolIDs = ids;
    Q_EMIT consentedRemoteToolIDsChanged();
}

void ToolSettingsStore::setTrustedWebSearchHost(const std::optional<QString> &host)
{
    // Written before the comparison: a default host may be trusted in memory with no key stored,
    // and confirming it must still store one.
    if (host)
        m_defaults.setString(trustedWebSearchHostKey(), *host);
    else
        m_defaults.removeObject(trustedWebSearchHostKey());
    if (m_trustedWebSearchHost == host)
        return;
    m_trustedWebSearchHost = host;
    Q_EMIT trustedWebSearchHostChanged();
}

void ToolSettingsStore::setCredentialState(const std::optional<QString> &cache, bool stored,
                                           const std::optional<QString> &host)
{
    // Only the host is kept in the defaults. The secret stays out of them, and its presence is
    // asked of the credential store at each start.
    if (host)
        m_defaults.setString(webSearchCredentialHostKey(), *host);
    else
        m_defaults.removeObject(webSearchCredentialHostKey());
    const bool cacheChanged = m_credentialCache != cache;
    const bool storedChanged = m_hasWebSearchCredential != stored;
    const bool hostChanged = m_webSearchCredentialHost != host;
    // All three values are set before any signal, so no listener sees a new credential paired with
    // an old host.
    m_credentialCache = cache;
    m_hasWebSearchCredential = stored;
    m_webSearchCredentialHost = host;
    if (cacheChanged)
        Q_EMIT credentialCacheChanged();
    if (storedChanged)
        Q_EMIT hasWebSearchCredentialChanged();
    if (hostChanged)
        Q_EMIT webSearchCredentialHostChanged();
}

void ToolSettingsStore::writeToolSets()
{
    // The two lists are written together because loading drops every enabled remote tool that has
    // no stored consent.
    m_defaults.setStringList(enabledToolsKey(), sorted(m_enabledToolIDs));
    m_defaults.setStringList(consentKey(), sorted(m_consentedRemoteToolIDs));
}

} // namespace tessary
