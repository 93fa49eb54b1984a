#pragma once

#include <QCoro/QCoroTask>

#include "ProviderDescriptor.h"

#include <QUrl>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tessary {

class ProviderSettingsCoordinator;
class ProviderSettingsStore;

// One provider in the provider settings list: a collapsible row that switches the provider
// on or off (asking for data-sharing consent first for a cloud provider), enters, replaces
// and removes its API key, sets the OpenAI-compatible server's base URL, tests model
// discovery and shows the provider's last status line. It keeps no settings: every action
// goes to the coordinator, and everything shown is read from it and its store. Typed keys
// are drafts in the coordinator and are never shown again once saved.
class ProviderCredentialRow final : public QWidget {
    Q_OBJECT

public:
    struct Texts {
        QString title;
        QString message;
        friend bool operator==(const Texts &, const Texts &) = default;
    };
    struct AccessibilitySummary {
        QString label;
        QString value;
        QString hint;
        friend bool operator==(const AccessibilitySummary &, const AccessibilitySummary &) = default;
    };

    // The consent alert's title and message for a provider.
    static Texts dataSharingConsentText(const ProviderDescriptor &descriptor);
    static Texts removalConfirmationText(const QString &displayName);
    static AccessibilitySummary rowAccessibilitySummary(const QString &displayName, bool requiresCredential,
                                                        bool credentialSaved, bool enabled);
    // Chip labels of the capabilities, ordered by their raw values: "Chat", "Images", …
    static QStringList capabilityLabels(const QSet<ModelCapability> &capabilities);

    ProviderCredentialRow(ProviderDescriptor descriptor, ProviderSettingsCoordinator &coordinator, bool isExpanded,
                          bool focusCredentialOnAppear, QUrl privacyPolicy, QWidget *parent = nullptr);
    ~ProviderCredentialRow() override;

    const ProviderDescriptor &descriptor() const { return m_descriptor; }
    bool isExpanded() const;
    void setExpanded(bool expanded);

    bool canTestConnection() const;
    bool canSaveBaseURL() const;
    bool baseURLUsesCleartextHTTP() const;

    // The open consent alert or removal confirmation; null when none shows.
    QMessageBox *consentAlert() const { return m_consentAlert; }
    QMessageBox *removalConfirmation() const { return m_removalConfirmation; }

    // The actions of the row's controls, each ending with an announcement of the status.
    QCoro::Task<> toggleEnabled(bool on);
    QCoro::Task<> saveCredential();
    QCoro::Task<> saveBaseURL();
    QCoro::Task<> testConnection();
    QCoro::Task<> removeCredentialConfirmed();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isRemote() const;
    bool credentialSaved() const;
    bool enabled() const;
    ProviderSettingsStore &store() const;
    QString objectNamed(const QString &part) const;

    void buildHeader(QVBoxLayout *layout);
    void buildDetails();
    QWidget *buildBaseURLBlock(QWidget *parent);
    QWidget *buildCredentialEntry(QWidget *parent);
    QWidget *buildOptionalCredentialSection(QWidget *parent);
    void presentConsent();
    void presentRemoval();
    void announceStatus();
    void refresh();
    void restyle();
    void run(std::function<QCoro::Task<>()> action);

    ProviderDescriptor m_descriptor;
    ProviderSettingsCoordinator &m_coordinator;
    QUrl m_privacyPolicy;
    bool m_focusCredentialOnAppear = false;

    QToolButton *m_disclosure = nullptr;
    QLabel *m_badgeIcon = nullptr;
    QLabel *m_badge = nullptr;
    QWidget *m_details = nullptr;
    QCheckBox *m_toggle = nullptr;
    QLabel *m_consentIcon = nullptr;
    QLabel *m_consentLine = nullptr;
    QPushButton *m_privacyLink = nullptr;
    QLineEdit *m_baseURL = nullptr;
    QLabel *m_savedURL = nullptr;
    QPushButton *m_saveURL = nullptr;
    QWidget *m_cleartextWarning = nullptr;
    QLineEdit *m_credential = nullptr;
    QLabel *m_credentialStateIcon = nullptr;
    QLabel *m_credentialState = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_test = nullptr;
    QProgressBar *m_progress = nullptr;
    QWidget *m_statusRow = nullptr;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_status = nullptr;
    QMessageBox *m_consentAlert = nullptr;
    QMessageBox *m_removalConfirmation = nullptr;
};

} // namespace tessary
