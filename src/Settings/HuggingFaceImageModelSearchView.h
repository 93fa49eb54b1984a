#pragma once

#include "HuggingFaceHubImageModel.h"
#include "ModelSearchSheet.h"

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tessary {

class HuggingFaceHubSearching;
class StackViewModel;

// What the download confirmation of a Hub model says.
struct HubDownloadConfirmation {
    QString title;
    QString message;
    QString confirmTitle;
};

// The sheet that searches the Hugging Face Hub for image models the local image runtime can
// run and downloads a chosen one, after a confirmation, through the stack view model. Runs one
// search when it is shown; a new sheet starts from an empty field.
class HuggingFaceImageModelSearchView final : public QDialog {
    Q_OBJECT

public:
    HuggingFaceImageModelSearchView(StackViewModel &model, std::shared_ptr<HuggingFaceHubSearching> searchClient,
                                    std::function<bool()> imageRuntimeIsInstalled, QWidget *parent = nullptr);
    ~HuggingFaceImageModelSearchView() override;

    // The confirmation for a result and the folder it saves to, when known.
    static HubDownloadConfirmation confirmation(const HuggingFaceHubImageModel &model,
                                                const std::optional<QUrl> &folder);

    // Starts a search with the field's text unless one runs.
    void startSearch();

    bool isSearching() const { return m_isSearching; }
    bool hasSearched() const { return m_hasSearched; }
    const QList<HuggingFaceHubImageModel> &results() const { return m_results; }
    const std::optional<QString> &searchError() const { return m_searchError; }
    const std::optional<HuggingFaceHubImageModel> &pendingDownload() const { return m_pendingDownload; }
    // Asks to download a result, as its "Download…" button does.
    void requestDownload(const HuggingFaceHubImageModel &model);

    QLineEdit *queryField() const { return m_parts.field; }
    QPushButton *searchButton() const { return m_parts.search; }
    QLabel *errorLabel() const { return m_parts.error; }
    QWidget *emptyView() const { return m_parts.empty; }
    QWidget *resultList() const { return m_parts.list; }
    QMessageBox *downloadConfirmation() const { return m_confirmation; }
    QLabel *footerMessage() const { return m_footerMessage; }
    QProgressBar *footerProgress() const { return m_footerProgress; }

    QSize sizeHint() const override;

Q_SIGNALS:
    // A search has ended, with results or an error.
    void searchFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void runSearch(QString query);
    void updateSearchControls();
    void updateResults();
    void updateFooter();
    void updateDownloadButtons();
    QWidget *resultRow(const HuggingFaceHubImageModel &model);

    StackViewModel &m_model;
    std::shared_ptr<HuggingFaceHubSearching> m_client;
    std::function<bool()> m_imageRuntimeIsInstalled;
    QList<HuggingFaceHubImageModel> m_results;
    bool m_isSearching = false;
    bool m_hasSearched = false;
    std::optional<QString> m_searchError;
    std::optional<HuggingFaceHubImageModel> m_pendingDownload;

    modelSearchSheet::Parts m_parts;
    QList<std::pair<QPushButton *, HuggingFaceHubImageModel>> m_downloadButtons;
    QProgressBar *m_footerProgress;
    QLabel *m_footerMessage;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace tessary
