#pragma once

#include <QMap>
#include <QString>

namespace tessary {

// Builds the complete environment of a managed process from the request's variables.
class ManagedProcessEnvironmentBuilding {
public:
    virtual ~ManagedProcessEnvironmentBuilding() = default;
    virtual QMap<QString, QString> environment(const QMap<QString, QString> &variables) const = 0;

protected:
    ManagedProcessEnvironmentBuilding() = default;
};

} // namespace tessary
