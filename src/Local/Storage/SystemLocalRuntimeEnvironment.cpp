/*
 * Copies the process's variables into a map once, in the constructor, and environment() hands out
 * that map.
 */
#include "SystemLocalRuntimeEnvironment.h"

#include <QProcessEnvironment>

namespace tessary {

SystemLocalRuntimeEnvironment::SystemLocalRuntimeEnvironment()
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString &key : system.keys())
        m_environment.insert(key, system.value(key));
}

} // namespace tessary
