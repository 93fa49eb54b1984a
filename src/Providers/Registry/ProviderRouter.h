#pragma once

#include "AsyncClock.h"
#include "Cancellation.h"
#include "ModelID.h"
#include "ProviderID.h"
#include "SystemResourceSnapshot.h"

#include <QCoro/QCoroTask>
#include <QHash>

#include <memory>

namespace tessary {

class IdleModelReclaiming;
class ImageGenerating;
class LocalAdmissionWrapping;
class ProviderRegistry;
class TessaryAdmission;
class ToolSupportingInferenceBackend;

// Turns the model a workspace selected into a backend that can run it. Asks the registry
// whether the model exists and is usable, picks its provider's backend, and puts backends of
// models that run on this computer behind local admission. For local chat models it checks
// the memory budget first (with a fixed 4 GiB headroom), releasing idle local models and
// waiting briefly for the memory when that can help, and carries Load Anyway through.
//
// Everything is fixed at creation and nothing is cached, so calls only read and a failed call
// leaves nothing behind. `clock` must outlive the router and its calls.
class ProviderRouter {
public:
    using ChatBackends = QHash<ProviderID, std::shared_ptr<ToolSupportingInferenceBackend>>;
    using ImageBackends = QHash<ProviderID, std::shared_ptr<ImageGenerating>>;

    // `reclaimer` may be null: no idle models are released then.
    ProviderRouter(std::shared_ptr<ProviderRegistry> registry, ChatBackends chatBackends, ImageBackends imageBackends,
                   SystemResourceSource resources, std::shared_ptr<TessaryAdmission> admission,
                   std::shared_ptr<IdleModelReclaiming> reclaimer, std::shared_ptr<LocalAdmissionWrapping> wrapping,
                   AsyncClock &clock = SystemClock::shared());
    ~ProviderRouter();

    // Fails with ProviderError::invalidRequest when the model is unknown, unusable or its
    // provider has no chat backend; with the memory rule's refusal when a local model does not
    // fit; or with the backend's own error when it cannot confirm the model's requirement.
    // Cancelling `cancellation` cuts a memory wait short.
    QCoro::Task<std::shared_ptr<ToolSupportingInferenceBackend>> chatBackend(ModelID model, bool loadAnyway,
                                                                             CancellationToken cancellation = {});

    // Fails with ProviderError::invalidRequest when the model is unknown, unusable or its
    // provider makes no images. Memory is checked later, per request, by the admitted backend.
    QCoro::Task<std::shared_ptr<ImageGenerating>> imageBackend(ModelID model, CancellationToken cancellation = {});

    struct Fields;

private:
    std::shared_ptr<const Fields> m_fields;
};

} // namespace tessary
