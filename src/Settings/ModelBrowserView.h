#pragma once

#include "ModelBrowserRoute.h"
#include "ModelCapability.h"
#include "ModelDescriptor.h"
#include "ModelID.h"
#include "ProviderWorkspaceAvailability.h"

#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QButtonGroup;
class QLineEdit;
class QVBoxLayout;

namespace tessary {

// The panel the model picker opens: a search field, the route filter and capability
// toggles over the workspace's models grouped by provider, and the providers that need
// attention. Picking a row reports the model through `onSelect`. Its filters are view state
// and start afresh with every panel.
class ModelBrowserView final : public QWidget {
    Q_OBJECT

public:
    using SelectAction = std::function<void(const ModelID &)>;

    ModelBrowserView(QList<ModelDescriptor> models, QList<ProviderWorkspaceAvailability> availability,
                     std::optional<ModelID> selectedModelID, SelectAction onSelect, QWidget *parent = nullptr);

    const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    ModelBrowserRoute routeFilter() const { return m_route; }
    void setRouteFilter(ModelBrowserRoute route);
    const QSet<ModelCapability> &requiredCapabilities() const { return m_requiredCapabilities; }
    void setCapabilityRequired(ModelCapability capability, bool required);

    // "<Provider>: <explanation>", or "<Provider>: Unavailable" without one.
    static QString attentionText(const ProviderWorkspaceAvailability &availability);

private:
    void rebuildList();

    QList<ModelDescriptor> m_models;
    QList<ProviderWorkspaceAvailability> m_availability;
    std::optional<ModelID> m_selectedModelID;
    SelectAction m_onSelect;
    QString m_searchText;
    ModelBrowserRoute m_route = ModelBrowserRoute::all;
    QSet<ModelCapability> m_requiredCapabilities;
    QLineEdit *m_search;
    QButtonGroup *m_routes;
    QWidget *m_listContent;
    QVBoxLayout *m_list;
};

} // namespace tessary
