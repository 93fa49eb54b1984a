#pragma once

#include <QCoro/QCoroTask>

#include "RemoteToolConfiguration.h"
#include "RemoteToolExecuting.h"
#include "ToolCall.h"

#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tessary {

class ToolSettingsStore;

// The Settings window's Research tools tab: which research tools the model may call (a
// remote one only after the user allows it in "Allow remote research?"), and the web-search
// gateway: its address, the confirmation of its host, its credential in the keyring, a live
// test, and a reset of the tool settings. It keeps no settings of its own: everything lives
// in the tool settings store. Outcomes show in a status line and are announced to screen
// readers, failures with "Error. " in front.
class ResearchToolsSettingsSection final : public QWidget {
    Q_OBJECT

public:
    // Builds the tools a gateway test runs on from the store's configuration; null when no
    // test may reach the network.
    using GatewayToolsFactory = std::function<std::shared_ptr<RemoteToolExecuting>(const RemoteToolConfiguration &)>;

    struct Dependencies {
        // Required; must outlive the section.
        ToolSettingsStore *store = nullptr;
        GatewayToolsFactory makeGatewayTools;
        // The product's privacy policy, opened from the tab.
        QUrl privacyPolicy;
    };

    struct ResearchTool {
        QString id;
        QString title;
        QString symbol;
    };
    // The six tools in the order shown.
    static const QList<ResearchTool> &researchTools();

    // What switching a remote tool on sends where, as the consent alert says it.
    static QString remoteToolDisclosure(const QString &id, const std::optional<QString> &trustedWebSearchHost);
    // The one call a gateway test sends: "web_search" with a fixed phrase.
    static ToolCall testGatewayCall();

    explicit ResearchToolsSettingsSection(Dependencies dependencies, QWidget *parent = nullptr);
    ~ResearchToolsSettingsSection() override;

    struct Status {
        QString message;
        bool isError = false;
        friend bool operator==(const Status &, const Status &) = default;
    };
    const std::optional<Status> &status() const { return m_status; }
    bool isTestingGateway() const { return m_isTestingGateway; }
    // The remote tool waiting for the user's consent.
    const std::optional<QString> &pendingRemoteToolID() const { return m_pendingRemoteToolID; }
    QString credentialDraft() const;

    // The actions of the tab's buttons.
    void confirmGatewayHost();
    QCoro::Task<> saveAndTestGateway();
    QCoro::Task<> testSavedGatewayKey();
    void removeGatewayCredential();
    void restoreToolDefaults();
    // Runs the web search once against the configured gateway and reports the outcome; does
    // nothing while a test runs.
    QCoro::Task<> testGateway(QString successMessage);

    // The consent alert while a remote tool waits; null otherwise.
    QMessageBox *consentAlert() const { return m_consentAlert; }

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildToolsSection(QVBoxLayout *layout);
    void buildGatewaySection(QVBoxLayout *layout);
    void buildStatusRow(QVBoxLayout *layout);
    void toolToggled(const QString &id, bool on);
    void presentConsent(const QString &id);
    void consentAnswered(bool allowed);
    void report(Status status);
    void setTesting(bool testing);
    void refresh();
    void restyle();
    void setSymbol(QLabel &label, const QString &symbol);

    ToolSettingsStore &m_store;
    GatewayToolsFactory m_makeGatewayTools;
    QUrl m_privacyPolicy;

    std::optional<Status> m_status;
    bool m_isTestingGateway = false;
    std::optional<QString> m_pendingRemoteToolID;

    QList<QCheckBox *> m_toggles;
    QPushButton *m_privacyLink = nullptr;
    QLineEdit *m_endpoint = nullptr;
    QPushButton *m_confirmHost = nullptr;
    QWidget *m_trustedHostRow = nullptr;
    QLabel *m_trustedHostIcon = nullptr;
    QLabel *m_trustedHost = nullptr;
    QLineEdit *m_credential = nullptr;
    QLabel *m_credentialStateIcon = nullptr;
    QLabel *m_credentialState = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_saveAndTest = nullptr;
    QPushButton *m_testSavedKey = nullptr;
    QPushButton *m_removeCredential = nullptr;
    QWidget *m_issueRow = nullptr;
    QLabel *m_issueIcon = nullptr;
    QLabel *m_issue = nullptr;
    QPushButton *m_restoreDefaults = nullptr;
    QWidget *m_statusRow = nullptr;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_statusText = nullptr;
    QMessageBox *m_consentAlert = nullptr;
};

} // namespace tessary
