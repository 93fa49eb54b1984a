/*
 * Supplies the default fallback models by looking up the adapter's own provider id.
 */
#include "ProviderAdapter.h"

#include "CuratedModelCatalog.h"

namespace tessary {

ProviderAdapter::~ProviderAdapter() = default;

QList<ModelDescriptor> ProviderAdapter::fallbackModels() const
{
    // Qualified because this member hides the free function.
    return tessary::fallbackModels(m_descriptor.id);
}

} // namespace tessary
