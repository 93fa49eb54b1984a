#pragma once

#include "ManagedProcessEnvironmentBuilding.h"

#include <QSet>

namespace tessary {

// The inherited environment without the model-folder and debug variables, with the
// request's variables on top. Inherited model folders never reach a runtime: the request
// puts back the ones the selected storage names.
class RuntimeProcessEnvironmentBuilder final : public ManagedProcessEnvironmentBuilding {
public:
    explicit RuntimeProcessEnvironmentBuilder(QMap<QString, QString> base)
        : m_base(std::move(base))
    {}

    // Over the application's own environment as it is now; made once at start-up.
    static RuntimeProcessEnvironmentBuilder capturingProcessEnvironment();

    static const QSet<QString> &scrubbedStorageVariables();
    static const QSet<QString> &scrubbedDebugVariables();

    const QMap<QString, QString> &base() const { return m_base; }

    QMap<QString, QString> environment(const QMap<QString, QString> &variables) const override;

private:
    QMap<QString, QString> m_base;
};

} // namespace tessary
