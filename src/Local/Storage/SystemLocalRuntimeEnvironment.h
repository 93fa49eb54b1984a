#pragma once

#include "LocalRuntimeEnvironmentProviding.h"

namespace tessary {

// The process environment as it was when the value was made; later changes are not seen.
class SystemLocalRuntimeEnvironment final : public LocalRuntimeEnvironmentProviding {
public:
    SystemLocalRuntimeEnvironment();

    QMap<QString, QString> environment() const override { return m_environment; }

private:
    QMap<QString, QString> m_environment;
};

} // namespace tessary
