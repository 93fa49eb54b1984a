#pragma once

#include <memory>

namespace tessary {

class ToolSupportingInferenceBackend;

// Offered by the local bridge's chat backend: a copy whose requests ask the bridge to load
// the model even when memory is short.
class LoadAnywayCarrying {
public:
    virtual ~LoadAnywayCarrying() = default;

    virtual std::shared_ptr<ToolSupportingInferenceBackend> withLoadAnyway() const = 0;
};

} // namespace tessary
