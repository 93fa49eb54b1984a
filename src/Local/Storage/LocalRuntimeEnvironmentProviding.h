#pragma once

#include <QMap>
#include <QString>

namespace tessary {

// The environment whose variables configure the runtimes' model folders.
class LocalRuntimeEnvironmentProviding {
public:
    virtual ~LocalRuntimeEnvironmentProviding() = default;
    virtual QMap<QString, QString> environment() const = 0;

protected:
    LocalRuntimeEnvironmentProviding() = default;
};

} // namespace tessary
