#pragma once

#include <QCoro/QCoroTask>

#include "RecoverableImageGenerating.h"

#include <QUrl>

#include <functional>

namespace tessary::test {

// A provider with task look-up over HTTP, for runs against a loopback stand-in that counts
// submissions: POST <origin>/tasks {"taskUUID","prompt","count"} sends a task, POST
// <origin>/tasks/lookup {"taskUUID"} looks it up. An answer is {"status":"processing"} or
// {"status":"success","images":[<Base64 bytes>…]}; a task the stand-in never took is a 404,
// which says the provider does not know the task.
class LoopbackTaskProvider final : public RecoverableImageGenerating {
public:
    explicit LoopbackTaskProvider(QUrl origin)
        : m_origin(std::move(origin))
    {}

    // Awaited before the submission of this number (1 for the first) is sent; it may never end,
    // as a process killed at that moment never sends it.
    int heldBeforeSending = 0;
    std::function<QCoro::Task<>()> holdBeforeSending;

    QCoro::Task<QList<ModelDescriptor>> imageModels() override;
    AsyncStream<ImageGenerationEvent> generate(ImageGenerationRequest request, ModelDescriptor model,
                                               GenerationContext context) override;
    QCoro::Task<std::optional<QList<GeneratedImage>>> submit(ImageGenerationRequest request, ModelDescriptor model,
                                                             QUuid taskID, CancellationToken cancellation) override;
    QCoro::Task<std::optional<QList<GeneratedImage>>> poll(QUuid taskID, int imageCount,
                                                           CancellationToken cancellation) override;

private:
    QUrl m_origin;
    int m_submissions = 0;
};

} // namespace tessary::test
