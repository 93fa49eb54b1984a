#include "LocalDataStoreHold.h"

namespace tessary {

std::optional<QString> LocalDataStoreHold::refusal() const
{
    if (!isHeld())
        return std::nullopt;
    return m_refusal;
}

void LocalDataStoreHold::requireOpen() const
{
    if (isHeld())
        throw LocalDataStoreHeldError(m_refusal);
}

} // namespace tessary
