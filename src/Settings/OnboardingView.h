#pragma once

#include "LocalSetupChecklist.h"
#include "LocalSetupDownload.h"
#include "ProviderID.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

#include <array>
#include <functional>
#include <optional>

class QAbstractButton;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tessary {

class ProviderCredentialRow;
class ProviderSettingsCoordinator;
class StackViewModel;

// The page shown after the welcome page.
enum class OnboardingRoute { local, provider, workspace };

// What the local set-up page uses besides the stack view model's own entry points: the
// installation probes, the operations it asks for, and where it points the user. A missing
// operation leaves its button out, so nothing is offered that cannot run.
struct LocalSetupServices {
    // The stack's own probe of the managed bridge's installation.
    std::function<bool()> bridgeRuntimeIsInstalled;
    std::function<std::optional<QUrl>()> locateOllamaExecutable;
    std::function<bool(const QUrl &stackRoot)> imageRuntimeIsInstalled;
    // False when no browser could be started.
    std::function<bool(const QUrl &)> openURL;
    // Replaces the stack's status line; without it the page shows the sentence in its status
    // line until the stack's own line changes.
    std::function<void(const QString &)> showMessage;
    std::function<void(const QUrl &executable)> startOllama;
    std::function<void(const QString &modelID)> pullOllamaModel;
    std::function<void(LocalRuntimeID)> chooseModelFolder;
    std::function<void()> installLocalImageRuntime;
    std::function<void()> installSpeechRuntime;
    std::function<void()> repairSpeechRuntime;
    std::function<void(const QString &modelID, const QString &progress, const QString &completion)> prefetchImageModel;
    std::function<void()> downloadSpeechModel;
    bool imageRuntimeIsSupported = false;
    bool speechRuntimeIsSupported = false;
    bool speechUsesSystemVoices = false;
    // Images come from an image server the user runs; `installLocalImageRuntime` checks it.
    bool imagesComeFromServer = false;
    QUrl ollamaDownloadPage;
    QUrl apacheLicense;
    // Where runtimes are installed: the application folder's "Runtimes".
    QUrl runtimesFolder;

    // The probes, pages and folders of this computer, with no operation yet.
    static LocalSetupServices system();
};

// The first-run sheet over the main window: three ways to begin (the local set-up, a cloud
// provider with the user's own key, or straight to the workspace). Nothing is downloaded and
// no request is sent unless the user confirms it; every download of the local set-up is
// confirmed on its own. Exactly four controls end it through `completion`; Escape does not.
class OnboardingView final : public QDialog {
    Q_OBJECT

public:
    OnboardingView(StackViewModel &stack, ProviderSettingsCoordinator &providerCoordinator,
                   std::function<void()> completion, LocalSetupServices services, QUrl privacyPolicy,
                   QWidget *parent = nullptr);
    ~OnboardingView() override;

    // Every provider but the three that run on this computer, in declared order.
    static QList<ProviderID> providerOptions();
    // Above this text scale the content scrolls.
    static constexpr double scrollingTextScale = 1.15;
    // What is said as a page comes up: its heading.
    static QString pageTitle(std::optional<OnboardingRoute> route);

    std::optional<OnboardingRoute> route() const { return m_route; }
    void setRoute(std::optional<OnboardingRoute> route);
    ProviderID selectedProvider() const { return m_selectedProvider; }
    void setSelectedProvider(ProviderID provider);
    ProviderCredentialRow *credentialRow() const { return m_credentialRow; }
    bool hasCheckedLocalServices() const { return m_hasCheckedLocalServices; }

    double textScale() const { return m_textScale; }
    void setTextScale(double scale);
    bool isScrollable() const;

    // The local set-up page's state and rows as drawn now.
    LocalSetupState localSetupState() const;
    QList<LocalSetupRow> localSetupRows() const;
    // Presses a checklist row's button (0 to 4), deciding its action now.
    void pressRowButton(int row);

    // The confirmation of a local set-up download.
    std::optional<LocalSetupDownload> pendingDownload() const { return m_pendingDownload; }
    void requestDownload(LocalSetupDownload download);
    QMessageBox *downloadConfirmation() const { return m_confirmation; }
    QString downloadMessage(LocalSetupDownload download) const;
    // The confirm button: starts the pending operation (nothing while another runs) and closes.
    void confirmDownload();
    void cancelDownload();

Q_SIGNALS:
    void routeChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Content that grew or shrank (a provider's row, the set-up notes) refits the sheet once
    // the current event is handled.
    void scheduleFit();
    // One of the four controls that end onboarding.
    QPushButton *endingButton(const QString &title, const QString &name, QWidget *parent);
    QWidget *buildHeader();
    QWidget *buildWelcome();
    QWidget *buildProviderPage();
    QWidget *buildWorkspacePage();
    QWidget *buildLocalPage();
    // The focus and the announcement of the page shown now.
    void showPage(std::optional<OnboardingRoute> previous);
    QWidget *cardFor(OnboardingRoute route) const;
    void replaceCredentialRow();
    void checkLocalServices();
    void refreshLocalPage();
    void updateDefaultButton();
    // Without scrolling the sheet is as tall as its wrapped texts need at its width.
    void fitContent();
    void startDownload(LocalSetupDownload download);
    bool offers(const LocalSetupRow &row) const;
    void complete();

    StackViewModel &m_stack;
    ProviderSettingsCoordinator &m_providerCoordinator;
    std::function<void()> m_completion;
    LocalSetupServices m_services;
    QUrl m_privacyPolicy;

    std::optional<OnboardingRoute> m_route;
    ProviderID m_selectedProvider = ProviderID::openAI;
    bool m_fitScheduled = false;
    bool m_hasCheckedLocalServices = false;
    bool m_checkStarted = false;
    bool m_completed = false;
    // A key of the closed provider menu is being handled.
    bool m_pickerKeyed = false;
    std::optional<LocalSetupDownload> m_pendingDownload;
    // A sentence of the page's own, shown until the stack's status line changes.
    std::optional<QString> m_note;
    double m_textScale = 1.0;

    QVBoxLayout *m_rootLayout = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_welcome = nullptr;
    QWidget *m_routePage = nullptr;
    QWidget *m_providerPage = nullptr;
    QWidget *m_workspacePage = nullptr;
    QWidget *m_localPage = nullptr;
    QComboBox *m_providerPicker = nullptr;
    QVBoxLayout *m_credentialHolder = nullptr;
    ProviderCredentialRow *m_credentialRow = nullptr;
    QPushButton *m_openWorkspace = nullptr;

    struct ChecklistRow {
        QWidget *status = nullptr;
        QLabel *mark = nullptr;
        QLabel *detail = nullptr;
        QPushButton *button = nullptr;
    };
    std::array<ChecklistRow, 5> m_checklist;
    QList<QPushButton *> m_folderButtons;
    QProgressBar *m_progress = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_footer = nullptr;
    QWidget *m_ready = nullptr;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace tessary
