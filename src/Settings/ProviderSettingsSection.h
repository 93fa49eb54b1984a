#pragma once

#include "ProviderID.h"

#include <QUrl>
#include <QWidget>

namespace tessary {

class ProviderCredentialRow;
class ProviderSettingsCoordinator;

// The "Model providers" section of the Settings window's Providers tab: one line of
// explanation, then one collapsed provider row per provider, all fifteen, in declared order.
// It keeps nothing of its own; the rows work through the coordinator.
class ProviderSettingsSection final : public QWidget {
    Q_OBJECT

public:
    ProviderSettingsSection(ProviderSettingsCoordinator &coordinator, QUrl privacyPolicy, QWidget *parent = nullptr);

    ProviderSettingsCoordinator &coordinator() const { return m_coordinator; }
    QList<ProviderCredentialRow *> rows() const { return m_rows; }
    ProviderCredentialRow *row(ProviderID provider) const;

private:
    ProviderSettingsCoordinator &m_coordinator;
    QList<ProviderCredentialRow *> m_rows;
};

} // namespace tessary
