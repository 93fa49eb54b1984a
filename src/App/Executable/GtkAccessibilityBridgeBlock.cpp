#include "GtkAccessibilityBridgeBlock.h"

#include <QByteArray>
#include <QtGlobal>

namespace tessary {

GtkAccessibilityBridgeBlock::GtkAccessibilityBridgeBlock()
{
    if (!qEnvironmentVariableIsEmpty("NO_AT_BRIDGE"))
        return;
    m_wasSetEmpty = qEnvironmentVariableIsSet("NO_AT_BRIDGE");
    qputenv("NO_AT_BRIDGE", "1");
    m_set = true;
}

void GtkAccessibilityBridgeBlock::release()
{
    if (!m_set)
        return;
    if (m_wasSetEmpty)
        qputenv("NO_AT_BRIDGE", QByteArray());
    else
        qunsetenv("NO_AT_BRIDGE");
    m_set = false;
}

} // namespace tessary
