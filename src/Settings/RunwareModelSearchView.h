#pragma once

#include <QCoro/QCoroTask>

#include "ModelSearchSheet.h"
#include "RunwareSearchModel.h"

#include <QDialog>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tessary {

class ProviderSettingsStore;
class RunwareDiscoveredModelStore;
class RunwareModelSearching;

// The sheet "Find Runware Models": searches Runware's public checkpoints with the saved key
// and adopts one, which keeps its AIR id on this computer and makes it the default image
// model. A new sheet searches "flux" once when it is shown.
class RunwareModelSearchView final : public QDialog {
    Q_OBJECT

public:
    static inline const QString initialQuery = QStringLiteral("flux");
    static constexpr qsizetype maximumQueryLength = 100;

    RunwareModelSearchView(ProviderSettingsStore &settings, std::function<QCoro::Task<>()> onSelected,
                           std::shared_ptr<RunwareModelSearching> searchClient,
                           std::shared_ptr<RunwareDiscoveredModelStore> store, QWidget *parent = nullptr);
    ~RunwareModelSearchView() override;

    // Starts a search with the field's text unless one runs.
    void search();
    // Adopts a result, as its "Use Model" button does.
    void useModel(const RunwareSearchModel &model);

    static bool isPreviewModel(const RunwareSearchModel &model);

    const QString &query() const { return m_query; }
    const QList<RunwareSearchModel> &results() const { return m_results; }
    bool isSearching() const { return m_isSearching; }
    bool hasSearched() const { return m_hasSearched; }
    const std::optional<QString> &searchError() const { return m_searchError; }
    const std::optional<QString> &statusMessage() const { return m_statusMessage; }

    QLineEdit *queryField() const { return m_parts.field; }
    QPushButton *searchButton() const { return m_parts.search; }
    QLabel *errorLabel() const { return m_parts.error; }
    QWidget *emptyView() const { return m_parts.empty; }
    QWidget *resultList() const { return m_parts.list; }
    QLabel *footer() const { return m_footer; }

    QSize sizeHint() const override;

Q_SIGNALS:
    // A search stored its outcome.
    void searchFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> performSearch();
    void update();
    QWidget *resultRow(const RunwareSearchModel &model);

    ProviderSettingsStore &m_settings;
    std::function<QCoro::Task<>()> m_onSelected;
    std::shared_ptr<RunwareModelSearching> m_client;
    std::shared_ptr<RunwareDiscoveredModelStore> m_store;
    QString m_query = initialQuery;
    QList<RunwareSearchModel> m_results;
    bool m_isSearching = false;
    bool m_hasSearched = false;
    std::optional<QString> m_searchError;
    std::optional<QString> m_statusMessage;

    modelSearchSheet::Parts m_parts;
    QLabel *m_footer;
};

} // namespace tessary
