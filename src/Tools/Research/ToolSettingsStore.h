#pragma once

#include <QCoro/QCoroTask>

#include "RemoteToolConfiguration.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace tessary {

class CredentialStoring;
class UserDefaults;

// The user's research tool settings: which tools the model may call, the consent given to
// each tool that sends its query off this computer, and the web-search gateway with its
// confirmed host and its credential. Every change is written to the defaults at once; the
// credential goes to the keyring only, never to the defaults.
//
// The credential belongs to the gateway host it was saved for. It is offered to the web
// search only while the endpoint's host is that host and is confirmed, so changing the
// gateway never sends an old credential to a new host.
//
// Bound to the main thread. Whether a credential is stored is asked at start without waiting:
// a keyring on the bus answers later from the event loop, and `hasWebSearchCredential` follows
// then. Whoever decides with it waits for `credentialChecked`. Its other keyring calls are
// synchronous.
class ToolSettingsStore final : public QObject {
    Q_OBJECT

public:
    // Defaults keys.
    static QString enabledToolsKey() { return QStringLiteral("enabledResearchTools"); }
    static QString consentKey() { return QStringLiteral("remoteResearchToolConsentV1"); }
    static QString webSearchEndpointKey() { return QStringLiteral("webSearchEndpoint"); }
    static QString trustedWebSearchHostKey() { return QStringLiteral("trustedWebSearchHost"); }
    // The host the stored credential was saved for.
    static QString webSearchCredentialHostKey() { return QStringLiteral("webSearchCredentialHost"); }
    // The keyring account of the gateway credential.
    static QString credentialAccount() { return QStringLiteral("web-search-credential"); }

    // The tools that send their query off this computer and need the user's consent.
    static const QSet<QString> &remoteToolIDs();
    // Calculator and time.
    static const QSet<QString> &defaultEnabledToolIDs();
    // The gateway the app ships with: none, so web search goes only to a gateway the user
    // typed and confirmed.
    static QString builtInWebSearchEndpoint() { return QString(); }

    // Reads the settings, drops any remote tool that lacks consent from the enabled set
    // (writing the set back when it did), and asks the keyring whether a credential exists,
    // without reading it (the answer comes later with a keyring that answers over the bus). `defaultWebSearchEndpoint` is the endpoint when none is stored;
    // its host is trusted by default.
    ToolSettingsStore(UserDefaults &defaults, std::shared_ptr<CredentialStoring> credentials,
                      QString defaultWebSearchEndpoint = builtInWebSearchEndpoint(), QObject *parent = nullptr);
    ~ToolSettingsStore() override;

    UserDefaults &defaults() const { return m_defaults; }
    CredentialStoring &credentials() const { return *m_credentials; }
    const QString &defaultWebSearchEndpoint() const { return m_defaultWebSearchEndpoint; }
    // The lower-cased host of the default endpoint, none when it has no usable URL.
    std::optional<QString> defaultTrustedHost() const;

    // Observable state; each has a change signal, never emitted for an equal value.
    const std::optional<QString> &credentialCache() const { return m_credentialCache; }
    const QSet<QString> &consentedRemoteToolIDs() const { return m_consentedRemoteToolIDs; }
    const QSet<QString> &enabledToolIDs() const { return m_enabledToolIDs; }
    const QString &webSearchEndpoint() const { return m_webSearchEndpoint; }
    const std::optional<QString> &trustedWebSearchHost() const { return m_trustedWebSearchHost; }
    bool hasWebSearchCredential() const { return m_hasWebSearchCredential; }
    // Whether the keyring has yet to answer whether a credential is stored; until it has,
    // `hasWebSearchCredential` reads false. A failing check counts as no credential.
    bool isCheckingCredential() const { return m_checkingCredential; }
    // Completes once the keyring has answered (at once when it has).
    QCoro::Task<> credentialCheckFinished();
    const std::optional<QString> &webSearchCredentialHost() const { return m_webSearchCredentialHost; }

    // Stores the gateway address as typed. When its host is no longer the confirmed one,
    // the confirmation is dropped and web search is switched off with its consent.
    void setWebSearchEndpoint(const QString &text);

    // The gateway URL when the endpoint, trimmed, is an https URL with a host and without
    // user or password.
    std::optional<QUrl> webSearchURL() const;
    // The lower-cased host of webSearchURL().
    std::optional<QString> webSearchHost() const;
    // None when web search can run; otherwise what the user still has to do.
    std::optional<QString> webSearchIssue() const;
    // Whether the stored credential was saved for the endpoint's current host.
    bool hasCredentialForWebSearchHost() const;

    // Switched on, and for web search only while nothing is missing.
    bool isToolUsable(const QString &id) const;
    // The known tools that are usable.
    QSet<QString> usableToolIDs() const;

    // Switches a known tool on or off; a remote tool's consent goes with it. Switching web
    // search on does nothing while there is an issue; unknown identifiers are ignored.
    void setToolEnabled(bool enabled, const QString &id);

    // Trusts the endpoint's host. Throws ToolExecutionError::insecureEndpoint for no usable
    // URL, a local name or an address literal; the trusted host stays as it was then.
    void confirmWebSearchHost();

    // Trims the text; saves it in the keyring for the endpoint's host, or, when blank,
    // deletes the stored credential. A credential needs a gateway URL to belong to:
    // without one ToolExecutionError::invalidArguments is thrown. Keyring failures pass on
    // as CredentialStoreError. Nothing changes when it throws.
    void saveWebSearchCredential(const QString &text);
    // Deletes the stored credential. Throws CredentialStoreError; nothing changes then.
    void removeWebSearchCredential();

    // Calculator and time only, no consent, the default endpoint with its host trusted.
    // The credential stays, still bound to the host it was saved for.
    void restoreDefaults();

    // The endpoints of a turn's network tools: the gateway only when its host is confirmed,
    // and the credential only when it was saved for that host (read from the keyring once,
    // then kept; a keyring failure counts as no credential).
    RemoteToolConfiguration remoteToolConfiguration();

Q_SIGNALS:
    void credentialCacheChanged();
    void consentedRemoteToolIDsChanged();
    void enabledToolIDsChanged();
    void webSearchEndpointChanged();
    void trustedWebSearchHostChanged();
    void hasWebSearchCredentialChanged();
    void webSearchCredentialHostChanged();
    // The keyring answered whether a credential is stored, or a save or removal made the
    // question moot.
    void credentialChecked();

private:
    void checkCredential();
    void endCredentialCheck();
    void setEnabledToolIDs(const QSet<QString> &ids);
    void setConsentedRemoteToolIDs(const QSet<QString> &ids);
    void setTrustedWebSearchHost(const std::optional<QString> &host);
    void setCredentialState(const std::optional<QString> &cache, bool stored, const std::optional<QString> &host);
    void writeToolSets();

    UserDefaults &m_defaults;
    std::shared_ptr<CredentialStoring> m_credentials;
    QString m_defaultWebSearchEndpoint;
    std::optional<QString> m_credentialCache;
    QSet<QString> m_consentedRemoteToolIDs;
    QSet<QString> m_enabledToolIDs;
    QString m_webSearchEndpoint;
    std::optional<QString> m_trustedWebSearchHost;
    bool m_hasWebSearchCredential = false;
    // A save or a removal makes an older answer stale.
    int m_credentialCheck = 0;
    bool m_checkingCredential = false;
    std::optional<QString> m_webSearchCredentialHost;
};

} // namespace tessary
