#pragma once

#include <QCoro/QCoroTask>

#include "AsyncStream.h"
#include "GenerationContext.h"
#include "ImageGenerationEvent.h"
#include "ImageGenerationRequest.h"
#include "ModelDescriptor.h"

namespace tessary {

// An image backend: the models it offers, and a render of one request as a stream of events.
// The stream returns at once; the work runs in a producer of the backend's own, cancelled
// when the consumer stops listening. Work a stop must wait for is registered in the context's
// cleanup registry while the stream is built.
class ImageGenerating {
public:
    virtual ~ImageGenerating() = default;

    virtual QCoro::Task<QList<ModelDescriptor>> imageModels() = 0;
    virtual AsyncStream<ImageGenerationEvent> generate(ImageGenerationRequest request, ModelDescriptor model,
                                                       GenerationContext context) = 0;
};

} // namespace tessary
