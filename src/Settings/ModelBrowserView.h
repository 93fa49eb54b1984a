#pragma once

#include "ModelBrowserRoute.h"
#include "ModelCapability.h"
#include "ModelDescriptor.h"
#include "ModelID.h"
#include "ProviderWorkspaceAvailability.h"

#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tessary {

class ModelBrowserSearchController;
class ModelBrowserSearchSource;

// The panel the model picker opens: a search field, the route filter and capability
// toggles over the workspace's models grouped by provider, and the providers that need
// attention. Picking a row reports the model through `onSelect`. With a search source the list
// also offers catalogue searches per provider, asks before a download, and cancels the running
// searches when the panel closes. With a download action it
// also offers a small sheet that takes an exact Ollama model identifier; pressing its
// Download button is the confirmation. Its filters and the sheet's text are view state and
// start afresh with every panel.
class ModelBrowserView final : public QWidget {
    Q_OBJECT

public:
    using SelectAction = std::function<void(const ModelID &)>;
    using DownloadAction = std::function<void(const QString &)>;

    ModelBrowserView(QList<ModelDescriptor> models, QList<ProviderWorkspaceAvailability> availability,
                     std::optional<ModelID> selectedModelID, SelectAction onSelect,
                     DownloadAction onDownloadLocalModel = {}, QWidget *parent = nullptr);

    // Offers the source's searches; `onSearchAdopted` follows a selected result or a started
    // download. Without `announce` the controller's sentences become screen-reader announcements.
    void setSearch(std::shared_ptr<ModelBrowserSearchSource> source, std::function<void()> onSearchAdopted,
                   std::function<void(const QString &)> announce = {});
    ModelBrowserSearchController *searchController() const { return m_searchController; }
    // The confirmation of a pending adoption, shown over the panel's content.
    QWidget *confirmationSheet() const { return m_confirmationSheet; }
    // Presses the confirmation's confirming button, as the user does.
    void confirmPendingAdoption();

    const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    ModelBrowserRoute routeFilter() const { return m_route; }
    void setRouteFilter(ModelBrowserRoute route);
    const QSet<ModelCapability> &requiredCapabilities() const { return m_requiredCapabilities; }
    void setCapabilityRequired(ModelCapability capability, bool required);

    // "<Provider>: <explanation>", or "<Provider>: Unavailable" without one.
    static QString attentionText(const ProviderWorkspaceAvailability &availability);

    // The Ollama download sheet, shown over the panel's content (a window of its own would
    // close the popup the panel lives in); its field keeps what was typed until the panel closes.
    bool showsDownload() const;
    void setShowsDownload(bool shows);
    QWidget *downloadSheet() const { return m_downloadSheet; }
    const QString &downloadModelID() const { return m_downloadModelID; }
    // The sheet's Download button is enabled for an identifier that is valid once trimmed.
    static bool canDownload(const QString &typed);
    static inline const QString defaultDownloadModelID = QStringLiteral("granite3.3:2b");

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // The model rows are one Tab stop, the focused (or selected) row; Up, Down, Home and End
    // move between them and Return chooses.
    void makeTabStop(QWidget *row);

    void rebuildList();
    void buildDownloadSheet();
    void scheduleRebuild();
    void updateConfirmation();

    QList<ModelDescriptor> m_models;
    QList<ProviderWorkspaceAvailability> m_availability;
    std::optional<ModelID> m_selectedModelID;
    SelectAction m_onSelect;
    DownloadAction m_onDownloadLocalModel;
    QString m_downloadModelID = defaultDownloadModelID;
    QStackedWidget *m_pages = nullptr;
    QWidget *m_browsePage = nullptr;
    QWidget *m_downloadSheet = nullptr;
    QLineEdit *m_downloadField = nullptr;
    QPushButton *m_downloadButton = nullptr;
    QString m_searchText;
    ModelBrowserRoute m_route = ModelBrowserRoute::all;
    QSet<ModelCapability> m_requiredCapabilities;
    QLineEdit *m_search;
    QButtonGroup *m_routes;
    QWidget *m_listContent;
    QVBoxLayout *m_list;
    QList<QWidget *> m_rows;
    ModelBrowserSearchController *m_searchController = nullptr;
    std::function<void()> m_onSearchAdopted;
    bool m_rebuildScheduled = false;
    QWidget *m_confirmationSheet = nullptr;
    QLabel *m_confirmationTitle = nullptr;
    QLabel *m_confirmationMessage = nullptr;
    QPushButton *m_confirmationButton = nullptr;
};

} // namespace tessary
